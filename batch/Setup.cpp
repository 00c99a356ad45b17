#include "batch/Setup.h"

#include "vision/Commands.h"
#include "batch/Options.h"
#include "vision/Settings.h"
#include "vision/SettingsFile.h"
#include "common/StandardStreams.h"
#include "platform/Surface.h"
#include "vision/Vision.h"

#include <QGuiApplication>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <csignal>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace batchsetup {

std::unique_ptr<QGuiApplication> StartGui(int& argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt would make this folder itself, with a warning on every run.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const std::string dir = "/tmp/runtime-" + std::to_string(::getuid());
        ::mkdir(dir.c_str(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir.c_str());
    }
    return std::make_unique<QGuiApplication>(argc, argv);
}

int ReadSettings(const batchoptions::Options& o, Settings& settings)
{
    settings = Settings();
    for (const std::string& file : o.settingsFiles) {
        std::string error;
        if (!settingsfile::Read(file, settings, error)) {
            std::cerr << "shapebench-batch: " << common::Printable(file) << ": " << common::Printable(error) << "\n";
            return 2;
        }
    }
    return 0;
}

bool WriteResults(const std::string& text, std::string& error)
{
    if (common::WriteAll(STDOUT_FILENO, text))
        return true;
    const int e = errno;
    error = common::CannotWriteOutput("shapebench-batch", "the results");
    errno = e;  // for a caller that tells a closed pipe from other failures
    return false;
}

bool WriteResults(const std::string& text)
{
    std::string error;
    if (WriteResults(text, error))
        return true;
    std::cerr << error;
    return false;
}

int PrintSettings(const Settings& settings)
{
    return WriteResults(settingsfile::ToJson(settings)) ? 0 : 1;
}

namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets it");

extern "C" void onStopSignal(int signal)
{
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal);
}

}  // namespace

void CatchStopSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // SIGPIPE comes again with every write to the closed pipe: it must not kill then.
        action.sa_flags = SA_RESTART | (signal == SIGPIPE ? 0 : SA_RESETHAND);
        ::sigaction(signal, &action, nullptr);
    }
}

int StopSignal()
{
    return g_stopSignal.load();
}

int StoppedStatus(bool brokenPipe)
{
    const int signal = g_stopSignal.load();
    if (signal == SIGPIPE || brokenPipe)
        return 128 + SIGPIPE;
    return signal != 0 ? 128 + SIGINT : 0;
}

cv::Mat WindowPicture(platform::Surface& surface)
{
    cv::Mat bgra(surface.height(), surface.width(), CV_8UC4, surface.row(0), static_cast<size_t>(surface.stride()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

int WriteOutputs(CVision& engine, const std::string& save, const std::string& saveWindow)
{
    int status = 0;
    std::string reason;
    if (!save.empty() && !commands::WritePicture(save, engine.GetDisplayImage(), reason)) {
        std::cerr << "shapebench-batch: " << common::Printable(save) << ": " << commands::SaveErrorText(reason) << "\n";
        status = 1;
    }
    if (!saveWindow.empty() && !commands::WritePicture(saveWindow, WindowPicture(engine.WindowBitmap()), reason)) {
        std::cerr << "shapebench-batch: " << common::Printable(saveWindow) << ": " << commands::SaveErrorText(reason) << "\n";
        status = 1;
    }
    return status;
}

}  // namespace batchsetup
