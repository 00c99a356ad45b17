// The batch command's live path: pacing on a fake clock, and whole runs over generated
// image sequences and the sample video.
#include "batch/Live.h"
#include "camera/CaptureOpener.h"
#include "common/Common.h"
#include "fixtures.h"
#include "minijson.h"
#include "paths.h"
#include "platform/PictureControl.h"
#include "run.h"
#include "text.h"
#include "vision/Vision.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using extras::RunBatch;
using testtext::Lines;

// Radius in pixels of the drawn discs. The tests compare centres only, so this value matters just
// for keeping a disc whole inside its frame.
constexpr int kRadius = 30;

// A folder of frames f_000.png, f_001.png, ... and the pattern that opens them.
struct Sequence {
    // Empty until writeSequence sets it. The destructor deletes this folder, so a copy of a
    // Sequence would remove files the other still uses; pass it by reference.
    std::string dir;
    std::string pattern;
    // Runs also when a failed ASSERT returns early from the test, so the frames are removed then
    // too. The Sequence has to outlive each run that reads from it.
    ~Sequence() { std::filesystem::remove_all(dir); }
};

// 320 x 240 frames, each with a disc whose centre moves 20 pixels right per frame; frames
// listed in blank are left empty.
std::vector<cv::Point> discCentres(int frames)
{
    // Frame k has its centre at (70 + 20k, 110): (70,110) for k = 0 and (190,110) for k = 6. With
    // radius 30 a disc stays whole up to k = 10, where its right edge is at x = 300; at k = 11 it
    // would touch x = 320, outside the frame.
    std::vector<cv::Point> centres;
    for (int k = 0; k < frames; ++k)
        centres.emplace_back(70 + 20 * k, 110);
    return centres;
}

// Fills the caller's Sequence by reference and returns void because ASSERT_TRUE needs a void
// function. A failed write ends this helper, not the test that called it.
void writeSequence(Sequence& s, const std::vector<cv::Mat>& frames)
{
    s.dir = testpaths::MakeTempDir("live");
    s.pattern = s.dir + "/f_%03d.png";
    for (size_t k = 0; k < frames.size(); ++k) {
        char name[32];
        // Must give the same names as the pattern above: three digits, counted from 0, so k = 2
        // becomes f_002.png.
        std::snprintf(name, sizeof name, "/f_%03zu.png", k);
        ASSERT_TRUE(fixtures::WritePicture(s.dir + name, frames[k]));
    }
}

// The indexes in blank count from 0, while a run numbers its frames from 1: {2, 5} empties frames
// 3 and 6.
std::vector<cv::Mat> discFrames(int count, const std::vector<int>& blank)
{
    std::vector<cv::Mat> frames;
    const std::vector<cv::Point> centres = discCentres(count);
    for (int k = 0; k < count; ++k) {
        // push_back copies only the Mat header, not the pixels, so each frame needs a picture of
        // its own. Drawing on one shared picture would put every disc on every frame.
        cv::Mat f = fixtures::MakeBlank(320, 240);
        if (std::find(blank.begin(), blank.end(), k) == blank.end())
            cv::circle(f, centres[k], kRadius, cv::Scalar(0), cv::FILLED, cv::LINE_8);
        frames.push_back(f);
    }
    return frames;
}

// Time passes only when the loop sleeps. A loop that never sees its interval elapse would
// spin for ever; after kSleepLimit sleeps the clock throws, and the test fails instead.
struct FakeClock {
    // Far above what a correct loop needs: the slowest case, four frames at 142 ms, takes 568
    // sleeps even if each lasts one millisecond.
    static constexpr int kSleepLimit = 100000;
    std::uint32_t now = 0;
    int sleeps = 0;
    // Both functions capture this, so the FakeClock must stay in place and alive for as long as
    // the returned Clock is used.
    live::Clock clock()
    {
        return {[this] { return now; },
                [this](int ms) {
                    if (++sleeps > kSleepLimit)
                        throw std::runtime_error("the loop waits for ever");
                    // Unsigned addition wraps modulo 2^32, which lets a test carry the time past
                    // the end of the 32-bit range.
                    now += static_cast<std::uint32_t>(ms);
                }};
    }
};

