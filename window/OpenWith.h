#pragma once
// What the window opens from outside: the command line, a file given there or dropped onto the
// window, which is a picture (loaded as "Load Image" loads it) or a video (played as the live
// camera), and the open dialog's filter. No widgets, so that all of it is tested headless.

#include <memory>
#include <string>
#include <vector>

namespace cv {
class VideoCapture;
}

namespace openwith {

/** What the command line asks for. */
struct CommandLine {
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Run;
    std::string file;                  // the file to open at start; empty for none
    std::vector<std::string> ignored;  // further files, which are not opened
    std::string error;                 // Usage: the one line that says what is wrong
};

/** Reads the arguments after the program's name (Qt's own options already taken out):
 *  --help / -h, --version, "--" (everything after it is a file), and files. An unknown option
 *  is a usage error; of several files the first is opened and the others are ignored. */
CommandLine ParseCommandLine(const std::vector<std::string>& args);

/** The text --help prints, and --version's line. */
std::string HelpText();
std::string VersionText();
/** The note on standard error about files that are not opened; empty when there are none. */
std::string IgnoredNote(const CommandLine& line);

/** The extensions (lower case, no dot) of the pictures the program reads, and of the videos
 *  it plays. */
const std::vector<std::string>& PictureExtensions();
const std::vector<std::string>& VideoExtensions();

/** The open dialog's filter, in the "text|patterns|text|patterns" form: first "Pictures" with
 *  every picture extension, then BMP, JPG and PNG alone. */
std::string OpenDialogFilter();

/** How a file given on the command line or dropped onto the window is opened. */
enum class Kind {
    Picture,           // loaded as "Load Image" loads it
    Video,             // played as the live camera
    VideoElsePicture,  // no known extension and not a picture by its bytes: played when a
                       // capture opens it, otherwise loaded as a picture (which says why not)
};

/** By the name's extension, in any case: a video extension is a video, a picture extension a
 *  picture. A file with another extension (or none) is a picture when the picture reader knows
 *  its first bytes, or when it is missing, not a regular file or unreadable (loading it says
 *  why); otherwise it may be a video. Reads at most the file's header. */
Kind Classify(const std::string& fileName);

/**
 * Opens a video file for the camera worker: a regular file (never a pipe or a device, which
 * could hold the window up), opened by OpenCV's capture, with frames small enough to take in.
 * Null with the reason when it cannot be played.
 */
std::unique_ptr<cv::VideoCapture> OpenVideo(const std::string& fileName, std::string& reason);

/** A name (or any text) as a message box or a list shows it: valid UTF-8 as it is, with every
 *  byte that is not part of a valid UTF-8 character, and every control character (NUL, ESC,
 *  a line break, DEL, the C1 controls), written as \xHH (two hex digits a byte). */
std::string ShownText(const std::string& bytes);

}  // namespace openwith
