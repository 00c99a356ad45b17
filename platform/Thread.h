#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

/**
 * A worker thread that can start suspended, be resumed once, be asked to terminate and be
 * waited for. The body is Execute(), which should poll Terminated(). Synchronize() runs a
 * routine on the UI thread and blocks until it has run. WaitFor() called on the UI thread
 * keeps running the worker's queued UI routines while it waits, and nothing else.
 * The destructor asks for termination and waits.
 */
class Thread {
public:
    explicit Thread(bool createSuspended);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /** Starts a suspended thread; no effect on one already started. */
    void Resume();
    /** Asks the body to stop; it sees the request at its next Terminated() check. */
    void Terminate() { m_terminated.store(true); }
    /** Waits until the body has returned (immediately if it never started). */
    void WaitFor();
    bool Finished() const { return m_finished.load(); }
    bool Started() const { return m_started; }

protected:
    virtual void Execute() = 0;
    bool Terminated() const { return m_terminated.load(); }
    void Synchronize(const std::function<void()>& routine);

    /** Derived destructors call this first, so that Execute() never runs on a half-destroyed object. */
    void StopAndJoin();

private:
    void run();

    std::thread m_thread;
    bool m_started = false;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
};

}  // namespace platform
