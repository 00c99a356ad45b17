// shapebench-batch over many pictures, as a script sees it: folders, lists, the order of the
// results whatever the workers, failures in the middle, save folders and their clashes,
// Ctrl+C, and what a run loads at its start.
#include "child.h"
#include "fixtures.h"
#include "paths.h"
#include "text.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testtext::Lines;
using testtext::Slurp;

using Outcome = testchild::Outcome;

// A run of the batch command as a child process: stdin from a file (or /dev/null), stdout and
// stderr into files, extra environment variables set. Not ending by the deadline fails the test.
class Child {
public:
    Child(const std::vector<std::string>& args, const fs::path& scratch, const std::string& input = "/dev/null",
          const std::vector<std::string>& env = {})
        : m_child(testpaths::BatchCommand(), args, scratch, options(input, env))
    {
    }

    pid_t pid() const { return m_child.pid(); }
    std::string OutSoFar() const { return m_child.OutSoFar(); }

    /** Waits for the end, killing the child after the deadline. */
    Outcome Wait(int deadlineSeconds = 300)
    {
        Outcome o = m_child.Wait(deadlineSeconds);
        if (o.timedOut)
            ADD_FAILURE() << "the batch command did not end in " << deadlineSeconds << " s";
        return o;
    }

private:
    static testchild::Options options(const std::string& input, const std::vector<std::string>& env)
    {
        testchild::Options o;
        o.input = input;
        o.env = env;
        return o;
    }
    testchild::Child m_child;
};

class ManyPictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("many");
        ASSERT_FALSE(dir.empty());
        scratch = dir / "scratch";
        fs::create_directory(scratch);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    Outcome Run(const std::vector<std::string>& args, const std::string& input = "/dev/null")
    {
        return Child(args, scratch, input).Wait();
    }

    // A folder of pictures of several sizes, kinds and formats, with a few files that are no
    // pictures and a sub-folder; the pictures' names in the order a folder run takes them.
    std::vector<std::string> MakeFolder(const fs::path& folder)
    {
        fs::create_directories(folder / "sub");
        const std::string pic6 = testpaths::Image("pic6.png");
        fs::copy_file(pic6, folder / "A-pic6.PNG");
        fs::copy_file(testpaths::Image("coffee.png"), folder / "coffee.png");
        fs::copy_file(testpaths::Image("stuff.jpg"), folder / "stuff.jpeg");
        fs::copy_file(testpaths::Image("left01.jpg"), folder / "chess.jpg");
        cv::Mat discs = fixtures::MakeDisc(320, 240, {80, 120}, 25);
        cv::circle(discs, {230, 110}, 35, cv::Scalar(0), cv::FILLED);
        EXPECT_TRUE(fixtures::WritePicture((folder / "discs.bmp").string(), discs));
        // Larger than the picture area: cropped as it is placed.
        cv::Mat large = fixtures::MakeSquare(900, 700, {380, 300}, 120);
        cv::circle(large, {200, 200}, 40, cv::Scalar(0), cv::FILLED);
        EXPECT_TRUE(fixtures::WritePicture((folder / "large.png").string(), large));
        EXPECT_TRUE(fixtures::WritePicture((folder / "small.png").string(),
                                           fixtures::MakeTriangle(120, 100, {60, 10}, {110, 90}, {10, 90})));
        std::ofstream(folder / "notes.txt") << "no picture";
        EXPECT_TRUE(fixtures::WritePicture((folder / "sub" / "inner.png").string(), discs));
        std::vector<std::string> names;
        for (const char* n :
             {"A-pic6.PNG", "chess.jpg", "coffee.png", "discs.bmp", "large.png", "small.png", "stuff.jpeg"})
            names.push_back((folder / n).string());
        return names;
    }

    // Runs the commands over the folder with 1, 3 and 7 workers: every picture's result lines
    // (at least `lines` of them in all) and saved window are the ones a run of it alone gives,
    // in the folder's order.
    void expectEachPicturesOwn(const fs::path& folder, const std::vector<std::string>& pictures,
                               const std::vector<std::string>& commands, std::size_t lines);

    fs::path dir, scratch;
};

