/*
 * Decides when a loop's next frame is due by comparing clock ticks, and sleeps between passes. An
 * unpaced Pacer has an empty clock, so both methods test m_paced before calling it.
 */
#include "platform/Pacer.h"

#include "platform/Clock.h"

#include <utility>

namespace platform {

PaceClock SystemPaceClock()
{
    return PaceClock{TickCount, SleepMs};
}

Pacer::Pacer(PaceClock clock, std::uint32_t interval)
    : m_clock(std::move(clock)), m_interval(interval), m_last(m_clock.tick()), m_paced(true)
{
}

Pacer Pacer::Unpaced()
{
    return Pacer();
}

bool Pacer::FrameDue()
{
    if (!m_paced)
        return true;
    // Unsigned difference: the tick counter's wrap-around does no harm.
    if (static_cast<std::uint32_t>(m_clock.tick() - m_last) < m_interval)
        return false;
    // Time overrun is dropped, not made up by extra frames.
    m_last = m_clock.tick();
    return true;
}

void Pacer::Rest()
{
    if (m_paced)
        m_clock.sleep(1);
}

}  // namespace platform
