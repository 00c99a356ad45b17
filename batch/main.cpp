// shapebench-batch: the vision engine without a window, for scripts, batches and timing.
#include "Commands.h"
#include "Common.h"
#include "Json.h"
#include "Live.h"
#include "PictureControl.h"
#include "PictureFile.h"
#include "SettingsFile.h"
#include "Vision.h"

#include <QGuiApplication>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ranges and defaults stand here as plain text, while parse tests against the constants in
// common, so a change there needs one here.
const char* const kUsage =
    "usage: shapebench-batch [--size MIN,MAX] [--settings FILE] [--save FILE] [--save-window FILE]\n"
    "                        [--repeat N] [--json] [--] PICTURE [COMMAND ...]\n"
    "       shapebench-batch --camera SOURCE --frames N [--fps F] [--size MIN,MAX] [--settings FILE]\n"
    "                        [--json] [--save FILE] [--save-window FILE] [find-circle | find-square]\n"
    "       shapebench-batch [--settings FILE] --print-settings\n"
    "\n"
    "Loads PICTURE as grey, centred in a 640 x 480 picture area, runs each COMMAND in order\n"
    "exactly as the window's button does, and prints every result line the finders list.\n"
    "With --camera, grabs N frames from SOURCE as live mode does, runs the finder given on\n"
    "each, and prints its result lines as \"frame K: LINE\"; frames processed and frames per\n"
    "second go to stderr.\n"
    "\n"
    "commands: reload smooth-1 smooth-2 invert-color edge\n"
    "          find-circle find-square find-triangle find-line\n"
    "options:\n"
    "  --size MIN,MAX      object size range (MIN 10..100, MAX 10..200; default 30,90)\n"
    "  --settings FILE     run with the settings of a settings file, as the window's Settings\n"
    "                      window saves them; settings it does not name keep their defaults\n"
    "  --print-settings    print the settings in effect (the defaults, or those of --settings)\n"
    "                      as a settings file, and run nothing\n"
    "  --save FILE         write the display image after the last command (PNG or BMP)\n"
    "  --save-window FILE  write the picture as the window shows it, overlay included\n"
    "  --repeat N          run the commands N times from the loaded picture; timing on stderr\n"
    "  --json              one JSON document on stdout instead of the result lines: per command\n"
    "                      (or per frame) every shape found with its kind, number, centre and\n"
    "                      radius, corners or segment ends\n"
    "  --camera SOURCE     a device index of the camera list (0, 700, ...), a video file, or an\n"
    "                      image-sequence pattern such as frames/f_%03d.png\n"
    "  --frames N          frames to process (1 or more); fewer when the source ends first\n"
    "  --fps F             grabs per second, paced as live mode paces them (default 30;\n"
    "                      0: as fast as possible)\n"
    "  --help, -h          this text\n"
    "  --version           the program's version\n"
    "  --                  ends the options: every word after it is the picture or a command\n"
    "exit status: 0 done, 1 picture or source unreadable or file not written, 2 usage error or\n"
    "settings file refused\n";

// What parse fills and the runs read; the initial values are the defaults for options not given. A
// picture run uses picture and repeat, a live run source, frames and fps, and both use the sizes,
// settings, save names, json and commands.
struct Options {
    int sizeMin = common::kObjectSizeMin;
    int sizeMax = common::kObjectSizeMax;
    std::string save;
    std::string saveWindow;
    int repeat = 1;
    // Set by --repeat whatever its number, so --repeat 1 prints the timing while a run without the
    // option does not.
    bool timing = false;
    bool json = false;
    std::string picture;
    // A flag rather than a test for an empty name, since parse also takes an empty argument as a
    // word and so as the picture.
    bool pictureGiven = false;
    std::vector<commands::Command> commands;
    // Live runs.
    bool camera = false;
    std::string source;
    // 0 stands for not given, as --frames itself accepts 1 or more.
    int frames = 0;
    int fps = common::kLiveFps;
    // fps has no such spare value, because 0 is a valid rate, so a flag records that the option
    // was there.
    bool fpsGiven = false;
    // Settings.
    Settings settings;
    bool printSettings = false;
};

// One line naming the problem, and where to read more.
int usageError(const std::string& message)
{
    std::cerr << "shapebench-batch: " << message << "\ntry 'shapebench-batch --help'\n";
    return 2;
}