const std::regex kSummary(R"((\d+) pictures, (\d+) failed, [0-9]+\.[0-9] pictures per second)");

// Every picture's results are the ones a run of that picture alone gives, in the order the
// folder lists them, whatever the number of workers; so are the pictures saved for each.
TEST_F(ManyPictures, ResultsAreEachPicturesOwnInTheOrderGivenWhateverTheWorkers)
{
    const fs::path folder = dir / "pictures";
    const std::vector<std::string> pictures = MakeFolder(folder);
    // Several commands, and a finder alone, whose result lines are the first text a worker
    // draws over a picture (and, without saves, lists without drawing).
    expectEachPicturesOwn(folder, pictures, {"find-square", "smooth-1", "find-circle", "reload", "find-triangle"}, 11);
    expectEachPicturesOwn(folder, pictures, {"find-circle"}, 3);
    // Every other command, segments (drawn, never listed) among them.
    expectEachPicturesOwn(folder, pictures, {"smooth-2", "find-line", "invert-color", "find-square", "edge"}, 3);
}

void ManyPictures::expectEachPicturesOwn(const fs::path& folder, const std::vector<std::string>& pictures,
                                         const std::vector<std::string>& commands, std::size_t lines)
{
    SCOPED_TRACE(commands.front() + (commands.size() > 1 ? " ..." : ""));
    std::string expected;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::vector<std::string> args = {"--save-window", (dir / ("alone" + std::to_string(i) + ".png")).string(),
                                         pictures[i]};
        args.insert(args.end(), commands.begin(), commands.end());
        const Outcome alone = Run(args);
        ASSERT_EQ(alone.status, 0) << alone.err;
        for (const std::string& line : Lines(alone.out))
            expected += pictures[i] + ": " + line + "\n";
    }
    ASSERT_GE(Lines(expected).size(), lines) << expected;

    for (const char* jobs : {"1", "3", "7"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const fs::path saved = dir / (std::string("saved-") + jobs + "-" + std::to_string(commands.size()));
        std::vector<std::string> args = {"--jobs", jobs, "--save-window", saved.string(), folder.string()};
        args.insert(args.end(), commands.begin(), commands.end());
        const Outcome many = Run(args);
        EXPECT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(many.out, expected);
        const std::vector<std::string> err = Lines(many.err);
        ASSERT_EQ(err.size(), 1u) << many.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(err[0], m, kSummary)) << err[0];
        EXPECT_EQ(m[1], std::to_string(pictures.size()));
        EXPECT_EQ(m[2], "0");
        // Without a save the run only lists the shapes, drawing nothing: the same lines.
        std::vector<std::string> listArgs = {"--jobs", jobs, folder.string()};
        listArgs.insert(listArgs.end(), commands.begin(), commands.end());
        const Outcome listed = Run(listArgs);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, expected);
        // And the same table and JSON lines as a run that saves.
        for (const char* format : {"--csv", "--json"}) {
            SCOPED_TRACE(format);
            std::vector<std::string> saving = {format,   "--save", (saved.string() + format),
                                               "--jobs", jobs,     folder.string()};
            saving.insert(saving.end(), commands.begin(), commands.end());
            std::vector<std::string> listing = {format, "--jobs", jobs, folder.string()};
            listing.insert(listing.end(), commands.begin(), commands.end());
            const Outcome withSaves = Run(saving);
            const Outcome withoutSaves = Run(listing);
            EXPECT_EQ(withSaves.status, 0) << withSaves.err;
            EXPECT_EQ(withoutSaves.status, 0) << withoutSaves.err;
            // Not equal for being empty: the header and a row a shape, or a line a picture.
            EXPECT_GE(Lines(withSaves.out).size(), std::string(format) == "--csv" ? lines + 1 : pictures.size());
            EXPECT_EQ(withoutSaves.out, withSaves.out);
        }
        // One picture saved for each, named after it, exactly as a run of it alone saves it.
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(saved))
            files += e.is_regular_file();
        EXPECT_EQ(files, pictures.size());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const fs::path file = saved / fs::path(pictures[i]).filename().replace_extension(".png");
            // Compared whole, not printed: the files are pictures.
            EXPECT_TRUE(Slurp(file) == Slurp(dir / ("alone" + std::to_string(i) + ".png"))) << file;
        }
    }
}

