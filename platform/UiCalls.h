#pragma once

#include <functional>

namespace platform {

/**
 * Blocking calls from worker threads onto the UI thread.
 *
 * A worker queues a routine and waits until the UI thread has run it. The UI thread runs
 * queued routines either from its Qt event loop (the worker wakes it through a pipe that the
 * loop watches, so that no worker touches Qt's own data) or from ProcessUiCalls(), which
 * Thread::WaitFor() uses so that a worker blocked in such a call can finish while the UI
 * thread waits for it, without any user input being handled.
 */

/** Records the calling thread as the UI thread and, where the application object exists
 *  already, sets up the pipe its event loop is woken by. The thread that creates the first
 *  Thread object is taken when nobody called this; its event loop is then woken by an event
 *  posted to it. */
void SetUiThread();
bool IsUiThread();

/** Runs routine on the UI thread and returns when it has run. On the UI thread itself it
 *  runs at once. */
void RunOnUiThread(const std::function<void()>& routine);

/** UI thread: runs every routine queued so far; returns how many ran. */
int ProcessUiCalls();

}  // namespace platform
