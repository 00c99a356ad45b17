/*
 * Turns a command line into an Options value, or into the exit status to leave with. Begin is the
 * way in: it sees to the standard streams, calls Parse, and prints the help or the version. Parse
 * works in three passes: readOptions applies a table row per option and sets the other words
 * aside, takeCommandsAndPictures splits those words, and checkTogether refuses options that do not
 * fit each other. The split waits for the first pass because --camera, wherever it stands, changes
 * what a word means. No pass opens a picture, a list or a settings file.
 */
#include "batch/Options.h"

#include "common/Common.h"
#include "common/StandardStreams.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace batchoptions {

// The ranges and defaults here are typed as text. They repeat the limits tested in kOptions and
// the values Parse starts from, so a change to one of those needs a change here too.
const char* const kUsage =
    "usage: shapebench-batch [options] PICTURE... [COMMAND ...]\n"
    "       shapebench-batch --camera SOURCE --frames N [--fps F] [--allow-stream] [--size MIN,MAX]\n"
    "                        [--settings FILE] [--json] [--save FILE] [--save-window FILE] [find-circle | "
    "find-square]\n"
    "       shapebench-batch --recipe FILE [options] PICTURE...\n"
    "       shapebench-batch [--settings FILE] --print-settings\n"
    "\n"
    "Loads each PICTURE as grey, centred in a 640 x 480 picture area, runs each COMMAND in order\n"
    "exactly as the window's button does, and prints every result line the finders list.\n"
    "Every word before the first command is a picture (write ./find-line for a picture of that\n"
    "name); a folder stands for every BMP, JPG, JPEG and PNG file in it, sorted by name. With\n"
    "several pictures (or a folder, or a list) the pictures are processed in parallel, each\n"
    "result line starts with the picture's name and \": \", results come in the order the\n"
    "pictures were given, and a summary goes to stderr.\n"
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
    "  --set NAME=VALUE    run with that setting at that value (over --settings and --recipe)\n"
    "  --recipe FILE       run a recipe the window saved: its size range, settings and commands\n"
    "                      (--size, --settings and --set given as well hold over its own); a\n"
    "                      settings file is a recipe of settings alone\n"
    "  --print-settings    print the settings in effect (the defaults, or those of --settings)\n"
    "                      as a settings file, and run nothing\n"
    "  --save FILE         write the display image after the last command (PNG or BMP); with\n"
    "                      several pictures a folder (made if missing) that gets one PNG per\n"
    "                      picture, named after it\n"
    "  --save-window FILE  write the picture as the window shows it, overlay included; with\n"
    "                      several pictures a folder, as for --save\n"
    "  --overwrite-pictures\n"
    "                      with several pictures, let a save folder be (or hold) a folder the\n"
    "                      pictures come from: saved pictures may then replace the originals\n"
    "  --repeat N          run the commands N times from the loaded picture; timing on stderr\n"
    "                      (one picture only)\n"
    "  --json              JSON on stdout instead of the result lines: per command (or per\n"
    "                      frame) every shape found with its kind, number, centre and radius,\n"
    "                      corners or segment ends; with several pictures one document a line\n"
    "  --csv               a results table on stdout instead: a header row, then one row per\n"
    "                      shape (picture, command, kind, number, x, y, radius, x1..y4, then\n"
    "                      exact_x, exact_y, exact_radius, votes, support, area)\n"
    "  --stages DIR        write the picture of every stage of every command as PNG into DIR\n"
    "                      (made if missing), named NN-COMMAND-STAGE.png (one picture only)\n"
    "  --explain           after the result lines, every candidate each finder examined, kept\n"
    "                      or dropped and why; with --json in the document, with --csv on\n"
    "                      stderr (one picture only)\n"
    "  --list FILE         also take the pictures named in FILE, one a line ('-': stdin)\n"
    "  --recursive         folders: take the pictures in their sub-folders too\n"
    "  --jobs N            pictures processed at once (default: the number of processors)\n"
    "  --progress          show the progress line on stderr even when it is no terminal\n"
    "  --camera SOURCE     a device index of the camera list (0, 700, ...), a video file (also as\n"
    "                      a file: URL), or an image-sequence pattern such as frames/f_%03d.png\n"
    "  --allow-stream      let --camera open a stream URL (rtsp://, http://, ...), which may wait\n"
    "                      on the network; without it such a SOURCE is refused\n"
    "  --frames N          frames to process (1 or more); fewer when the source ends first\n"
    "  --fps F             grabs per second, paced as live mode paces them (default 30;\n"
    "                      0: as fast as possible)\n"
    "  --help, -h          this text\n"
    "  --version           the program's version\n"
    "  --                  ends the options: every word after it is a picture or a command\n"
    "exit status: 0 done, 1 a picture or source unreadable or a file not written, 2 usage error,\n"
    "settings file refused or saved pictures whose names clash or would replace the pictures\n"
    "(nothing done), 130 interrupted (Ctrl+C, SIGTERM, SIGHUP), 141 output pipe closed\n";

