// The parts of a run over many pictures, in process: the ordered worker pool, the folder walk,
// the names of saved pictures and their clashes, the results table's quoting and the progress
// line.
#include "common/StandardStreams.h"
#include "paths.h"
#include "platform/Files.h"
#include "results/Json.h"
#include "results/Table.h"
#include "runs/Inputs.h"
#include "runs/Ordered.h"
#include "runs/Progress.h"
#include "vision/Settings.h"
#include "vision/SettingsFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Jobs that take uneven times, so that they finish out of order: every record still comes out
// in number order, and no worker runs further ahead of the delivery than allowed.
TEST(OrderedRun, DeliversInNumberOrderAndRunsNoFurtherAheadThanAllowed)
{
    for (const int workers : {1, 3, 8}) {
        SCOPED_TRACE(workers);
        ordered::Settings settings;
        settings.count = 300;
        settings.workers = workers;
        settings.ahead = 5;
        std::atomic<std::size_t> delivered{0};
        std::atomic<std::size_t> tooFarAhead{0};
        std::atomic<int> made{0};
        std::vector<std::size_t> order;
        const ordered::Totals totals = ordered::Run(
            settings,
            [&] {
                ++made;
                auto random = std::make_shared<std::mt19937>(static_cast<unsigned>(made.load()));
                return [&, random](std::size_t index) {
                    if (index >= delivered.load() + settings.ahead)
                        ++tooFarAhead;
                    std::this_thread::sleep_for(std::chrono::microseconds((*random)() % 400));
                    return ordered::Record{std::to_string(index), index % 7 == 3 ? "failed\n" : "", index % 7 == 3};
                };
            },
            [&](std::size_t index, ordered::Record& r) {
                EXPECT_EQ(r.out, std::to_string(index));
                order.push_back(index);
                delivered = index + 1;
            },
            [] { return false; }, [](const ordered::Totals&) {});
        EXPECT_EQ(made.load(), workers);
        ASSERT_EQ(order.size(), 300u);
        for (std::size_t i = 0; i < order.size(); ++i)
            ASSERT_EQ(order[i], i);
        EXPECT_EQ(tooFarAhead.load(), 0u);
        EXPECT_EQ(totals.done, 300u);
        EXPECT_EQ(totals.failed, 43u);  // 3, 10, ..., 297
        EXPECT_FALSE(totals.stopped);
    }
}

// Once stopped, no job is taken any more, and every job already taken is finished and
// delivered: what comes out is jobs 0 to done - 1, each whole.
TEST(OrderedRun, StoppingFinishesTheJobsTakenAndTakesNoMore)
{
    ordered::Settings settings;
    settings.count = 10000;
    settings.workers = 4;
    settings.ahead = 16;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> started{0}, finished{0};
    std::vector<std::size_t> order;
    const ordered::Totals totals = ordered::Run(
        settings,
        [&] {
            return [&](std::size_t index) {
                ++started;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++finished;
                return ordered::Record{std::to_string(index), "", false};
            };
        },
        [&](std::size_t index, ordered::Record&) {
            order.push_back(index);
            if (index == 20)
                stop = true;
        },
        [&] { return stop.load(); }, [](const ordered::Totals&) {});
    EXPECT_TRUE(totals.stopped);
    EXPECT_GT(totals.done, 20u);
    EXPECT_LT(totals.done, 20u + settings.ahead + 1);
    EXPECT_EQ(totals.done, order.size());
    EXPECT_EQ(started.load(), finished.load());
    EXPECT_EQ(finished.load(), totals.done) << "every job taken is delivered";
    for (std::size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], i);
}

