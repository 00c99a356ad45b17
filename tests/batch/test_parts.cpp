// The parts of a run over many pictures, in process: the ordered worker pool, the folder walk,
// the names of saved pictures and their clashes, the results table's quoting and the progress
// line.
#include "batch/Inputs.h"
#include "batch/Ordered.h"
#include "batch/Progress.h"
#include "results/Table.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Jobs that take uneven times, so that they finish out of order: every record still comes out
// in number order, and no worker runs further ahead of the delivery than allowed.
TEST(OrderedRun, DeliversInNumberOrderAndRunsNoFurtherAheadThanAllowed)
{
    // One worker is the serial case; with three or eight the uneven sleeps let a later job finish
    // before an earlier one, so Run has to hold records back.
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
                // Run calls this once per worker, which the check on made confirms, so each job
                // function has a generator of its own and no two threads share one. The shared_ptr
                // lets the job function be copied without copying the generator's state, and lets
                // a non-mutable lambda advance it.
                ++made;
                auto random = std::make_shared<std::mt19937>(static_cast<unsigned>(made.load()));
                return [&, random](std::size_t index) {
                    // With nothing delivered yet, only jobs 0 to 4 may run; job 5 has to wait
                    // until record 0 has been handed over.
                    if (index >= delivered.load() + settings.ahead)
                        ++tooFarAhead;
                    std::this_thread::sleep_for(std::chrono::microseconds((*random)() % 400));
                    return ordered::Record{std::to_string(index), index % 7 == 3 ? "failed\n" : "", index % 7 == 3};
                };
            },
            [&](std::size_t index, ordered::Record& r) {
                EXPECT_EQ(r.out, std::to_string(index));
                // A plain vector is enough here because Run must make these calls one at a time;
                // the order check below would suffer if two deliveries overlapped.
                order.push_back(index);
                // Stored last, so the workers' check above counts a record as delivered only when
                // this callback is nearly done. Run must not widen the window before the callback
                // returns.
                delivered = index + 1;
            },
            [] { return false; }, [](const ordered::Totals&) {});
        EXPECT_EQ(made.load(), workers);
        ASSERT_EQ(order.size(), 300u);
        for (std::size_t i = 0; i < order.size(); ++i)
            ASSERT_EQ(order[i], i);
        EXPECT_EQ(tooFarAhead.load(), 0u);
        EXPECT_EQ(totals.done, 300u);
        // Every seventh job fails, so (297 - 3) / 7 + 1 = 43. Failed records are still delivered
        // and still count in done.
        EXPECT_EQ(totals.failed, 43u);  // 3, 10, ..., 297
        EXPECT_FALSE(totals.stopped);
    }
}

// Once stopped, no job is taken any more, and every job already taken is finished and
// delivered: what comes out is jobs 0 to done - 1, each whole.
TEST(OrderedRun, StoppingFinishesTheJobsTakenAndTakesNoMore)
{
    ordered::Settings settings;
    // Far more jobs than can run before the stop, so the run cannot end by reaching its count.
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
                // The two counters bracket the work: a job that was taken and then abandoned would
                // leave started above finished, or finished above done.
                ++started;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++finished;
                return ordered::Record{std::to_string(index), "", false};
            };
        },
        [&](std::size_t index, ordered::Record&) {
            order.push_back(index);
            // The stop comes from inside the delivery of record 20, while other workers still hold
            // later jobs. Those jobs are the ones that must be finished and delivered.
            if (index == 20)
                stop = true;
        },
        [&] { return stop.load(); }, [](const ordered::Totals&) {});
    EXPECT_TRUE(totals.stopped);
    EXPECT_GT(totals.done, 20u);
    // While record 20 is being delivered only 20 records count as delivered, so the highest job
    // taken is 20 + 16 - 1 = 35. That makes at most 36 records, and the bound is done < 37.
    EXPECT_LT(totals.done, 20u + settings.ahead + 1);
    EXPECT_EQ(totals.done, order.size());
    EXPECT_EQ(started.load(), finished.load());
    EXPECT_EQ(finished.load(), totals.done) << "every job taken is delivered";
    for (std::size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], i);
}