namespace {

bool parseInt(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // "12x" leaves end at the x and "-" leaves it at the start, so both fail. A number too large
    // for long sets errno, which strtol does not clear itself, hence the 0 before the call. The
    // bounds of 1,000,000,000 either way make the cast to int lossless.
    if (*end != '\0' || errno != 0 || v < -1000000000L || v > 1000000000L)
        return false;
    value = static_cast<int>(v);
    return true;
}

// One row of the option table. apply gets the option's value (null when the option takes none,
// or when the command line ended before it) and returns the usage error's text, or nothing.
struct OptionRow {
    const char* name;
    const char* alias;
    bool takesValue;
    bool stops;  // nothing after it is read (--help, --version)
    // A plain function pointer, so the lambdas in kOptions can capture nothing: whatever an option
    // changes goes through o. Their returns are spelled std::string because a lambda's returns
    // must agree on one type; a bare literal beside std::string() would not compile.
    std::string (*apply)(Options& o, const std::string* value);
};

// One row an option, in the order --help lists them: a table, however long, not a function.
const OptionRow kOptions[] = {
    {"--help", "-h", false, true,
     [](Options& o, const std::string*) {
         o.help = true;
         return std::string();
     }},
    {"--version", nullptr, false, true,
     [](Options& o, const std::string*) {
         o.version = true;
         return std::string();
     }},
    {"--size", nullptr, true, false,
     [](Options& o, const std::string* v) {
         const auto comma = v ? v->find(',') : std::string::npos;
         // A missing value has to be caught first: when v is null, comma is npos and the later
         // tests, which read through v, are not reached. "30,90" splits at index 2 into 30 and 90;
         // "30,90,5" fails because its second part is "90,5". The ranges in the message are text
         // and must follow the kSlider constants.
         if (comma == std::string::npos || !parseInt(v->substr(0, comma), o.sizeMin) ||
             !parseInt(v->substr(comma + 1), o.sizeMax) || o.sizeMin < common::kSliderMinLow ||
             o.sizeMin > common::kSliderMinHigh || o.sizeMax < common::kSliderMaxLow ||
             o.sizeMax > common::kSliderMaxHigh)
             return std::string("--size takes MIN,MAX with MIN from 10 to 100 and MAX from 10 to 200");
         o.sizeGiven = true;
         return std::string();
     }},
    {"--settings", nullptr, true, false,
     [](Options& o, const std::string* v) {
         if (!v || v->empty())
             return std::string("--settings needs a settings file");
         // Settings files and --set values are appended, so a repeated option adds to the earlier
         // ones in the order given, while a repeated --save replaces the name before it.
         o.settingsFiles.push_back(*v);
         return std::string();
     }},
    {"--set", nullptr, true, false,
     [](Options& o, const std::string* v) {
         // front is reached only when an '=' was found, so the string is not empty. An empty
         // VALUE, as in "NAME=", passes here; an empty NAME does not.
         if (!v || v->find('=') == std::string::npos || v->front() == '=')
             return std::string("--set takes NAME=VALUE, a setting as a settings file names it");
         o.settingValues.push_back(*v);
         return std::string();
     }},
    {"--recipe", nullptr, true, false,
     [](Options& o, const std::string* v) {
         if (!v || v->empty())
             return std::string("--recipe needs a recipe file");
         if (!o.recipe.empty())
             return std::string("--recipe can be given once");
         o.recipe = *v;
         return std::string();
     }},
    {"--print-settings", nullptr, false, false,
     [](Options& o, const std::string*) {
         o.printSettings = true;
         return std::string();
     }},
    {"--save", nullptr, true, false,
     [](Options& o, const std::string* v) {
         if (!v || v->empty())
             return std::string("--save needs a file name");
         o.save = *v;
         return std::string();
     }},
    {"--save-window", nullptr, true, false,
     [](Options& o, const std::string* v) {
         if (!v || v->empty())
             return std::string("--save-window needs a file name");
         o.saveWindow = *v;
         return std::string();
     }},
    {"--overwrite-pictures", nullptr, false, false,
     [](Options& o, const std::string*) {
         o.overwritePictures = true;
         return std::string();
     }},
    {"--repeat", nullptr, true, false,
     [](Options& o, const std::string* v) {
         if (!v || !parseInt(*v, o.repeat) || o.repeat < 1)
             return std::string("--repeat takes a whole number of runs, 1 or more");
         // Set for --repeat 1 as well: the flag says that the option was given, and checkTogether
         // and pictureOnlyOption go by it rather than by the count.
         o.timing = true;
         return std::string();
     }},
    {"--json", nullptr, false, false,
     [](Options& o, const std::string*) {
         o.json = true;
         return std::string();
     }},
    {"--csv", nullptr, false, false,
     [](Options& o, const std::string*) {
         o.csv = true;
         return std::string();
     }},
    {"--list", nullptr, true, false,
     [](Options& o, const std::string* v) {
         if (!v || v->empty())
             return std::string("--list needs a file name ('-' for the standard input)");
         if (*v == "-")
             for (const Input& in : o.inputs)
                 if (in.kind == Input::Kind::List && in.text == "-")
                     return std::string("--list - reads the standard input, which can be done once");
         o.inputs.push_back({Input::Kind::List, *v});
         return std::string();
     }},
    {"--stages", nullptr, true, false,
     [](Options& o, const std::string* v) {
         if (!v || v->empty())
             return std::string("--stages needs a folder");
         o.stages = *v;
         return std::string();
     }},
    {"--explain", nullptr, false, false,
     [](Options& o, const std::string*) {
         o.explain = true;
         return std::string();
     }},
    {"--recursive", nullptr, false, false,
     [](Options& o, const std::string*) {
         o.recursive = true;
         return std::string();
     }},
    {"--jobs", nullptr, true, false,
     [](Options& o, const std::string* v) {
         // The message spells the limit kMaxJobs as 256, so the two must change together. 0 is
         // refused, as pictureOnlyOption reads a jobs of 0 as not given.
         if (!v || !parseInt(*v, o.jobs) || o.jobs < 1 || o.jobs > kMaxJobs)
             return std::string("--jobs takes a whole number of pictures at once, from 1 to 256");
         return std::string();
     }},
    {"--progress", nullptr, false, false,
     [](Options& o, const std::string*) {
         o.progress = true;
         return std::string();
     }},
    {"--camera", nullptr, true, false,
     [](Options& o, const std::string* v) {
         if (!v || v->empty())
             return std::string("--camera needs a source: a device index, a video file or a pattern");
         o.source = *v;
         o.camera = true;
         return std::string();
     }},
    {"--allow-stream", nullptr, false, false,
     [](Options& o, const std::string*) {
         o.allowStream = true;
         return std::string();
     }},
    {"--frames", nullptr, true, false,
     [](Options& o, const std::string* v) {
         // 0 is refused so that checkTogether can take a frames of 0 to mean that the option was
         // not given.
         if (!v || !parseInt(*v, o.frames) || o.frames < 1)
             return std::string("--frames takes a whole number of frames, 1 or more");
         return std::string();
     }},
    {"--fps", nullptr, true, false,
     [](Options& o, const std::string* v) {
         if (!v || !parseInt(*v, o.fps) || o.fps < 0)
             return std::string("--fps takes a whole number of frames per second, 0 or more");
         // An fps of 0 is a real value and Parse sets a default, so the number cannot tell whether
         // --fps was given; this flag can.
         o.fpsGiven = true;
         return std::string();
     }},
};

const OptionRow* find(const std::string& arg)
{
    // Names must match in full: neither a shortened name nor "--size=30,90" is found. The alias is
    // tested for null first, as comparing a std::string with a null pointer is undefined.
    for (const OptionRow& s : kOptions)
        if (arg == s.name || (s.alias && arg == s.alias))
            return &s;
    return nullptr;
}

// What the picture runs take that a live run does not, and its name for the message.
const char* pictureOnlyOption(const Options& o)
{
    // The first match in this order is the one named, even when several were given. A new option
    // that is for pictures alone needs a line here, or --camera would accept it without a word.
    if (o.timing)
        return "--repeat";
    if (o.csv)
        return "--csv";
    if (o.HasList())
        return "--list";
    if (o.recursive)
        return "--recursive";
    if (o.jobs != 0)
        return "--jobs";
    if (o.progress)
        return "--progress";
    if (o.overwritePictures)
        return "--overwrite-pictures";
    if (!o.stages.empty())
        return "--stages";
    if (o.explain)
        return "--explain";
    return nullptr;
}

}  // namespace