// The first worker is set up on the calling thread before any other; the others are set up
// each on its own thread, all at once (made one after the other, each of them would wait here
// for the others in vain), and the delivery does not wait for the set-ups to end: the first
// worker's records come out while the others are still being made.
TEST(OrderedRun, WorkersAreSetUpAtOnceOnTheirOwnThreadsAfterTheFirst)
{
    constexpr int kWorkers = 5;
    ordered::Settings settings;
    settings.count = 40;
    settings.workers = kWorkers;
    settings.ahead = 8;
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    int making = 0;               // later set-ups under way
    bool firstDone = false;       // the first set-up has ended
    bool deliveredEarly = false;  // a record came out before the later set-ups were let go
    bool release = false;
    std::set<std::thread::id> laterThreads;
    int laterBeforeFirst = 0, laterOnCaller = 0, laterAlone = 0;
    const ordered::Totals totals = ordered::Run(
        settings,
        [&]() -> ordered::Process {
            std::unique_lock<std::mutex> lock(mutex);
            if (std::this_thread::get_id() == caller && !firstDone) {
                firstDone = true;
            } else {
                laterBeforeFirst += !firstDone;
                laterOnCaller += std::this_thread::get_id() == caller;
                laterThreads.insert(std::this_thread::get_id());
                ++making;
                changed.notify_all();
                // Every later set-up waits until all of them are under way and a record of the
                // first worker has come out; a bound keeps a fault from hanging the test.
                if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; }))
                    ++laterAlone;
            }
            return [](std::size_t index) { return ordered::Record{std::to_string(index), "", false}; };
        },
        [&](std::size_t index, ordered::Record& r) {
            EXPECT_EQ(r.out, std::to_string(index));
            std::unique_lock<std::mutex> lock(mutex);
            if (!release) {
                deliveredEarly = true;
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return making == kWorkers - 1; });
                release = true;
                changed.notify_all();
            }
        },
        [] { return false; }, [](const ordered::Totals&) {});
    EXPECT_EQ(totals.done, 40u);
    EXPECT_TRUE(deliveredEarly);
    EXPECT_EQ(making, kWorkers - 1);
    EXPECT_EQ(laterThreads.size(), static_cast<std::size_t>(kWorkers - 1)) << "each on a thread of its own";
    EXPECT_EQ(laterBeforeFirst, 0);
    EXPECT_EQ(laterOnCaller, 0);
    EXPECT_EQ(laterAlone, 0) << "the later set-ups ran one after the other";
}

// A job that throws fails alone; the run goes on.
TEST(OrderedRun, AJobThatThrowsFailsAloneAndTheRunGoesOn)
{
    ordered::Settings settings;
    settings.count = 20;
    settings.workers = 2;
    std::vector<ordered::Record> records;
    const ordered::Totals totals = ordered::Run(
        settings,
        [] {
            return [](std::size_t index) {
                if (index == 5)
                    throw std::runtime_error("picture 5 broke the worker");
                return ordered::Record{std::to_string(index), "", false};
            };
        },
        [&](std::size_t, ordered::Record& r) { records.push_back(r); }, [] { return false; },
        [](const ordered::Totals&) {});
    ASSERT_EQ(records.size(), 20u);
    EXPECT_EQ(totals.failed, 1u);
    EXPECT_TRUE(records[5].failed);
    EXPECT_NE(records[5].err.find("picture 5 broke the worker"), std::string::npos);
    EXPECT_EQ(records[6].out, "6");
}

class Folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("inputs");
        ASSERT_FALSE(dir.empty());
    }
    void Touch(const std::string& name)
    {
        fs::create_directories((fs::path(dir) / name).parent_path());
        std::ofstream(fs::path(dir) / name) << "x";
    }
    std::vector<std::string> Names(const std::vector<runs::Picture>& pictures) const
    {
        std::vector<std::string> names;
        for (const auto& p : pictures)
            names.push_back(p.name.substr(dir.size() + 1) + " -> " + p.saveName);
        return names;
    }
    std::string dir;
};

// Byte order, extensions in any case, other files and special files left out, sub-folders at
// their place in the order, links to files followed and links to folders not.
TEST_F(Folder, PicturesComeSortedByNameWithSubFoldersInPlace)
{
    for (const char* name : {"b.png", "a.JPG", "C.jpeg", "c.Bmp", "notes.txt", "png", ".png", "x.png.txt", "sub/z.png",
                             "sub/a.bmp", "sub/deeper/m.jpg", "a0/in.png"})
        Touch(name);
    ASSERT_EQ(::mkfifo((fs::path(dir) / "pipe.png").c_str(), 0600), 0);
    fs::create_directory_symlink(fs::path(dir) / "sub", fs::path(dir) / "link-to-sub");
    fs::create_symlink(fs::path(dir) / "b.png", fs::path(dir) / "link.png");
    fs::create_directory(fs::path(dir) / "folder.png");

    std::vector<runs::Picture> flat, deep;
    std::vector<std::string> errors;
    runs::AddFolder(dir, false, flat, errors);
    runs::AddFolder(dir + "/", true, deep, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Names(flat), (std::vector<std::string>{"C.jpeg -> C.jpeg", "a.JPG -> a.JPG", "b.png -> b.png",
                                                     "c.Bmp -> c.Bmp", "link.png -> link.png"}));
    EXPECT_EQ(Names(deep), (std::vector<std::string>{"C.jpeg -> C.jpeg", "a.JPG -> a.JPG", "a0/in.png -> a0/in.png",
                                                     "b.png -> b.png", "c.Bmp -> c.Bmp", "link.png -> link.png",
                                                     "sub/a.bmp -> sub/a.bmp", "sub/deeper/m.jpg -> sub/deeper/m.jpg",
                                                     "sub/z.png -> sub/z.png"}));
    // A folder given with a trailing slash names its pictures without a doubled one.
    EXPECT_EQ(deep.front().name, dir + "/C.jpeg");

    std::vector<runs::Picture> none;
    runs::AddFolder(dir + "/missing", true, none, errors);
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], dir + "/missing: the folder cannot be read: No such file or directory");
}