// Several pictures given by name, and a folder among them: the names as given, in the order
// given; a picture named like a command is written with its folder.
TEST_F(ManyPictures, NamesAndFoldersMixInTheOrderGiven)
{
    const fs::path folder = dir / "pictures";
    const std::vector<std::string> inFolder = MakeFolder(folder);
    const std::string pic6 = testpaths::Image("pic6.png");
    fs::copy_file(pic6, dir / "find-line");
    const std::string here = fs::current_path().string();
    fs::current_path(dir);
    const Outcome r = Run({"./find-line", folder.string(), pic6, "find-square"});
    fs::current_path(here);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "./find-line: Square Found 1 (454,304)");
    EXPECT_EQ(lines[1], inFolder[0] + ": Square Found 1 (454,304)");
    EXPECT_EQ(lines.back(), pic6 + ": Square Found 1 (454,304)");
}

// A folder stands for every picture type the program reads, whatever the case of the
// extension: each picture gives what it gives alone. A folder without a picture is an error
// naming it; the run goes on with the other pictures and exits 1.
TEST_F(ManyPictures, FoldersTakeEveryPictureTypeAndAFolderWithoutOneIsAnError)
{
    const fs::path folder = dir / "kinds";
    fs::create_directories(folder);
    const cv::Mat square = fixtures::MakeSquare(320, 240, {100, 70}, 90);
    // Lossless formats only, so that each file holds the very picture drawn.
    const char* const names[] = {"a.tif", "b.TIFF", "c.webp", "d.pgm", "e.PNG", "f.Jpg", "g.Bmp", "h.ppm", "i.pbm"};
    // A run of several pictures puts each one's name before each of its lines.
    const auto named = [](const std::string& name, const std::string& out) {
        std::string all;
        for (const std::string& line : Lines(out))
            all += name + ": " + line + "\n";
        return all;
    };
    std::vector<std::string> alone;
    std::vector<std::string> expected;
    for (const char* name : names) {
        const std::string path = (folder / name).string();
        std::vector<int> params;
        if (fs::path(name).extension() == ".webp")
            params = {cv::IMWRITE_WEBP_QUALITY, 101};  // above 100: lossless
        cv::Mat picture = square;
        if (fs::path(name).extension() == ".ppm")
            cv::cvtColor(square, picture, cv::COLOR_GRAY2BGR);  // the colour one of the three
        ASSERT_TRUE(cv::imwrite(path, picture, params)) << name;
        const Outcome one = Run({path, "find-square"});
        ASSERT_EQ(one.status, 0) << name << ": " << one.err;
        ASSERT_FALSE(one.out.empty()) << name << ": the square is not found, the test would prove nothing";
        alone.push_back(one.out);
        expected.push_back(named(path, one.out));
    }
    std::ofstream(folder / "notes.txt") << "no picture";

    const Outcome r = Run({folder.string(), "find-square"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string all;
    for (const std::string& e : expected)
        all += e;
    EXPECT_EQ(r.out, all);
    std::smatch m;
    const std::vector<std::string> err = Lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    ASSERT_TRUE(std::regex_match(err[0], m, kSummary)) << err[0];
    EXPECT_EQ(m[1], std::to_string(std::size(names)));
    EXPECT_EQ(m[2], "0");

    // An empty folder beside a picture, and a folder of files that are no pictures: the picture's
    // result, each folder's error, exit 1. Alone, such a folder fails the run the same way.
    const fs::path empty = dir / "empty", others = dir / "others";
    fs::create_directories(empty);
    fs::create_directories(others / "sub");
    std::ofstream(others / "notes.txt") << "no picture";
    fs::copy_file(folder / "e.PNG", others / "sub" / "inside.png");
    const std::string picture = (folder / "e.PNG").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"empty folder and a picture",
         {empty.string(), picture, "find-square"},
         expected[4],
         {"shapebench-batch: " + empty.string() + ": no picture in the folder"}},
        {"a picture, a folder without pictures",
         {picture, others.string(), "find-square"},
         expected[4],
         {"shapebench-batch: " + others.string() + ": no picture in the folder"}},
        {"the empty folder alone",
         {empty.string(), "find-square"},
         "",
         {"shapebench-batch: " + empty.string() + ": no picture in the folder"}},
        {"recursive: the sub-folder's picture counts",
         {"--recursive", others.string(), "find-square"},
         named((others / "sub" / "inside.png").string(), alone[4]),
         {}},
        {"recursive: nothing below either",
         {"--recursive", empty.string(), picture, "find-square"},
         expected[4],
         {"shapebench-batch: " + empty.string() + ": no picture in the folder or its sub-folders"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, c.errors.empty() ? 0 : 1) << o.err;
        EXPECT_EQ(o.out, c.out);
        std::vector<std::string> lines = Lines(o.err);
        ASSERT_FALSE(lines.empty());
        ASSERT_TRUE(std::regex_match(lines.back(), m, kSummary)) << lines.back();
        EXPECT_EQ(m[2], "0");  // the folder is no picture that failed
        lines.pop_back();
        EXPECT_EQ(lines, c.errors);
    }
}

// A picture that cannot be read, and one that cannot be saved, in the middle of a folder: each
// says so with its name, the others give their results, the summary counts them, exit 1.
TEST_F(ManyPictures, FailuresInTheMiddleAreNamedAndTheRunGoesOn)
{
    const fs::path folder = dir / "pictures";
    fs::create_directories(folder);
    const cv::Mat disc = fixtures::MakeDisc(320, 240, {150, 110}, 30);
    ASSERT_TRUE(fixtures::WritePicture((folder / "a.png").string(), disc));
    ASSERT_TRUE(fixtures::WritePicture((folder / "d.png").string(), disc));
    ASSERT_TRUE(fixtures::WritePicture((folder / "e.png").string(), disc));
    std::ofstream(folder / "b.png", std::ios::binary) << Slurp(folder / "a.png").substr(0, 300);
    std::ofstream(folder / "c.png").close();
    // d's saved picture would replace a folder.
    const fs::path saved = dir / "saved";
    fs::create_directories(saved / "d.png");

    const std::string a = (folder / "a.png").string(), b = (folder / "b.png").string(), c = (folder / "c.png").string(),
                      d = (folder / "d.png").string(), e = (folder / "e.png").string();
    const Outcome alone = Run({a, "find-circle"});
    ASSERT_EQ(Lines(alone.out).size(), 1u) << alone.out;
    // One worker, which reads each next file while the engine works, and two.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        fs::remove(saved / "a.png");
        fs::remove(saved / "e.png");
        const Outcome r = Run({"--jobs", jobs, "--save", saved.string(), folder.string(), "find-circle"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, a + ": " + alone.out + d + ": " + alone.out + e + ": " + alone.out);
        const std::vector<std::string> err = Lines(r.err);
        const std::vector<std::string> expected = {
            "shapebench-batch: " + b + ": Error - LoadImage() file not found",
            "the picture is broken or cut off",
            "shapebench-batch: " + c + ": Error - LoadImage() file not found",
            "not a picture this program reads (the file is empty)",
            "shapebench-batch: " + d + ": " + (saved / "d.png").string() + ": Error - SaveImage()",
            "Is a directory",
        };
        ASSERT_EQ(err.size(), expected.size() + 1) << r.err;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(err[i], expected[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(err.back(), m, kSummary)) << err.back();
        EXPECT_EQ(m[1], "5");
        EXPECT_EQ(m[2], "3");
        EXPECT_TRUE(fs::is_regular_file(saved / "a.png"));
        EXPECT_TRUE(fs::is_regular_file(saved / "e.png"));
        EXPECT_TRUE(fs::is_directory(saved / "d.png"));
    }
}

// Two pictures that would be saved under one name are found before anything is done: nothing
// is read, printed or made, exit 2 (the command line asks for the impossible, as a usage error
// does).
TEST_F(ManyPictures, SavedNamesThatClashAreRefusedBeforeAnythingIsDone)
{
    const cv::Mat disc = fixtures::MakeDisc(100, 80, {50, 40}, 20);
    for (const char* name : {"one/p.png", "one/p.jpg", "two/q.png", "three/q.png", "four/r.png", "four/sub/r.png"}) {
        fs::create_directories((dir / name).parent_path());
        ASSERT_TRUE(fixtures::WritePicture((dir / name).string(), disc));
    }
    std::ofstream(dir / "file.png") << "x";
    const std::string out = (dir / "out").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"one picture in two formats",
         {"--save", out, (dir / "one").string()},
         (dir / "one/p.jpg").string() + " and " + (dir / "one/p.png").string() + " would both be saved as " + out +
             "/p.png"},
        {"one name in two folders",
         {"--save-window", out, (dir / "two").string(), (dir / "three").string()},
         (dir / "two/q.png").string() + " and " + (dir / "three/q.png").string() + " would both be saved as " + out +
             "/q.png"},
        {"one folder for both",
         {"--save", out, "--save-window", out + "/", (dir / "two").string(), (dir / "four").string()},
         "--save and --save-window name the same folder, " + out +
             ": each picture would be saved twice under one name"},
        {"a file where the folder should be",
         {"--save", (dir / "file.png").string(), (dir / "two").string()},
         (dir / "file.png").string() + ": not a folder; with several pictures --save and --save-window name a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("find-circle");
        const Outcome r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "shapebench-batch: " + c.message + "\n");
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(out)) << "nothing is made";
    }
    // A recursive run keeps the sub-folders, so r.png and sub/r.png do not clash.
    const Outcome r = Run({"--recursive", "--save", out, (dir / "four").string(), "find-circle"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::path(out) / "r.png"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(out) / "sub" / "r.png"));
}

