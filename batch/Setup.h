#pragma once

#include <memory>
#include <string>

class CVision;
class QGuiApplication;
struct Settings;

namespace batchoptions {
struct Options;
}

/** What the picture and live runners of the batch command share. */
namespace batchsetup {

/** The GUI application that text on the overlay needs, on the offscreen platform unless
 *  QT_QPA_PLATFORM says otherwise, with a runtime folder where the session has none. The batch
 *  never shows a window. argc and argv must outlive it. */
std::unique_ptr<QGuiApplication> StartGui(int& argc, char** argv);

/** The programs that run what the batch command was asked for. */
enum class Runner { Pictures, Live };

/** The start of a runner after batchoptions::Begin: a run it does not do refused (--camera for
 *  the picture runner, its absence for the live runner), the settings read (ReadSettings, which
 *  may bring a recipe's commands and size range into o), --print-settings answered (the picture
 *  runner), the libraries' own log lines and complaints muted (picturefile::QuietLibraries). The
 *  exit status when that is all, or batchoptions::kGoOn. */
int StartRunner(Runner runner, batchoptions::Options& o, Settings& settings);

/** The settings of the run: the defaults, or a --recipe's, which also brings its commands and,
 *  unless --size was given, its size range into o; then each --settings file in the order
 *  given, each read whole or not at all; then each --set. 0, or 2 after the refused file's name
 *  (or the --set) and the reason were written to stderr. */
int ReadSettings(batchoptions::Options& o, Settings& settings);

/** Writes results to stdout. False, with the message line for stderr in error and errno kept
 *  (EPIPE for a pipe whose reader has gone), when they cannot all be written (a full disk, a
 *  closed output): a run must then not end as if its results had been written. */
bool WriteResults(const std::string& text, std::string& error);
/** The same, saying why on stderr. */
bool WriteResults(const std::string& text);

/** --print-settings: the settings as a settings file on stdout. 0, or 1 when they cannot be
 *  written. */
int PrintSettings(const Settings& settings);

/**
 * SIGINT (Ctrl+C), SIGTERM, SIGHUP and SIGPIPE only note that the run is to stop (StopSignal):
 * the run takes no more work, finishes or removes what is in flight (a save is renamed into
 * place or its temporary file removed), writes what it has and its summary, and leaves with
 * StoppedStatus. A second SIGINT, SIGTERM or SIGHUP ends the program at once, as usual. A
 * broken pipe no longer kills the program in the middle of a save: the write that meets it
 * fails with EPIPE.
 */
void CatchStopSignals();
/** The first of those signals that came, or 0. */
int StopSignal();
/** The exit status of a run that was stopped, or 0 when it was not: 141 for a broken pipe (the
 *  signal, or brokenPipe: a write that met one), 130 for the others. */
int StoppedStatus(bool brokenPipe);

/** --save and --save-window of a run of one picture or of a live run, after the last command
 *  or frame: the display image and the window picture to those files. Errors go to stderr;
 *  returns 1 when a file was not written, else 0. */
int WriteOutputs(CVision& engine, const std::string& save, const std::string& saveWindow);

}  // namespace batchsetup