// A job that throws fails alone; the run goes on.
TEST(OrderedRun, AJobThatThrowsFailsAloneAndTheRunGoesOn)
{
    ordered::Settings settings;
    settings.count = 20;
    settings.workers = 2;
    // The records are copied out because they are examined after Run has returned. Delivery in
    // number order makes the position in this vector the job's number.
    std::vector<ordered::Record> records;
    const ordered::Totals totals = ordered::Run(
        settings,
        [] {
            return [](std::size_t index) {
                // The exception leaves the job on a worker thread, where it would end the process
                // if Run did not catch it. Run turns it into a failed record with the exception's
                // text in err, and that record keeps place 5.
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

// Gives each test a new temporary directory and helpers to fill it and to compare listings without
// its changing path. A fatal failure in SetUp keeps the test body from running, so the tests can
// rely on dir being set.
class Folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("inputs");
        ASSERT_FALSE(dir.empty());
    }
    // Creates the sub-folders on the way. The content is one letter and no picture, so a file that
    // gets listed was chosen by its name and type, not by what it holds.
    void Touch(const std::string& name)
    {
        fs::create_directories((fs::path(dir) / name).parent_path());
        std::ofstream(fs::path(dir) / name) << "x";
    }
    // Cuts dir and the slash after it from each name: with dir "/t/d", "/t/d/sub/z.png" becomes
    // "sub/z.png". Every name must therefore start with dir and a single slash.
    std::vector<std::string> Names(const std::vector<batchinputs::Picture>& pictures) const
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
    // "png" and ".png" have no name in front of an extension, and "x.png.txt" counts by its last
    // one, so none of them is a picture. "a.JPG" beside "a0/in.png" tests byte order, as '.' sorts
    // before '0', and "C.jpeg" comes first because capitals sort before small letters.
    for (const char* name : {"b.png", "a.JPG", "C.jpeg", "c.Bmp", "notes.txt", "png", ".png", "x.png.txt", "sub/z.png",
                             "sub/a.bmp", "sub/deeper/m.jpg", "a0/in.png"})
        Touch(name);
    // The pipe has a picture's name but is no regular file; opening it for reading would block
    // until somebody wrote to it.
    ASSERT_EQ(::mkfifo((fs::path(dir) / "pipe.png").c_str(), 0600), 0);
    // Following this link would list the pictures of sub a second time, and a link to a parent
    // folder could make the walk endless.
    fs::create_directory_symlink(fs::path(dir) / "sub", fs::path(dir) / "link-to-sub");
    fs::create_symlink(fs::path(dir) / "b.png", fs::path(dir) / "link.png");
    // A folder whose own name ends like a picture's must not be listed as one, in either kind of
    // walk.
    fs::create_directory(fs::path(dir) / "folder.png");

    std::vector<batchinputs::Picture> flat, deep;
    std::vector<std::string> errors;
    batchinputs::AddFolder(dir, false, flat, errors);
    // Both walks add to the same errors, which has to be empty here so that the missing folder
    // below gives exactly one entry.
    batchinputs::AddFolder(dir + "/", true, deep, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Names(flat), (std::vector<std::string>{"C.jpeg -> C.jpeg", "a.JPG -> a.JPG", "b.png -> b.png",
                                                     "c.Bmp -> c.Bmp", "link.png -> link.png"}));
    // The content of a folder stands where the folder's name sorts: "a0/in.png" between "a.JPG"
    // and "b.png", and "sub/deeper/m.jpg" between "sub/a.bmp" and "sub/z.png".
    EXPECT_EQ(Names(deep),
              (std::vector<std::string>{"C.jpeg -> C.jpeg", "a.JPG -> a.JPG", "a0/in.png -> a0/in.png", "b.png -> b.png",
                                        "c.Bmp -> c.Bmp", "link.png -> link.png", "sub/a.bmp -> sub/a.bmp",
                                        "sub/deeper/m.jpg -> sub/deeper/m.jpg", "sub/z.png -> sub/z.png"}));
    // A folder given with a trailing slash names its pictures without a doubled one.
    EXPECT_EQ(deep.front().name, dir + "/C.jpeg");

    std::vector<batchinputs::Picture> none;
    // A folder that cannot be read is reported through errors, with its path in front, and adds no
    // pictures.
    batchinputs::AddFolder(dir + "/missing", true, none, errors);
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], dir + "/missing: the folder cannot be read: No such file or directory");
}