class LiveLoop : public ::testing::Test {
protected:
    // Declared before engine because members are built in order and the engine's constructor takes
    // this picture. Googletest builds a new fixture for each test, so no camera state passes from
    // one test to another.
    platform::PictureControl picture{common::kPictureWidth, common::kPictureHeight};
    CVision engine{picture, kBackgroundGrey};
};

TEST_F(LiveLoop, GrabsOncePerWholeMillisecondIntervalAcrossTheTickWrap)
{
    struct Case {
        const char* name;
        int fps;
        std::uint32_t start;
        std::uint32_t interval;  // 1000 / fps in whole milliseconds
    };
    // Intervals are cut to whole milliseconds: 1000 / 7 = 142.86 gives 142. In the last case the
    // clock reaches 0 after 71 ms, so the third grab, 99 ms after the start, happens at time 28;
    // the unsigned difference from the start is still 99.
    const Case cases[] = {
        {"30 fps", 30, 1000, 33},
        {"15 fps", 15, 5, 66},
        {"7 fps", 7, 0, 142},
        {"30 fps across the 32-bit wrap", 30, 0xFFFFFFFFu - 70u, 33},
    };
    Sequence s;
    // One frame more than the four asked for, so the run ends on its frame count and not at the
    // end of the sequence.
    writeSequence(s, discFrames(5, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine serves every case in turn. Four grabs leave one frame of the five, too few
        // for the next case, so the sequence is opened anew each time.
        engine.StopCamera();
        ASSERT_EQ(capture::OpenSource(engine, s.pattern), 1);
        FakeClock fake;
        fake.now = c.start;
        std::vector<std::uint32_t> at;
        live::Settings settings;
        settings.source = s.pattern;
        settings.frames = 4;
        settings.fps = c.fps;
        int processed = 0;
        // If the fake clock throws, processed keeps its 0, and the test reports a failure instead
        // of hanging.
        EXPECT_NO_THROW(processed = live::Run(
                            engine, settings,
                            [&](int frame) {
                                // Compared before the push, so at.size() is the number of earlier
                                // calls and the first call must carry frame 1.
                                EXPECT_EQ(frame, static_cast<int>(at.size()) + 1);
                                at.push_back(fake.now);
                            },
                            fake.clock()));
        EXPECT_EQ(processed, 4);
        // The times below must match exactly, so a loop that sleeps past its interval fails: steps
        // of 10 ms would give 40 where 33 is due.
        ASSERT_EQ(at.size(), 4u);
        // The first frame one interval after the start, then one per interval.
        for (size_t k = 0; k < at.size(); ++k)
            EXPECT_EQ(static_cast<std::uint32_t>(at[k] - c.start), c.interval * (k + 1)) << "frame " << k + 1;
    }
}

TEST_F(LiveLoop, FpsZeroNeverWaitsAndAFailedGrabEndsTheRun)
{
    Sequence s;
    writeSequence(s, discFrames(3, {}));
    ASSERT_EQ(capture::OpenSource(engine, s.pattern), 1);
    FakeClock fake;
    // source stays unset here: the loop grabs from what OpenSource has already opened in the
    // engine.
    live::Settings settings;
    // More than the three frames that exist, so the fourth grab fails. The run then returns the
    // count of frames processed, without throwing.
    settings.frames = 10;
    settings.fps = 0;
    int calls = 0;
    EXPECT_EQ(live::Run(
                  engine, settings, [&](int) { ++calls; }, fake.clock()),
              3);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(fake.sleeps, 0);
}

TEST_F(LiveLoop, SourcesOpenAsDevicesOrFiles)
{
    // Only a string of digits counts as a device. An empty string, a sign, or digits followed by
    // other text is treated as a file name.
    EXPECT_TRUE(capture::IsDeviceIndex("0"));
    EXPECT_TRUE(capture::IsDeviceIndex("700"));
    EXPECT_FALSE(capture::IsDeviceIndex(""));
    EXPECT_FALSE(capture::IsDeviceIndex("-1"));
    EXPECT_FALSE(capture::IsDeviceIndex("0.avi"));
    EXPECT_FALSE(capture::IsDeviceIndex("f_%03d.png"));

    const std::string video = testpaths::Image("Megamind.avi");
    // A 720 x 528 video lands top-left in the 640 x 480 working image, cropped, in grey.
    ASSERT_EQ(capture::OpenSource(engine, video), 1);
    ASSERT_EQ(engine.GrabFrame(), 1);
    EXPECT_EQ(engine.WorkingRegion(), cv::Rect(0, 0, 640, 480));
    // A second, independent reader of the same file. Both readers must be at the same frame, here
    // the first, for the pixel comparison to mean anything.
    cv::VideoCapture own(video);
    cv::Mat frame, grey;
    ASSERT_TRUE(own.read(frame));
    // Also guards the crop below: a 640 x 480 region outside the frame would make OpenCV throw.
    ASSERT_EQ(frame.size(), cv::Size(720, 528));
    cv::cvtColor(frame(cv::Rect(0, 0, 640, 480)), grey, cv::COLOR_BGR2GRAY);
    // NORM_INF is the largest difference of any pixel, so 0.0 demands identical images; one pixel
    // off by one grey level would give 1.
    EXPECT_EQ(cv::norm(grey, engine.WorkingImage(), cv::NORM_INF), 0.0);
}

// "frame K: LINE" lines of a run, split up.
struct FrameLine {
    int frame;
    std::string text;
};
// "frame 2: Circle Found 1 (91,111)" becomes {2, "Circle Found 1 (91,111)"}. A line of another
// form is recorded as a failure and left out; EXPECT is used because ASSERT cannot return from a
// function with a result.
std::vector<FrameLine> frameLines(const std::string& out)
{
    std::vector<FrameLine> result;
    const std::regex form(R"(frame (\d+): (.*))");
    for (const std::string& line : Lines(out)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, form)) << line;
        if (!m.empty())
            result.push_back({std::stoi(m[1]), m[2]});
    }
    return result;
}

