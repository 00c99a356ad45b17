#include "batch/Live.h"

#include "platform/Pacer.h"
#include "vision/Commands.h"
#include "vision/Vision.h"

namespace live {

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
    while (processed < settings.frames && !(settings.stop && settings.stop())) {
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
