#include "runs/Many.h"

#include "common/Threads.h"

#include "common/StandardStreams.h"
#include "platform/Files.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include <sched.h>
#include <unistd.h>

namespace runs {

int Processors()
{
    return threads::Processors();
}

Plan PlanFor(int jobs, std::size_t count, int engineThreads)
{
    Plan plan;
    const int workers = static_cast<int>(std::min<std::size_t>(jobs > 0 ? jobs : Processors(), count));
    // Each of several workers is one thread: the engine's own parallel loops would only take
    // turns with the other workers for the same processors. A worker alone, with a second
    // processor, reads the next picture's file on a thread of its own while the engine works on
    // one; with a third, it runs the engine's loops on two threads. Over the throughput
    // benchmark's 210 pictures, one worker reading ahead, pictures a second (medians of 7 to 11
    // rounds interleaved, the batch command's time from start to exit, the machine busy with
    // other work, in runs of different hours), against the engine on one thread:
    //                                   engine on 1 thread   2 threads     4            8
    //   15 processors, "Find Square"    457-493              1.03-1.09     1.08-1.14    1.06-1.15
    //                  "Find Circle"    374-411              1.09-1.17     1.08-1.14    1.04-1.14
    //   2 processors,  "Find Square"    350-486              1.10          1.08-1.17    1.12
    //                  "Find Circle"    302-412              0.93-1.10     1.13-1.18    1.18
    // and without reading ahead, 0.79-0.82 on one thread and 0.82-0.94 on two (15 processors).
    // Over the Python benchmark's folder (35 copies of each sample picture, most of the circle
    // time in pictures where the transform runs four times): on 15 processors "Find Square"
    // 1.14 and "Find Circle" 0.98-1.01 on two threads; on two processors, while the machine was
    // at its busiest, "Find Circle" 0.80. On two processors the engine's second thread takes
    // turns with the reading for them, and the circles lose as often as they gain: there the
    // engine stays on one. More than two gave no more on 15 processors, within the noise.
    // Without reading ahead (one picture, or one processor) the worker runs as one picture does.
    plan.readAhead = workers == 1 && count > 1 && engineThreads > 1;
    constexpr int kBesideReading = 2;
    plan.engineThreads = workers > 1      ? 1
                         : plan.readAhead ? (engineThreads > kBesideReading ? kBesideReading : 1)
                                          : threads::ForOnePicture(engineThreads);
    plan.workers = std::max(workers, 1);
    return plan;
}

Refusal PrepareSaveFolders(const SaveFolders& saves, const std::vector<Picture>& pictures,
                           const std::vector<std::string>& inputFolders, bool overwriteAllowed)
{
    std::vector<std::string> folders;
    for (const std::string* f : {&saves.display, &saves.window})
        if (!f->empty())
            folders.push_back(*f);
    for (const std::string& f : folders) {
        const platform::FileKind kind = platform::KindOf(f);
        if (kind != platform::FileKind::Missing && kind != platform::FileKind::Folder)
            return {2, common::Printable(f) +
                           ": not a folder; with several pictures --save and --save-window name a folder"};
    }
    std::string clash = FindClash(pictures, folders);
    if (clash.empty())
        clash = FindOverwrite(pictures, folders, inputFolders, overwriteAllowed);
    if (!clash.empty())
        return {2, common::Printable(clash)};
    for (const std::string& f : folders) {
        std::error_code ec;
        std::filesystem::create_directories(f, ec);
        if (ec)
            return {1, common::Printable(f) + ": the folder cannot be made: " + ec.message()};
        // A folder no picture can be saved in fails the run at once, not once per picture.
        std::string reason;
        if (!platform::CanWriteIn(f, reason))
            return {1, common::Printable(f) + ": no picture can be saved in the folder: " + reason};
        // What a run killed outright (kill -9) left: its temporary files, whose process is gone.
        std::set<std::string> inside;
        for (const Picture& p : pictures)
            inside.insert(std::filesystem::path(SavePath(f, p)).parent_path().string());
        inside.insert(f);
        for (const std::string& folder : inside)
            platform::RemoveStaleTemporaryFiles(folder);
    }
    return {};
}

KeptEngines::KeptEngines(std::size_t keep) : m_keep(keep) {}

std::unique_ptr<PictureRunner> KeptEngines::Take(const Request& request, Format format, Display display)
{
    std::unique_ptr<PictureRunner> runner;
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_engines.empty()) {
            runner = std::move(m_engines.back());
            m_engines.pop_back();
        }
    }
    if (!runner)
        return std::make_unique<PictureRunner>(request, format, display);
    runner->Reset(request, format, display);
    return runner;
}

void KeptEngines::GiveBack(std::unique_ptr<PictureRunner> runner)
{
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_closed && m_engines.size() < m_keep) {
            m_engines.push_back(std::move(runner));
            return;
        }
    }
    runner.reset();  // freed outside the lock
}

void KeptEngines::Close()
{
    std::vector<std::unique_ptr<PictureRunner>> freed;
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_closed = true;
    freed.swap(m_engines);
}

std::size_t KeptEngines::Kept() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_engines.size();
}

namespace {

// One worker of a run over many pictures: its engine, and the file read ahead for it.
class Worker {
public:
    Worker(const ManyRun& run, const std::vector<Picture>& pictures)
        : m_run(run),
          m_pictures(pictures),
          m_runner(run.kept ? run.kept->Take(run.request, run.format, DisplayFor(run.saves))
                            : std::make_unique<PictureRunner>(run.request, run.format, DisplayFor(run.saves)))
    {
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker()
    {
        if (m_run.kept)
            m_run.kept->GiveBack(std::move(m_runner));
    }

    ordered::Record operator()(std::size_t index)
    {
        const Picture& picture = m_pictures[index];
        picturefile::Result read = m_readAhead.Take(m_pictures, index);
        if (m_run.plan.readAhead)
            m_readAhead.Start(m_pictures, index + 1);
        PictureResult result = m_runner->Run(picture, std::move(read), m_run.saves);
        ordered::Record r;
        if (result.loaded)
            r.out = ResultText(picture.name, result, m_run.format, true);
        for (const std::string& message : result.failures)
            r.err += m_run.messagePrefix + message + "\n";
        r.failed = !result.failures.empty();
        r.result = std::move(result);
        return r;
    }

private:
    const ManyRun& m_run;
    const std::vector<Picture>& m_pictures;
    std::unique_ptr<PictureRunner> m_runner;
    ReadAhead m_readAhead;
};

}  // namespace

ordered::Totals RunMany(const std::vector<Picture>& pictures, const ManyRun& run,
                        const std::function<void(std::size_t, ordered::Record&)>& deliver,
                        const std::function<bool()>& stop, const std::function<void(const ordered::Totals&)>& tick)
{
    ordered::Settings settings;
    settings.count = pictures.size();
    settings.workers = std::max(run.plan.workers, 1);
    settings.ahead = 4 * static_cast<std::size_t>(settings.workers);
    return ordered::Run(
        settings,
        [&]() -> ordered::Process {
            auto worker = std::make_shared<Worker>(run, pictures);
            return [worker](std::size_t index) { return (*worker)(index); };
        },
        deliver, stop, tick);
}

}  // namespace runs
