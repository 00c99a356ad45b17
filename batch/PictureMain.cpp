// shapebench-batch-pictures: the batch command's picture runs, started by shapebench-batch.
// One picture runs as it always has; several (or a folder, or a list) run on worker threads,
// each with an engine of its own, and their results come out in the order the pictures were
// given.
#include "platform/Canvas.h"
#include "vision/Commands.h"
#include "platform/Files.h"
#include "batch/Inputs.h"
#include "results/Json.h"
#include "batch/Options.h"
#include "batch/Ordered.h"
#include "platform/PictureControl.h"
#include "vision/pictures/PictureFile.h"
#include "batch/Progress.h"
#include "vision/Settings.h"
#include "batch/Setup.h"
#include "common/StandardStreams.h"
#include "common/Threads.h"
#include "platform/Surface.h"
#include "results/Table.h"
#include "vision/Vision.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using batchinputs::Picture;
using batchoptions::Options;

constexpr const char* kName = "shapebench-batch: ";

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
std::string stagePath(const std::string& folder, std::size_t order, const std::string& command, const std::string& stage)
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

// The run of one picture, as the batch command has always run it.
int runOne(int& argc, char** argv, const Options& o, const Settings& settings, const std::string& name)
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
    // The font database is read (tens of milliseconds) while this thread reads the picture.
    std::thread fonts([] { QFontDatabase::families(); });
    platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
    CVision engine(picture, cv::Scalar(100, 100, 100, 0));
    engine.SetObjectSize(o.sizeMin, o.sizeMax);
    engine.SetSettings(settings);

    // commands::LoadPicture, with the font database ready before the overlay's text.
    const int loaded = engine.LoadImage(name, kLoadGrey);
    fonts.join();
    if (!loaded) {
        std::cerr << kName << common::Printable(name) << ": " << commands::LoadErrorText(engine) << "\n";
        return 1;
    }
    commands::Refresh(engine);
    // The state right after the load, so that each repeated run starts from it.
    cv::Mat loadedDisplay;
    QImage loadedWindow;
    if (o.repeat > 1) {
        loadedDisplay = engine.GetDisplayImage().clone();
        loadedWindow = engine.WindowBitmap().image().copy();
    }

    std::vector<std::string> lines;
    std::vector<batchjson::CommandShapes> found;
    std::vector<double> times;
    std::vector<std::string> explained;
    bool stagesWritten = true;
    const bool shapes = o.json || o.csv || o.Traced();
    if (const int status = prepareStages(o))
        return status;
    engine.SetTracing(o.Traced());
    for (int run = 0; run < o.repeat && (run == 0 || batchsetup::StopSignal() == 0); ++run) {
        if (run > 0) {
            engine.RestoreImage();
            loadedDisplay.copyTo(engine.GetDisplayImage());
            engine.WindowBitmap().image() = loadedWindow.copy();
        }
        lines.clear();
        found.clear();
        explained.clear();
        const auto start = std::chrono::steady_clock::now();
        for (commands::Command c : o.commands) {
            commands::Run(engine, c);
            const auto& shown = engine.ShownResultLines();
            lines.insert(lines.end(), shown.begin(), shown.end());
            if (shapes)
                found.push_back({commands::Word(c), commands::IsFinder(c) ? engine.LastDetections() : std::vector<Detection>()});
            // The traces of the last run are the ones kept (every run computes the same).
            if (o.Traced() && run + 1 == o.repeat)
                stagesWritten =
                    takeTrace(o, found.size(), c, engine.LastTrace(), found.back(), explained) && stagesWritten;
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    std::string out;
    if (o.json) {
        out = batchjson::PictureDocument(name, found, engine.LastPlacement());
    } else if (o.csv) {
        out = batchtable::Rows(name, found, engine.LastPlacement());
        // The table stays a table: the candidates go to stderr.
        if (o.explain)
            for (const std::string& line : explained)
                std::cerr << line << "\n";
    } else {
        for (const std::string& line : lines)
            out += line + "\n";
        if (o.explain)
            for (const std::string& line : explained)
                out += line + "\n";
    }
    std::string error;
    const bool written = batchsetup::WriteResults(out, error);
    if (!written && errno == EPIPE)
        brokenPipe = true;
    else if (!written)
        std::cerr << error;

    if (o.timing) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                                 : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2.0;
        std::fprintf(stderr, "runs %zu, median %.3f ms, min %.3f ms per run\n", times.size(), median, sorted.front());
    }
    const int saved = batchsetup::WriteOutputs(engine, o.save, o.saveWindow);
    if (const int stopped = batchsetup::StoppedStatus(brokenPipe))
        return stopped;
    return written && stagesWritten ? saved : 1;
}

// ---------------------------------------------------------------- many pictures

