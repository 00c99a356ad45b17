#pragma once

#include <cstdint>
#include <functional>

namespace platform {

/** The time a live loop runs on: the system's tick and sleep, or a test's. */
struct PaceClock {
    std::function<std::uint32_t()> tick;  // milliseconds, compared only by unsigned difference
    std::function<void(int)> sleep;       // sleeps that many milliseconds
};

/** TickCount and SleepMs. */
PaceClock SystemPaceClock();

/** The interval at fps frames per second in whole milliseconds: 1000 / fps, 33 at 30 and 66 at
 *  15. fps must be above 0. */
constexpr std::uint32_t FrameInterval(int fps)
{
    return static_cast<std::uint32_t>(1000 / fps);
}

/**
 * Paces the passes of a live loop (the camera worker's and the batch command's). A frame
 * falls due once the interval has passed since the last one fell due, measured by the unsigned
 * 32-bit difference of two ticks, so that the tick's wrap-around does no harm; the next
 * interval starts from the tick read anew. Between passes the loop rests 1 ms:
 *
 *     while (...) {
 *         if (pacer.FrameDue()) ... grab and show a frame, unless paused ...
 *         pacer.Rest();
 *     }
 *
 * A paused loop keeps asking, and so keeps its pace: the first frame after the pause comes
 * within one interval.
 */
class Pacer {
public:
    /** Paces at interval ms, the first interval starting now (one tick read). */
    Pacer(PaceClock clock, std::uint32_t interval);
    /** Never waits: every pass has a frame due, and Rest() does nothing. Reads no tick. */
    static Pacer Unpaced();

    /** Whether a frame is due on this pass (one tick read, and one more when it is). */
    bool FrameDue();
    /** The rest between two passes: 1 ms. */
    void Rest();

private:
    Pacer() = default;

    PaceClock m_clock;
    std::uint32_t m_interval = 0;
    std::uint32_t m_last = 0;
    bool m_paced = false;
};

}  // namespace platform