TEST_F(Folder, ListsGiveOneNameALineAndSkipEmptyLines)
{
    const std::string list = dir + "/list.txt";
    std::ofstream(list) << "a.png\n\nsub/b.jpg\nname with spaces.png\n/abs/c.bmp";
    std::vector<runs::Picture> pictures;
    std::string why;
    const int fd = ::open(list.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(runs::AddList(fd, pictures, why)) << why;
    ::close(fd);
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_EQ(pictures[1].name, "sub/b.jpg");
    EXPECT_EQ(pictures[1].saveName, "b.jpg");
    EXPECT_EQ(pictures[2].name, "name with spaces.png");
    EXPECT_EQ(pictures[3].name, "/abs/c.bmp");
    EXPECT_EQ(pictures[3].saveName, "c.bmp");
    EXPECT_EQ(runs::SavePath("out", pictures[1]), "out/b.png");
    EXPECT_EQ(runs::SavePath("out/", {"x/y/p.jpeg", "y/p.jpeg"}), "out/y/p.png");
}

// What is read in pieces comes out whole, and what cannot be a list of names is refused at the
// line that shows it, with the names before it kept: a line no file name can be as long as (so
// a device that never ends a line is not read for ever), a NUL byte (find -print0).
TEST_F(Folder, ListsAreReadWholeAndWhatIsNoListOfNamesIsRefused)
{
    const std::size_t longest = runs::kLongestListLine;
    // Names that run across every boundary of the reads.
    std::string many;
    std::vector<std::string> manyNames;
    for (int i = 0; i < 3000; ++i) {
        manyNames.push_back("folder/picture-" + std::to_string(i * 7919 % 100003) + ".png");
        many += manyNames.back() + "\n";
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> names;
        std::string why;
    };
    const Case cases[] = {
        {"many", many, manyNames, ""},
        {"the longest name", "a.png\n" + std::string(longest, 'x') + "\n", {"a.png", std::string(longest, 'x')}, ""},
        {"a byte longer",
         "a.png\n" + std::string(longest + 1, 'x') + "\nb.png\n",
         {"a.png"},
         "line 2 is longer than a file name can be (4095 bytes); a list has one picture name a line"},
        {"a byte longer at the end",
         "a.png\n\n" + std::string(longest + 1, 'x'),
         {"a.png"},
         "line 3 is longer than a file name can be (4095 bytes); a list has one picture name a line"},
        {"print0",
         std::string("a.png\nb.png\0c.png\0", 14),
         {"a.png"},
         "line 2 holds a NUL byte; a list has one picture name a line (as find -print writes them, not -print0)"},
        {"empty", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string list = dir + "/list.txt";
        std::ofstream(list, std::ios::binary | std::ios::trunc) << c.bytes;
        std::vector<runs::Picture> pictures;
        std::string why;
        const int fd = ::open(list.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(runs::AddList(fd, pictures, why), c.why.empty());
        ::close(fd);
        EXPECT_EQ(why, c.why);
        std::vector<std::string> names;
        for (const auto& p : pictures)
            names.push_back(p.name);
        EXPECT_EQ(names, c.names);
    }

    // A read that fails: a folder opens, but cannot be read.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    std::vector<runs::Picture> none;
    std::string why;
    EXPECT_FALSE(runs::AddList(folder, none, why));
    ::close(folder);
    EXPECT_EQ(why, std::generic_category().message(EISDIR));
    EXPECT_TRUE(none.empty());
}

TEST_F(Folder, ClashesOfSavedNamesAreFound)
{
    using runs::Picture;
    struct Case {
        const char* name;
        std::vector<Picture> pictures;
        std::vector<std::string> folders;
        std::string clash;
    };
    const Case cases[] = {
        {"none", {{"a/p.png", "p.png"}, {"a/q.png", "q.png"}, {"a/s/p.png", "s/p.png"}}, {"out"}, ""},
        {"one picture in two formats",
         {{"a/p.jpg", "p.jpg"}, {"a/p.png", "p.png"}},
         {"out"},
         "a/p.jpg and a/p.png would both be saved as out/p.png"},
        {"the same file name in two folders",
         {{"a/p.png", "p.png"}, {"b/p.png", "p.png"}},
         {"out"},
         "a/p.png and b/p.png would both be saved as out/p.png"},
        {"a picture given twice",
         {{"p.png", "p.png"}, {"q.png", "q.png"}, {"p.png", "p.png"}},
         {"o", "w"},
         "p.png and p.png would both be saved as o/p.png"},
        {"no folder, no clash", {{"a/p.jpg", "p.jpg"}, {"a/p.png", "p.png"}}, {}, ""},
        {"one folder spelt two ways",
         {{"p.png", "p.png"}},
         {dir + "/out", dir + "/./out/"},
         "--save and --save-window name the same folder, " + dir +
             "/out: each picture would be saved twice under one name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runs::FindClash(c.pictures, c.folders), c.clash);
    }
}

TEST(Table, FieldsAreQuotedOnlyWhereTheyMustBe)
{
    const std::pair<std::string, std::string> cases[] = {
        {"pic.png", "pic.png"},
        {"with space.png", "with space.png"},
        {"a,b.png", "\"a,b.png\""},
        {"say \"hi\".png", "\"say \"\"hi\"\".png\""},
        {"two\nlines.png", "\"two\nlines.png\""},
        {"cr\r.png", "\"cr\r.png\""},
        {"", ""},
    };
    for (const auto& [text, field] : cases)
        EXPECT_EQ(batchtable::Field(text), field) << text;
}

TEST(Table, EveryKindFillsItsOwnColumns)
{
    Detection circle;
    circle.kind = Detection::Kind::Circle;
    circle.number = 1;
    circle.centre = {227, 55};
    circle.radius = 36;
    circle.exactCentre = {225.5f, 53.5f};
    circle.exactRadius = 35.7f;
    circle.votes = 40;
    circle.support = 76;
    // From OpenCV's own transform: centre and radius, but no votes.
    Detection plain = circle;
    plain.number = 2;
    plain.votes = plain.support = -1;
    Detection square;
    square.kind = Detection::Kind::Square;
    square.number = 2;
    square.centre = {454, 304};
    square.points = {{449, 262}, {498, 313}, {458, 346}, {413, 295}};
    square.area = 3489.5;
    Detection segment;
    segment.kind = Detection::Kind::Line;
    segment.number = 1;
    segment.centre = {15, 25};
    segment.points = {{10, 20}, {20, 30}};
    // A picture of 1600 x 1200 reduced to fit: its placement ends every row.
    const Placement reduced{{1600, 1200}, {0, 0, 1600, 1200}, 0.4};
    const std::string rows = batchtable::Rows(
        "a,b.png",
        {{"find-circle", {circle, plain}}, {"smooth-1", {}}, {"find-square", {square}}, {"find-line", {segment}}},
        reduced);
    EXPECT_EQ(batchtable::Header(),
              "picture,command,kind,number,x,y,radius,x1,y1,x2,y2,x3,y3,x4,y4,exact_x,exact_y,"
              "exact_radius,votes,support,area,size,part,scale\n");
    EXPECT_EQ(rows,
              "\"a,b.png\",find-circle,circle,1,227,55,36,,,,,,,,,225.5,53.5,35.7,40,76,,1600x1200,1600x1200+0+0,0.4\n"
              "\"a,b.png\",find-circle,circle,2,227,55,36,,,,,,,,,225.5,53.5,35.7,,,,1600x1200,1600x1200+0+0,0.4\n"
              "\"a,b.png\",find-square,square,2,454,304,,449,262,498,313,458,346,413,295,,,,,,3489.5,1600x1200,"
              "1600x1200+0+0,0.4\n"
              "\"a,b.png\",find-line,segment,1,15,25,,10,20,20,30,,,,,,,,,,,1600x1200,1600x1200+0+0,0.4\n");
    // The centre part of the same picture, at full size; and a placement not known leaves the
    // three cells empty.
    EXPECT_EQ(batchtable::Rows("p.png", {{"find-line", {segment}}}, {{1600, 1200}, {480, 360, 640, 480}, 1.0}),
              "p.png,find-line,segment,1,15,25,,10,20,20,30,,,,,,,,,,,1600x1200,640x480+480+360,1\n");
    EXPECT_EQ(batchtable::Rows("p.png", {{"find-line", {segment}}}),
              "p.png,find-line,segment,1,15,25,,10,20,20,30,,,,,,,,,,,,,\n");
}

TEST(Progress, LineAndSummarySayWhereTheRunIs)
{
    EXPECT_EQ(progress::Line(0, 300, 0.0), "0/300 pictures");
    EXPECT_EQ(progress::Line(100, 300, 2.0), "100/300 pictures, 50.0 pictures per second, 4s left");
    EXPECT_EQ(progress::Line(10, 100000, 1.0), "10/100000 pictures, 10.0 pictures per second, 2h 46m left");
    EXPECT_EQ(progress::Line(1000, 10000, 10.0), "1000/10000 pictures, 100.0 pictures per second, 1m 30s left");
    EXPECT_EQ(progress::Summary(300, 2, 4.0), "300 pictures, 2 failed, 75.0 pictures per second");
    EXPECT_EQ(progress::Summary(0, 0, 0.0), "0 pictures, 0 failed, 0.0 pictures per second");
}

// The line is written over in place, never more than ten times a second, gives way to other
// text and leaves nothing behind when cleared.
TEST(Progress, TheLineIsDrawnOverInPlaceAndClearedWhole)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    progress::Bar bar(fds[1], true, 300);
    bar.Update(100, 2.0);
    bar.Update(101, 2.05);  // too soon: not drawn
    bar.Update(99, 2.2);
    bar.Say("an error\n");
    bar.Update(300, 2.25);  // the last one is always drawn
    bar.Clear();
    progress::Bar hidden(fds[1], false, 300);
    hidden.Update(1, 1.0);
    hidden.Clear();
    // On a terminal the line's end is erased by the terminal itself.
    progress::Bar terminal(fds[1], true, 300, true);
    terminal.Update(100, 2.0);
    terminal.Update(99, 2.2);
    terminal.Clear();
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);

    const std::string first = progress::Line(100, 300, 2.0);
    const std::string shorter = progress::Line(99, 300, 2.2);
    const std::string last = progress::Line(300, 300, 2.25);
    const std::string expected = "\r" + first + "\r" + shorter + std::string(first.size() - shorter.size(), ' ') +
                                 "\r" + shorter + "\r" + std::string(shorter.size(), ' ') + "\r" + "an error\n" + "\r" +
                                 last + "\r" + std::string(last.size(), ' ') + "\r" + "\r" + first + "\x1b[K" + "\r" +
                                 shorter + "\x1b[K" + "\r\x1b[K";
    EXPECT_EQ(text, expected);
}

// A link in a folder that leads nowhere, dangling or looping, is a picture that fails to load
// (with its own reason, when its turn comes), not a fault of the folder's reading: the folder's
// other pictures come, and no error is said for the folder.
TEST_F(Folder, LinksThatLeadNowhereArePicturesAndNoFolderError)
{
    for (const char* name : {"a.png", "c.png"})
        Touch(name);
    fs::create_symlink(fs::path(dir) / "gone.png", fs::path(dir) / "b-dangling.png");
    fs::create_symlink("b-loop.png", fs::path(dir) / "b-loop.png");
    fs::create_symlink(fs::path(dir) / "nowhere", fs::path(dir) / "not-a-picture-name");
    std::vector<runs::Picture> pictures;
    std::vector<std::string> errors;
    runs::AddFolder(dir, false, pictures, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(Names(pictures), (std::vector<std::string>{"a.png -> a.png", "b-dangling.png -> b-dangling.png",
                                                         "b-loop.png -> b-loop.png", "c.png -> c.png"}));
}

// A list written on Windows: each line's carriage return is no part of the name.
TEST_F(Folder, ListsWithCarriageReturnsGiveTheNamesWithout)
{
    const std::string list = dir + "/list.txt";
    const std::string longest(runs::kLongestListLine, 'x');
    std::ofstream(list, std::ios::binary) << "a.png\r\n\r\nsub/b.jpg\r\n" << longest << "\r\nlast.png\r";
    std::vector<runs::Picture> pictures;
    std::string why;
    const int fd = ::open(list.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(runs::AddList(fd, pictures, why)) << why;
    ::close(fd);
    std::vector<std::string> names;
    for (const auto& p : pictures)
        names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "sub/b.jpg", longest, "last.png"}));
    EXPECT_EQ(pictures[1].saveName, "b.jpg");
}

// Names resolved as the system would follow them, dangling links included: a link to a folder
// still to be made is that folder.
TEST_F(Folder, NamesAreResolvedThroughLinksDanglingOnesIncluded)
{
    fs::create_directory(fs::path(dir) / "real");
    fs::create_directory_symlink("real", fs::path(dir) / "link");
    fs::create_symlink("later", fs::path(dir) / "dangling");
    fs::create_symlink(fs::path(dir) / "chain", fs::path(dir) / "chain2");
    fs::create_symlink("dangling", fs::path(dir) / "chain");
    fs::create_symlink("loop", fs::path(dir) / "loop");
    const std::string real = runs::Resolve(dir);
    EXPECT_EQ(runs::Resolve(dir + "/link"), real + "/real");
    EXPECT_EQ(runs::Resolve(dir + "/link/../link/./x.png"), real + "/real/x.png");
    EXPECT_EQ(runs::Resolve(dir + "/dangling"), real + "/later");
    EXPECT_EQ(runs::Resolve(dir + "/chain2/"), real + "/later");
    EXPECT_EQ(runs::Resolve(dir + "/missing/a/b"), real + "/missing/a/b");
    EXPECT_EQ(runs::Resolve(dir + "/loop"), real + "/loop");  // a loop: the name itself

    // --save and --save-window through a dangling link to the other: one folder.
    using runs::Picture;
    EXPECT_EQ(runs::FindClash({{"p.png", "p.png"}}, {dir + "/later", dir + "/dangling"}),
              "--save and --save-window name the same folder, " + dir +
                  "/later: each picture would be saved twice under one name");
}

// A saved name that another picture's saved name needs as a folder: a.jpg saved as a.png, and a
// recursive run's a.png/x.png.
TEST_F(Folder, ASavedNameThatIsAnotherOnesFolderIsAClash)
{
    using runs::Picture;
    EXPECT_EQ(runs::FindClash({{"in/a.jpg", "a.jpg"}, {"in/a.png/x.png", "a.png/x.png"}}, {"out"}),
              "in/a.jpg would be saved as out/a.png, the folder in/a.png/x.png would be saved in (out/a.png/x.png)");
    EXPECT_EQ(
        runs::FindClash({{"in/a.png/d/x.png", "a.png/d/x.png"}, {"in/a.jpg", "a.jpg"}}, {"out"}),
        "in/a.jpg would be saved as out/a.png, the folder in/a.png/d/x.png would be saved in (out/a.png/d/x.png)");
    EXPECT_EQ(runs::FindClash({{"in/a.jpg", "a.jpg"}, {"in/ab/x.png", "ab/x.png"}}, {"out"}), "");
}

// Saves that would replace the pictures: a save folder that is or holds a folder they come from,
// or a saved name that leads to the picture itself; refused unless allowed. A saved name that is
// a folder of the pictures is refused even then.
TEST_F(Folder, SavesThatWouldReplaceThePicturesAreFound)
{
    using runs::Picture;
    const fs::path d(dir);
    for (const char* name : {"in/p.png", "in/q.jpg", "in/sub/r.png", "other/s.png"})
        Touch(name);
    fs::create_directory(d / "in" / "q.png");
    fs::create_directory(d / "out");
    fs::create_symlink(d / "other" / "s.png", d / "out" / "s.png");
    fs::create_symlink(d / "in", d / "in-link");
    const std::string in = dir + "/in", real = runs::Resolve(dir);
    const std::vector<Picture> folder = {{in + "/p.png", "p.png"}, {in + "/sub/r.png", "sub/r.png"}};
    struct Case {
        const char* name;
        std::vector<Picture> pictures;
        std::vector<std::string> folders, inputs;
        bool allowed;
        std::string said;
    };
    const std::string tail =
        " and the saved pictures would replace or mix with the originals (--overwrite-pictures allows it)";
    const Case cases[] = {
        {"elsewhere", folder, {dir + "/out"}, {in}, false, ""},
        {"the pictures' folder",
         folder,
         {in},
         {in},
         false,
         "the save folder " + in + " is the folder the pictures come from, " + real + "/in," + tail},
        {"through a link",
         folder,
         {dir + "/in-link/"},
         {in},
         false,
         "the save folder " + dir + "/in-link/ is the folder the pictures come from, " + real + "/in," + tail},
        {"holding it",
         folder,
         {dir},
         {in},
         false,
         "the save folder " + dir + " holds " + real + "/in, a folder the pictures come from," + tail},
        {"the folder of a picture given by name",
         {{in + "/sub/r.png", "r.png"}},
         {in},
         {},
         false,
         "the save folder " + in + " holds " + real + "/in/sub, a folder the pictures come from," + tail},
        {"inside it is no clash", folder, {in + "/sub/out"}, {}, false, ""},
        {"--save-window",
         folder,
         {dir + "/out", in},
         {in},
         false,
         "--save-window " + in + " is the folder the pictures come from, " + real + "/in," + tail},
        {"a saved name linked to the picture",
         {{dir + "/other/s.png", "s.png"}},
         {dir + "/out"},
         {},
         false,
         dir + "/other/s.png would be replaced by its own saved picture, " + dir +
             "/out/s.png (--overwrite-pictures allows it)"},
        {"allowed", folder, {in}, {in}, true, ""},
        {"a saved name that is a folder of the pictures",
         {{in + "/p.png", "p.png"}, {in + "/q.jpg", "q.jpg"}},
         {in},
         {in},
         true,
         in + "/q.jpg would be saved as " + in + "/q.png, which is a folder of the pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runs::FindOverwrite(c.pictures, c.folders, c.inputs, c.allowed), c.said);
    }
}

// The temporary files of a save carry their process's pid; only those of our naming whose
// process is gone are stale.
TEST_F(Folder, OnlyStaleTemporaryFilesOfTheSavesOwnNamingAreRemoved)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child), alive = std::to_string(::getpid());
    const std::string stale = ".p.png." + dead + "-1a2b3c.part";
    const std::vector<std::string> kept = {
        ".q.png." + alive + "-1a2b3c.part",  // being written
        ".r.png." + dead + "-1A2B.part",     // not our digits
        ".r.png.-1a2b.part",
        "." + dead + "-1a2b.part",
        ".r.png." + dead + ".part",
        "r.png." + dead + "-1a2b.part",
        ".r.png.0" + dead + "-1a2b.part",
        ".r.png." + dead + "-1a2b.part.png",
        "p.png",
    };
    const std::string fresh = ".f.png." + dead + "-1a2b3c.part";  // its pid is gone, but just written
    Touch(stale);
    Touch(fresh);
    for (const std::string& k : kept)
        Touch(k);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != fresh)
            fs::last_write_time(e.path(), old);
    fs::create_directory(fs::path(dir) / (".d.png." + dead + "-1a.part"));  // a folder: kept
    EXPECT_TRUE(platform::IsStaleTemporaryName(stale));
    EXPECT_EQ(platform::RemoveStaleTemporaryFiles(dir), 1u);
    EXPECT_FALSE(fs::exists(fs::path(dir) / stale));
    for (const std::string& k : kept)
        EXPECT_TRUE(fs::exists(fs::path(dir) / k)) << k;
    EXPECT_TRUE(fs::exists(fs::path(dir) / fresh));
    EXPECT_TRUE(fs::is_directory(fs::path(dir) / (".d.png." + dead + "-1a.part")));

    // The probe of a folder for writing makes a file of the same naming and leaves nothing.
    std::string reason;
    EXPECT_TRUE(platform::CanWriteIn(dir, reason)) << reason;
    EXPECT_EQ(fs::directory_iterator(dir) == fs::directory_iterator(), false);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir))
        entries += e.path().filename().string().find("probe") != std::string::npos;
    EXPECT_EQ(entries, 0u);
    EXPECT_FALSE(platform::CanWriteIn(dir + "/missing", reason));
    EXPECT_EQ(reason, std::generic_category().message(ENOENT));
}