// Searches the whole error text for the summary line and returns -1 if it is absent, which no real
// count can equal. The rate is checked for its form only, as it differs between runs.
int framesProcessed(const std::string& err)
{
    std::smatch m;
    const std::regex form(R"(frames processed (\d+), [0-9.]+ frames per second)");
    return std::regex_search(err, m, form) ? std::stoi(m[1]) : -1;
}

TEST(BatchCamera, CircleModeListsEachFramesDiscUnderItsNumber)
{
    // Frames 3 and 6 (numbered from 1) are blank: nothing is listed for them, and the
    // numbering of the later frames keeps counting grabs.
    constexpr int kFrames = 7;
    Sequence s;
    writeSequence(s, discFrames(kFrames, {2, 5}));
    // Asks for 20 frames where seven exist: reaching the end of the sequence is a normal end with
    // status 0.
    const extras::Outcome run = RunBatch({"--camera", s.pattern, "--frames", "20", "--fps", "0", "find-circle"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(framesProcessed(run.err), kFrames) << run.err;

    const std::vector<FrameLine> lines = frameLines(run.out);
    const std::vector<cv::Point> centres = discCentres(kFrames);
    std::vector<int> framesListed;
    // The literal 1 shows that shape numbers start again in each frame; a second circle in a frame
    // would be numbered 2 and fail the match.
    const std::regex circle(R"(Circle Found 1 \((\d+),(\d+)\))");
    for (const FrameLine& l : lines) {
        SCOPED_TRACE(l.text);
        framesListed.push_back(l.frame);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l.text, m, circle));
        // Frames sit at the top-left of the picture area; the finder lists one pixel right and down.
        const cv::Point expected = centres[l.frame - 1] + cv::Point(1, 1);
        // Frame 4 has index 3 and centre (130,110), so (131,111) is expected, give or take 3
        // pixels.
        EXPECT_NEAR(std::stoi(m[1]), expected.x, 3);
        EXPECT_NEAR(std::stoi(m[2]), expected.y, 3);
    }
    // Holds only if each frame with a disc gives exactly one line, in order; a duplicate would
    // fail as well as a gap.
    EXPECT_EQ(framesListed, (std::vector<int>{1, 2, 4, 5, 7}));
}

