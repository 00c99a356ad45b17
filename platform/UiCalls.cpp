#include "UiCalls.h"
#include "UiQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace platform {

namespace detail {

UiQueue& uiQueue()
{
    static UiQueue queue;
    return queue;
}

}  // namespace detail

using detail::uiQueue;

void SetUiThread()
{
    std::lock_guard<std::mutex> lock(uiQueue().mutex);
    uiQueue().uiThread = std::this_thread::get_id();
    uiQueue().uiThreadSet = true;
}

bool IsUiThread()
{
    std::lock_guard<std::mutex> lock(uiQueue().mutex);
    return uiQueue().uiThreadSet && uiQueue().uiThread == std::this_thread::get_id();
}

void RunOnUiThread(const std::function<void()>& routine)
{
    if (IsUiThread()) {
        routine();
        return;
    }
    detail::UiTask task{routine, false};
    auto& q = uiQueue();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.tasks.push_back(&task);
    }
    q.changed.notify_all();
    // Wake the UI thread's event loop; WaitFor() on the UI thread sees the task without it.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { ProcessUiCalls(); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(q.mutex);
    q.changed.wait(lock, [&] { return task.done; });
}

int ProcessUiCalls()
{
    auto& q = uiQueue();
    int ran = 0;
    std::unique_lock<std::mutex> lock(q.mutex);
    while (!q.tasks.empty()) {
        detail::UiTask* task = q.tasks.front();
        q.tasks.pop_front();
        lock.unlock();
        task->routine();
        lock.lock();
        task->done = true;
        ++ran;
        q.changed.notify_all();
    }
    return ran;
}

}  // namespace platform