// Names from a list are taken as written: they are not joined to the list's folder, and none of
// these files exists, so AddList does not look for them. Only the last part of the path becomes
// the saved name.
TEST_F(Folder, ListsGiveOneNameALineAndSkipEmptyLines)
{
    const std::string list = dir + "/list.txt";
    // The last line has no newline and still counts, so five lines, one of them empty, give four
    // names. The temporary stream closes at the end of this statement, which puts the bytes in the
    // file before it is opened for reading.
    std::ofstream(list) << "a.png\n\nsub/b.jpg\nname with spaces.png\n/abs/c.bmp";
    std::vector<batchinputs::Picture> pictures;
    std::string why;
    const int fd = ::open(list.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(batchinputs::AddList(fd, pictures, why)) << why;
    ::close(fd);
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_EQ(pictures[1].name, "sub/b.jpg");
    EXPECT_EQ(pictures[1].saveName, "b.jpg");
    EXPECT_EQ(pictures[2].name, "name with spaces.png");
    EXPECT_EQ(pictures[3].name, "/abs/c.bmp");
    EXPECT_EQ(pictures[3].saveName, "c.bmp");
    // SavePath builds on saveName, not name, replaces the extension with .png and adds a slash
    // only where the folder lacks one.
    EXPECT_EQ(batchinputs::SavePath("out", pictures[1]), "out/b.png");
    EXPECT_EQ(batchinputs::SavePath("out/", {"x/y/p.jpeg", "y/p.jpeg"}), "out/y/p.png");
}

// What is read in pieces comes out whole, and what cannot be a list of names is refused at the
// line that shows it, with the names before it kept: a line no file name can be as long as (so
// a device that never ends a line is not read for ever), a NUL byte (find -print0).
TEST_F(Folder, ListsAreReadWholeAndWhatIsNoListOfNamesIsRefused)
{
    // The messages expected below spell out 4095, so a change of this constant needs a change
    // there too.
    const std::size_t longest = batchinputs::kLongestListLine;
    // Names that run across every boundary of the reads.
    std::string many;
    std::vector<std::string> manyNames;
    for (int i = 0; i < 3000; ++i) {
        // The multiplier scatters the numbers (0, 7919, 15838, ...), so lines vary from 21 to 25
        // bytes and a boundary between reads can fall at any place in a name.
        manyNames.push_back("folder/picture-" + std::to_string(i * 7919 % 100003) + ".png");
        many += manyNames.back() + "\n";
    }
    // An empty why means that the list is accepted. On a refusal, names holds what must be kept
    // from the lines before the bad one.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> names;
        std::string why;
    };
    const Case cases[] = {
        {"many", many, manyNames, ""},
        {"the longest name", "a.png\n" + std::string(longest, 'x') + "\n", {"a.png", std::string(longest, 'x')}, ""},
        {"a byte longer", "a.png\n" + std::string(longest + 1, 'x') + "\nb.png\n", {"a.png"},
         "line 2 is longer than a file name can be (4095 bytes); a list has one picture name a line"},
        {"a byte longer at the end", "a.png\n\n" + std::string(longest + 1, 'x'), {"a.png"},
         "line 3 is longer than a file name can be (4095 bytes); a list has one picture name a line"},
        {"print0", std::string("a.png\nb.png\0c.png\0", 14), {"a.png"},
         "line 2 holds a NUL byte; a list has one picture name a line (as find -print writes them, not -print0)"},
        {"empty", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string list = dir + "/list.txt";
        // One file serves all cases, so it is emptied first; otherwise a short case would be
        // followed by the tail of a longer one.
        std::ofstream(list, std::ios::binary | std::ios::trunc) << c.bytes;
        std::vector<batchinputs::Picture> pictures;
        std::string why;
        const int fd = ::open(list.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(batchinputs::AddList(fd, pictures, why), c.why.empty());
        ::close(fd);
        EXPECT_EQ(why, c.why);
        std::vector<std::string> names;
        for (const auto& p : pictures)
            names.push_back(p.name);
        EXPECT_EQ(names, c.names);
    }

    // A read that fails: a folder opens, but cannot be read.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // Opening has to succeed for this case to mean anything: the failure must come from the read
    // itself, which gives EISDIR.
    ASSERT_GE(folder, 0);
    std::vector<batchinputs::Picture> none;
    std::string why;
    EXPECT_FALSE(batchinputs::AddList(folder, none, why));
    ::close(folder);
    // The system's own message is asked for, so the test does not depend on the C library's
    // wording.
    EXPECT_EQ(why, std::generic_category().message(EISDIR));
    EXPECT_TRUE(none.empty());
}

// FindClash returns the message for the first clash, or an empty string. Names are compared as
// they will be saved, so p.jpg and p.png meet at p.png, while s/p.png stays apart from p.png.
TEST_F(Folder, ClashesOfSavedNamesAreFound)
{
    using batchinputs::Picture;
    struct Case {
        const char* name;
        std::vector<Picture> pictures;
        std::vector<std::string> folders;
        std::string clash;
    };
    // With two save folders only the first is named in the message, and with none nothing is
    // saved, so nothing can clash. The last case compares folders by their normalised path, so
    // "/./" and a trailing slash make no difference even though the folder was not created.
    const Case cases[] = {
        {"none", {{"a/p.png", "p.png"}, {"a/q.png", "q.png"}, {"a/s/p.png", "s/p.png"}}, {"out"}, ""},
        {"one picture in two formats", {{"a/p.jpg", "p.jpg"}, {"a/p.png", "p.png"}}, {"out"},
         "a/p.jpg and a/p.png would both be saved as out/p.png"},
        {"the same file name in two folders", {{"a/p.png", "p.png"}, {"b/p.png", "p.png"}}, {"out"},
         "a/p.png and b/p.png would both be saved as out/p.png"},
        {"a picture given twice", {{"p.png", "p.png"}, {"q.png", "q.png"}, {"p.png", "p.png"}}, {"o", "w"},
         "p.png and p.png would both be saved as o/p.png"},
        {"no folder, no clash", {{"a/p.jpg", "p.jpg"}, {"a/p.png", "p.png"}}, {}, ""},
        {"one folder spelt two ways", {{"p.png", "p.png"}}, {dir + "/out", dir + "/./out/"},
         "--save and --save-window name the same folder, " + dir + "/out: each picture would be saved twice under one name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(batchinputs::FindClash(c.pictures, c.folders), c.clash);
    }
}

// A comma, a quote, a line feed or a carriage return makes a field quoted, and inner quotes are
// doubled; a space does not, and an empty field stays empty without quotes.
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
    Detection square;
    square.kind = Detection::Kind::Square;
    square.number = 2;
    square.centre = {454, 304};
    square.points = {{449, 262}, {498, 313}, {458, 346}, {413, 295}};
    Detection segment;
    segment.kind = Detection::Kind::Line;
    segment.number = 1;
    segment.centre = {15, 25};
    segment.points = {{10, 20}, {20, 30}};
    // A picture of 1600 x 1200 reduced to fit: its placement ends every row.
    const Placement reduced{{1600, 1200}, {0, 0, 1600, 1200}, 0.4};
    const std::string rows = batchtable::Rows(
        "a,b.png", {{"find-circle", {circle}}, {"smooth-1", {}}, {"find-square", {square}}, {"find-line", {segment}}},
        reduced);
    EXPECT_EQ(batchtable::Header(), "picture,command,kind,number,x,y,radius,x1,y1,x2,y2,x3,y3,x4,y4,size,part,scale\n");
    EXPECT_EQ(rows,
              "\"a,b.png\",find-circle,circle,1,227,55,36,,,,,,,,,1600x1200,1600x1200+0+0,0.4\n"
              "\"a,b.png\",find-square,square,2,454,304,,449,262,498,313,458,346,413,295,1600x1200,1600x1200+0+0,0.4\n"
              "\"a,b.png\",find-line,segment,1,15,25,,10,20,20,30,,,,,1600x1200,1600x1200+0+0,0.4\n");
    // The centre part of the same picture, at full size; and a placement not known leaves the
    // three cells empty.
    EXPECT_EQ(batchtable::Rows("p.png", {{"find-line", {segment}}}, {{1600, 1200}, {480, 360, 640, 480}, 1.0}),
              "p.png,find-line,segment,1,15,25,,10,20,20,30,,,,,1600x1200,640x480+480+360,1\n");
    EXPECT_EQ(batchtable::Rows("p.png", {{"find-line", {segment}}}),
              "p.png,find-line,segment,1,15,25,,10,20,20,30,,,,,,,\n");
}

// The rate is done / seconds, and the time left is the remaining pictures over that rate: 200 / 50
// = 4s, and 9000 / 100 = 90s, shown as 1m 30s. For 99990 / 10 = 9999s the odd 39 seconds are
// dropped beside hours. With nothing done and no time passed, the line shows only the count and
// the summary a rate of 0.0, so nothing is divided by zero.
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
    // The bars write into a pipe so that the exact bytes can be compared. All of it is written
    // before anything is read, so the text has to fit in the pipe's buffer.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    progress::Bar bar(fds[1], true, 300);
    bar.Update(100, 2.0);
    bar.Update(101, 2.05);  // too soon: not drawn
    // Late enough to be drawn, and one character shorter than the line for 100, so the old line's
    // last character has to be covered.
    bar.Update(99, 2.2);
    // Say removes the line before it writes its text and does not draw it again; the next Update
    // does that.
    bar.Say("an error\n");
    bar.Update(300, 2.25);  // the last one is always drawn
    bar.Clear();
    // A bar that is switched off writes no bytes at all, so these calls leave no trace in the
    // expected text.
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
    // The loop ends when read returns 0, which happens only because the write end was closed
    // first; with it open, read would block.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);

    const std::string first = progress::Line(100, 300, 2.0);
    const std::string shorter = progress::Line(99, 300, 2.2);
    const std::string last = progress::Line(300, 300, 2.25);
    // Without a terminal, a shorter line is padded with spaces to the old length and then written
    // again, so that the cursor ends right after the text. After Say there is no old line left, so
    // the last one needs no padding. On a terminal the escape sequence that erases to the end of
    // the line replaces both the spaces and the second writing.
    const std::string expected = "\r" + first +
                                 "\r" + shorter + std::string(first.size() - shorter.size(), ' ') + "\r" + shorter +
                                 "\r" + std::string(shorter.size(), ' ') + "\r" + "an error\n" +
                                 "\r" + last +
                                 "\r" + std::string(last.size(), ' ') + "\r" +
                                 "\r" + first + "\x1b[K" + "\r" + shorter + "\x1b[K" + "\r\x1b[K";
    EXPECT_EQ(text, expected);
}

}  // namespace