// One worker: an engine of its own and what it does with each picture.
class Worker {
public:
    /** readAhead: the next picture's file is read on a thread of its own while the engine
     *  works on this one (for a worker that takes the pictures one after the other). */
    Worker(const Options& o, const Settings& settings, const std::vector<Picture>& pictures, bool readAhead)
        : m_options(o), m_pictures(pictures), m_readAhead(readAhead),
          m_control(common::kPictureWidth, common::kPictureHeight), m_engine(m_control, cv::Scalar(100, 100, 100, 0))
    {
        m_engine.SetObjectSize(o.sizeMin, o.sizeMax);
        m_engine.SetSettings(settings);
    }

    ordered::Record operator()(std::size_t index)
    {
        const Options& o = m_options;
        const Picture& picture = m_pictures[index];
        ordered::Record r;
        picturefile::Result read = take(index);
        if (m_readAhead && index + 1 < m_pictures.size()) {
            m_nextIndex = index + 1;
            try {
                m_next = std::async(std::launch::async, [name = m_pictures[index + 1].name] {
                    return picturefile::Read(name, kLoadGrey);
                });
            } catch (const std::system_error&) {
                // No thread to be had: the next file is read when its turn comes.
            }
        }
        // Every command shows the picture afresh before it draws, so once a worker has shown
        // one picture (which also sets up the drawing of the result lines' texts), showing the
        // next on loading would only be drawn over: a run without commands needs it, no other.
        const bool show = o.commands.empty() || !m_shown;
        const bool loaded =
            (show ? commands::LoadPicture(m_engine, std::move(read)) : m_engine.LoadImage(std::move(read))) != 0;
        m_shown = m_shown || (show && loaded);
        if (!loaded) {
            r.err = kName + common::Printable(picture.name) + ": " + commands::LoadErrorText(m_engine) + "\n";
            r.failed = true;
            return r;
        }
        std::vector<batchjson::CommandShapes> found;
        for (commands::Command c : o.commands) {
            commands::Run(m_engine, c);
            if (o.json || o.csv)
                found.push_back({commands::Word(c), commands::IsFinder(c) ? m_engine.LastDetections() : std::vector<Detection>()});
            else
                for (const std::string& line : m_engine.ShownResultLines())
                    r.out += picture.name + ": " + line + "\n";
        }
        if (o.json)
            r.out = batchjson::PictureLine(picture.name, found, m_engine.LastPlacement());
        else if (o.csv)
            r.out = batchtable::Rows(picture.name, found, m_engine.LastPlacement());
        save(picture, o.save, m_engine.GetDisplayImage(), r);
        if (!o.saveWindow.empty())
            save(picture, o.saveWindow, batchsetup::WindowPicture(m_engine.WindowBitmap()), r);
        return r;
    }

private:
    // The file of the picture `index`: read ahead for it, or read now.
    picturefile::Result take(std::size_t index)
    {
        if (m_next.valid()) {
            if (m_nextIndex == index)
                return m_next.get();
            m_next = {};  // another picture's: waited for and dropped
        }
        return picturefile::Read(m_pictures[index].name, kLoadGrey);
    }

    static void save(const Picture& picture, const std::string& folder, const cv::Mat& image, ordered::Record& r)
    {
        if (folder.empty())
            return;
        const std::string path = batchinputs::SavePath(folder, picture);
        std::string reason;
        // Sub-folders of a recursive run are made as their first picture is saved.
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (!commands::WritePicture(path, image, reason)) {
            r.err += kName + common::Printable(picture.name) + ": " + common::Printable(path) + ": " +
                     commands::SaveErrorText(reason) + "\n";
            r.failed = true;
        }
    }

    const Options& m_options;
    const std::vector<Picture>& m_pictures;
    const bool m_readAhead;
    std::future<picturefile::Result> m_next;  // the file read ahead, if any
    std::size_t m_nextIndex = 0;              // and whose it is
    platform::PictureControl m_control;
    CVision m_engine;
    bool m_shown = false;  // a picture has been loaded and shown
};

// The --save folders of a run of many pictures, made before anything else happens: checked for
// clashes and for saves that would replace the pictures, made, tried for writing, and rid of the
// temporary files a killed run left. 0, or the exit status to leave with.
int prepareFolders(const Options& o, const std::vector<Picture>& pictures, const std::vector<std::string>& inputFolders)
{
    std::vector<std::string> folders;
    for (const std::string* f : {&o.save, &o.saveWindow})
        if (!f->empty())
            folders.push_back(*f);
    for (const std::string& f : folders) {
        const platform::FileKind kind = platform::KindOf(f);
        if (kind != platform::FileKind::Missing && kind != platform::FileKind::Folder) {
            std::cerr << kName << common::Printable(f)
                      << ": not a folder; with several pictures --save and --save-window name a folder\n";
            return 2;
        }
    }
    std::string clash = batchinputs::FindClash(pictures, folders);
    if (clash.empty())
        clash = batchinputs::FindOverwrite(pictures, folders, inputFolders, o.overwritePictures);
    if (!clash.empty()) {
        std::cerr << kName << common::Printable(clash) << "\n";
        return 2;
    }
    for (const std::string& f : folders) {
        std::error_code ec;
        std::filesystem::create_directories(f, ec);
        if (ec) {
            std::cerr << kName << common::Printable(f) << ": the folder cannot be made: " << ec.message() << "\n";
            return 1;
        }
        // A folder no picture can be saved in fails the run at once, not once per picture.
        std::string reason;
        if (!platform::CanWriteIn(f, reason)) {
            std::cerr << kName << common::Printable(f) << ": no picture can be saved in the folder: " << reason << "\n";
            return 1;
        }
        // What a run killed outright (kill -9) left: its temporary files, whose process is gone.
        std::set<std::string> inside;
        for (const Picture& p : pictures)
            inside.insert(std::filesystem::path(batchinputs::SavePath(f, p)).parent_path().string());
        inside.insert(f);
        for (const std::string& folder : inside)
            platform::RemoveStaleTemporaryFiles(folder);
    }
    return 0;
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
        batchinputs::AddList(fd, pictures, why);
    if (fd > STDIN_FILENO)
        ::close(fd);
    if (why.empty())
        return true;
    std::cerr << kName << "--list " << common::Printable(name) << ": the list cannot be read: " << why << "\n";
    return false;
}