// --list FILE and --list - read names one a line; names are taken as they are, so a folder
// named there is a picture that cannot be read; a list that cannot be read is a usage error.
TEST_F(ManyPictures, ListsFromAFileAndFromTheStandardInput)
{
    const std::string pic6 = testpaths::Image("pic6.png");
    const std::string coffee = testpaths::Image("coffee.png");
    const fs::path list = dir / "list.txt";
    std::ofstream(list) << pic6 << "\n\n"
                        << (dir / "missing.png").string() << "\n"
                        << dir.string() << "\n"
                        << coffee << "\n";

    const Outcome fromFile = Run({"--list", list.string(), "find-square"});
    const Outcome fromInput = Run({"--list", "-", "find-square"}, list.string());
    const Outcome mixed = Run({coffee, "--list", list.string(), "find-triangle"});
    EXPECT_EQ(fromFile.status, 1);
    EXPECT_EQ(fromFile.out, pic6 + ": Square Found 1 (454,304)\n");
    EXPECT_EQ(fromInput.status, 1);
    EXPECT_EQ(fromInput.out, fromFile.out);
    EXPECT_EQ(fromInput.err.substr(0, fromInput.err.rfind("shapebench-batch")),
              fromFile.err.substr(0, fromFile.err.rfind("shapebench-batch")));
    const std::vector<std::string> err = Lines(fromFile.err);
    ASSERT_EQ(err.size(), 5u) << fromFile.err;
    EXPECT_EQ(err[0], "shapebench-batch: " + (dir / "missing.png").string() + ": Error - LoadImage() file not found");
    EXPECT_EQ(err[1], "the file does not exist");
    EXPECT_EQ(err[2], "shapebench-batch: " + dir.string() + ": Error - LoadImage() file not found");
    EXPECT_EQ(err[3], "not a regular file (a folder)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err[4], m, kSummary)) << err[4];
    EXPECT_EQ(m[1], "4");
    EXPECT_EQ(m[2], "2");
    // The picture given first, then the list's.
    const std::vector<std::string> mixedLines = Lines(mixed.out);
    ASSERT_EQ(mixedLines.size(), 12u) << mixed.out;
    for (std::size_t i = 0; i < mixedLines.size(); ++i)
        EXPECT_EQ(mixedLines[i].rfind((i < 5 || i >= 7 ? coffee : pic6) + ": Triangle Found ", 0), 0u) << mixedLines[i];

    // Lists that cannot be read, or are no lists of names, stop the run before any work: a
    // folder (which opens, but reads nothing) and a device that never ends a line are no
    // empty lists, and the standard input is read alike.
    struct Refusal {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const std::string nothing = (dir / "nothing.txt").string();
    const Refusal refusals[] = {
        {{"--list", nothing, "find-square"},
         "/dev/null",
         "--list " + nothing + ": the list cannot be read: the file does not exist"},
        {{"--list", dir.string(), pic6, "find-square"},
         "/dev/null",
         "--list " + dir.string() + ": the list cannot be read: not a regular file (a folder)"},
        {{"--list", "/dev/zero", "find-square"},
         "/dev/null",
         "--list /dev/zero: the list cannot be read: line 1 holds a NUL byte; a list has one picture name a line "
         "(as find -print writes them, not -print0)"},
        {{"--list", "-", "find-square"},
         "/dev/zero",
         "--list -: the list cannot be read: line 1 holds a NUL byte; a list has one picture name a line "
         "(as find -print writes them, not -print0)"},
        {{"--list", "-", "find-square"},
         dir.string(),
         "--list -: the list cannot be read: not a regular file (a folder)"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.err);
        const Outcome r = Run(refusal.args, refusal.input);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "shapebench-batch: " + refusal.err + "\n");
    }
    // A file that never ends a line, of no NUL bytes, is read no further than the longest name.
    const fs::path endless = dir / "endless";
    ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
    Child reader({"--list", endless.string(), "find-square"}, scratch);
    {
        // The reader leaves while this still writes: a broken pipe is an error here, no signal.
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before);
        const int writer = ::open(endless.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        const std::string block(1024, 'x');
        for (int i = 0; i < 64 && ::write(writer, block.data(), block.size()) > 0; ++i) {
        }
        ::close(writer);
        ::sigaction(SIGPIPE, &before, nullptr);
    }
    const Outcome longLine = reader.Wait(60);
    EXPECT_EQ(longLine.status, 2);
    EXPECT_EQ(longLine.err, "shapebench-batch: --list " + endless.string() +
                                ": the list cannot be read: line 1 is longer than a file name can be (4095 bytes); "
                                "a list has one picture name a line\n");
}

// Ctrl+C in the middle of a folder: no picture is taken after it, the pictures in flight are
// finished and printed whole, every picture saved is whole, the summary comes, exit 130.
TEST_F(ManyPictures, InterruptedRunsEndWholeWithTheSummaryAndExit130)
{
    const fs::path folder = dir / "pictures";
    fs::create_directories(folder);
    const std::string pic6 = testpaths::Image("pic6.png");
    constexpr int kPictures = 3000;
    for (int i = 0; i < kPictures; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%04d.png", i);
        fs::create_symlink(pic6, folder / name);
    }
    // Two workers, and one, which has the next file read while its engine works; SIGTERM and
    // SIGHUP (a session's end, a service stopped) stop a run as Ctrl+C does.
    struct Stop {
        const char* format;
        const char* jobs;
        int signal;
    };
    const Stop runs[] = {{"plain", "2", SIGINT},
                         {"--json", "2", SIGINT},
                         {"plain", "1", SIGINT},
                         {"plain", "2", SIGTERM},
                         {"--json", "1", SIGHUP}};
    for (const auto& [format, jobs, signal] : runs) {
        SCOPED_TRACE(std::string(format) + ", --jobs " + jobs + ", signal " + std::to_string(signal));
        const fs::path saved = dir / (std::string("saved-") + format + jobs + "-" + std::to_string(signal));
        std::vector<std::string> args = {"--jobs",        jobs,         "--save-window", saved.string(),
                                         folder.string(), "find-square"};
        if (std::string(format) == "--json")
            args.insert(args.begin(), "--json");
        Child child(args, scratch);
        // Interrupt once some results are out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (Lines(child.OutSoFar()).size() < 10 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(::kill(child.pid(), signal), 0);
        const Outcome r = child.Wait();
        EXPECT_EQ(r.status, 130) << r.err;

        const std::vector<std::string> err = Lines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(err[0], m, kSummary)) << err[0];
        const int done = std::stoi(m[1]);
        EXPECT_LT(done, kPictures);
        EXPECT_GE(done, 10);
        // Whole lines only, one for each picture done, in order.
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(static_cast<int>(lines.size()), done);
        for (int i = 0; i < done; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "p%04d.png", i);
            const std::string picture = (folder / name).string();
            if (std::string(format) == "plain")
                ASSERT_EQ(lines[i], picture + ": Square Found 1 (454,304)");
            else
                ASSERT_EQ(lines[i].rfind("{\"picture\": \"" + picture + "\", \"commands\": [", 0), 0u) << lines[i];
        }
        // Every picture saved is whole, and none is half-written: no temporary file is left
        // (they are hidden: the listing shows them).
        int files = 0;
        for (const auto& e : fs::directory_iterator(saved)) {
            ++files;
            const cv::Mat picture = cv::imread(e.path().string(), cv::IMREAD_UNCHANGED);
            ASSERT_EQ(picture.size(), cv::Size(640, 480)) << e.path();
        }
        EXPECT_EQ(files, done);
    }
}

