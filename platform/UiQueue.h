#pragma once
// Internal to the platform library: the queue shared by UiCalls and Thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::detail {

struct UiTask {
    const std::function<void()>& routine;
    bool done;
};

struct UiQueue {
    std::mutex mutex;
    // Signalled when a task is queued, a task is done, or a thread has finished.
    std::condition_variable changed;
    std::deque<UiTask*> tasks;
    std::thread::id uiThread;
    bool uiThreadSet = false;
    // The write end of the pipe whose other end the UI thread's event loop watches; -1 until
    // SetUiThread made it (it needs the application object).
    int wakeFd = -1;
};

UiQueue& uiQueue();

}  // namespace platform::detail
