// shapebench-batch-pictures: the batch command's picture runs, started by shapebench-batch.
// One picture runs as it always has; several (or a folder, or a list) run on worker threads,
// each with an engine of its own, and their results come out in the order the pictures were
// given.
#include "batch/Options.h"
#include "batch/Setup.h"
#include "common/StandardStreams.h"
#include "common/Threads.h"
#include "platform/Canvas.h"
#include "platform/Files.h"
#include "platform/Surface.h"
#include "results/Table.h"
#include "runs/Inputs.h"
#include "runs/Many.h"
#include "runs/PictureRun.h"
#include "runs/Progress.h"
#include "vision/Commands.h"
#include "vision/Trace.h"
#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using batchoptions::Options;
using runs::Picture;

constexpr const char* kName = "shapebench-batch: ";

runs::Format formatOf(const Options& o)
{
    return o.json ? runs::Format::Json : o.csv ? runs::Format::Csv : runs::Format::Lines;
}

// ---------------------------------------------------------------- traces (--stages, --explain)

// The folder --stages names, made when missing. 0, or the exit status to leave with.
int prepareStages(const Options& o)
{
    if (o.stages.empty())
        return 0;
    const platform::FileKind kind = platform::KindOf(o.stages);
    if (kind != platform::FileKind::Missing && kind != platform::FileKind::Folder) {
        std::cerr << kName << o.stages << ": not a folder; --stages names the folder the stage pictures go into\n";
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.stages, ec);
    if (ec) {
        std::cerr << kName << o.stages << ": the folder cannot be made: " << ec.message() << "\n";
        return 1;
    }
    return 0;
}

// "DIR/NN-COMMAND-STAGE.png", NN the command's place in the run from 01.
std::string stagePath(const std::string& folder, std::size_t order, const std::string& command,
                      const std::string& stage)
{
    char number[16];
    std::snprintf(number, sizeof number, "%02zu", order);
    return (std::filesystem::path(folder) / (std::string(number) + "-" + command + "-" + stage + ".png")).string();
}

// A stage as a picture file can hold it: grey as it is; the votes (32-bit counts) scaled so that
// the most votes are white.
cv::Mat stagePicture(const cv::Mat& picture)
{
    if (picture.depth() == CV_8U)
        return picture;
    double most = 0.0;
    cv::minMaxLoc(picture, nullptr, &most);
    cv::Mat eight;
    picture.convertTo(eight, CV_8U, most > 0.0 ? 255.0 / most : 0.0);
    return eight;
}

