// The engine's camera operations: StartCamera, StopCamera and GrabFrame, on real OpenCV
// image-sequence capture over frames written here, and on a scripted fake device for failures.
#include "camera_support.h"

#include "fixtures.h"
#include "paths.h"
#include "platform/PictureControl.h"
#include "vision/Vision.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace camtest;

namespace {

// The picture size the engine is built with. The expected images and regions are cropped to it: an
// 800 x 600 frame is expected to fill 640 x 480, a 320 x 200 one only its own area at the top
// left.
constexpr int W = 640;
constexpr int H = 480;

class EngineCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = testpaths::MakeTempDir("camera-engine");
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    platform::PictureControl picture{W, H};
    CVision engine{picture, kBackgroundGrey};
    std::string m_dir;
};

// The same seed gives the same pixels, so a failing case can be repeated exactly.
cv::Mat noise(int width, int height, int channels, unsigned seed)
{
    cv::Mat m(height, width, CV_8UC(channels));
    cv::RNG rng(seed);
    // The upper bound is exclusive, so the values span 0 to 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The working image a grab must leave, computed pixel by pixel from the frame.
cv::Mat expectedAfterGrab(const cv::Mat& before, const cv::Mat& frame)
{
    // A plain cv::Mat copy would share its pixels with the engine's working image, and the loop
    // below would then write the expected result into the very image under test.
    cv::Mat expected = before.clone();
    // For example, a 700 x 100 frame gives w = 640 and h = 100; rows 100 to 479 keep what was
    // there before.
    const int w = std::min(frame.cols, W);
    const int h = std::min(frame.rows, H);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four channels match neither branch, so the expected image stays equal to the one
            // before the grab, although the caller still expects the region to change.
            if (frame.channels() == 1)
                expected.at<uchar>(y, x) = frame.at<uchar>(y, x);
            else if (frame.channels() == 3)
                expected.at<uchar>(y, x) = static_cast<uchar>(LumaOf(frame.at<cv::Vec3b>(y, x)));
        }
    return expected;
}

// Both images must have the same size and type, and a single channel for minMaxLoc. absdiff gives
// 2 for 10 against 12 in either order, where an unsigned subtraction could wrap or clip.
int maxDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    double m = 0;
    cv::minMaxLoc(d, nullptr, &m);
    return static_cast<int>(m);
}

}  // namespace

TEST_F(EngineCamera, SequenceFramesLandTopLeftCroppedByChannelCount)
{
    struct Case {
        const char* name;
        int channels;
        int width, height;
    };
    const Case cases[] = {
        {"grey, larger than the picture", 1, 800, 600},
        {"grey, the picture's size", 1, 640, 480},
        {"grey, smaller", 1, 320, 200},
        {"colour, larger", 3, 800, 600},
        {"colour, smaller", 3, 256, 300},
        {"colour, wider only", 3, 700, 100},
        {"RGBA, larger: pixels stay", 4, 800, 600},
        {"RGBA, smaller: pixels stay", 4, 320, 200},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = m_dir + "/" + std::to_string(seed);
        std::filesystem::create_directory(dir);
        const std::vector<cv::Mat> frames = {noise(c.width, c.height, c.channels, seed),
                                             noise(c.width, c.height, c.channels, seed + 100)};
        ++seed;
        const std::string pattern = WriteSequence(dir, frames);
        ASSERT_FALSE(pattern.empty());

        // A known picture beforehand, so that every pixel a grab must not touch can be checked.
        CVision e(picture, kBackgroundGrey);
        noise(W, H, 1, 999).copyTo(e.WorkingImage());
        e.SetCaptureOpener([&](int) { return OpenSequence(pattern); });
        ASSERT_EQ(e.StartCamera(0), 1);

        const cv::Rect region(0, 0, std::min(c.width, W), std::min(c.height, H));
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const cv::Mat expected = expectedAfterGrab(e.WorkingImage(), frames[i]);
            ASSERT_EQ(e.GrabFrame(), 1);
            EXPECT_EQ(e.WorkingRegion(), region);
            EXPECT_LE(maxDifference(e.WorkingImage(), expected), c.channels == 3 ? 1 : 0);
            // The backup is this grab, region included, so that Reload brings it back.
            ASSERT_TRUE(e.HasBackup());
            EXPECT_EQ(maxDifference(e.BackupImage(), e.WorkingImage()), 0);
            EXPECT_EQ(e.BackupRegion(), region);
            EXPECT_EQ(e.LastError(), "");
        }
        // The sequence has ended: the grab reports failure, without a message.
        EXPECT_EQ(e.GrabFrame(), 0);
        EXPECT_EQ(e.LastError(), "");
    }
}