TEST(BatchCamera, SquareModeAndJsonAgreeFrameByFrame)
{
    // A dark square of side 60 moving 25 pixels right per frame.
    constexpr int kFrames = 4;
    constexpr int kSide = 60;
    std::vector<cv::Mat> frames;
    std::vector<cv::Point> centres;
    for (int k = 0; k < kFrames; ++k) {
        // The last square starts at x = 115 and ends near 175, well inside the frame. The first
        // centre is (70,100), the corner plus half the side.
        const cv::Point topLeft(40 + 25 * k, 70);
        frames.push_back(fixtures::MakeSquare(320, 240, topLeft, kSide));
        centres.push_back(topLeft + cv::Point(kSide / 2, kSide / 2));
    }
    Sequence s;
    writeSequence(s, frames);

    const extras::Outcome plain = RunBatch({"--camera", s.pattern, "--frames", "4", "--fps", "0", "find-square"});
    const extras::Outcome json =
        RunBatch({"--json", "--camera", s.pattern, "--frames", "4", "--fps", "0", "find-square"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(json.status, 0) << json.err;

    const minijson::Value doc = minijson::Parse(json.out);
    EXPECT_EQ(doc["source"].asString(), s.pattern);
    EXPECT_EQ(doc["command"].asString(), "find-square");
    ASSERT_EQ(doc["frames"].size(), static_cast<size_t>(kFrames));
    std::vector<std::string> fromJson;
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE(k + 1);
        const minijson::Value& f = doc["frames"][static_cast<size_t>(k)];
        EXPECT_EQ(f["frame"].asInt(), k + 1);
        // Fatal, because the next line reads the first shape. More than one is allowed: only the
        // first is held against the drawn square.
        ASSERT_GE(f["shapes"].size(), 1u);
        const minijson::Value& square = f["shapes"][0];
        EXPECT_EQ(square["kind"].asString(), "square");
        EXPECT_EQ(square["corners"].size(), 4u);
        EXPECT_NEAR(square["centre"]["x"].asInt(), centres[static_cast<size_t>(k)].x, 3);
        EXPECT_NEAR(square["centre"]["y"].asInt(), centres[static_cast<size_t>(k)].y, 3);
        // Rebuilds the plain output from the JSON, in lines such as "frame 1: Square Found 1
        // (70,100)". Comparing whole lists then catches a shape missing from either form, or a
        // different order.
        for (size_t i = 0; i < f["shapes"].size(); ++i) {
            const minijson::Value& sh = f["shapes"][i];
            fromJson.push_back("frame " + std::to_string(k + 1) + ": Square Found " +
                               std::to_string(sh["number"].asInt()) + " (" + std::to_string(sh["centre"]["x"].asInt()) +
                               "," + std::to_string(sh["centre"]["y"].asInt()) + ")");
        }
    }
    EXPECT_EQ(fromJson, Lines(plain.out));
}

TEST(BatchCamera, PlainRunOnTheVideoProcessesTheFramesAskedFor)
{
    const std::string video = testpaths::Image("Megamind.avi");
    const std::string dir = testpaths::MakeTempDir("live-video");
    const std::string window = dir + "/window.png";
    const extras::Outcome run = RunBatch({"--camera", video, "--frames", "5", "--fps", "0", "--save-window", window});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(framesProcessed(run.err), 5) << run.err;
    // The window picture holds the fifth frame, cropped, under the overlay's crosshair.
    cv::VideoCapture own(video);
    cv::Mat frame, grey;
    // Each read overwrites frame, so after the loop it holds the fifth one, the last that the run
    // processed.
    for (int k = 0; k < 5; ++k)
        ASSERT_TRUE(own.read(frame));
    cv::cvtColor(frame(cv::Rect(0, 0, 640, 480)), grey, cv::COLOR_BGR2GRAY);
    // IMREAD_UNCHANGED keeps the file's own channels, so the type check tests what was saved. A
    // file that cannot be read gives an empty Mat and fails there too.
    const cv::Mat shown = cv::imread(window, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(shown.type(), CV_8UC3);
    // A corner pixel away from every overlay mark.
    EXPECT_EQ(shown.at<cv::Vec3b>(5, 5), cv::Vec3b(grey.at<uchar>(5, 5), grey.at<uchar>(5, 5), grey.at<uchar>(5, 5)));
    std::filesystem::remove_all(dir);
}

TEST(BatchCamera, BadSourcesAndUsageErrors)
{
    // Two good frames, so that the rows using this pattern can fail only through their other
    // arguments.
    Sequence s;
    writeSequence(s, discFrames(2, {}));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // 1 for a source that cannot be opened, 2 for a wrong command line.
        int status;
        const char* reason = "";  // the second line of a source that is refused
    };
    const Case cases[] = {
        {"missing file", {"--camera", s.dir + "/none.avi", "--frames", "3"}, 1, "the file does not exist"},
        {"pattern without a frame",
         {"--camera", s.dir + "/g_%03d.png", "--frames", "3"},
         1,
         "no file of the sequence exists (none numbered 0 to 4)"},
        {"folder", {"--camera", s.dir, "--frames", "3"}, 1, "not a regular file (a folder)"},
        {"no frames given", {"--camera", s.pattern}, 2},
        {"zero frames", {"--camera", s.pattern, "--frames", "0"}, 2},
        {"negative fps", {"--camera", s.pattern, "--frames", "2", "--fps", "-1"}, 2},
        {"fps not a number", {"--camera", s.pattern, "--frames", "2", "--fps", "fast"}, 2},
        {"a filter on frames", {"--camera", s.pattern, "--frames", "2", "smooth-1"}, 2},
        {"two finders", {"--camera", s.pattern, "--frames", "2", "find-circle", "find-square"}, 2},
        {"unknown word", {"--camera", s.pattern, "--frames", "2", "find-everything"}, 2},
        {"repeat", {"--camera", s.pattern, "--frames", "2", "--repeat", "3"}, 2},
        {"frames without a camera", {testpaths::Image("pic6.png"), "--frames", "2"}, 2},
        {"fps without a camera", {"--fps", "10", testpaths::Image("pic6.png")}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const extras::Outcome run = RunBatch(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        // Usage errors need only point to the help. For a refused source the error text must be
        // exactly two lines, the first naming args[1], so those rows must keep --camera first and
        // the source second.
        if (c.status == 2)
            EXPECT_NE(run.err.find("try 'shapebench-batch --help'"), std::string::npos) << run.err;
        else
            EXPECT_EQ(Lines(run.err), (std::vector<std::string>{
                                          "shapebench-batch: " + c.args[1] + ": Error - StartCamera()", c.reason}));
    }

    // The finder word may come before --camera, as commands may anywhere else.
    const extras::Outcome early = RunBatch({"find-circle", "--camera", s.pattern, "--frames", "2", "--fps", "0"});
    EXPECT_EQ(early.status, 0) << early.err;
    EXPECT_EQ(frameLines(early.out).size(), 2u) << early.out;
}

}  // namespace
