#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

/**
 * Runs numbered jobs on worker threads and hands their results over in number order, whatever
 * order they finish in, holding only a bounded number of finished results at a time.
 */
namespace ordered {

/** What one job leaves: text for stdout and for stderr, whether it failed, and anything else
 *  the job hands over to its caller (a picture run's shapes). */
struct Record {
    Record() = default;
    Record(std::string outText, std::string errText, bool hasFailed, std::any what = {})
        : out(std::move(outText)), err(std::move(errText)), failed(hasFailed), result(std::move(what))
    {
    }

    std::string out;
    std::string err;
    bool failed = false;
    std::any result;
};

/** Turns a job's number into its record; one for each worker. The first is made on the calling
 *  thread before any worker starts, the others each on its worker's thread, at the same time
 *  (so a MakeWorker must be safe to call from several threads at once). */
using Process = std::function<Record(std::size_t index)>;
using MakeWorker = std::function<Process()>;

struct Totals {
    std::size_t done = 0;    // records handed over
    std::size_t failed = 0;  // of those, the failed ones
    bool stopped = false;    // stop said so before every job was taken
};

struct Settings {
    std::size_t count = 0;  // jobs 0 .. count - 1
    int workers = 1;        // threads, each with a Process of its own from makeWorker
    std::size_t ahead = 8;  // a worker takes no job this many or more past the next to hand over
};

/**
 * Processes the jobs and calls deliver with each record on the calling thread, in number order,
 * as soon as it and every one before it are done. Once stop() returns true (it is asked from
 * every thread, so it must be safe to call from any) no job is taken any more: the jobs already
 * taken are finished and delivered, so what is delivered is always jobs 0 to done - 1. tick runs
 * on the calling thread after each delivery and at least every 100 ms while waiting.
 * Worker threads run with SIGINT, SIGTERM, SIGHUP and SIGPIPE blocked, so that the signals'
 * handlers run on this thread.
 */
Totals Run(const Settings& settings, const MakeWorker& makeWorker,
           const std::function<void(std::size_t, Record&)>& deliver, const std::function<bool()>& stop,
           const std::function<void(const Totals&)>& tick);

}  // namespace ordered
