/*
 * Runs Execute on a worker thread and lets the UI thread wait for it without deadlock. run marks
 * the end under the UI queue's mutex and signals the queue's condition, on which WaitFor also
 * hears of queued routines.
 */
#include "platform/Thread.h"
#include "platform/UiCalls.h"
#include "platform/UiQueue.h"

namespace platform {

using detail::uiQueue;

// The first Thread made names its creating thread as the UI thread, unless one is already set.
Thread::Thread(bool createSuspended)
{
    {
        std::lock_guard<std::mutex> lock(uiQueue().mutex);
        if (!uiQueue().uiThreadSet) {
            uiQueue().uiThread = std::this_thread::get_id();
            uiQueue().uiThreadSet = true;
        }
    }
    // A thread created running starts at once; derived classes that need their own fields
    // ready should create suspended and Resume().
    if (!createSuspended)
        Resume();
}

Thread::~Thread()
{
    StopAndJoin();
}

void Thread::StopAndJoin()
{
    if (!m_started)
        return;
    Terminate();
    WaitFor();
    if (m_thread.joinable())
        m_thread.join();
}

void Thread::Resume()
{
    if (m_started)
        return;
    m_started = true;
    m_thread = std::thread([this] { run(); });
}

void Thread::run()
{
    Execute();
    {
        // Under the lock, so the change cannot fall between a waiter's test and its sleep and
        // leave it waiting.
        std::lock_guard<std::mutex> lock(uiQueue().mutex);
        m_finished.store(true);
    }
    uiQueue().changed.notify_all();
}

void Thread::WaitFor()
{
    if (!m_started)
        return;
    if (IsUiThread()) {
        auto& q = uiQueue();
        std::unique_lock<std::mutex> lock(q.mutex);
        for (;;) {
            q.changed.wait(lock, [&] { return m_finished.load() || !q.tasks.empty(); });
            if (!q.tasks.empty()) {
                // Released while the routines run, since they may need the queue themselves.
                lock.unlock();
                ProcessUiCalls();
                lock.lock();
                continue;
            }
            break;
        }
    }
    if (m_thread.joinable())
        m_thread.join();
}

void Thread::Synchronize(const std::function<void()>& routine)
{
    RunOnUiThread(routine);
}

}  // namespace platform