// A broken pipe (the results read by `head -1`) stops the run as Ctrl+C does: the saves in
// flight finish or are removed, the summary comes, and the exit status is 141.
TEST_F(ManyPictures, ABrokenPipeEndsTheRunWholeWithTheSummaryAndExit141)
{
    const fs::path folder = dir / "pictures";
    fs::create_directories(folder);
    const std::string pic6 = testpaths::Image("pic6.png");
    for (int i = 0; i < 2000; ++i)
        fs::create_symlink(pic6, folder / ("p" + std::to_string(10000 + i) + ".png"));
    const fs::path saved = dir / "saved", err = dir / "err.txt", out = dir / "out.txt";
    const std::string command = "'" + testpaths::BatchCommand() + "' --jobs 2 --save '" + saved.string() + "' '" +
                                folder.string() + "' find-square 2>'" + err.string() + "' | head -1 >'" + out.string() +
                                "'; exit ${PIPESTATUS[0]}";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 141);
    EXPECT_EQ(Slurp(out), (folder / "p10000.png").string() + ": Square Found 1 (454,304)\n");
    const std::vector<std::string> errLines = Lines(Slurp(err));
    ASSERT_EQ(errLines.size(), 1u) << Slurp(err);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(errLines[0], m, kSummary)) << errLines[0];
    EXPECT_LT(std::stoi(m[1]), 2000);
    int files = 0;
    for (const auto& e : fs::directory_iterator(saved)) {
        ++files;
        ASSERT_EQ(cv::imread(e.path().string(), cv::IMREAD_UNCHANGED).size(), cv::Size(640, 480)) << e.path();
    }
    EXPECT_EQ(files, std::stoi(m[1]));
}