TEST_F(EngineCamera, ReloadAfterFilteringBringsTheGrabBack)
{
    const cv::Mat frame = fixtures::MakeDisc(400, 300, {200, 150}, 60);
    const std::string pattern = WriteSequence(m_dir, {frame});
    engine.SetCaptureOpener([&](int) { return OpenSequence(pattern); });
    ASSERT_EQ(engine.StartCamera(0), 1);
    ASSERT_EQ(engine.GrabFrame(), 1);
    // Two filters in a row: if either of them renewed the backup, the restore would bring back a
    // filtered picture and the comparison below would fail.
    engine.InvertColor();
    engine.Binarise();
    ASSERT_EQ(engine.RestoreImage(), 1);
    EXPECT_EQ(engine.WorkingRegion(), cv::Rect(0, 0, 400, 300));
    // The frame is smaller than the working image, and absdiff needs equal sizes, so only the
    // grabbed area is compared.
    EXPECT_EQ(maxDifference(engine.WorkingImage()(cv::Rect(0, 0, 400, 300)), frame), 0);
}

TEST_F(EngineCamera, StartOpensOnceAndReportsAFailedOpen)
{
    auto script = std::make_shared<FakeScript>();
    script->frame = [](int) { return fixtures::MakeBlank(64, 48, 7); };
    engine.SetCaptureOpener(FakeOpener(script));
    EXPECT_FALSE(engine.CameraOpen());
    EXPECT_EQ(engine.StartCamera(200), 1);
    EXPECT_TRUE(engine.CameraOpen());
    // Already open: the index is ignored and nothing is opened again.
    EXPECT_EQ(engine.StartCamera(300), 1);
    // The list grows with each opener call, so a lone 200 proves that the second start never
    // reached the opener.
    EXPECT_EQ(script->openedIndices, std::vector<int>({200}));
    EXPECT_EQ(engine.LastError(), "");

    EXPECT_EQ(engine.StopCamera(), 1);
    EXPECT_FALSE(engine.CameraOpen());
    EXPECT_EQ(script->releases.load(), 1);
    EXPECT_EQ(engine.StopCamera(), 1) << "nothing open: still 1";
    EXPECT_EQ(script->releases.load(), 1);

    // The script is shared with the opener, so the change applies to the device that the next
    // StartCamera opens.
    script->opens = false;
    EXPECT_EQ(engine.StartCamera(0), 0);
    EXPECT_FALSE(engine.CameraOpen());
    EXPECT_EQ(engine.LastError(), "Error - StartCamera()");
    EXPECT_EQ(engine.GrabFrame(), 0) << "no capture open";
}

