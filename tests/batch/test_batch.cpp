// shapebench-batch as a script sees it: exit status, result lines, written pictures.
#include "fixtures.h"
#include "paths.h"
#include "text.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// What one run of the command left behind. status is -1 when the shell that ran it did not exit
// normally.
struct Result {
    int status = -1;
    std::string out, err;
    std::vector<std::string> lines;  // stdout, line by line
};

using testtext::Lines;
using testtext::Slurp;

// Wraps a word in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Gives each test a temporary folder of its own and a way to run the command as a separate
// process. Both output streams go to files in that folder, which the next Run overwrites; the
// Result holds copies of the text, so earlier results stay usable for comparison.
class BatchTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on the folder
    // and the command being there.
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("batch");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(fs::exists(testpaths::BatchCommand())) << testpaths::BatchCommand();
    }
    void TearDown() override
    {
        // With an error code the removal does not throw, so a file left behind does not fail a
        // test that passed.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    Result Run(const std::vector<std::string>& args)
    {
        std::string cmd = Quote(testpaths::BatchCommand());
        // Each argument is quoted by itself, so that spaces and shell characters in a path reach
        // the command unchanged.
        for (const std::string& a : args)
            cmd += " " + Quote(a);
        const std::string out = File("stdout.txt"), err = File("stderr.txt");
        cmd += " >" + Quote(out) + " 2>" + Quote(err);
        Result r;
        const int raw = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code: the code has to be taken out of
        // it, and is there only after a normal exit.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        r.lines = Lines(r.out);
        return r;
    }

    std::string File(const std::string& name) const { return (fs::path(dir) / name).string(); }

    // A sample picture; empty, with the test failed, when it is missing.
    std::string Sample(const std::string& name)
    {
        const std::string path = testpaths::Image(name);
        return fs::is_regular_file(path) ? path : std::string();
    }

    std::string dir;
};

// Sample only returns an empty string for a missing picture; the ASSERT here is what fails the
// test. It is a macro because ASSERT returns from the function it stands in, which must be the
// test body, and because it declares var there.
#define REQUIRE_SAMPLE(var, name)         \
    const std::string var = Sample(name); \
    ASSERT_FALSE(var.empty()) << name

// One parsed result line: the shape's kind, its number in the finder's list and its listed centre.
struct Centre {
    std::string kind;
    int number;
    cv::Point at;
};

// Parses "<Kind> Found <n> (<x>,<y>)"; fails the test on any other line.
std::vector<Centre> Parse(const std::vector<std::string>& lines)
{
    // Static, so the expression is compiled once for all calls. The coordinates may be negative.
    static const std::regex line(R"((Circle|Square|Triangle) Found (\d+) \((-?\d+),(-?\d+)\))");
    std::vector<Centre> out;
    for (const std::string& l : lines) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, line)) << "unexpected output line: " << l;
        // A line that did not match has been reported above and leaves m empty; skipping it keeps
        // std::stoi from being given an empty group.
        if (!m.empty())
            out.push_back({m[1], std::stoi(m[2]), {std::stoi(m[3]), std::stoi(m[4])}});
    }
    return out;
}

// Centroids of the dark blobs of a grey picture, as an independent idea of where shapes are.
std::vector<cv::Point2d> DarkBlobCentroids(const cv::Mat& grey, int below, int minArea)
{
    cv::Mat labels, stats, centroids;
    // The comparison gives a mask that is set where the picture is darker than the limit. Label 0
    // is the background of that mask, which is why the loop starts at 1.
    const int n = cv::connectedComponentsWithStats(grey < below, labels, stats, centroids);
    std::vector<cv::Point2d> out;
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) >= minArea)
            out.emplace_back(centroids.at<double>(i, 0), centroids.at<double>(i, 1));
    return out;
}

// With no points to compare with, the result stays 1e9, so a check for a small distance fails
// instead of passing by accident.
double NearestDistance(cv::Point2d p, const std::vector<cv::Point2d>& to)
{
    double best = 1e9;
    for (const cv::Point2d& q : to)
        best = std::min(best, cv::norm(p - q));
    return best;
}

}  // namespace