int runMany(int& argc, char** argv, const Options& o, const Settings& engineSettings,
            const std::vector<Picture>& pictures, const std::vector<std::string>& folderErrors,
            const std::vector<std::string>& inputFolders)
{
    if (const int status = prepareFolders(o, pictures, inputFolders))
        return status;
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

    const auto app = batchsetup::StartGui(argc, argv);
    {
        // The font database is set up by the first text drawn; here, on this thread, once,
        // rather than by the workers all at the same moment.
        platform::Surface surface(64, 16);
        platform::Canvas(surface).textOut(0, 0, QStringLiteral("0"));
    }
    const int workers =
        static_cast<int>(std::min<std::size_t>(o.jobs > 0 ? o.jobs : threads::Processors(), pictures.size()));
    // Each of several workers is one thread: the engine's own parallel loops would only take
    // turns with the other workers for the same processors. A worker alone, with a second
    // processor, reads the next picture's file on it while the engine works on one thread:
    // reading and decoding is a third of a worker's time. More engine threads beside the
    // reading gave nothing measurable: over the throughput benchmark's 210 pictures, one worker,
    // pictures a second (medians of rounds interleaved, the machine busy with other work),
    //                                   engine on 1 thread    2 threads
    //   15 processors, "Find Circle"    186                   194
    //                  "Find Square"    207                   197
    //   2 processors,  "Find Circle"    227                   214
    // (3, 4 and 8 threads on 15 processors: 191, 189 and 197 for "Find Circle"). Without
    // reading ahead (one picture, or one processor) the worker runs as one picture does.
    const bool readAhead = workers == 1 && pictures.size() > 1 && cv::getNumThreads() > 1;
    cv::setNumThreads(workers > 1 || readAhead ? 1 : threads::ForOnePicture(threads::Processors()));

    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    ordered::Settings settings;
    settings.count = pictures.size();
    settings.workers = std::max(workers, 1);
    settings.ahead = 4 * static_cast<std::size_t>(settings.workers);
    const ordered::Totals totals = ordered::Run(
        settings,
        [&]() -> ordered::Process {
            auto worker = std::make_shared<Worker>(o, engineSettings, pictures, readAhead);
            return [worker](std::size_t index) { return (*worker)(index); };
        },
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
    if (const int stopped = batchsetup::StoppedStatus(brokenPipe))
        return stopped;
    return totals.failed > 0 || !folderErrors.empty() || resultsLost ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int closedAtStart = common::KeepStandardStreamsOpen();
    Options o;
    if (const int status = batchoptions::Parse(argc, argv, o))
        return status;
    if (o.help || o.version)
        return o.help ? batchoptions::PrintHelp() : batchoptions::PrintVersion();
    if (o.camera)
        return batchoptions::UsageError("the picture runner does not take --camera");
    Settings settings;
    if (const int status = batchsetup::ReadSettings(o, settings))
        return status;
    if (o.printSettings)
        return batchsetup::PrintSettings(settings);
    // The libraries' own log lines and complaints are not for the user: the program says what
    // went wrong in its own words.
    picturefile::QuietLibraries();

    // The pictures, in the order given: names, the pictures of folders, the names of lists.
    std::vector<Picture> pictures;
    std::vector<std::string> folderErrors;
    std::vector<std::string> inputFolders;
    bool several = o.inputs.size() > 1;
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
            batchinputs::AddFolder(in.text, o.recursive, pictures, folderErrors);
        } else {
            pictures.push_back({in.text, batchinputs::FileNamePart(in.text)});
        }
    }
    if (!several)
        return runOne(argc, argv, o, settings, pictures.front().name);
    if (o.Traced())
        return batchoptions::UsageError(std::string(o.explain ? "--explain" : "--stages") + " works on one picture");
    if (o.timing)
        return batchoptions::UsageError("--repeat works on one picture");
    return runMany(argc, argv, o, settings, pictures, folderErrors, inputFolders);
}