// Names that are not UTF-8 keep their bytes in the results: JSON's "picture" has U+FFFD for
// each invalid byte, and "picture_bytes" the exact bytes, percent-escaped; the table has the
// escaped form. A name that is UTF-8 has no "picture_bytes" and stays as it is.
TEST(Json, NamesThatAreNotUtf8KeepTheirBytes)
{
    EXPECT_EQ(batchjson::PercentEscaped("x\xff.png"), "x%FF.png");
    EXPECT_EQ(batchjson::PercentEscaped("50%\xfe\xc3\xa9.png"), "50%25%FE\xc3\xa9.png");
    EXPECT_NE(batchjson::PercentEscaped("x\xff.png"), batchjson::PercentEscaped("x\xfe.png"));
    EXPECT_TRUE(batchjson::IsUtf8("caf\xc3\xa9 50%.png"));
    EXPECT_FALSE(batchjson::IsUtf8("\xc0\xaf"));  // overlong
    EXPECT_EQ(batchjson::PictureLine("x\xff.png", {}),
              "{\"picture\": \"x\\ufffd.png\", \"picture_bytes\": \"x%FF.png\", \"commands\": []}\n");
    EXPECT_EQ(batchjson::PictureLine("caf\xc3\xa9%.png", {}),
              "{\"picture\": \"caf\xc3\xa9%.png\", \"commands\": []}\n");
    EXPECT_EQ(batchjson::PictureDocument("x\xfe.png", {}),
              "{\n  \"picture\": \"x\\ufffd.png\",\n  \"picture_bytes\": \"x%FE.png\",\n  \"commands\": []\n}\n");
    EXPECT_EQ(batchjson::LiveDocument("v\xff.avi", "", {}),
              "{\n  \"source\": \"v\\ufffd.avi\",\n  \"source_bytes\": \"v%FF.avi\",\n  \"command\": null,\n  "
              "\"frames\": []\n}\n");
}