TEST_F(BatchTest, HelpPrintsUsageAndSucceeds)
{
    // Both spellings must print the help on stdout, leave stderr empty and succeed, so that the
    // text can be piped into a pager.
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const Result r = Run({help});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("usage: shapebench-batch"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("find-circle"), std::string::npos);
        EXPECT_NE(r.out.find("--version"), std::string::npos);
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

TEST_F(BatchTest, VersionPrintsTheProjectVersion)
{
    const Result r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    // SHAPEBENCH_VERSION has to be a string literal: the compiler joins it with the literals on
    // either side.
    EXPECT_EQ(r.out, "shapebench-batch " SHAPEBENCH_VERSION "\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// After --, every word is the picture or a command, even one that looks like an option.
TEST_F(BatchTest, DoubleDashEndsTheOptions)
{
    ASSERT_TRUE(fixtures::WritePicture(File("disc.png"), fixtures::MakeDisc(320, 240, {150, 110}, 30)));
    // Two copies of the disc whose names are also options, so that only their place after -- tells
    // them apart.
    fs::copy_file(File("disc.png"), File("-h"));
    fs::copy_file(File("disc.png"), File("--save"));
    const std::string here = fs::current_path().string();
    // The names have to be given relative to the folder: with a full path they would start with a
    // slash and not look like options. The old folder is restored before the first assertion,
    // since a failed ASSERT would otherwise leave later tests in a folder that TearDown removed.
    fs::current_path(dir);
    const Result dashH = Run({"--", "-h", "find-circle"});
    // The first --save is the option and takes saved.png as its value; the one after -- is the
    // picture.
    const Result options = Run({"--save", "saved.png", "--", "--save", "find-circle"});
    const Result help = Run({"-h", "--", "-h"});
    fs::current_path(here);

    const Result plain = Run({File("disc.png"), "find-circle"});
    // One line is required here so that the comparisons below are not between empty results.
    ASSERT_EQ(plain.lines.size(), 1u) << plain.out;
    EXPECT_EQ(dashH.status, 0) << dashH.err;
    EXPECT_EQ(dashH.lines, plain.lines);
    EXPECT_EQ(options.status, 0) << options.err;
    EXPECT_EQ(options.lines, dashH.lines);
    EXPECT_TRUE(fs::is_regular_file(File("saved.png"))) << "the options before -- still count";
    EXPECT_NE(help.out.find("usage: shapebench-batch"), std::string::npos) << "-h before -- is the option";
}

TEST_F(BatchTest, UsageErrorsExitWithTwo)
{
    const std::string pic = File("pic.png");
    // The picture is a real one, so that status 2 can only come from the arguments and not from a
    // failed load.
    ASSERT_TRUE(fixtures::WritePicture(pic, fixtures::MakeBlank(64, 48)));
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The size cases step just outside the accepted ranges, 10 to 100 for the minimum and 10 to
    // 200 for the maximum: 9, 101 and 201 are refused, as is a maximum of 9.
    const Case cases[] = {
        {"no picture", {}},
        {"unknown command", {pic, "find-hexagon"}},
        {"unknown command after good ones", {pic, "smooth-1", "sharpen"}},
        {"unknown option", {"--fast", pic}},
        {"size without a comma", {"--size", "30", pic}},
        {"size not a number", {"--size", "a,90", pic}},
        {"size minimum below 10", {"--size", "9,90", pic}},
        {"size minimum above 100", {"--size", "101,150", pic}},
        {"size maximum above 200", {"--size", "30,201", pic}},
        {"size maximum below 10", {"--size", "30,9", pic}},
        {"size with trailing text", {"--size", "30,90x", pic}},
        {"size without its value", {pic, "--size"}},
        {"repeat zero", {"--repeat", "0", pic}},
        {"save without a name", {pic, "--save"}},
        {"one-dash option", {"-x", pic}},
        {"option after the picture", {pic, "--fast"}},
        {"a picture after the commands", {pic, "find-circle", pic}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        // One line that names the problem, and where to read more; not the whole help.
        const std::vector<std::string> lines = Lines(r.err);
        // An ASSERT, because the checks below index both lines.
        ASSERT_EQ(lines.size(), 2u) << r.err;
        // rfind with position 0 looks only at the start, so this asks whether the line begins with
        // the program's name.
        EXPECT_EQ(lines[0].rfind("shapebench-batch: ", 0), 0u) << lines[0];
        EXPECT_GT(lines[0].size(), std::string("shapebench-batch: ").size());
        EXPECT_EQ(lines[1], "try 'shapebench-batch --help'");
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(BatchTest, SliderRangesAreAcceptedAsGiven)
{
    const std::string pic = File("pic.png");
    ASSERT_TRUE(fixtures::WritePicture(pic, fixtures::MakeDisc(320, 240, {150, 110}, 30)));
    // The ends of both ranges, and 100,10, whose minimum is above its maximum and which is
    // accepted all the same.
    for (const char* size : {"10,10", "100,200", "100,10", "30,90"}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Run({"--size", size, pic, "find-circle"}).status, 0);
    }
    // A disc of diameter 60 is outside 80..120 and inside 30..90.
    EXPECT_TRUE(Run({"--size", "80,120", pic, "find-circle"}).lines.empty());
    // The same picture and command as the line before, so only the size range can account for the
    // disc being listed.
    EXPECT_EQ(Run({"--size", "30,90", pic, "find-circle"}).lines.size(), 1u);
}

// The engine's message as it always was, and on a second line why, in the program's words.
TEST_F(BatchTest, UnreadablePictureExitsWithOneAndTheEngineMessageAndWhy)
{
    const std::string empty = File("empty.png");
    // Opening and closing the stream leaves a file of zero bytes.
    std::ofstream(empty).close();
    std::ofstream(File("notes.png")) << "This is not a picture.";
    ASSERT_TRUE(fixtures::WritePicture(File("pic.png"), fixtures::MakeDisc(320, 240, {150, 110}, 30)));
    // The first 300 bytes of a valid PNG: the file still starts like a picture, so it must be
    // reported as broken and not as an unknown format.
    std::ofstream(File("cut.png"), std::ios::binary) << Slurp(File("pic.png")).substr(0, 300);
    struct Case {
        std::string picture;
        const char* reason;
    };
    std::vector<Case> cases = {
        {File("missing.png"), "the file does not exist"},
        {"/dev/null", "not a regular file (a device)"},
        {empty, "not a picture this program reads (the file is empty)"},
        {File("notes.png"), "not a picture this program reads"},
        {File("cut.png"), "the picture is broken or cut off"},
    };
    // This sample is optional: when it is missing the case is left out and the test goes on with
    // the files it made itself.
    if (const std::string cut = Sample("truncated.jpg"); !cut.empty())
        cases.push_back({cut, "the picture is broken or cut off"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const Result r = Run({c.picture, "find-circle"});
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        // The first line is the same for every case, even where the file exists; the reason on the
        // second line is what tells the cases apart.
        EXPECT_EQ(lines[0], "shapebench-batch: " + c.picture + ": Error - LoadImage() file not found");
        EXPECT_EQ(lines[1], c.reason);
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(BatchTest, UnwritableFileExitsWithOneAndTheSaveMessage)
{
    const std::string pic = File("pic.png");
    ASSERT_TRUE(fixtures::WritePicture(pic, fixtures::MakeDisc(320, 240, {150, 110}, 30)));
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // No case has a command, so the failed save alone must turn the status into 1.
    const Case cases[] = {
        {"missing folder", {"--save", File("no/such/folder/out.png"), pic}},
        {"unknown extension", {"--save", File("out.unknown"), pic}},
        {"window picture into a missing folder", {"--save-window", File("no/such/out.png"), pic}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        // Only the part that every save error shares is checked, so that the wording of the reason
        // may differ between the cases.
        EXPECT_NE(r.err.find("Error - SaveImage()"), std::string::npos) << r.err;
    }
    // The results are printed all the same.
    const Result r = Run({"--save", File("no/such/out.png"), pic, "find-circle"});
    // The failed save still decides the status, though the finder's line has been printed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.size(), 1u);
}

TEST_F(BatchTest, DrawnDiscsAreListedInOrderWithShiftedCentres)
{
    // Two discs of different radius, 25 and 35, both inside the default size range and far enough
    // apart not to touch.
    cv::Mat pic = fixtures::MakeDisc(320, 240, {80, 120}, 25);
    cv::circle(pic, {230, 110}, 35, cv::Scalar(0), cv::FILLED);
    ASSERT_TRUE(fixtures::WritePicture(File("discs.png"), pic));
    const Result r = Run({File("discs.png"), "find-circle"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto found = Parse(r.lines);
    ASSERT_EQ(found.size(), 2u) << r.out;
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].number, static_cast<int>(i + 1));
    // Placed at (160, 120), listed one more pixel right and down.
    for (const cv::Point drawn : {cv::Point(80, 120), cv::Point(230, 110)}) {
        // The 320 x 240 picture is centred in 640 x 480, which shifts it by (160, 120). With the
        // extra pixel the disc drawn at (80, 120) is listed at (241, 241).
        const cv::Point listed = drawn + cv::Point(161, 121);
        int near = 0;
        // Each centre within one pixel both ways adds 1. Exactly one per disc is asked for,
        // whichever of the two is listed first.
        for (const Centre& c : found)
            near += std::abs(c.at.x - listed.x) <= 1 && std::abs(c.at.y - listed.y) <= 1;
        EXPECT_EQ(near, 1) << "disc at " << drawn;
    }
}

// stuff.jpg shows a dark round jar lid near the top, the one circle of the picture in the
// default range. The picture fills the picture area, so the listed centre is the transform's
// plus one.
TEST_F(BatchTest, FindsTheJarLidInStuff)
{
    REQUIRE_SAMPLE(stuff, "stuff.jpg");
    const Result r = Run({stuff, "find-circle"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole list is compared, so a second circle would fail the test as well as a moved one.
    EXPECT_EQ(r.lines, std::vector<std::string>{"Circle Found 1 (227,55)"});

    // The lid is the dark blob around there: its bounding box centre is within a few pixels.
    const cv::Mat grey = cv::imread(stuff, cv::IMREAD_GRAYSCALE);
    // At exactly the size of the picture area the picture is not shifted, so its coordinates
    // compare directly with the listed ones.
    ASSERT_EQ(grey.size(), cv::Size(640, 480));
    // A window around the listed centre, from 170 to 289 across and 0 to 119 down, which keeps
    // dark things elsewhere in the picture out of the search.
    const cv::Rect area(170, 0, 120, 120);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(grey(area) < 60, labels, stats, centroids);
    int lid = -1;
    // Small dark specks are passed over; a blob counts as the lid only above 2000 pixels.
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) > 2000)
            lid = i;
    ASSERT_GE(lid, 0);
    // The labels were made inside the window, so its corner is added back. The middle of the
    // bounding box is used because bright spots inside the blob do not move it, as they would a
    // centroid.
    const cv::Point2d centre(
        area.x + stats.at<int>(lid, cv::CC_STAT_LEFT) + stats.at<int>(lid, cv::CC_STAT_WIDTH) / 2.0,
        area.y + stats.at<int>(lid, cv::CC_STAT_TOP) + stats.at<int>(lid, cv::CC_STAT_HEIGHT) / 2.0);
    const auto found = Parse(r.lines);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LE(cv::norm(cv::Point2d(found[0].at) - centre), 3.0) << "lid centre " << centre;
}

// pic6.png (400 x 300, placed at (120, 90)) holds a rounded square, a triangle and a
// trapezoid with one slanted side, black on white.
TEST_F(BatchTest, FindsTheSquareAndTheTriangleInPic6)
{
    REQUIRE_SAMPLE(pic6, "pic6.png");
    // Pixels below 128 count as dark, and blobs under 1000 pixels are dropped, which must leave
    // just the three shapes.
    std::vector<cv::Point2d> blobs = DarkBlobCentroids(cv::imread(pic6, cv::IMREAD_GRAYSCALE), 128, 1000);
    ASSERT_EQ(blobs.size(), 3u);
    // Moves the centroids from the picture's own coordinates to those of the picture area: (640 -
    // 400) / 2 = 120 and (480 - 300) / 2 = 90.
    for (cv::Point2d& b : blobs)
        b += cv::Point2d(120, 90);

    const Result squares = Run({pic6, "find-square"});
    ASSERT_EQ(squares.status, 0) << squares.err;
    const auto s = Parse(squares.lines);
    ASSERT_EQ(s.size(), 1u) << squares.out;
    EXPECT_EQ(s[0].kind, "Square");
    EXPECT_EQ(s[0].number, 1);
    // This shows that the square lies on one of the blobs, but not on which one.
    EXPECT_LE(NearestDistance(cv::Point2d(s[0].at), blobs), 3.0) << s[0].at;

    const Result triangles = Run({pic6, "find-triangle"});
    ASSERT_EQ(triangles.status, 0) << triangles.err;
    const auto t = Parse(triangles.lines);
    ASSERT_EQ(t.size(), 2u) << triangles.out << "(the outer and the inner outline of one triangle)";
    // Both outlines must be numbered on from 1, and each must lie on a blob.
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].kind, "Triangle");
        EXPECT_EQ(t[i].number, static_cast<int>(i + 1));
        // The traced corners cut the acute tips a little, which moves their mean off the
        // blob's centroid by a few pixels.
        EXPECT_LE(NearestDistance(cv::Point2d(t[i].at), blobs), 4.0) << t[i].at;
    }
    // Needed besides the check above, which two centres on two different blobs would pass.
    EXPECT_LE(cv::norm(t[0].at - t[1].at), 2.0) << "both name the same triangle";
}

TEST_F(BatchTest, FindsFiveTrianglesInCoffee)
{
    REQUIRE_SAMPLE(coffee, "coffee.png");
    const Result r = Run({coffee, "find-triangle"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto t = Parse(r.lines);
    ASSERT_EQ(t.size(), 5u) << r.out;
    // (640 - 600) / 2 = 20 and (480 - 400) / 2 = 40. contains() leaves out the right and bottom
    // edges, so x may run from 20 to 619 and y from 40 to 439.
    const cv::Rect picture(20, 40, 600, 400);  // 600 x 400 placed centred
    // Positions are held only to the picture's area; the count, the kind and the numbering are
    // held exactly.
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].kind, "Triangle");
        EXPECT_EQ(t[i].number, static_cast<int>(i + 1));
        EXPECT_TRUE(picture.contains(t[i].at)) << t[i].at;
    }
}

TEST_F(BatchTest, FindsLinesAndTrianglesOnTheChessboard)
{
    REQUIRE_SAMPLE(left01, "left01.jpg");
    // As this finder prints no result lines, the saved display image is the only place where its
    // work can be seen.
    const Result lines = Run({"--save", File("lines.png"), left01, "find-line"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    EXPECT_TRUE(lines.out.empty()) << "the line finder lists nothing";
    const cv::Mat saved = cv::imread(File("lines.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_8UC4);
    // Red segments, and among them the long straight rows of the board.
    cv::Mat red;
    // Both bounds are the same colour, so only opaque pure red passes. The picture itself is grey,
    // with three equal channels, and cannot be mistaken for it.
    cv::inRange(saved, cv::Scalar(0, 0, 255, 255), cv::Scalar(0, 0, 255, 255), red);
    EXPECT_GT(cv::countNonZero(red), 2000);
    int longRows = 0;
    for (int y = 0; y < red.rows; ++y) {
        int run = 0, best = 0;
        for (int x = 0; x < red.cols; ++x) {
            // Length of the unbroken red stretch that ends at this pixel; one pixel of another
            // colour sets it back to 0.
            run = red.at<uchar>(y, x) ? run + 1 : 0;
            best = std::max(best, run);
        }
        // A row counts once when its longest red stretch has at least 60 pixels, however many
        // stretches it has.
        longRows += best >= 60;
    }
    EXPECT_GE(longRows, 5);

    const Result triangles = Run({left01, "find-triangle"});
    ASSERT_EQ(triangles.status, 0);
    // Parse also fails the test on any line that is not a well-formed result.
    EXPECT_GE(Parse(triangles.lines).size(), 1u);
}

TEST_F(BatchTest, CommandsRunInOrderAndReloadStartsAgain)
{
    REQUIRE_SAMPLE(pic6, "pic6.png");
    const Result triangles = Run({pic6, "find-triangle"});
    // Two lines are required first, because the comparisons below would prove nothing between
    // empty lists.
    ASSERT_EQ(triangles.lines.size(), 2u);
    // After Reload the filters before it leave no trace.
    EXPECT_EQ(Run({pic6, "smooth-1", "invert-color", "edge", "reload", "find-triangle"}).lines, triangles.lines);
    // Without Reload they do: the inverted picture's shapes are white on black.
    EXPECT_NE(Run({pic6, "invert-color", "find-triangle"}).lines, triangles.lines);
    // Lines of several finders follow one another, each finder numbering from 1.
    const Result both = Run({pic6, "find-square", "reload", "find-triangle"});
    ASSERT_EQ(both.status, 0);
    // The expected list is put together from separate runs: the square's lines, then the
    // triangles' with their own numbers, so a numbering that carried on across finders would fail.
    std::vector<std::string> expected = Run({pic6, "find-square"}).lines;
    expected.insert(expected.end(), triangles.lines.begin(), triangles.lines.end());
    EXPECT_EQ(both.lines, expected);
}

// The display image: four channels, B, G, R as the display image holds them, and the fourth
// 255 everywhere, so that every viewer shows the background and the drawn shapes too.
TEST_F(BatchTest, SaveWritesTheDisplayImageOpaqueWithFourChannels)
{
    REQUIRE_SAMPLE(pic6, "pic6.png");
    const Result r = Run({"--save", File("display.png"), pic6, "find-square"});
    ASSERT_EQ(r.status, 0) << r.err;
    // IMREAD_UNCHANGED keeps the fourth channel, which the default mode would drop before it could
    // be checked.
    const cv::Mat saved = cv::imread(File("display.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_8UC4);
    ASSERT_EQ(saved.size(), cv::Size(640, 480));

    const cv::Mat grey = cv::imread(pic6, cv::IMREAD_GRAYSCALE);
    // Where the 400 x 300 picture lies when centred in the 640 x 480 picture area.
    const cv::Rect region(120, 90, 400, 300);
    int picture = 0, background = 0, drawn = 0;
    for (int y = 0; y < saved.rows; ++y)
        for (int x = 0; x < saved.cols; ++x) {
            const cv::Vec4b p = saved.at<cv::Vec4b>(y, x);
            // Pure blue and pure green cannot come from the picture or the background, whose three
            // colour channels are equal, so these pixels were drawn.
            if (p == cv::Vec4b(255, 0, 0, 255) || p == cv::Vec4b(0, 255, 0, 255)) {
                ++drawn;  // the blue outline and the green centre dot
                continue;
            }
            if (region.contains({x, y})) {
                // The region's corner is taken off to find the pixel of the source that must
                // appear here unchanged.
                const uchar v = grey.at<uchar>(y - region.y, x - region.x);
                ASSERT_EQ(p, cv::Vec4b(v, v, v, 255)) << x << "," << y;
                ++picture;
            } else {
                ASSERT_EQ(p, cv::Vec4b(100, 100, 100, 255)) << x << "," << y;
                ++background;
            }
        }
    EXPECT_GT(drawn, 100);
    // Each pixel of the region is either picture or drawn, so picture should come to 120000 less
    // the drawn ones.
    EXPECT_GT(picture, 400 * 300 - drawn - 1);
    // All 307200 - 120000 = 187200 pixels outside the region are plain background, so nothing was
    // drawn beyond the picture.
    EXPECT_EQ(background, 640 * 480 - 400 * 300);
}

TEST_F(BatchTest, SaveWindowWritesThePictureWithItsOverlayInThreeChannels)
{
    REQUIRE_SAMPLE(pic6, "pic6.png");
    // Both files are saved by one run, so a difference between them can only be what the window
    // adds.
    const Result r = Run({"--save", File("display.png"), "--save-window", File("window.png"), pic6, "find-square"});
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat window = cv::imread(File("window.png"), cv::IMREAD_UNCHANGED);
    const cv::Mat display = cv::imread(File("display.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(window.type(), CV_8UC3);
    ASSERT_EQ(display.type(), CV_8UC4);

    int same = 0, overlay = 0, redOnCrosshair = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const cv::Vec3b w = window.at<cv::Vec3b>(y, x);
            const cv::Vec4b d = display.at<cv::Vec4b>(y, x);
            // Compares blue, green and red; the display image's fourth channel has no counterpart
            // in the window picture.
            if (w == cv::Vec3b(d[0], d[1], d[2]))
                ++same;
            else
                ++overlay;
            // Counts pure red only on the middle row and the middle column, where the crosshair
            // runs.
            redOnCrosshair += (y == 240 || x == 320) && w == cv::Vec3b(0, 0, 255);
        }
    EXPECT_GT(redOnCrosshair, 200);
    EXPECT_GT(overlay, 1000) << "crosshair, circle, bars, texts and the result line";
    // At least nine tenths must agree: more than 276480 of the 307200 pixels.
    EXPECT_GT(same, 640 * 480 * 9 / 10);
    // The result line, white on silver, at the top right.
    EXPECT_EQ(window.at<cv::Vec3b>(10, 490), cv::Vec3b(192, 192, 192));
}

TEST_F(BatchTest, RepeatPrintsTimingAndTheSameResults)
{
    REQUIRE_SAMPLE(pic6, "pic6.png");
    // A filter followed by three finders: a pass that started from what the one before had left
    // would smooth the picture again and could change the results.
    const std::vector<std::string> commands = {"smooth-2", "find-square", "find-triangle", "find-line"};
    std::vector<std::string> once = {"--save", File("once.png"), pic6};
    once.insert(once.end(), commands.begin(), commands.end());
    std::vector<std::string> thrice = {"--repeat", "3", "--save", File("thrice.png"), pic6};
    thrice.insert(thrice.end(), commands.begin(), commands.end());

    const Result a = Run(once);
    const Result b = Run(thrice);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_FALSE(a.lines.empty());
    // Equal lists also mean that three passes print their results once, not three times.
    EXPECT_EQ(b.lines, a.lines);
    EXPECT_EQ(a.err.find("median"), std::string::npos) << "no timing without --repeat";
    // The timing is looked for on stderr, so that stdout holds the results alone; the times
    // themselves vary and are matched only as numbers.
    const std::regex summary(R"(runs 3\b.*median [0-9.]+ ms.*min [0-9.]+ ms)");
    EXPECT_TRUE(std::regex_search(b.err, summary)) << b.err;

    const cv::Mat pa = cv::imread(File("once.png"), cv::IMREAD_UNCHANGED);
    const cv::Mat pb = cv::imread(File("thrice.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(pa.empty());
    // The sizes must agree before the next line, as cv::norm refuses matrices of different sizes.
    ASSERT_EQ(pa.size(), pb.size());
    // NORM_INF is the largest difference in any channel of any pixel, so 0 means that the two
    // pictures are identical.
    EXPECT_EQ(cv::norm(pa, pb, cv::NORM_INF), 0.0);
}

TEST_F(BatchTest, SettingsFilesAreRunPrintedAndRefusedWhole)
{
    REQUIRE_SAMPLE(pic6, "pic6.png");
    // The defaults, printed as a file a user can start from.
    const Result defaults = Run({"--print-settings"});
    ASSERT_EQ(defaults.status, 0) << defaults.err;
    // Position 0 ties the match to the start of the output: the opening brace, then this setting
    // first.
    EXPECT_EQ(defaults.out.rfind("{\n  \"binarise.threshold\": 120,\n", 0), 0u) << defaults.out;
    // The line breaks and the comma are part of the search, so a value such as 4000 would not
    // match.
    EXPECT_NE(defaults.out.find("\n  \"triangle.min-area\": 400,\n"), std::string::npos) << defaults.out;

    // A file naming some settings: printed back with them, the rest at their defaults, and run
    // with them. Above 20000 pixels the triangle of pic6 is too small to be listed.
    const std::string tuned = File("tuned.json");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the command reads it.
    std::ofstream(tuned) << R"({"triangle.min-area": 20000, "binarise.threshold": 90})";
    const Result printed = Run({"--settings", tuned, "--print-settings"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_NE(printed.out.find("\n  \"triangle.min-area\": 20000,\n"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("\n  \"binarise.threshold\": 90,\n"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("\n  \"square.min-area\": 1000,\n"), std::string::npos) << printed.out;
    // What it printed reads back as the same settings.
    const std::string again = File("again.json");
    std::ofstream(again) << printed.out;
    // The printed text is compared whole, so a setting lost or rounded on the way back in would
    // show.
    EXPECT_EQ(Run({"--settings", again, "--print-settings"}).out, printed.out);

    // Shows that the triangles are found with the defaults, so the empty list below is the work of
    // the settings file.
    EXPECT_EQ(Run({pic6, "find-triangle"}).lines.size(), 2u);
    const Result none = Run({"--settings", tuned, pic6, "find-triangle"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(none.lines.empty()) << none.out;

    // Anything wrong: exit 2, one line naming the file and the setting, nothing run or printed.
    struct Case {
        const char* document;
        const char* message;
    };
    // The first document has a valid setting before the unknown one: the good part must not be
    // enough for the file to be accepted.
    const Case cases[] = {
        {R"({"triangle.min-area": 20000, "line.sigma": 2})", "unknown setting \"line.sigma\""},
        {R"({"circle.votes": 0})", "circle.votes must be from 1 to 300"},
        {R"({"edge.aperture": "5"})", "edge.aperture must be a number, not a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const std::string bad = File("bad.json");
        std::ofstream(bad) << c.document;
        // Each bad file is tried for running a picture and for printing the settings; both must
        // refuse it in the same way.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--settings", bad, pic6, "find-triangle"},
                                                     std::vector<std::string>{"--settings", bad, "--print-settings"}}) {
            const Result r = Run(args);
            EXPECT_EQ(r.status, 2);
            // The whole of stderr is compared, so the hint at --help that follows other usage
            // errors must not appear here.
            EXPECT_EQ(r.err, "shapebench-batch: " + bad + ": " + c.message + "\n");
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
    // A settings file that is missing counts as a usage error, with 2, while a missing picture
    // gives 1.
    EXPECT_EQ(Run({"--settings", File("missing.json"), pic6}).status, 2);
    EXPECT_EQ(Run({"--print-settings", pic6}).status, 2);
}

TEST_F(BatchTest, SettingsFilesChooseTheContoursAndHowLargerPicturesLoad)
{
    REQUIRE_SAMPLE(pic6, "pic6.png");
    // pic6's triangle gives an inner and an outer outline: with the outermost contours only,
    // one triangle.
    const std::string outer = File("outer.json");
    std::ofstream(outer) << R"({"triangle.contours": "outer"})";
    // The count with the default contours, to compare the single triangle below with.
    ASSERT_EQ(Run({pic6, "find-triangle"}).lines.size(), 2u);
    const Result one = Run({"--settings", outer, pic6, "find-triangle"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.lines.size(), 1u) << one.out;

    // A picture of 1280 x 960 with a square off its centre: cropped, reduced, or another part.
    cv::Mat large(960, 1280, CV_8UC1, cv::Scalar(255));
    // The square covers x 700 to 899 and y 500 to 699, which lies inside all three parts loaded
    // below, so each case has a shape to list.
    cv::rectangle(large, cv::Rect(700, 500, 200, 200), cv::Scalar(0), cv::FILLED);
    const std::string picture = File("large.png");
    ASSERT_TRUE(cv::imwrite(picture, large));
    struct Case {
        const char* settings;
        const char* placement;  // the table's last three cells
    };
    // By default the middle is cut out: half of 1280 - 640 is 320 and half of 960 - 480 is 240.
    // Fitting takes the whole picture at 640 / 1280 = 0.5. Part 1 and 0.75 give 1 x 640 = 640 and
    // 0.75 x 480 = 360.
    const Case cases[] = {
        {"{}", "1280x960,640x480+320+240,1"},
        {R"({"load.fit": true})", "1280x960,1280x960+0+0,0.5"},
        {R"({"load.part-x": 1, "load.part-y": 0.75})", "1280x960,640x480+640+360,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const std::string file = File("load.json");
        std::ofstream(file) << c.settings;
        const Result table = Run({"--settings", file, "--csv", picture, "find-square"});
        ASSERT_EQ(table.status, 0) << table.err;
        // The first line is the table's heading, so more than one line means that at least one
        // shape was listed.
        ASSERT_GT(table.lines.size(), 1u) << table.out;
        for (std::size_t i = 1; i < table.lines.size(); ++i) {
            const std::string& row = table.lines[i];
            // Only the end of the row is compared, which leaves the shape's own cells out of it.
            EXPECT_EQ(row.substr(row.size() - std::string(c.placement).size()), c.placement) << row;
        }
        // Every worker, and the one that reads ahead, loads as the file says.
        for (const char* jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs);
            // The large picture comes twice with pic6 between, so its second load follows that of
            // a picture of another size.
            const Result many =
                Run({"--settings", file, "--csv", "--jobs", jobs, picture, pic6, picture, "find-square"});
            ASSERT_EQ(many.status, 0) << many.err;
            std::vector<std::string> rows;
            // Keeps the large picture's rows by their first cell; the heading and the rows of pic6
            // drop out.
            for (const std::string& line : many.lines)
                if (line.rfind(picture + ",", 0) == 0)
                    rows.push_back(line);
            std::vector<std::string> expected(table.lines.begin() + 1, table.lines.end());
            // The rows are expected twice because the picture is given twice; the heading is
            // skipped both times.
            expected.insert(expected.end(), table.lines.begin() + 1, table.lines.end());
            EXPECT_EQ(rows, expected);
        }
    }
}

TEST_F(BatchTest, SettingsHoldForEveryWorkerOfARunOverManyPictures)
{
    REQUIRE_SAMPLE(pic6, "pic6.png");
    REQUIRE_SAMPLE(coffee, "coffee.png");
    // At threshold 90 pic6 shows a second square; every worker must run with the file's settings.
    const std::string tuned = File("threshold.json");
    std::ofstream(tuned) << R"({"binarise.threshold": 90})";
    const Result one = Run({"--settings", tuned, pic6, "find-square"});
    ASSERT_EQ(one.status, 0) << one.err;
    // The setting must change what pic6 gives, or a worker running with the defaults would go
    // unnoticed below.
    ASSERT_NE(one.lines, Run({pic6, "find-square"}).lines);
    const Result coffeeOne = Run({"--settings", tuned, coffee, "find-square"});
    ASSERT_EQ(coffeeOne.status, 0) << coffeeOne.err;

    // The lines the six pictures should give, each with its picture's name before it and in the
    // order of the arguments, whichever worker finishes first.
    std::vector<std::string> expected;
    for (int k = 0; k < 3; ++k) {
        for (const std::string& line : one.lines)
            expected.push_back(pic6 + ": " + line);
        for (const std::string& line : coffeeOne.lines)
            expected.push_back(coffee + ": " + line);
    }
    // One worker and then three must print exactly the same lines.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const Result many =
            Run({"--settings", tuned, "--jobs", jobs, pic6, coffee, pic6, coffee, pic6, coffee, "find-square"});
        ASSERT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(many.lines, expected);
    }

    // A refused file refuses a run over many pictures before any picture is read.
    const std::string bad = File("bad.json");
    std::ofstream(bad) << R"({"binarise.threshold": 256})";
    const Result refused = Run({"--settings", bad, pic6, coffee, "find-square"});
    EXPECT_EQ(refused.status, 2);
    // Not even the first picture's results may be printed.
    EXPECT_TRUE(refused.out.empty()) << refused.out;
}
