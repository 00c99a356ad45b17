#pragma once

#include "runs/Inputs.h"
#include "runs/Ordered.h"
#include "runs/PictureRun.h"

#include <cstddef>
#include <functional>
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

/** What a run over many pictures does. */
struct ManyRun {
    Request request;
    Format format = Format::Lines;
    SaveFolders saves;
    Plan plan;
    /** Put before each message of a record's err ("shapebench-batch: "). */
    std::string messagePrefix;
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
