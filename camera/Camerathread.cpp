#include "camera/Camerathread.h"

#include "platform/Clock.h"
#include "platform/Pacer.h"
#include "vision/Commands.h"
#include "vision/Vision.h"

CameraThread::CameraThread(bool createSuspended, CVision& engine)
    : platform::Thread(true), m_engine(engine), m_tick(platform::TickCount)
{
    // Started here rather than by the base, so that every field above is ready first.
    if (!createSuspended)
        Resume();
}

CameraThread::~CameraThread()
{
    StopAndJoin();
}

void CameraThread::Pause()
{
    m_showInFlight.store(true);
    paused.store(true);
}

void CameraThread::Step()
{
    m_steps.fetch_add(1);
}

void CameraThread::HoldStill()
{
    m_showInFlight.store(false);
    m_steps.store(0);
    m_stillsTaken.fetch_add(1);
}

bool CameraThread::takeStep()
{
    int asked = m_steps.load();
    while (asked > 0 && !m_steps.compare_exchange_weak(asked, asked - 1)) {
    }
    return asked > 0;
}

void CameraThread::Execute()
{
    // The interval is fixed here for the life of the worker: a later change of fps does not
    // affect it. An fps of 0 or less paces as 1 frame per second.
    platform::Pacer pacer({m_tick, platform::SleepMs}, platform::FrameInterval(fps > 0 ? fps : 1));
    while (!Terminated()) {
        // A paused worker keeps its pace but grabs nothing, but for a step asked for.
        if (pacer.FrameDue() && (!paused.load() || m_steps.load() > 0)) {
            int grabbed = -1;  // stays -1 when paused while waiting for the engine
            bool stepped = false;
            CVision::Hold held = m_engine.Lock();
            // "Capture" pauses while it holds the engine: a grab that waited for it must not
            // replace the still it has just taken.
            if (!paused.load() || (stepped = takeStep())) {
                grabbed = m_engine.GrabFrame();
                // Marked with the engine still held: a command that takes the engine after this
                // grab already knows the worker will grab no more.
                if (!grabbed)
                    m_grabFailed.store(true);
            }
            const unsigned stills = m_stillsTaken.load();
            // Released before the UI call: the callback holds the engine on the UI thread, and
            // "Cam Stop" waits for this worker without holding it.
            held.unlock();
            if (grabbed == 0)
                break;
            if (grabbed > 0)
                Synchronize([this, stepped, stills] { FrameCallback(stepped, stills); });
        }
        pacer.Rest();
    }
}

void CameraThread::FrameCallback(bool stepped, unsigned stillsTaken)
{
    // "Capture" may have paused the worker after this frame was grabbed and before its
    // callback got its turn on the UI thread: the still it shows must keep its plain look. A
    // step's frame, and one grabbed before "Pause", show unless a still was taken since.
    if (paused.load() && !((stepped || m_showInFlight.load()) && stillsTaken == m_stillsTaken.load()))
        return;
    const CVision::Hold held = m_engine.Lock();
    commands::ShowFrame(m_engine, findCircles.load() != 0, findSquares.load() != 0);
    m_framesShown.fetch_add(1);
}
