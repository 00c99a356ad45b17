#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>

class CVision;
class QGuiApplication;
struct Settings;

namespace batchoptions {
struct Options;
}

namespace platform {
class Surface;
}

/** What the picture and live runners of the batch command share. */
namespace batchsetup {

/** The GUI application that text on the overlay needs, on the offscreen platform unless
 *  QT_QPA_PLATFORM says otherwise, with a runtime folder where the session has none. The batch
 *  never shows a window. argc and argv must outlive it. */
std::unique_ptr<QGuiApplication> StartGui(int& argc, char** argv);

/** The settings of the run: the defaults, or a --recipe's, which also brings its commands and,
 *  unless --size was given, its size range into o; then each --settings file in the order
 *  given, each read whole or not at all; then each --set. 0, or 2 after the refused file's name
 *  (or the --set) and the reason were written to stderr. */
int ReadSettings(batchoptions::Options& o, Settings& settings);

/** Writes results to stdout. False, with the message line for stderr in error, when they
 *  cannot all be written (a full disk, a closed output): a run must then not end as if its
 *  results had been written. */
bool WriteResults(const std::string& text, std::string& error);
/** The same, saying why on stderr. */
bool WriteResults(const std::string& text);

/** --print-settings: the settings as a settings file on stdout. 0, or 1 when they cannot be
 *  written. */
int PrintSettings(const Settings& settings);

/** The window surface as a 3-channel B, G, R picture. */
cv::Mat WindowPicture(platform::Surface& surface);

/** --save and --save-window of a run of one picture or of a live run, after the last command
 *  or frame: the display image and the window picture to those files. Errors go to stderr;
 *  returns 1 when a file was not written, else 0. */
int WriteOutputs(CVision& engine, const std::string& save, const std::string& saveWindow);

}  // namespace batchsetup