// Text cells a spreadsheet would take for a formula get an apostrophe and quotes (OWASP);
// numbers, negative ones included, stay numbers; names that are not UTF-8 are escaped.
TEST(Table, TextCellsAreNeverFormulasAndNumbersStayNumbers)
{
    const std::pair<std::string, std::string> cases[] = {
        {"=1+2.png", "\"'=1+2.png\""},
        {"+x.png", "\"'+x.png\""},
        {"-h.png", "\"'-h.png\""},
        {"@sum.png", "\"'@sum.png\""},
        {"\tx.png", "\"'\tx.png\""},
        {"\rx.png", "\"'\rx.png\""},
        {"=\"a\",b.png", "\"'=\"\"a\"\",b.png\""},
        {"a=b.png", "a=b.png"},
        {"x\xff.png", "x%FF.png"},
        {"", ""},
    };
    for (const auto& [text, field] : cases)
        EXPECT_EQ(batchtable::TextField(text), field) << text;
    Detection segment;
    segment.kind = Detection::Kind::Line;
    segment.number = 1;
    segment.centre = {-5, 25};
    segment.points = {{-10, 20}, {0, 30}};
    EXPECT_EQ(batchtable::Rows("-x\xff.png", {{"find-line", {segment}}}),
              // the transform's own numbers (exact centre and radius, votes, support, area) are empty for a
              // segment, and the placement's three with no placement known
              "\"'-x%FF.png\",find-line,segment,1,-5,25,,-10,20,0,30,,,,,,,,,,,,,\n");
}