std::size_t Options::NamesGiven() const
{
    std::size_t n = 0;
    for (const Input& in : inputs)
        n += in.kind == Input::Kind::Name;
    return n;
}

bool Options::HasList() const
{
    for (const Input& in : inputs)
        if (in.kind == Input::Kind::List)
            return true;
    return false;
}

int UsageError(const std::string& message)
{
    std::cerr << "shapebench-batch: " << message << "\ntry 'shapebench-batch --help'\n";
    return 2;
}

int PrintHelp()
{
    return common::PrintText("shapebench-batch", "the help", kUsage);
}

int PrintVersion()
{
    return common::PrintText("shapebench-batch", "the version", "shapebench-batch " SHAPEBENCH_VERSION "\n");
}

int Begin(int argc, char** argv, Options& o, int& closedAtStart)
{
    // Comes before Parse, which may already write a usage error to stderr. The result goes to the
    // caller, who can then tell a closed standard input from an empty one.
    closedAtStart = common::KeepStandardStreamsOpen();
    if (const int status = Parse(argc, argv, o))
        return status;
    // At most one of the two is set, as each stops the reading: "--version --help" prints the
    // version. --print-settings is not handled here; it leaves with kGoOn, for the caller to act
    // on.
    if (o.help || o.version)
        return o.help ? PrintHelp() : PrintVersion();
    return kGoOn;
}

