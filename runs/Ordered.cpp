#include "runs/Ordered.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>
#include <csignal>

namespace ordered {

namespace {

// The state a run shares between its workers and the calling thread, under one lock.
class Pool {
public:
    Pool(const Settings& settings, const std::function<bool()>& stop)
        : m_settings(settings), m_stop(stop), m_ahead(settings.ahead > 0 ? settings.ahead : 1)
    {
    }

    // One worker's loop: takes the next job while there is one and it is not too far ahead of
    // the delivery, runs it, and leaves its record for the calling thread.
    void Work(const Process& process)
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_room.wait(lock, [&] {
                return m_stopping || m_next >= m_settings.count || m_next < m_delivered + m_ahead || m_stop();
            });
            if (!m_stopping && m_stop())
                m_stopping = true;
            if (m_stopping || m_next >= m_settings.count)
                break;
            const std::size_t index = m_next++;
            lock.unlock();
            Record record = runJob(process, index);
            lock.lock();
            m_ready.emplace(index, std::move(record));
            lock.unlock();
            m_finished.notify_one();
        }
    }

    // The calling thread's loop: hands the records over in number order until every job taken
    // has been delivered and nothing more will be taken.
    Totals Deliver(const std::function<void(std::size_t, Record&)>& deliver,
                   const std::function<void(const Totals&)>& tick)
    {
        Totals totals;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_stopping && m_stop()) {
                m_stopping = true;
                m_room.notify_all();
            }
            const auto at = m_ready.find(m_delivered);
            if (at != m_ready.end()) {
                Record record = std::move(at->second);
                m_ready.erase(at);
                lock.unlock();
                deliver(m_delivered, record);
                lock.lock();
                ++m_delivered;
                ++totals.done;
                totals.failed += record.failed;
                m_room.notify_all();
                lock.unlock();
                tick(totals);
                lock.lock();
                continue;
            }
            if (m_delivered == m_next && (m_stopping || m_next >= m_settings.count))
                break;
            m_finished.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            tick(totals);
            lock.lock();
        }
        totals.stopped = m_delivered < m_settings.count;
        lock.unlock();
        m_room.notify_all();
        return totals;
    }

private:
    static Record runJob(const Process& process, std::size_t index)
    {
        try {
            if (!process)
                throw std::runtime_error("the worker could not be set up");
            return process(index);
        } catch (const std::exception& e) {
            return Record{{}, std::string("shapebench-batch: ") + e.what() + "\n", true};
        } catch (...) {
            return Record{{}, "shapebench-batch: an unexpected error\n", true};
        }
    }

    const Settings& m_settings;
    const std::function<bool()>& m_stop;
    const std::size_t m_ahead;
    std::mutex m_mutex;
    std::condition_variable m_finished;  // a record is ready, or a worker has gone
    std::condition_variable m_room;      // a record was delivered, or the run stops
    std::size_t m_next = 0;              // the next job to take
    std::size_t m_delivered = 0;         // jobs handed over so far
    bool m_stopping = false;
    std::map<std::size_t, Record> m_ready;
};

}  // namespace

Totals Run(const Settings& settings, const MakeWorker& makeWorker,
           const std::function<void(std::size_t, Record&)>& deliver, const std::function<bool()>& stop,
           const std::function<void(const Totals&)>& tick)
{
    Pool pool(settings, stop);
    // The signals that stop a run are for the calling thread, whose handler tells everyone
    // through stop().
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&interrupt, signal);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    const int workers = settings.workers > 0 ? settings.workers : 1;
    // A worker's set-up (an engine, its buffers: pages the system must clear first) takes a few
    // milliseconds. The first one runs here, alone, so that what the libraries make once, on
    // first use, is made before any other thread could want it; the others run each on its own
    // worker's thread, all at once, and the delivery starts at once too: made one after the
    // other here, the last workers of a run of 15 started a tenth of a second late, while the
    // first ones, the delivery not started, waited with their records.
    auto make = [&makeWorker]() -> Process {
        try {
            return makeWorker();
        } catch (...) {
            return {};
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        if (i == 0)
            threads.emplace_back([&pool](Process p) { pool.Work(p); }, make());
        else
            threads.emplace_back([&pool, &make] { pool.Work(make()); });
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    const Totals totals = pool.Deliver(deliver, tick);
    for (std::thread& t : threads)
        t.join();
    return totals;
}

}  // namespace ordered
