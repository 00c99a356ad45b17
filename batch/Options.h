#pragma once

#include "vision/CommandWords.h"

#include <string>
#include <vector>

/**
 * The batch command's command line: what every one of its programs reads the same way (the
 * command itself, its picture runner and its live runner). Nothing here loads Qt or OpenCV.
 * Options are a table (see Options.cpp): adding one is adding a row.
 */
namespace batchoptions {

/** A picture argument (a file or a folder) or a --list, in the order given. */
struct Input {
    enum class Kind { Name, List };
    Kind kind = Kind::Name;
    std::string text;  // the name as given; "-" for a list on standard input
};

struct Options {
    int sizeMin = 30;
    int sizeMax = 90;
    std::string save;
    std::string saveWindow;
    int repeat = 1;
    bool timing = false;
    bool json = false;
    bool csv = false;
    std::vector<Input> inputs;  // pictures, folders and lists, in order
    bool recursive = false;
    int jobs = 0;  // 0: as many as there are processors
    bool progress = false;
    bool overwritePictures = false;  // a save folder may be, or hold, the pictures' own folder
    // "See why": the stage pictures of every command into this folder, and the candidates.
    std::string stages;
    bool explain = false;
    std::vector<commands::Command> commands;
    // Live runs.
    bool camera = false;
    std::string source;
    int frames = 0;
    int fps = 30;
    bool fpsGiven = false;
    bool allowStream = false;  // --allow-stream: a SOURCE that is a URL (rtsp://...) may be opened
    // Settings files, read by the runners in the order given (the last one's settings hold).
    std::vector<std::string> settingsFiles;
    // A recipe (--recipe): its size range, settings and commands, read by the runner; --size,
    // --settings and --set given as well hold over the recipe's.
    std::string recipe;
    bool sizeGiven = false;
    // --set NAME=VALUE, in the order given, applied over the settings files' (checked by the
    // runners, which know the settings).
    std::vector<std::string> settingValues;
    // Asked for instead of a run.
    bool printSettings = false;
    bool help = false;
    bool version = false;

    /** The number of picture arguments that are names (not lists). */
    std::size_t NamesGiven() const;
    bool HasList() const;
    /** Whether the commands' traces are asked for (--stages or --explain). */
    bool Traced() const { return explain || !stages.empty(); }
};

/** The most pictures processed at once. */
constexpr int kMaxJobs = 256;

extern const char* const kUsage;

/** Reads the command line. 0 when it was read (o.help or o.version may be set), or 2 after a
 *  usage error was written to stderr. */
int Parse(int argc, char** argv, Options& o);

/** What Begin returns when a run is to follow. */
constexpr int kGoOn = -1;

/** The start of each of the batch command's programs: the standard streams kept open
 *  (common::KeepStandardStreamsOpen, whose answer goes to closedAtStart), the command line read,
 *  --help and --version answered. The exit status when that is all, or kGoOn. */
int Begin(int argc, char** argv, Options& o, int& closedAtStart);

/** Writes "shapebench-batch: MESSAGE" and the pointer to the help on stderr; returns 2. */
int UsageError(const std::string& message);

/** What the help and version options print, on the standard output; the exit status: 0, or 1
 *  when it cannot be written (said on the standard error). */
int PrintHelp();
int PrintVersion();

}  // namespace batchoptions