namespace {

// The words of a command line that are no option, in order, and where the --list inputs stood
// among them.
struct Words {
    std::vector<std::string> words;
    std::vector<Input> lists;
    std::vector<std::size_t> listPositions;  // the number of words before each list
};

// Applies each option's row and gathers the other words. kGoOn, or Parse's answer: 0 after an
// option that ends the reading (--help), 2 after a usage error.
int readOptions(int argc, char** argv, Options& o, Words& w)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument are words, not options, as is everything after "--".
        // Options may stand anywhere, also after commands.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            w.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionRow* row = find(arg);
        if (!row)
            return UsageError("unknown option " + arg);
        std::string value;
        // The next argument is taken as the value whatever it looks like, so "--list -" works and
        // "--save --json" saves under the name --json. At the end of the line there is none: the
        // row gets null and words the error.
        const bool present = row->takesValue && i + 1 < argc;
        if (present)
            value = argv[++i];
        const std::size_t before = o.inputs.size();
        const std::string error = row->apply(o, present ? &value : nullptr);
        if (!error.empty())
            return UsageError(error);
        // Only the --list row adds to o.inputs. Its input is moved to w with the number of words
        // before it, because which words are pictures is not known until the whole line is read;
        // takeCommandsAndPictures puts it back in its place.
        if (o.inputs.size() > before) {
            w.lists.push_back(o.inputs.back());
            w.listPositions.push_back(w.words.size());
            o.inputs.pop_back();
        }
        // Later arguments are not even checked: "--help --nonsense" shows the help, while
        // "--nonsense --help" is a usage error.
        if (row->stops)
            return 0;
    }
    return kGoOn;
}

