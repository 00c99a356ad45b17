#pragma once

#include "runs/Inputs.h"
#include "runs/Ordered.h"
#include "runs/PictureRun.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/**
 * A run over many pictures: its save folders checked and made before any work, its workers
 * counted, and the pictures run on the ordered worker pool, each worker with an engine of its
 * own (PictureRunner), their results handed over in the order the pictures were given.
 */
namespace runs {

/** The processors this process may run on. */
int Processors();

/** How a run uses the processors. */
struct Plan {
    int workers = 1;         // threads, each with an engine of its own
    bool readAhead = false;  // a worker alone reads the next picture's file while it works on one
    int engineThreads = 1;   // for the engine's own parallel loops (cv::setNumThreads)
};

/** The plan for count pictures: jobs workers (0: one a processor), never more than pictures;
 *  engineThreads is what the engine's loops may use now (cv::getNumThreads()). */
Plan PlanFor(int jobs, std::size_t count, int engineThreads);

/** A refusal of a run's save folders: the exit status for the batch command (2 for folders
 *  that cannot be used as asked, 1 for folders that cannot be made or written in) and why. */
struct Refusal {
    int status = 0;  // 0: none
    std::string message;
};

/**
 * The save folders of a run over many pictures, made ready before anything else happens:
 * checked for clashes and for saves that would replace the pictures (inputFolders: the folders
 * the pictures were listed from), made, tried for writing, and rid of the temporary files a
 * killed run left.
 */
Refusal PrepareSaveFolders(const SaveFolders& folders, const std::vector<Picture>& pictures,
                           const std::vector<std::string>& inputFolders, bool overwriteAllowed);

/**
 * Engines kept from one run over many pictures to the next, as a warm pool of processes keeps
 * its workers: a run's workers take theirs from here (a new one when none is left) and give
 * them back at their end. An engine taken is set up for its run as a new one would be
 * (PictureRunner::Reset). Any thread may call any member; several runs may take engines at
 * once.
 */
class KeptEngines {
public:
    /** keep: how many engines are kept at most; those given back beyond it are freed. */
    explicit KeptEngines(std::size_t keep);
    KeptEngines(const KeptEngines&) = delete;
    KeptEngines& operator=(const KeptEngines&) = delete;

    /** An engine kept, set up for the run, or a new one. */
    std::unique_ptr<PictureRunner> Take(const Request& request, Format format, Display display);
    /** Keeps the engine for a later run, or frees it when as many are kept, or after Close. */
    void GiveBack(std::unique_ptr<PictureRunner> runner);
    /** Frees the engines kept and keeps none from now on (at the end of the process). */
    void Close();
    /** How many engines are kept now. */
    std::size_t Kept() const;

private:
    mutable std::mutex m_mutex;
    const std::size_t m_keep;
    bool m_closed = false;
    std::vector<std::unique_ptr<PictureRunner>> m_engines;
};

/** What a run over many pictures does. */
struct ManyRun {
    Request request;
    Format format = Format::Lines;
    SaveFolders saves;
    Plan plan;
    /** Put before each message of a record's err ("shapebench-batch: "). */
    std::string messagePrefix;
    /** Where the workers take their engines from and give them back to; none: each worker
     *  makes one of its own, freed at the run's end. Outlives the run. */
    KeptEngines* kept = nullptr;
};

/**
 * Runs the pictures on the ordered pool (see ordered::Run for deliver, stop and tick). Each
 * record holds the picture's results as ResultText writes them for several pictures (out), its
 * messages, each after messagePrefix and on lines of its own (err), and the PictureResult itself
 * in result, but for a picture whose worker failed outright (its reason is in err).
 */
ordered::Totals RunMany(const std::vector<Picture>& pictures, const ManyRun& run,
                        const std::function<void(std::size_t, ordered::Record&)>& deliver,
                        const std::function<bool()>& stop, const std::function<void(const ordered::Totals&)>& tick);

}  // namespace runs
