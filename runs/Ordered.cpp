#include "runs/Ordered.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <csignal>
#include <pthread.h>

namespace ordered {

Totals Run(const Settings& settings, const MakeWorker& makeWorker, const std::function<void(std::size_t, Record&)>& deliver,
           const std::function<bool()>& stop, const std::function<void(const Totals&)>& tick)
{
    std::mutex mutex;
    std::condition_variable finished;  // a record is ready, or a worker has gone
    std::condition_variable room;      // a record was delivered, or the run stops
    std::size_t next = 0;              // the next job to take
    std::size_t delivered = 0;         // jobs handed over so far
    bool stopping = false;
    std::map<std::size_t, Record> ready;
    const std::size_t ahead = settings.ahead > 0 ? settings.ahead : 1;

    auto worker = [&](Process process) {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            room.wait(lock, [&] { return stopping || next >= settings.count || next < delivered + ahead || stop(); });
            if (!stopping && stop())
                stopping = true;
            if (stopping || next >= settings.count)
                break;
            const std::size_t index = next++;
            lock.unlock();
            Record record;
            try {
                if (!process)
                    throw std::runtime_error("the worker could not be set up");
                record = process(index);
            } catch (const std::exception& e) {
                record = Record{{}, std::string("shapebench-batch: ") + e.what() + "\n", true};
            } catch (...) {
                record = Record{{}, "shapebench-batch: an unexpected error\n", true};
            }
            lock.lock();
            ready.emplace(index, std::move(record));
            lock.unlock();
            finished.notify_one();
        }
    };

    // The signals that stop a run are for the calling thread, whose handler tells everyone
    // through stop().
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&interrupt, signal);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    const int workers = settings.workers > 0 ? settings.workers : 1;
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        // Each worker's set-up runs here, one after the other: what the libraries make once, on
        // first use, is made before any other thread could want it.
        Process process;
        try {
            process = makeWorker();
        } catch (...) {
        }
        threads.emplace_back(worker, std::move(process));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    Totals totals;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (!stopping && stop()) {
            stopping = true;
            room.notify_all();
        }
        const auto at = ready.find(delivered);
        if (at != ready.end()) {
            Record record = std::move(at->second);
            ready.erase(at);
            lock.unlock();
            deliver(delivered, record);
            lock.lock();
            ++delivered;
            ++totals.done;
            totals.failed += record.failed;
            room.notify_all();
            lock.unlock();
            tick(totals);
            lock.lock();
            continue;
        }
        // Nothing to hand over: done when every job taken has been delivered and nothing more
        // will be taken.
        if (delivered == next && (stopping || next >= settings.count))
            break;
        finished.wait_for(lock, std::chrono::milliseconds(100));
        lock.unlock();
        tick(totals);
        lock.lock();
    }
    totals.stopped = delivered < settings.count;
    lock.unlock();
    room.notify_all();
    for (std::thread& t : threads)
        t.join();
    return totals;
}

}  // namespace ordered