// Every word before the first command word is a picture; every word after it must be a
// command. A live run takes no pictures: its words are all commands. The pictures and lists go
// into o.inputs in the order given. kGoOn, or 2 after a usage error.
int takeCommandsAndPictures(const Words& w, Options& o)
{
    const std::vector<std::string>& words = w.words;
    // words.size() stands for no command found, which makes every word a picture. With --camera
    // the commands start at 0, so "--camera 0 a.png" ends in "unknown command a.png".
    std::size_t firstCommand = o.camera ? 0 : words.size();
    for (std::size_t k = 0; k < words.size() && !o.camera; ++k)
        if (commands::FromWord(words[k])) {
            firstCommand = k;
            break;
        }
    for (std::size_t k = firstCommand; k < words.size(); ++k) {
        const auto command = commands::FromWord(words[k]);
        if (!command)
            return UsageError("unknown command " + words[k]);
        o.commands.push_back(*command);
    }
    // A word after the first picture that names nothing on the disk and looks like no file
    // name (no dot, no slash) is taken for a mistyped command rather than a missing picture.
    for (std::size_t k = 1; k < firstCommand; ++k) {
        const std::string& word = words[k];
        struct stat st {};
        // "a.png egde" is refused here when no egde exists. Only ENOENT counts: after another stat
        // error, such as a refused permission, the word stays a picture. The first word is not
        // tested, so a lone "egde" is taken for a picture's name.
        if (word.find_first_of("./") == std::string::npos && ::stat(word.c_str(), &st) != 0 && errno == ENOENT)
            return UsageError("unknown command " + word + ", and no file or folder has that name");
    }
    std::size_t nextList = 0;
    for (std::size_t k = 0; k <= firstCommand; ++k) {
        // A list goes in before the word it preceded. For "a.png --list l.txt b.png edge" the list
        // has position 1 and firstCommand is 2: k = 0 adds a.png, k = 1 adds l.txt and then b.png.
        // Positions never fall along the line, so one running index is enough.
        while (nextList < w.lists.size() && w.listPositions[nextList] <= k)
            o.inputs.push_back(w.lists[nextList++]);
        if (k < firstCommand)
            o.inputs.push_back({Input::Kind::Name, words[k]});
    }
    // Lists given after a command still count as input: in "a.png edge --list l.txt" the list has
    // position 2, past firstCommand, which is 1.
    while (nextList < w.lists.size())
        o.inputs.push_back(w.lists[nextList++]);
    return kGoOn;
}

// The options that go together, and those that do not. 0, or 2 after a usage error.
int checkTogether(const Options& o)
{
    if (!o.recipe.empty() && !o.commands.empty()) {
        std::cerr << "shapebench-batch: --recipe brings its own commands: give no command with it\n";
        return 2;
    }
    if (o.camera) {
        if (!o.recipe.empty())
            return UsageError("--recipe works on pictures, not with --camera");
        if (o.frames < 1)
            return UsageError("--camera needs --frames N");
        // This also turns down --csv, so the clash of --json with --csv need not be tested again
        // for a live run.
        if (const char* option = pictureOnlyOption(o))
            return UsageError(std::string(option) + " works on pictures, not with --camera");
        if (o.commands.size() > 1 || (o.commands.size() == 1 && o.commands[0] != commands::Command::FindCircle &&
                                      o.commands[0] != commands::Command::FindSquare))
            return UsageError("--camera runs find-circle or find-square on each frame, or no command");
        return 0;
    }
    if (o.frames != 0 || o.fpsGiven)
        return UsageError("--frames and --fps go with --camera");
    if (o.allowStream)
        return UsageError("--allow-stream goes with --camera");
    // A line of commands alone, such as "edge", ends here, as its first word is already a command.
    // A --list counts as input whatever its file holds, as it is not opened here.
    if (o.inputs.empty())
        return UsageError("no picture given");
    if (o.json && o.csv)
        return UsageError("--json and --csv cannot go together: choose one");
    // This counts names, not what they stand for: one folder passes, while two names or any list
    // do not, even with --repeat 1.
    if (o.timing && (o.NamesGiven() > 1 || o.HasList()))
        return UsageError("--repeat works on one picture");
    if (o.Traced() && (o.NamesGiven() > 1 || o.HasList()))
        return UsageError(std::string(o.explain ? "--explain" : "--stages") + " works on one picture");
    return 0;
}

}  // namespace

int Parse(int argc, char** argv, Options& o)
{
    // Set before the options are read, as the rows write over them. They replace whatever o held
    // in these three fields.
    o.sizeMin = common::kObjectSizeMin;
    o.sizeMax = common::kObjectSizeMax;
    o.fps = common::kLiveFps;

    Words words;
    // kGoOn has to differ from 0: the 0 of --help must leave here, before the checks below, which
    // would refuse a line with no picture.
    if (const int status = readOptions(argc, argv, o, words); status != kGoOn)
        return status;
    if (o.printSettings) {
        // The words are not yet sorted into commands and pictures, so any word at all is refused,
        // a command too. Returning here skips checkTogether, which would ask for a picture.
        if (!words.words.empty() || !words.lists.empty() || o.camera)
            return UsageError("--print-settings runs nothing: give it no picture, source or command");
        return 0;
    }
    if (const int status = takeCommandsAndPictures(words, o); status != kGoOn)
        return status;
    return checkTogether(o);
}

}  // namespace batchoptions