// What one command's trace gives the run: its stage pictures written (when asked), its entry of
// the JSON document, its lines of --explain. False when a picture could not be written (said
// on stderr).
bool takeTrace(const Options& o, std::size_t order, commands::Command c, const trace::Trace& t,
               batchjson::CommandShapes& found, std::vector<std::string>& explained)
{
    bool written = true;
    const std::string word = commands::Word(c);
    found.traced = true;
    found.candidates = t.candidates;
    for (const trace::Stage& s : t.stages) {
        std::string file;
        if (!o.stages.empty()) {
            file = stagePath(o.stages, order, word, s.name);
            std::string reason;
            if (!commands::WritePicture(file, stagePicture(s.picture), reason)) {
                std::cerr << kName << file << ": " << commands::SaveErrorText(reason) << "\n";
                written = false;
                file.clear();
            }
        }
        found.stages.push_back({s.name, file});
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02zu ", order);
    if (!t.note.empty())
        explained.push_back(number + word + ": note: " + t.note);
    for (const trace::Candidate& candidate : t.candidates)
        explained.push_back(number + word + ": " + trace::Describe(candidate));
    return written;
}

// The commands run `repeat` times on the picture as loaded (--repeat), each run from the state
// right after the load, until a signal stops them after the first; result holds the last run's.
// lastRunDone, when set, follows each command of the last run. The time of each run, in
// milliseconds.
std::vector<double> runRepeatedly(int repeat, runs::PictureRunner& runner, runs::PictureResult& result,
                                  const runs::PictureRunner::CommandDone& lastRunDone)
{
    CVision& engine = runner.Engine();
    cv::Mat loadedDisplay;
    QImage loadedWindow;
    if (repeat > 1) {
        loadedDisplay = engine.GetDisplayImage().clone();
        loadedWindow = engine.WindowBitmap().image().copy();
    }
    std::vector<double> times;
    for (int run = 0; run < repeat && (run == 0 || batchsetup::StopSignal() == 0); ++run) {
        if (run > 0) {
            engine.RestoreImage();
            loadedDisplay.copyTo(engine.GetDisplayImage());
            engine.WindowBitmap().image() = loadedWindow.copy();
        }
        const auto start = std::chrono::steady_clock::now();
        // The traces of the last run are the ones kept (every run computes the same).
        const bool last = run + 1 == repeat || batchsetup::StopSignal() != 0;
        runner.RunCommands(result, last ? lastRunDone : runs::PictureRunner::CommandDone());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return times;
}

// --repeat's line on the standard error: the runs, their median and least time.
void printTimes(std::vector<double> sorted)
{
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2.0;
    std::fprintf(stderr, "runs %zu, median %.3f ms, min %.3f ms per run\n", sorted.size(), median, sorted.front());
}

// The run of one picture, as the batch command has always run it.
int runOne(int& argc, char** argv, const Options& o, const runs::Request& request, const std::string& name)
{
    // A signal lets the picture's run end as it would have (its save whole, or not begun),
    // then the exit status says it was stopped.
    batchsetup::CatchStopSignals();
    bool brokenPipe = false;
    if (o.csv) {
        std::string error;
        if (!batchsetup::WriteResults(batchtable::Header(), error)) {
            if (errno == EPIPE)
                return 128 + SIGPIPE;
            std::cerr << error;
            return 1;
        }
    }
    const auto app = batchsetup::StartGui(argc, argv);
    cv::setNumThreads(threads::ForOnePicture(threads::Processors()));
    // The font database is read (tens of milliseconds) while this thread reads the picture; it
    // is ready before the load draws the overlay's text.
    std::thread fonts([] { QFontDatabase::families(); });
    runs::PictureRunner runner(request, formatOf(o));
    picturefile::Result read = picturefile::Read(name, kLoadGrey);
    fonts.join();
    runs::PictureResult result;
    if (!runner.Load(name, std::move(read), result)) {
        std::cerr << kName << result.failures.front() << "\n";
        return 1;
    }
    if (const int status = prepareStages(o))
        return status;
    runner.Engine().SetTracing(o.Traced());
    std::vector<std::string> explained;
    bool stagesWritten = true;
    runs::PictureRunner::CommandDone trace;
    if (o.Traced())
        trace = [&](std::size_t order, commands::Command c, runs::PictureResult& r) {
            if (order == 1)
                explained.clear();
            stagesWritten =
                takeTrace(o, order, c, runner.Engine().LastTrace(), r.found.back(), explained) && stagesWritten;
        };
    const std::vector<double> times = runRepeatedly(o.repeat, runner, result, trace);
    std::string text = runs::ResultText(name, result, formatOf(o), false);
    if (o.explain && o.csv) {
        // The table stays a table: the candidates go to stderr.
        for (const std::string& line : explained)
            std::cerr << line << "\n";
    } else if (o.explain && !o.json) {
        for (const std::string& line : explained)
            text += line + "\n";
    }
    std::string error;
    const bool written = batchsetup::WriteResults(text, error);
    if (!written && errno == EPIPE)
        brokenPipe = true;
    else if (!written)
        std::cerr << error;
    if (o.timing)
        printTimes(times);
    const int saved = batchsetup::WriteOutputs(runner.Engine(), o.save, o.saveWindow);
    if (const int stopped = batchsetup::StoppedStatus(brokenPipe))
        return stopped;
    return written && stagesWritten ? saved : 1;
}

// Appends the names of the list given by --list (the standard input for "-"). False, having
// said why, when it cannot be read to its end: that is a usage error, before any work starts.
bool readList(const std::string& name, std::vector<Picture>& pictures)
{
    std::string why;
    // Blocking: a named pipe (or a shell's <(find ...)) is a list that is still being written.
    const int fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        why = errno == ENOENT ? "the file does not exist" : std::generic_category().message(errno);
    else if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        why = platform::NotRegularReason(platform::FileKind::Folder);
    else
        runs::AddList(fd, pictures, why);
    if (fd > STDIN_FILENO)
        ::close(fd);
    if (why.empty())
        return true;
    std::cerr << kName << "--list " << common::Printable(name) << ": the list cannot be read: " << why << "\n";
    return false;
}

int runMany(int& argc, char** argv, const Options& o, const runs::Request& request,
            const std::vector<Picture>& pictures, const std::vector<std::string>& folderErrors,
            const std::vector<std::string>& inputFolders)
{
    runs::ManyRun run;
    run.request = request;
    run.format = formatOf(o);
    run.saves = {o.save, o.saveWindow};
    run.messagePrefix = kName;
    const runs::Refusal refusal = runs::PrepareSaveFolders(run.saves, pictures, inputFolders, o.overwritePictures);
    if (refusal.status) {
        std::cerr << kName << refusal.message << "\n";
        return refusal.status;
    }
    batchsetup::CatchStopSignals();
    // The program's own messages go through a copy of the standard error: while a worker reads
    // a picture, the standard error itself may lead nowhere (the picture libraries' complaints
    // are muted there).
    const int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int errFd = err >= 0 ? err : STDERR_FILENO;
    const bool stdoutTerminal = ::isatty(STDOUT_FILENO);
    const bool errTerminal = ::isatty(errFd);
    progress::Bar bar(errFd, o.progress || errTerminal, pictures.size(), errTerminal);

    for (const std::string& e : folderErrors)
        common::WriteAll(errFd, kName + common::Printable(e) + "\n");
    // Once the results cannot be written, the run takes no more pictures and fails; a closed
    // pipe (the reader has all it wants) stops it as SIGPIPE does, without a word.
    std::atomic<bool> resultsLost{false};
    bool brokenPipe = false;
    auto write = [&](const std::string& text) {
        std::string error;
        if (batchsetup::WriteResults(text, error))
            return;
        if (errno == EPIPE)
            brokenPipe = true;
        else
            bar.Say(error);
        resultsLost = true;
    };
    if (o.csv)
        write(batchtable::Header());

    auto app = batchsetup::StartGui(argc, argv);
    if (runs::DisplayFor(run.saves) == runs::Display::Draw) {
        // The font database is set up by the first text drawn; here, on this thread, once,
        // rather than by the workers all at the same moment. A run that saves nothing draws
        // no text.
        platform::Surface surface(64, 16);
        platform::Canvas(surface).textOut(0, 0, QStringLiteral("0"));
    }
    run.plan = runs::PlanFor(o.jobs, pictures.size(), cv::getNumThreads());
    cv::setNumThreads(run.plan.engineThreads);

    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    const ordered::Totals totals = runs::RunMany(
        pictures, run,
        [&](std::size_t, ordered::Record& r) {
            if (!r.out.empty() && !resultsLost) {
                if (stdoutTerminal)
                    bar.Clear();
                write(r.out);
            }
            if (!r.err.empty())
                bar.Say(r.err);
        },
        [&] { return batchsetup::StopSignal() != 0 || resultsLost.load(); },
        [&](const ordered::Totals& t) { bar.Update(t.done, seconds()); });

    bar.Clear();
    common::WriteAll(errFd, progress::Summary(totals.done, totals.failed, seconds()) + "\n");
    if (errFd != STDERR_FILENO)
        ::close(errFd);
    // A run that drew no text never read the font configuration, and Qt's font database, freed
    // with the application, would read all of it only to free it (about 8 ms of every such
    // run). The process ends here: the application is left to it, still Qt's instance().
    if (runs::DisplayFor(run.saves) == runs::Display::List)
        app.release();
    if (const int stopped = batchsetup::StoppedStatus(brokenPipe))
        return stopped;
    return totals.failed > 0 || !folderErrors.empty() || resultsLost ? 1 : 0;
}

// The pictures, in the order given: names, the pictures of folders, the names of lists. 0, or
// the exit status of a list that cannot be read. several: more than one picture argument, a
// folder or a list, which runs as a run over many pictures.
int collectPictures(const Options& o, int closedAtStart, std::vector<Picture>& pictures,
                    std::vector<std::string>& folderErrors, std::vector<std::string>& inputFolders, bool& several)
{
    several = o.inputs.size() > 1;
    for (const batchoptions::Input& in : o.inputs) {
        if (in.kind == batchoptions::Input::Kind::List) {
            several = true;
            if (in.text == "-" && (closedAtStart & common::kInputWasClosed))
                return batchoptions::UsageError("--list - reads the standard input, which is closed");
            if (!readList(in.text, pictures))
                return 2;
        } else if (platform::KindOf(in.text) == platform::FileKind::Folder) {
            several = true;
            inputFolders.push_back(in.text);
            runs::AddFolder(in.text, o.recursive, pictures, folderErrors);
        } else {
            pictures.push_back({in.text, runs::FileNamePart(in.text)});
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    int closedAtStart = 0;
    if (const int status = batchoptions::Begin(argc, argv, o, closedAtStart); status != batchoptions::kGoOn)
        return status;
    runs::Request request;
    if (const int status = batchsetup::StartRunner(batchsetup::Runner::Pictures, o, request.settings);
        status != batchoptions::kGoOn)
        return status;
    request.sizeMin = o.sizeMin;
    request.sizeMax = o.sizeMax;
    request.commands = o.commands;

    std::vector<Picture> pictures;
    std::vector<std::string> folderErrors;
    std::vector<std::string> inputFolders;
    bool several = false;
    if (const int status = collectPictures(o, closedAtStart, pictures, folderErrors, inputFolders, several))
        return status;
    if (!several)
        return runOne(argc, argv, o, request, pictures.front().name);
    if (o.Traced())
        return batchoptions::UsageError(std::string(o.explain ? "--explain" : "--stages") + " works on one picture");
    if (o.timing)
        return batchoptions::UsageError("--repeat works on one picture");
    return runMany(argc, argv, o, request, pictures, folderErrors, inputFolders);
}