TEST_F(EngineCamera, NoExceptionEscapesStartOrStop)
{
    struct Case {
        const char* name;
        CVision::CaptureOpener opener;
    };
    auto throwingOpen = std::make_shared<FakeScript>();
    throwingOpen->throwOnOpen = true;
    const std::string missing = m_dir + "/none_%02d.png";
    const Case cases[] = {
        {"device open throws", FakeOpener(throwingOpen)},
        {"opener throws a library error",
         [](int) -> std::unique_ptr<cv::VideoCapture> {
             throw cv::Exception(cv::Error::StsError, "no", "open", __FILE__, __LINE__);
         }},
        {"opener throws something else",
         [](int) -> std::unique_ptr<cv::VideoCapture> { throw std::runtime_error("no"); }},
        {"opener gives nothing", [](int) { return std::unique_ptr<cv::VideoCapture>(); }},
        {"sequence without files", [missing](int) { return OpenSequence(missing); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVision e(picture, kBackgroundGrey);
        e.SetCaptureOpener(c.opener);
        int started = -1;
        EXPECT_NO_THROW(started = e.StartCamera(0));
        EXPECT_EQ(started, 0);
        EXPECT_FALSE(e.CameraOpen());
        EXPECT_EQ(e.StopCamera(), 1);
    }

    auto throwingRelease = std::make_shared<FakeScript>();
    throwingRelease->throwOnRelease = true;
    engine.SetCaptureOpener(FakeOpener(throwingRelease));
    ASSERT_EQ(engine.StartCamera(0), 1);
    int stopped = -1;
    EXPECT_NO_THROW(stopped = engine.StopCamera());
    EXPECT_EQ(stopped, 0);
    EXPECT_FALSE(engine.CameraOpen()) << "the handle is gone even when the release failed";
    throwingRelease->throwOnRelease = false;
    EXPECT_EQ(engine.StartCamera(0), 1) << "and the camera opens again";
    EXPECT_EQ(throwingRelease->openedIndices.size(), 2u);
}

TEST_F(EngineCamera, AFailedGrabLeavesThePictureAndSaysWhy)
{
    struct Case {
        const char* name;
        void (*script)(FakeScript&);
        const char* message;
    };
    // Grabs 0 and 1 succeed; grab 2 fails in the way each case says.
    const Case cases[] = {
        {"grab fails mid-stream", [](FakeScript& s) { s.failGrabAt = 2; }, ""},
        {"grab throws", [](FakeScript& s) { s.throwGrabAt = 2; }, nullptr},
        {"retrieve fails", [](FakeScript& s) { s.failRetrieveAt = 2; }, "Error - GrabFrame()"},
        {"retrieve gives an empty frame", [](FakeScript& s) { s.emptyRetrieveAt = 2; }, "Error - GrabFrame()"},
        {"retrieve throws", [](FakeScript& s) { s.throwRetrieveAt = 2; }, "Error - GrabFrame()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<FakeScript>();
        script->frame = [](int n) { return fixtures::MakeBlank(300, 200, 10 + 20 * n); };
        c.script(*script);
        CVision e(picture, kBackgroundGrey);
        e.SetCaptureOpener(FakeOpener(script));
        ASSERT_EQ(e.StartCamera(0), 1);
        ASSERT_EQ(e.GrabFrame(), 1);
        ASSERT_EQ(e.GrabFrame(), 1);
        const cv::Mat before = e.WorkingImage().clone();
        int grabbed = -1;
        EXPECT_NO_THROW(grabbed = e.GrabFrame());
        EXPECT_EQ(grabbed, 0);
        if (c.message) {
            EXPECT_EQ(e.LastError(), c.message);
        }
        EXPECT_EQ(maxDifference(e.WorkingImage(), before), 0);
        EXPECT_EQ(e.WorkingImage().at<uchar>(10, 10), 30) << "frame 1 stays";
        EXPECT_EQ(maxDifference(e.BackupImage(), before), 0);
        // The device goes on: the next grab works again.
        EXPECT_EQ(e.GrabFrame(), 1);
        EXPECT_EQ(e.WorkingImage().at<uchar>(10, 10), 70);
    }
}

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
}

std::uint32_t get32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
}

// A Motion JPEG AVI that lies: written by OpenCV's own video writer at 64 x 64, three frames, and
// its last frame's JPEG then put in place of a JPEG of width x height, the header left saying
// 64 x 64 (the chunk's, the movie list's, the file's and the index entry's sizes put right).
bool writeLyingAvi(const std::string& path, int width, int height)
{
    {
        cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               cv::Size(64, 64), false);
        if (!writer.isOpened())
            return false;
        for (int n = 0; n < 3; ++n)
            writer.write(cv::Mat(64, 64, CV_8UC1, cv::Scalar(60 + 40 * n)));
    }
    std::string avi = slurp(path);
    std::vector<uchar> jpeg;
    if (!cv::imencode(".jpg", cv::Mat(height, width, CV_8UC1, cv::Scalar(128)), jpeg))
        return false;
    std::string frame(jpeg.begin(), jpeg.end());
    if (frame.size() % 2)
        frame += '\0';
    const std::size_t index = avi.rfind("idx1");
    const std::size_t last = avi.rfind("00dc", index);
    const std::size_t movi = avi.find("movi");
    if (index == std::string::npos || last == std::string::npos || movi == std::string::npos || movi < 8)
        return false;
    const std::uint32_t old = get32(avi, last + 4);
    const std::uint32_t oldPadded = old + (old & 1);
    std::string lying = avi.substr(0, last + 4) + std::string(4, '\0') + frame + avi.substr(index);
    put32(lying, last + 4, static_cast<std::uint32_t>(frame.size()));
    const std::int64_t grown = static_cast<std::int64_t>(frame.size()) - oldPadded;
    put32(lying, movi - 4, static_cast<std::uint32_t>(get32(lying, movi - 4) + grown));
    put32(lying, 4, static_cast<std::uint32_t>(lying.size() - 8));
    const std::size_t newIndex = lying.rfind("idx1");
    const std::uint32_t entries = get32(lying, newIndex + 4) / 16;
    put32(lying, newIndex + 8 + 16 * (entries - 1) + 12, static_cast<std::uint32_t>(frame.size()));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << lying;
    return true;
}

}  // namespace