// Reads a decimal number and changes value only if the whole text is one: 12x fails because strtol
// stops at the x. Overflow shows in errno, which strtol sets but does not clear, hence the reset
// before the call. The limit of 1000000000 either way fits a 32-bit int, so the cast keeps the
// number.
bool parseInt(const std::string& text, int& value)
{
    // On an empty text strtol returns 0 with end already at the terminator, which the test below
    // would accept.
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v < -1000000000L || v > 1000000000L)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Returns 0 when the options were read, or the exit status to leave with.
int parse(int argc, char** argv, Options& o, bool& help, bool& version)
{
    // One pass sorts the arguments into options and words. Until --camera is seen, the first word
    // is the picture and later ones are commands. Checks on which options go together wait until
    // after the loop, because options may come in any order.
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" or an empty argument is shorter than two characters and counts as a word.
        // After "--" a word may start with a dash, so a picture named -a.png can be given.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            // The picture, then commands.
            if (!o.camera && !o.pictureGiven) {
                o.picture = arg;
                o.pictureGiven = true;
                continue;
            }
            const auto command = commands::FromWord(arg);
            if (!command)
                return usageError("unknown command " + arg);
            o.commands.push_back(*command);
            continue;
        }
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again. A leading dash makes no difference here: in --save --json the file name
        // is --json. False at the end of the line.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
            return 0;
        } else if (arg == "--version") {
            version = true;
            return 0;
        } else if (arg == "--size") {
            std::string v;
            // A missing value and a missing comma both end as npos. 30,90 splits at index 2 into
            // 30 and 90; 30,90,5 leaves 90,5 as the second part, which parseInt refuses.
            const auto comma = value(v) ? v.find(',') : std::string::npos;
            if (comma == std::string::npos || !parseInt(v.substr(0, comma), o.sizeMin) ||
                !parseInt(v.substr(comma + 1), o.sizeMax) || o.sizeMin < common::kSliderMinLow ||
                o.sizeMin > common::kSliderMinHigh || o.sizeMax < common::kSliderMaxLow || o.sizeMax > common::kSliderMaxHigh)
                return usageError("--size takes MIN,MAX with MIN from 10 to 100 and MAX from 10 to 200");
        } else if (arg == "--settings") {
            std::string file;
            if (!value(file) || file.empty())
                return usageError("--settings needs a settings file");
            // Read whole or not at all: a file with anything wrong in it runs nothing.
            std::string error;
            if (!settingsfile::Read(file, o.settings, error)) {
                std::cerr << "shapebench-batch: " << file << ": " << error << "\n";
                return 2;
            }
        } else if (arg == "--print-settings") {
            o.printSettings = true;
        } else if (arg == "--save") {
            if (!value(o.save) || o.save.empty())
                return usageError("--save needs a file name");
        } else if (arg == "--save-window") {
            if (!value(o.saveWindow) || o.saveWindow.empty())
                return usageError("--save-window needs a file name");
        } else if (arg == "--repeat") {
            std::string v;
            if (!value(v) || !parseInt(v, o.repeat) || o.repeat < 1)
                return usageError("--repeat takes a whole number of runs, 1 or more");
            o.timing = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--camera") {
            if (!value(o.source) || o.source.empty())
                return usageError("--camera needs a source: a device index, a video file or a pattern");
            o.camera = true;
        } else if (arg == "--frames") {
            std::string v;
            if (!value(v) || !parseInt(v, o.frames) || o.frames < 1)
                return usageError("--frames takes a whole number of frames, 1 or more");
        } else if (arg == "--fps") {
            std::string v;
            if (!value(v) || !parseInt(v, o.fps) || o.fps < 0)
                return usageError("--fps takes a whole number of frames per second, 0 or more");
            o.fpsGiven = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (o.printSettings) {
        if (o.pictureGiven || o.camera || !o.commands.empty())
            return usageError("--print-settings runs nothing: give it no picture, source or command");
        return 0;
    }
    // --camera may come after the first word: then that word was a command, not a picture.
    if (o.camera && o.pictureGiven) {
        // In find-circle --camera 0 --frames 5 the loop stored find-circle as the picture. It goes
        // to the front of the commands because it was the first word.
        const auto command = commands::FromWord(o.picture);
        if (!command)
            return usageError("unknown command " + o.picture);
        o.commands.insert(o.commands.begin(), *command);
        o.picture.clear();
        o.pictureGiven = false;
    }
    if (o.camera) {
        if (o.frames < 1)
            return usageError("--camera needs --frames N");
        if (o.timing)
            return usageError("--repeat works on pictures, not with --camera");
        if (o.commands.size() > 1 ||
            (o.commands.size() == 1 && o.commands[0] != commands::Command::FindCircle &&
             o.commands[0] != commands::Command::FindSquare))
            return usageError("--camera runs find-circle or find-square on each frame, or no command");
        return 0;
    }
    if (o.frames != 0 || o.fpsGiven)
        return usageError("--frames and --fps go with --camera");
    if (!o.pictureGiven)
        return usageError("no picture given");
    return 0;
}

