#include "Live.h"

#include "Commands.h"
#include "Pacer.h"
#include "Vision.h"

#include <algorithm>
#include <memory>

namespace live {

bool IsDeviceIndex(const std::string& source)
{
    return !source.empty() && source.size() <= 9 &&
           std::all_of(source.begin(), source.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int OpenSource(CVision& engine, const std::string& source)
{
    if (IsDeviceIndex(source)) {
        engine.SetCaptureOpener(nullptr);
        return engine.StartCamera(std::stoi(source));
    }
    engine.SetCaptureOpener([source](int) { return std::make_unique<cv::VideoCapture>(source); });
    return engine.StartCamera(0);
}

Clock SystemClock()
{
    return platform::SystemPaceClock();
}

int Run(CVision& engine, const Settings& settings, const std::function<void(int frame)>& onFrame, const Clock& clock)
{
    // Paced as the camera worker paces its grabs; an fps of 0 grabs as fast as the engine goes.
    platform::Pacer pacer =
        settings.fps > 0 ? platform::Pacer(clock, platform::FrameInterval(settings.fps)) : platform::Pacer::Unpaced();
    int processed = 0;
    while (processed < settings.frames) {
        if (pacer.FrameDue()) {
            if (!engine.GrabFrame())
                break;
            commands::ShowFrame(engine, settings.findCircles, settings.findSquares);
            ++processed;
            if (onFrame)
                onFrame(processed);
        }
        pacer.Rest();
    }
    return processed;
}

}  // namespace live