// Each frame's own size is checked against the frame budget (1 GiB at 16 bytes a pixel: 8192 x
// 8192) before it is converted, whatever the video's header said: the third frame of a video
// whose header says 64 x 64 is 8192 x 8193, and is refused, with the reason, and not kept.
TEST_F(EngineCamera, EachFrameIsCheckedAgainstTheBudgetWhateverTheHeaderSaid)
{
    const std::string video = m_dir + "/lying.avi";
    ASSERT_TRUE(writeLyingAvi(video, 8192, 8193));
    // OpenCV's own Motion JPEG reader hands over each frame as its JPEG says.
    auto capture = std::make_unique<cv::VideoCapture>(video, cv::CAP_OPENCV_MJPEG);
    ASSERT_TRUE(capture->isOpened());
    EXPECT_EQ(capture->get(cv::CAP_PROP_FRAME_WIDTH), 64.0);
    EXPECT_EQ(capture->get(cv::CAP_PROP_FRAME_HEIGHT), 64.0);
    ASSERT_EQ(engine.AdoptCapture(std::move(capture)), 1);
    EXPECT_EQ(engine.GrabFrame(), 1);
    EXPECT_EQ(engine.FrameRefusal(), "");
    EXPECT_EQ(engine.GrabFrame(), 1);
    const cv::Mat before = engine.WorkingImage().clone();
    EXPECT_EQ(engine.GrabFrame(), 0);
    EXPECT_EQ(engine.LastError(), "Error - GrabFrame()");
    EXPECT_EQ(engine.FrameRefusal().rfind("the frame is too large: 8192 x 8193 pixels", 0), 0u)
        << engine.FrameRefusal();
    EXPECT_EQ(engine.LastErrorReason(), engine.FrameRefusal());
    EXPECT_EQ(cv::norm(engine.WorkingImage(), before, cv::NORM_INF), 0.0) << "the refused frame changed the picture";
    // The video's end: no frame, and nothing refused.
    EXPECT_EQ(engine.GrabFrame(), 0);
    EXPECT_EQ(engine.FrameRefusal(), "");

    // A frame just within the budget is taken.
    const std::string fits = m_dir + "/fits.avi";
    ASSERT_TRUE(writeLyingAvi(fits, 8192, 8192));
    engine.StopCamera();
    ASSERT_EQ(engine.AdoptCapture(std::make_unique<cv::VideoCapture>(fits, cv::CAP_OPENCV_MJPEG)), 1);
    EXPECT_EQ(engine.GrabFrame(), 1);
    EXPECT_EQ(engine.GrabFrame(), 1);
    EXPECT_EQ(engine.GrabFrame(), 1) << engine.FrameRefusal();
}

// The engine counts the frames it grabs from a capture's start, and with loop on takes a video
// that has ended back to its first frame; a capture that cannot go back ends as without loop.
TEST_F(EngineCamera, FramesAreCountedAndLoopGoesBackToTheFirst)
{
    std::vector<cv::Mat> frames;
    for (unsigned n = 0; n < 3; ++n)
        frames.push_back(noise(64, 48, 1, 40 + n));
    const std::string pattern = WriteSequence(m_dir, frames);
    ASSERT_FALSE(pattern.empty());
    struct Case {
        const char* name;
        bool sequence;  // else a device that fails from its third grab on and cannot seek
        bool loop;
        std::vector<int> numbers;  // FrameNumber after each grab; 0 where the grab fails
        int count;
    };
    const Case cases[] = {
        {"sequence, no loop", true, false, {1, 2, 3, 0}, 3},
        {"sequence, loop", true, true, {1, 2, 3, 1, 2, 3, 1}, 3},
        {"device, loop", false, true, {1, 2, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::PictureControl control(W, H);
        CVision e(control, kBackgroundGrey);
        e.SetLoop(c.loop);
        EXPECT_EQ(e.Loop(), c.loop);
        auto script = std::make_shared<FakeScript>();
        script->frame = [&](int n) { return frames[static_cast<size_t>(n) % frames.size()]; };
        script->failGrabsFrom = 2;
        if (c.sequence)
            ASSERT_EQ(e.AdoptCapture(OpenSequence(pattern)), 1);
        else
            ASSERT_EQ(e.AdoptCapture(FakeOpener(script)(0)), 1);
        EXPECT_EQ(e.FrameNumber(), 0);
        EXPECT_EQ(e.FrameCount(), c.count);
        int last = 0;
        for (std::size_t i = 0; i < c.numbers.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "grab " << i + 1);
            const int grabbed = e.GrabFrame();
            EXPECT_EQ(grabbed, c.numbers[i] > 0 ? 1 : 0);
            EXPECT_EQ(e.FrameNumber(), c.numbers[i] > 0 ? c.numbers[i] : last);
            if (c.numbers[i] > 0) {
                last = c.numbers[i];
                const cv::Mat got = e.WorkingImage()(cv::Rect(0, 0, 64, 48));
                EXPECT_EQ(cv::norm(got, frames[static_cast<size_t>(last - 1)], cv::NORM_INF), 0.0);
            }
        }
        e.StopCamera();
        EXPECT_EQ(e.FrameNumber(), 0);
        EXPECT_EQ(e.FrameCount(), 0);
    }
}
