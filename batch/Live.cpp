#include "Live.h"

#include "Clock.h"
#include "Commands.h"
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
    return Clock{platform::TickCount, platform::SleepMs};
}

int Run(CVision& engine, const Settings& settings, const std::function<void(int frame)>& onFrame, const Clock& clock)
{
    const bool paced = settings.fps > 0;
    // Whole milliseconds, as the camera worker computes its interval: 33 ms at 30 fps.
    const std::uint32_t interval = paced ? static_cast<std::uint32_t>(1000 / settings.fps) : 0;
    std::uint32_t last = paced ? clock.tick() : 0;
    int processed = 0;
    while (processed < settings.frames) {
        // Unsigned difference: the tick counter's wrap-around does no harm.
        if (!paced || static_cast<std::uint32_t>(clock.tick() - last) >= interval) {
            if (paced)
                last = clock.tick();
            if (!engine.GrabFrame())
                break;
            commands::ShowFrame(engine, settings.findCircles, settings.findSquares);
            ++processed;
            if (onFrame)
                onFrame(processed);
        }
        if (paced)
            clock.sleep(1);
    }
    return processed;
}

}  // namespace live
