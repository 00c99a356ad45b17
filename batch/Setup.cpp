/*
 * Turns parsed options into the settings of a run, starts Qt without a screen, and turns output
 * failures and stop signals into exit statuses. A runner calls StartRunner first and goes on only
 * when it answers kGoOn. The signal handler and the functions that ask about it share one atomic,
 * g_stopSignal: the handler only records the signal, and the run looks at it between steps and
 * ends by itself.
 */
#include "batch/Setup.h"

#include "batch/Options.h"
#include "common/StandardStreams.h"
#include "runs/PictureRun.h"
#include "vision/Recipe.h"
#include "vision/Settings.h"
#include "vision/SettingsFile.h"
#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <QByteArray>
#include <QGuiApplication>

#include <atomic>
#include <cmath>
#include <csignal>
#include <iostream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace batchsetup {

// Both variables must be set before the application is constructed, since Qt reads them then; a
// value the user has set is kept. Qt keeps the reference to argc, so argc and argv must outlive
// the returned application.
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

// ReadSettings answers 0 to continue, but here 0 means that the settings were printed and the
// program is done; kGoOn (-1) keeps the two apart.
int StartRunner(Runner runner, batchoptions::Options& o, Settings& settings)
{
    if (runner == Runner::Pictures && o.camera)
        return batchoptions::UsageError("the picture runner does not take --camera");
    if (runner == Runner::Live && !o.camera)
        return batchoptions::UsageError("the live runner needs --camera");
    if (const int status = ReadSettings(o, settings))
        return status;
    // Comes after ReadSettings so that the recipe, the files and --set all show in what is
    // printed.
    if (runner == Runner::Pictures && o.printSettings)
        return PrintSettings(settings);
    // The libraries' own log lines and complaints are not for the user: the program says what
    // went wrong in its own words.
    picturefile::QuietLibraries();
    return batchoptions::kGoOn;
}

// Later sources overwrite earlier ones: defaults, recipe, settings files, then --set. On a status
// of 2, settings and o may already be partly changed, so the caller must not run with them.
int ReadSettings(batchoptions::Options& o, Settings& settings)
{
    settings = Settings();
    if (!o.recipe.empty()) {
        recipe::Recipe read;
        std::string error;
        if (!recipe::Read(o.recipe, read, error)) {
            std::cerr << "shapebench-batch: " << o.recipe << ": " << error << "\n";
            return 2;
        }
        settings = read.settings;
        // The recipe's commands replace those in o, so callers must copy o.commands only after
        // this call.
        o.commands = read.commands;
        if (!o.sizeGiven) {
            o.sizeMin = read.sizeMin;
            o.sizeMax = read.sizeMax;
        }
    }
    for (const std::string& file : o.settingsFiles) {
        std::string error;
        if (!settingsfile::Read(file, settings, error)) {
            std::cerr << "shapebench-batch: " << common::Printable(file) << ": " << common::Printable(error) << "\n";
            return 2;
        }
    }
    for (const std::string& assignment : o.settingValues) {
        const std::size_t eq = assignment.find('=');
        // Only the first '=' splits. Without one, eq is npos: the name is the whole text, and so
        // is the value below, because npos + 1 wraps to 0.
        const std::string name = assignment.substr(0, eq);
        const SettingInfo* info = FindSetting(name);
        std::string why = "unknown setting \"" + name + "\"";
        double allowed = 0.0;
        if (info) {
            const std::string text = assignment.substr(eq + 1);
            // Read as a settings file reads numbers, whatever the locale.
            bool number = false;
            const double value = QByteArray::fromStdString(text).toDouble(&number);
            why = name + " must be a number";
            if (number && std::isfinite(value) && AllowedValue(*info, value, allowed, &why)) {
                SetValue(settings, *info, allowed);
                continue;
            }
            // A changed text means AllowedValue gave its own reason, which still needs the
            // setting's name in front.
            if (why != name + " must be a number")
                why = name + " " + why;
        }
        std::cerr << "shapebench-batch: --set " << assignment << ": " << why << "\n";
        return 2;
    }
    return 0;
}

bool WriteResults(const std::string& text, std::string& error)
{
    if (common::WriteAll(STDOUT_FILENO, text))
        return true;
    // Saved at once, because building the message may make calls that change errno.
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
    // Stores only over 0, so the first signal stays: after SIGINT, a later SIGPIPE leaves the
    // value at SIGINT.
    g_stopSignal.compare_exchange_strong(none, signal);
}

}  // namespace

void CatchStopSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        // With SA_RESETHAND below, a second SIGINT, SIGTERM or SIGHUP meets the default action and
        // ends a run that is slow to stop. SA_RESTART lets interrupted reads and writes resume
        // where the system supports it.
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

// brokenPipe covers an EPIPE seen by the caller when another signal was recorded first. A closed
// pipe gives 128 + 13 = 141, any other recorded signal 128 + 2 = 130, and 0 means that the run was
// not stopped.
int StoppedStatus(bool brokenPipe)
{
    const int signal = g_stopSignal.load();
    if (signal == SIGPIPE || brokenPipe)
        return 128 + SIGPIPE;
    return signal != 0 ? 128 + SIGINT : 0;
}

// Reports every failed save, not just the first, and any one of them makes the status 1.
int WriteOutputs(CVision& engine, const std::string& save, const std::string& saveWindow)
{
    std::vector<std::string> failures;
    runs::SavePictures(engine, {save, saveWindow, {}, false}, failures);
    for (const std::string& message : failures)
        std::cerr << "shapebench-batch: " << message << "\n";
    return failures.empty() ? 0 : 1;
}

}  // namespace batchsetup
