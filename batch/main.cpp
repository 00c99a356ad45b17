// shapebench-batch: the vision engine without a window, for scripts, batches and timing.
#include "Commands.h"
#include "Common.h"
#include "PictureControl.h"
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

const char* const kUsage =
    "usage: shapebench-batch [--size MIN,MAX] [--save FILE] [--save-window FILE] [--repeat N]\n"
    "                        PICTURE [COMMAND ...]\n"
    "\n"
    "Loads PICTURE as grey, centred in a 640 x 480 picture area, runs each COMMAND in order\n"
    "exactly as the window's button does, and prints every result line the finders list.\n"
    "\n"
    "commands: reload smooth-1 smooth-2 invert-color edge\n"
    "          find-circle find-square find-triangle find-line\n"
    "options:\n"
    "  --size MIN,MAX      object size range (MIN 10..100, MAX 10..200; default 30,90)\n"
    "  --save FILE         write the display image after the last command (PNG or BMP)\n"
    "  --save-window FILE  write the picture as the window shows it, overlay included\n"
    "  --repeat N          run the commands N times from the loaded picture; timing on stderr\n"
    "  --help              this text\n"
    "exit status: 0 done, 1 picture unreadable or file not written, 2 usage error\n";

struct Options {
    int sizeMin = common::kObjectSizeMin;
    int sizeMax = common::kObjectSizeMax;
    std::string save;
    std::string saveWindow;
    int repeat = 1;
    bool timing = false;
    std::string picture;
    std::vector<commands::Command> commands;
};

int usageError(const std::string& message)
{
    std::cerr << "shapebench-batch: " << message << "\n\n" << kUsage;
    return 2;
}

bool parseInt(const std::string& text, int& value)
{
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
int parse(int argc, char** argv, Options& o, bool& help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
            return 0;
        } else if (arg == "--size") {
            std::string v;
            const auto comma = value(v) ? v.find(',') : std::string::npos;
            if (comma == std::string::npos || !parseInt(v.substr(0, comma), o.sizeMin) ||
                !parseInt(v.substr(comma + 1), o.sizeMax) || o.sizeMin < common::kSliderMinLow ||
                o.sizeMin > common::kSliderMinHigh || o.sizeMax < common::kSliderMaxLow || o.sizeMax > common::kSliderMaxHigh)
                return usageError("--size takes MIN,MAX with MIN from 10 to 100 and MAX from 10 to 200");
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
        } else if (arg.size() > 1 && arg[0] == '-' && arg.rfind("--", 0) == 0 && o.picture.empty()) {
            return usageError("unknown option " + arg);
        } else if (o.picture.empty()) {
            o.picture = arg;
        } else {
            const auto command = commands::FromWord(arg);
            if (!command)
                return usageError("unknown command " + arg);
            o.commands.push_back(*command);
        }
    }
    if (o.picture.empty())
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

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    if (const int status = parse(argc, argv, o, help))
        return status;
    if (help) {
        std::cout << kUsage;
        return 0;
    }

    // Text on the overlay needs a GUI application; the batch never shows a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt would make this folder itself, with a warning on every run.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const std::string dir = "/tmp/runtime-" + std::to_string(::getuid());
        ::mkdir(dir.c_str(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir.c_str());
    }
    QGuiApplication app(argc, argv);

    platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
    CVision engine(picture, cv::Scalar(100, 100, 100, 0));
    engine.SetObjectSize(o.sizeMin, o.sizeMax);

    if (!commands::LoadPicture(engine, o.picture)) {
        std::cerr << "shapebench-batch: " << o.picture << ": " << engine.LastError() << "\n";
        return 1;
    }
    // The state right after the load, so that each repeated run starts from it.
    const cv::Mat loadedDisplay = engine.GetDisplayImage().clone();
    const QImage loadedWindow = engine.WindowBitmap().image().copy();

    std::vector<std::string> lines;
    std::vector<double> times;
    for (int run = 0; run < o.repeat; ++run) {
        if (run > 0) {
            engine.RestoreImage();
            loadedDisplay.copyTo(engine.GetDisplayImage());
            engine.WindowBitmap().image() = loadedWindow.copy();
        }
        lines.clear();
        const auto start = std::chrono::steady_clock::now();
        for (commands::Command c : o.commands) {
            commands::Run(engine, c);
            const auto& shown = engine.ShownResultLines();
            lines.insert(lines.end(), shown.begin(), shown.end());
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    for (const std::string& line : lines)
        std::cout << line << "\n";
    std::cout.flush();

    if (o.timing) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                                 : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2.0;
        std::fprintf(stderr, "runs %d, median %.3f ms, min %.3f ms per run\n", o.repeat, median, sorted.front());
    }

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
