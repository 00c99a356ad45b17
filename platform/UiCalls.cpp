#include "platform/UiCalls.h"
#include "platform/UiQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace detail {

UiQueue& uiQueue()
{
    static UiQueue queue;
    return queue;
}

}  // namespace detail

using detail::uiQueue;

namespace {

// The UI thread's event loop is woken through a pipe it watches, not by posting an event from
// the worker: a worker then never touches Qt's own data (its event queue), only the pipe.
// Made on the UI thread, once, while the application object exists; the notifier goes with it.
int makeWakePipe()
{
    QCoreApplication* app = QCoreApplication::instance();
    int fds[2];
    if (!app || ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return -1;
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, app);
    const int readFd = fds[0];
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [readFd] {
        char drained[64];
        while (::read(readFd, drained, sizeof drained) > 0) {
        }
        ProcessUiCalls();
    });
    return fds[1];
}

}  // namespace

void SetUiThread()
{
    auto& q = uiQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.uiThread = std::this_thread::get_id();
    q.uiThreadSet = true;
    if (q.wakeFd < 0)
        q.wakeFd = makeWakePipe();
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
    int wakeFd;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.tasks.push_back(&task);
        wakeFd = q.wakeFd;
    }
    q.changed.notify_all();
    // Wake the UI thread's event loop; WaitFor() on the UI thread sees the task without it.
    // A full pipe holds a wake-up already.
    if (wakeFd >= 0) {
        const char one = 1;
        while (::write(wakeFd, &one, 1) < 0 && errno == EINTR) {
        }
    } else if (QCoreApplication* app = QCoreApplication::instance()) {
        // A UI thread taken by default, never named by SetUiThread.
        QMetaObject::invokeMethod(
            app, [] { ProcessUiCalls(); }, Qt::QueuedConnection);
    }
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