// Control characters of names shown in the program's messages are escaped.
TEST(Messages, ControlCharactersAreShownEscaped)
{
    EXPECT_EQ(common::Printable(std::string("a\x1b[31m\0b\n\t\x7f\\c\xff", 14)),
              "a\\x1b[31m\\x00b\\x0a\\x09\\x7f\\c\xff");
    EXPECT_EQ(common::Printable("plain name.png"), "plain name.png");
}

// A settings file that gives one name twice is refused, naming it (the last value would hold
// without a word); a key's control characters are shown escaped.
TEST(SettingsFiles, ANameGivenTwiceIsRefused)
{
    struct Case {
        std::string text, error;
    } const cases[] = {
        {"{\"binarise.threshold\": 90, \"gaussian.size\": 5, \"binarise.threshold\": 100}",
         "setting \"binarise.threshold\" is given twice"},
        {"{\"binarise.threshold\": 90, \"binarise\\u002ethreshold\": 90}",
         "setting \"binarise.threshold\" is given twice"},
        {"{\"e\\u001b[2J\": 1}", "unknown setting \"e\\x1b[2J\""},
        {"{\"binarise.threshold\": 90, \"gaussian.size\": 5}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings settings;
        std::string error;
        EXPECT_EQ(settingsfile::FromJson(c.text, settings, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