// The window surface as a 3-channel B, G, R picture.
cv::Mat windowPicture(platform::Surface& surface)
{
    cv::Mat bgra(surface.height(), surface.width(), CV_8UC4, surface.row(0), static_cast<size_t>(surface.stride()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// main asks this before it reads LastDetections and stores an empty list for the other commands. A
// finder added to Command has to be added here too, or its shapes stay out of the JSON.
bool isFinder(commands::Command c)
{
    using commands::Command;
    return c == Command::FindCircle || c == Command::FindSquare || c == Command::FindTriangle || c == Command::FindLine;
}

// --save and --save-window, after the last command or frame. The exit status so far.
int writeOutputs(CVision& engine, const Options& o)
{
    // Set to 1 by either failure and not put back to 0, so a second file that is written does not
    // hide a first that was not.
    int status = 0;
    std::string reason;
    if (!o.save.empty() && !commands::WritePicture(o.save, engine.GetDisplayImage(), reason)) {
        std::cerr << "shapebench-batch: " << o.save << ": " << commands::SaveErrorText(reason) << "\n";
        status = 1;
    }
    if (!o.saveWindow.empty() && !commands::WritePicture(o.saveWindow, windowPicture(engine.WindowBitmap()), reason)) {
        std::cerr << "shapebench-batch: " << o.saveWindow << ": " << commands::SaveErrorText(reason) << "\n";
        status = 1;
    }
    return status;
}

// The live path: frames from a device, a video file or an image sequence.
int runLive(CVision& engine, const Options& o)
{
    live::Settings settings;
    settings.source = o.source;
    settings.frames = o.frames;
    settings.fps = o.fps;
    // parse lets through at most one command here, find-circle or find-square, so at most one of
    // these flags is set. With no command both are false and word is empty.
    settings.findCircles = !o.commands.empty() && o.commands[0] == commands::Command::FindCircle;
    settings.findSquares = !o.commands.empty() && o.commands[0] == commands::Command::FindSquare;
    const std::string word = o.commands.empty() ? std::string() : commands::Word(o.commands[0]);

    // Every back end that fails to open the source logs why (QuietLibraries keeps that from
    // the user); the run says it once itself.
    std::string reason;
    if (!live::OpenSource(engine, o.source, &reason)) {
        std::cerr << "shapebench-batch: " << o.source << ": " << engine.LastError();
        if (!reason.empty())
            std::cerr << "\n" << reason;
        std::cerr << "\n";
        return 1;
    }

    // Filled for --json, whose single document is written after the run. The text form keeps
    // nothing: the callback prints a frame's lines and flushes them, so a program reading the pipe
    // gets them while the run goes on.
    std::vector<batchjson::FrameShapes> frames;
    const auto start = std::chrono::steady_clock::now();
    const int processed = live::Run(engine, settings, [&](int frame) {
        if (o.json) {
            // Without a finder the frame is still listed, with no shapes, and LastDetections is
            // not read.
            frames.push_back({frame, word.empty() ? std::vector<Detection>() : engine.LastDetections()});
            return;
        }
        for (const std::string& line : engine.ShownResultLines())
            std::cout << "frame " << frame << ": " << line << "\n";
        std::cout.flush();
    });
    // Taken before StopCamera, so closing the source does not lower the reported rate.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine.StopCamera();

    // Comes before the test for zero frames, so a run that grabbed nothing still prints its
    // document and the rate, then ends with 1 and writes no picture files.
    if (o.json)
        std::cout << batchjson::LiveDocument(o.source, word, frames) << std::flush;
    std::fprintf(stderr, "frames processed %d, %.1f frames per second\n", processed,
                 seconds > 0.0 ? processed / seconds : 0.0);
    if (processed == 0) {
        std::cerr << "shapebench-batch: " << o.source << ": no frame could be grabbed\n";
        return 1;
    }
    return writeOutputs(engine, o);
}

}  // namespace

// Help, version and printed settings are answered first, as they need neither Qt nor the engine.
// The rest sets up Qt, the picture area and the engine in that order, then goes to runLive or
// loads the picture and runs the commands on it.
int main(int argc, char** argv)
{
    Options o;
    bool help = false, version = false;
    if (const int status = parse(argc, argv, o, help, version))
        return status;
    if (help) {
        std::cout << kUsage;
        return 0;
    }
    if (version) {
        std::cout << "shapebench-batch " SHAPEBENCH_VERSION "\n";
        return 0;
    }
    if (o.printSettings) {
        std::cout << settingsfile::ToJson(o.settings) << std::flush;
        return 0;
    }
    // The libraries' own log lines and complaints are not for the user: the program says what
    // went wrong in its own words.
    picturefile::QuietLibraries();

    // Text on the overlay needs a GUI application; the batch never shows a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt would make this folder itself, with a warning on every run.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const std::string dir = "/tmp/runtime-" + std::to_string(::getuid());
        ::mkdir(dir.c_str(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir.c_str());
    }
    // Built after both variables are set, because Qt chooses its platform plugin during
    // construction. As a local of main it lasts through both kinds of run.
    QGuiApplication app(argc, argv);

    // Declared before the engine that is built on it: locals are destroyed in reverse order, so
    // the picture outlives the engine.
    platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
    CVision engine(picture, cv::Scalar(100, 100, 100, 0));
    engine.SetObjectSize(o.sizeMin, o.sizeMax);
    engine.SetSettings(o.settings);

    if (o.camera)
        return runLive(engine, o);

    if (!commands::LoadPicture(engine, o.picture)) {
        std::cerr << "shapebench-batch: " << o.picture << ": " << commands::LoadErrorText(engine) << "\n";
        return 1;
    }
    // The state right after the load, so that each repeated run starts from it.
    const cv::Mat loadedDisplay = engine.GetDisplayImage().clone();
    // clone and copy make separate buffers. A plain cv::Mat assignment would share the engine's
    // pixels, and the commands would change the saved state too.
    const QImage loadedWindow = engine.WindowBitmap().image().copy();

    // lines and found are cleared at the start of a run, so --repeat 5 prints the results once,
    // from the last run; times gains one entry per run.
    std::vector<std::string> lines;
    std::vector<batchjson::CommandShapes> found;
    std::vector<double> times;
    for (int run = 0; run < o.repeat; ++run) {
        // The first run finds the loaded state in place. Later ones call RestoreImage and then put
        // the saved display and window back, so those saved pixels are what the commands start
        // from. The clock starts afterwards, so the times leave this out.
        if (run > 0) {
            engine.RestoreImage();
            loadedDisplay.copyTo(engine.GetDisplayImage());
            engine.WindowBitmap().image() = loadedWindow.copy();
        }
        lines.clear();
        found.clear();
        const auto start = std::chrono::steady_clock::now();
        for (commands::Command c : o.commands) {
            commands::Run(engine, c);
            const auto& shown = engine.ShownResultLines();
            lines.insert(lines.end(), shown.begin(), shown.end());
            if (o.json)
                found.push_back({commands::Word(c), isFinder(c) ? engine.LastDetections() : std::vector<Detection>()});
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    if (o.json) {
        std::cout << batchjson::PictureDocument(o.picture, found);
    } else {
        for (const std::string& line : lines)
            std::cout << line << "\n";
    }
    // Sends the results out before the timing goes to stderr, so they keep this order when both
    // streams share a terminal.
    std::cout.flush();

    if (o.timing) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        // An even count takes the mean of the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives
        // 2.5. Three runs take index 1. repeat is at least 1, so sorted has an element.
        const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                                 : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2.0;
        std::fprintf(stderr, "runs %d, median %.3f ms, min %.3f ms per run\n", o.repeat, median, sorted.front());
    }

    // The files show the state the last run left. The results are already printed, so a failed
    // file adds a message and changes the exit status.
    return writeOutputs(engine, o);
}
