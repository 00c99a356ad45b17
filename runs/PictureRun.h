#pragma once

#include "platform/PictureControl.h"
#include "results/Json.h"
#include "runs/Inputs.h"
#include "vision/CommandWords.h"
#include "vision/Settings.h"
#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <opencv2/core.hpp>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace platform {
class Surface;
}

/**
 * One picture's run, the same for the batch command and the window's folder runs: an engine of
 * its own loads the picture, runs the commands (commands::Run, as the window's buttons do),
 * keeps their result lines or shapes and saves the annotated pictures. Nothing here writes to a
 * standard stream: messages are handed back, each without a program's name before it.
 */
namespace runs {

/** What a run does to each picture: the engine's settings, the object size range of "Find
 *  Circle" and the commands, in order. */
struct Request {
    Settings settings;
    int sizeMin = 30;
    int sizeMax = 90;
    std::vector<commands::Command> commands;
};

/** What a run writes of each picture: the result lines the commands show, the JSON document
 *  (JSON Lines for several pictures) or the results table's rows. */
enum class Format { Lines, Json, Csv };

/** What one picture left. */
struct PictureResult {
    bool loaded = false;
    /** The result lines the commands showed, in order (Format::Lines only). */
    std::vector<std::string> lines;
    /** Each command's shapes, in order; none for a command that is no finder (Json and Csv). */
    std::vector<batchjson::CommandShapes> found;
    /** Why the picture failed: its load, or a save. Each message names the picture or the file. */
    std::vector<std::string> failures;
    /** How the picture was placed in the picture area (its size, the part loaded, the scale). */
    Placement placement;
};

/** The text a picture's results are written as. several: a run of several pictures, whose
 *  result lines start with the picture's name and whose JSON is one line a picture. */
std::string ResultText(const std::string& name, const PictureResult& result, Format format, bool several);

/** The window surface as a 3-channel B, G, R picture. */
cv::Mat WindowPicture(platform::Surface& surface);

/** Where a picture's annotated pictures are saved: the display image (as "Save Image" saves it)
 *  and the window picture; an empty name saves nothing. */
struct SaveTargets {
    std::string display;
    std::string window;
    /** Put before each message ("NAME: PATH: ..."); empty: the message starts with the path. */
    std::string picture;
    /** Make the folders a file is saved in first (the sub-folders of a recursive run). */
    bool makeFolders = false;
};

/** Saves the engine's display image and window picture where targets say, each replaced whole
 *  or not at all; appends a message for each that could not be. */
void SavePictures(CVision& engine, const SaveTargets& targets, std::vector<std::string>& failures);

/** The save folders of a run over many pictures: the display images and the window pictures;
 *  empty for none. */
struct SaveFolders {
    std::string display;
    std::string window;
};

/** Where a picture of a run over many is saved in folders (SavePath), its folders made. */
SaveTargets TargetsIn(const SaveFolders& folders, const Picture& picture);

/** How a runner's engine treats the display: Draw shows the pictures and draws and lists the
 *  shapes on them, as the window does (for saves and traces); List keeps only what the results
 *  are made of (shapes, result lines, placement) and shows nothing, for a run that saves no
 *  annotated picture. Both give the same results. */
enum class Display { Draw, List };

/** The display a run over many pictures needs: List when it saves nothing. */
Display DisplayFor(const SaveFolders& folders);

/**
 * An engine of its own, set up as a request says, and the steps of a picture's run on it. One
 * thread at a time. Drawing, the engine shows the first picture it loads (which also sets up
 * the drawing of the result lines' texts); later ones only when there is no command, since
 * every command shows the picture afresh before it draws. Listing, it shows none and its
 * commands run the filters and finders alone: nothing they compute reads the display.
 */
class PictureRunner {
public:
    PictureRunner(const Request& request, Format format, Display display = Display::Draw);

    /** Sets the runner up for another run, as a new one with these arguments would be: the
     *  engine's settings, size range and display; what the pictures before left in it (the
     *  working image around the region, buffers) changes no result, as for a run's later
     *  pictures. */
    void Reset(const Request& request, Format format, Display display);

    CVision& Engine() { return m_engine; }

    /** Loads a picture already read (picturefile::Read in grey). False, with the message in
     *  result.failures, when it does not load. */
    bool Load(const std::string& name, picturefile::Result read, PictureResult& result);
    /** Called after each command with its place in the run (from 1): the engine then holds
     *  that command's trace, and result.found's last entry is its shapes. */
    using CommandDone = std::function<void(std::size_t order, commands::Command command, PictureResult& result)>;
    /** Runs the request's commands on the picture as it stands, keeping what the format
     *  needs in result.lines or result.found (emptied first; found is kept too when done is
     *  given). */
    void RunCommands(PictureResult& result, const CommandDone& done = {});
    /** Load, RunCommands, then the saves in folders: a picture of a run over many. */
    PictureResult Run(const Picture& picture, picturefile::Result read, const SaveFolders& folders);

private:
    Request m_request;
    Format m_format;
    Display m_display;
    platform::PictureControl m_control;
    CVision m_engine;
    bool m_shown = false;  // a picture has been loaded and shown
};

/** A picture's file read on a thread of its own while the engine works on the one before. */
class ReadAhead {
public:
    /** Starts reading the file of pictures[index] (a name past the end reads nothing). */
    void Start(const std::vector<Picture>& pictures, std::size_t index);
    /** The file of picture index of pictures: read ahead, or read now. */
    picturefile::Result Take(const std::vector<Picture>& pictures, std::size_t index);

private:
    std::future<picturefile::Result> m_next;  // the file read ahead, if any
    std::size_t m_nextIndex = 0;              // and whose it is
};

}  // namespace runs