// A live run stopped by Ctrl+C or SIGTERM writes what it has: its JSON document of the frames
// processed, the frames' summary, and its --save of the last frame; exit 130.
TEST_F(ManyPictures, AStoppedLiveRunWritesItsResultsAndSaves)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const fs::path saved = dir / ("last-" + std::to_string(signal) + ".png");
        // The run must have shown a frame before the signal: on a loaded machine the start and
        // the video's opening can take longer than the first wait (a signal before the run has
        // set its handlers ends it as any program), so each try waits longer.
        Outcome r;
        for (const int wait : {1500, 4000, 10000}) {
            Child child({"--camera", testpaths::Image("Megamind.avi"), "--frames", "1000000", "--json", "--save",
                         saved.string(), "find-circle"},
                        scratch);
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            ASSERT_EQ(::kill(child.pid(), signal), 0);
            r = child.Wait(60);
            if (r.status != -1 && r.err.find("frames processed 0,") == std::string::npos)
                break;
        }
        EXPECT_EQ(r.status, 130) << r.err;
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.rfind("{\n  \"source\": ", 0), 0u) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
        EXPECT_NE(r.out.find("{\"frame\": 1, "), std::string::npos);
        std::smatch m;
        const std::string err = r.err;
        ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(frames processed (\d+), )"))) << r.err;
        EXPECT_GE(std::stoi(m[1]), 1);
        EXPECT_NE(r.out.find("{\"frame\": " + std::string(m[1]) + ", "), std::string::npos);
        EXPECT_EQ(cv::imread(saved.string(), cv::IMREAD_UNCHANGED).size(), cv::Size(640, 480));
    }
}

