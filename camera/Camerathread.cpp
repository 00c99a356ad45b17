#include "Camerathread.h"

#include "Clock.h"
#include "Commands.h"
#include "Vision.h"

#include <mutex>

CameraThread::CameraThread(bool createSuspended, CVision* engine)
    : platform::Thread(true), m_engine(engine ? engine : Vision), m_tick(platform::TickCount)
{
    // Started here rather than by the base, so that every field above is ready first.
    if (!createSuspended)
        Resume();
}

CameraThread::~CameraThread()
{
    StopAndJoin();
}

void CameraThread::Execute()
{
    std::uint32_t last = m_tick();
    // Fixed for the life of the worker; a later change of fps does not affect it.
    const std::uint32_t interval = static_cast<std::uint32_t>(1000 / (fps > 0 ? fps : 1));
    while (!Terminated()) {
        // Unsigned difference: the tick counter's wrap-around does no harm.
        if (static_cast<std::uint32_t>(m_tick() - last) >= interval) {
            last = m_tick();
            if (!paused.load()) {
                int grabbed = 0;
                {
                    std::lock_guard<std::mutex> lock(EngineMutex());
                    grabbed = m_engine ? m_engine->GrabFrame() : 0;
                }
                if (!grabbed)
                    break;
                // The engine mutex is not held here: the callback takes it on the UI thread.
                Synchronize([this] { FrameCallback(); });
            }
        }
        platform::SleepMs(1);
    }
}

void CameraThread::FrameCallback()
{
    std::lock_guard<std::mutex> lock(EngineMutex());
    commands::ShowFrame(*m_engine, findCircles.load() != 0, findSquares.load() != 0);
    m_framesShown.fetch_add(1);
}