// Each program of the batch command loads only what it uses: the command itself neither Qt nor
// OpenCV, the picture runner not the video module (a hundred libraries that cost about a third
// of a process's start-up).
TEST(BatchStartUp, PictureRunsDoNotLoadTheVideoModule)
{
    auto loaded = [](const std::string& program) {
        // What the dynamic loader maps at the program's start, as ldd shows it.
        return testtext::CommandOutput("LD_TRACE_LOADED_OBJECTS=1 '" + program + "'");
    };
    const fs::path folder = fs::path(testpaths::BatchCommand()).parent_path();
    const std::string command = loaded(testpaths::BatchCommand());
    const std::string pictures = loaded((folder / "shapebench-batch-pictures").string());
    const std::string live = loaded((folder / "shapebench-batch-live").string());
    EXPECT_NE(command.find("libc.so"), std::string::npos) << command;
    EXPECT_EQ(command.find("libQt6"), std::string::npos) << command;
    EXPECT_EQ(command.find("libopencv"), std::string::npos) << command;
    EXPECT_NE(pictures.find("libopencv_core"), std::string::npos) << pictures;
    EXPECT_NE(pictures.find("libQt6Gui"), std::string::npos) << pictures;
    // Under the sanitizers' build the check cannot hold and says nothing of a user's program:
    // UndefinedBehaviorSanitizer's dynamic type check on deleting the engine's capture object
    // refers to the typeinfo of cv::VideoCapture, which only the video module defines. The
    // plain build, which users run, is checked.
#if defined(__SANITIZE_ADDRESS__)
    const bool sanitizersBuild = true;
#else
    const bool sanitizersBuild = false;
#endif
    if (!sanitizersBuild) {
        EXPECT_EQ(pictures.find("libopencv_videoio"), std::string::npos) << pictures;
        // The picture runner reads grey JPEG, PNG and BMP itself and loads OpenCV's picture
        // reader (more than a hundred libraries) only for other pictures, when it meets one.
        // (The video module needs the reader: under the sanitizers' build both come.)
        EXPECT_EQ(pictures.find("libopencv_imgcodecs"), std::string::npos) << pictures;
    }
    EXPECT_NE(live.find("libopencv_videoio"), std::string::npos) << live;
}

// The picture runner's own list of the libraries it needs (its ELF dynamic section, as readelf
// shows it) names no OpenCV picture reader, in every build: the engine reaches the reader
// only through the library it loads on first need.
TEST(BatchStartUp, PictureRunnerDoesNotNeedOpenCvsPictureReader)
{
    const fs::path runner = fs::path(testpaths::BatchCommand()).parent_path() / "shapebench-batch-pictures";
    const std::string text = testtext::CommandOutput("readelf -d '" + runner.string() + "'");
    std::vector<std::string> needed;
    for (const std::string& line : Lines(text))
        if (line.find("(NEEDED)") != std::string::npos)
            needed.push_back(line);
    ASSERT_FALSE(needed.empty()) << text;
    bool core = false;
    for (const std::string& line : needed) {
        EXPECT_EQ(line.find("libopencv_imgcodecs"), std::string::npos) << line;
        core = core || line.find("libopencv_core") != std::string::npos;
    }
    EXPECT_TRUE(core) << text;
}

}  // namespace
