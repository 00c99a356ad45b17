// A video file dropped onto the real window plays as the live camera: its frames flow through
// the camera worker, the camera buttons work on it, it ends as a camera whose grab fails, and a
// video that cannot be played changes nothing.
#include "camera_support.h"
#include "window_bench.h"

#include "camera/Camerathread.h"
#include "common/Common.h"
#include "fixtures.h"
#include "paths.h"
#include "platform/Dialogs.h"
#include "platform/PictureControl.h"
#include "vision/Commands.h"
#include "vision/Vision.h"
#include "window/Magnifier.h"
#include "window/Unit1.h"
#include "window/VideoControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace camtest;

namespace {

cv::Mat surfacePixels(platform::Surface& s)
{
    return cv::Mat(s.height(), s.width(), CV_8UC4, s.row(0), static_cast<size_t>(s.stride())).clone();
}

class VideoWindow : public ::testing::Test, public WindowBench {
protected:
    static constexpr int kFrames = 24;

    void SetUp() override
    {
        dir = testpaths::MakeTempDir("video-window");
        ASSERT_FALSE(dir.empty());
        // A real video file, written by OpenCV's own Motion JPEG writer at the live rate.
        video = dir + "/clip.avi";
        cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), common::kLiveFps,
                               cv::Size(640, 480));
        ASSERT_TRUE(writer.isOpened());
        for (int n = 0; n < kFrames; ++n)
            writer.write(SceneFrame(n));
        writer.release();
        picture = dir + "/disc.png";
        ASSERT_TRUE(fixtures::WritePicture(picture, fixtures::MakeDisc(320, 240, {160, 120}, 40)));
        form = std::make_unique<TForm1>();
        form->show();
        list = form->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        form.reset();
        std::filesystem::remove_all(dir);
    }

    // Each frame of the video as the engine takes it in, read by an engine of its own.
    std::vector<cv::Mat> framesAsGrabbed()
    {
        platform::PictureControl control(common::kPictureWidth, common::kPictureHeight);
        CVision engine(control, kBackgroundGrey);
        EXPECT_EQ(engine.AdoptCapture(std::make_unique<cv::VideoCapture>(video)), 1);
        std::vector<cv::Mat> frames;
        while (engine.GrabFrame())
            frames.push_back(engine.WorkingImage().clone());
        return frames;
    }

    /** The engine's frame number, read with the engine held. */
    int frameNumber()
    {
        const CVision::Hold lock = form->Engine().Lock();
        return form->Engine().FrameNumber();
    }
    /** True when the working image is the given frame. */
    bool working(const cv::Mat& frame)
    {
        const CVision::Hold lock = form->Engine().Lock();
        const cv::Mat w = form->Engine().WorkingImage();
        return w.size() == frame.size() && cv::norm(w, frame, cv::NORM_INF) == 0.0;
    }
    /** "Step" once, and waits until its frame is shown and the frame line says so. */
    void step(VideoControls& controls)
    {
        const int number = frameNumber();
        const int shown = framesShown();
        controls.StepButton()->click();
        ASSERT_TRUE(PumpUntil([&] {
            return framesShown() > shown && frameNumber() != number &&
                   controls.FrameText() == QStringLiteral("frame %1 / %2").arg(frameNumber()).arg(kFrames);
        }));
    }

    // A video of frames smaller than the picture area: light grey, with a dark disc that grows.
    std::string writeSmallVideo(int frames)
    {
        const std::string name = dir + "/small.avi";
        cv::VideoWriter writer(name, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), common::kLiveFps, kSmall);
        EXPECT_TRUE(writer.isOpened());
        for (int n = 0; n < frames; ++n) {
            cv::Mat frame(kSmall, CV_8UC3, cv::Scalar(200, 200, 200));
            cv::circle(frame, {80, 60}, 20 + n, cv::Scalar(10, 10, 10), cv::FILLED);
            writer.write(frame);
        }
        return name;
    }
    const cv::Size kSmall{160, 120};

    std::string dir, video, picture;
    QComboBox* list = nullptr;
};

}  // namespace

TEST_F(VideoWindow, DroppedVideoPlaysAsTheCameraUntilItEnds)
{
    const std::vector<cv::Mat> frames = framesAsGrabbed();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    const int devices = list->count();

    form->FormDropFile(QString::fromStdString(picture));
    form->FormDropFile(QString::fromStdString(video));
    EXPECT_TRUE(dialogs.messages.empty());
    ASSERT_NE(form->Worker(), nullptr);
    EXPECT_EQ(form->Worker()->fps, common::kLiveFps);
    // The video is the camera list's chosen entry; the dialog still remembers the picture.
    EXPECT_EQ(list->count(), devices + 1);
    EXPECT_EQ(list->currentText(), QStringLiteral("clip.avi"));
    EXPECT_EQ(list->currentData().toString().toStdString(), video);
    EXPECT_EQ(form->OpenDialog1.FileName.toStdString(), picture);
    ASSERT_TRUE(PumpUntil([&] { return framesShown() >= 2 || (form->Worker() && form->Worker()->Ended()); }));

    // "Cam Circle": the finder runs on the video's frames and finds its disc.
    press("BtnCamCircle");
    ASSERT_TRUE(PumpUntil([&] {
        const auto lines = shownLines();
        return (!lines.empty() && lines[0].rfind("Circle", 0) == 0) || form->Worker()->Ended();
    }));
    const std::vector<std::string> lines = shownLines();
    ASSERT_FALSE(lines.empty()) << "the video ended before a circle was found";
    ResultLine found;
    ASSERT_TRUE(ParseResultLine(lines[0], found)) << lines[0];
    double nearest = 1e9;
    for (int n = 0; n < kFrames; ++n)
        nearest = std::min(nearest, cv::norm(found.centre - (DiscCentre(n) + cv::Point(1, 1))));
    EXPECT_LE(nearest, 4.0) << lines[0];

    // "Capture" freezes one of the video's frames, exactly as the engine reads it.
    press("BtnCapture");
    ASSERT_NE(form->Worker(), nullptr);
    EXPECT_TRUE(form->Worker()->paused.load());
    {
        const CVision::Hold lock = form->Engine().Lock();
        const cv::Mat still = form->Engine().WorkingImage();
        int same = 0;
        for (const cv::Mat& f : frames)
            same += f.size() == still.size() && cv::norm(f, still, cv::NORM_INF) == 0.0;
        EXPECT_GE(same, 1) << "the still is none of the video's frames";
    }

    // "Cam Stop" stops the worker and closes the video; the entry stays.
    press("BtnCamStop");
    EXPECT_EQ(form->Worker(), nullptr);
    EXPECT_FALSE(cameraOpen());
    EXPECT_EQ(list->currentText(), QStringLiteral("clip.avi"));

    // "Cam Start" on its entry plays it again from the start: every frame is shown, then the
    // worker ends as after a failed grab, with the video still open and nothing said.
    press("BtnCamStart");
    ASSERT_NE(form->Worker(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return form->Worker()->Finished(); }));
    EXPECT_EQ(framesShown(), kFrames);
    EXPECT_TRUE(form->Worker()->Ended());
    EXPECT_TRUE(cameraOpen());
    EXPECT_TRUE(dialogs.messages.empty());
    // The last frame shows, with the overlay.
    {
        const CVision::Hold lock = form->Engine().Lock();
        EXPECT_EQ(cv::norm(form->Engine().WorkingImage(), frames.back(), cv::NORM_INF), 0.0);
    }

    // Once ended, "Cam Start" plays it again.
    press("BtnCamStart");
    ASSERT_NE(form->Worker(), nullptr);
    EXPECT_FALSE(form->Worker()->Ended());
    ASSERT_TRUE(PumpUntil([&] { return framesShown() >= 1 || form->Worker()->Ended(); }));
    EXPECT_GE(framesShown(), 1);
    press("BtnCamStop");

    // A second video takes the place of the first in the list.
    const std::string second = dir + "/second.AVI";
    std::filesystem::copy_file(video, second);
    form->FormDropFile(QString::fromStdString(second));
    EXPECT_EQ(list->count(), devices + 1);
    EXPECT_EQ(list->currentText(), QStringLiteral("second.AVI"));
    EXPECT_NE(form->Worker(), nullptr);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(VideoWindow, VideoThatCannotBePlayedChangesNothing)
{
    const std::string bad = dir + "/broken.avi";
    std::ofstream(bad) << "RIFF, but no video in it";
    const int devices = list->count();

    // Over a picture: the picture stays, the dialog keeps its file, no worker starts.
    form->OpenFile(QString::fromStdString(picture));
    const cv::Mat shown = surfacePixels(form->Engine().WindowBitmap());
    form->FormDropFile(QString::fromStdString(bad));
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Error - StartCamera()\nnot a video this program plays"});
    EXPECT_EQ(form->Worker(), nullptr);
    EXPECT_FALSE(cameraOpen());
    EXPECT_EQ(cv::norm(surfacePixels(form->Engine().WindowBitmap()), shown, cv::NORM_INF), 0.0);
    EXPECT_EQ(form->OpenDialog1.FileName.toStdString(), picture);
    EXPECT_EQ(list->count(), devices);

    // A video that opens but holds no frame says so, and changes nothing either.
    dialogs.messages.clear();
    const std::string empty = dir + "/no-frames.avi";
    {
        cv::VideoWriter writer(empty, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               cv::Size(64, 64));
        ASSERT_TRUE(writer.isOpened());
    }
    form->FormDropFile(QString::fromStdString(empty));
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Error - StartCamera()\nthe video has no frames"});
    EXPECT_EQ(form->Worker(), nullptr);
    EXPECT_FALSE(cameraOpen());
    EXPECT_EQ(list->count(), devices);

    // Over a video that plays: it plays on, from the same worker.
    dialogs.messages.clear();
    form->FormDropFile(QString::fromStdString(video));
    CameraThread* playing = form->Worker();
    ASSERT_NE(playing, nullptr);
    form->FormDropFile(QString::fromStdString(dir + "/missing.mp4"));
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Error - StartCamera()\nthe file does not exist"});
    EXPECT_EQ(form->Worker(), playing);
    EXPECT_TRUE(cameraOpen());
    EXPECT_EQ(list->currentText(), QStringLiteral("clip.avi"));

    // A video without a known extension plays; a file that is neither says it is no picture,
    // as "Load Image" says.
    press("BtnCamStop");
    dialogs.messages.clear();
    const std::string unnamed = dir + "/recording";
    std::filesystem::copy_file(video, unnamed);
    form->OpenFile(QString::fromStdString(unnamed));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_NE(form->Worker(), nullptr);
    EXPECT_EQ(list->currentText(), QStringLiteral("recording"));
    press("BtnCamStop");
    const std::string notes = dir + "/notes.txt";
    std::ofstream(notes) << "hello";
    form->OpenFile(QString::fromStdString(notes));
    EXPECT_EQ(dialogs.messages,
              std::vector<std::string>{"Error - LoadImage() file not found\nnot a picture this program reads"});
    EXPECT_EQ(form->OpenDialog1.FileName.toStdString(), notes);
}

// A stream starts on a clean picture area: after a picture with the rings "Find Circle" drew on
// it, a video of small frames shows its frame on the background alone, exactly as an engine that
// never showed anything else shows it, and the magnifier reads what is on the screen.
TEST_F(VideoWindow, SmallFramesShowOnTheBackgroundAloneAndTheMagnifierReadsThem)
{
    const std::string large = dir + "/discs.png";
    cv::Mat discs = fixtures::MakeDisc(640, 480, {400, 300}, 35);
    cv::circle(discs, {120, 80}, 30, cv::Scalar(0), cv::FILLED);
    ASSERT_TRUE(fixtures::WritePicture(large, discs));
    const std::string small = writeSmallVideo(8);

    // Through the drop, through "Cam Start" on its entry, and through "Cam Start" on a camera.
    struct Case {
        const char* name;
        bool device;
        bool again;  // "Cam Start" on the video's entry once it has ended
    };
    for (const Case c : {Case{"dropped video", false, false}, Case{"Cam Start on the video", false, true},
                         Case{"Cam Start on a camera", true, false}}) {
        SCOPED_TRACE(c.name);
        form.reset();
        form = std::make_unique<TForm1>();
        form->show();
        if (c.device)
            form->Engine().SetCaptureOpener([&](int) { return std::make_unique<cv::VideoCapture>(small); });
        if (c.again) {
            form->FormDropFile(QString::fromStdString(small));
            ASSERT_TRUE(PumpUntil([&] { return form->Worker()->Finished(); }));
        }
        form->OpenFile(QString::fromStdString(large));
        press("BtnFindCircle");
        ASSERT_GE(shownLines().size(), 2u) << "no rings drawn: the test would prove nothing";
        if (c.device || c.again)
            press("BtnCamStart");
        else
            form->FormDropFile(QString::fromStdString(small));
        ASSERT_NE(form->Worker(), nullptr);
        ASSERT_TRUE(PumpUntil([&] { return form->Worker()->Finished(); }));
        ASSERT_EQ(framesShown(), 8);

        // What an engine of its own shows of the last frame, from a clean start.
        platform::PictureControl control(common::kPictureWidth, common::kPictureHeight);
        CVision alone(control, kBackgroundGrey);
        ASSERT_EQ(alone.AdoptCapture(std::make_unique<cv::VideoCapture>(small)), 1);
        commands::StartStream(alone);
        for (int n = 0; n < 8; ++n)
            ASSERT_EQ(alone.GrabFrame(), 1);
        commands::ShowFrame(alone, false, false);
        const cv::Mat expected = surfacePixels(alone.WindowBitmap());
        const cv::Mat shown = surfacePixels(form->Engine().WindowBitmap());
        cv::Mat differ;
        cv::compare(shown, expected, differ, cv::CMP_NE);
        EXPECT_EQ(cv::countNonZero(differ.reshape(1)), 0);
        // Around the frame, away from the overlay, the background.
        EXPECT_EQ(shown.at<cv::Vec4b>(300, 420), cv::Vec4b(100, 100, 100, 0));
        EXPECT_EQ(shown.at<cv::Vec4b>(80, 200), cv::Vec4b(100, 100, 100, 0));

        // The magnifier over the frame reads the frame's pixel; beside it, the background. Its
        // read-out as the panel takes it from the engine (the panel's own drawing is the window
        // tests' part: painted, it runs on Qt's thread pool, which the thread sanitizer cannot
        // follow).
        const cv::Mat frame = alone.WorkingImage();
        for (const cv::Point p : {cv::Point(80, 60), cv::Point(5, 5), cv::Point(159, 119), cv::Point(420, 300)}) {
            SCOPED_TRACE(testing::Message() << "at " << p);
            std::vector<std::string> lines;
            {
                const CVision::Hold lock = form->Engine().Lock();
                lines = probe::ReadoutLines(probe::Inspect(form->Engine(), p, Magnifier::kDefaultZoom,
                                                           {Magnifier::kViewSize, Magnifier::kViewSize}, cv::Scalar())
                                                .readout);
            }
            ASSERT_EQ(lines.size(), 3u);
            const cv::Vec4b colour = shown.at<cv::Vec4b>(p);
            EXPECT_EQ(lines[2], "B " + std::to_string(colour[0]) + ", G " + std::to_string(colour[1]) + ", R " +
                                    std::to_string(colour[2]));
            if (cv::Rect(cv::Point(), kSmall).contains(p))
                EXPECT_EQ(lines[1], "Grey " + std::to_string(frame.at<uchar>(p)));
            else
                EXPECT_EQ(lines[1], "Grey - (outside the picture)");
        }
        EXPECT_TRUE(dialogs.messages.empty());
    }
}

// "Pause" stops the frames, "Step" shows exactly one more each time, "Loop" takes the video back
// to its first frame after its last, and the frame line counts them and says when it has ended.
TEST_F(VideoWindow, PauseStepAndLoopWithTheFrameLine)
{
    const std::vector<cv::Mat> frames = framesAsGrabbed();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    VideoControls* controls = form->VideoPanel();
    ASSERT_NE(controls, nullptr);
    EXPECT_FALSE(controls->isVisible());
    form->FormDropFile(QString::fromStdString(video));
    ASSERT_NE(form->Worker(), nullptr);
    EXPECT_TRUE(controls->isVisible());
    EXPECT_FALSE(controls->LoopBox()->isChecked()) << "loop is off at first";
    ASSERT_TRUE(PumpUntil([&] { return framesShown() >= 1; }));
    ASSERT_TRUE(PumpUntil([&] { return controls->FrameText().startsWith(QStringLiteral("frame ")); }));
    EXPECT_TRUE(controls->FrameText().endsWith(QStringLiteral(" / 24"))) << controls->FrameText().toStdString();

    controls->PauseButton()->click();
    EXPECT_TRUE(form->Worker()->paused.load());
    EXPECT_EQ(controls->PauseButton()->text(), QStringLiteral("Resume"));
    EXPECT_TRUE(controls->StepButton()->isEnabled());
    ASSERT_LT(frameNumber(), kFrames - 2) << "the video ran out before it was paused";

    // Each step shows the next frame of the video, exactly as it was grabbed, and only it: while
    // time passes between two steps, no frame comes.
    step(*controls);
    const int first = frameNumber();
    EXPECT_TRUE(working(frames[static_cast<size_t>(first - 1)]));
    const int shown = framesShown();
    const auto waited = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    PumpUntil([&] { return framesShown() != shown || std::chrono::steady_clock::now() > waited; });
    EXPECT_EQ(framesShown(), shown) << "a paused video went on";
    EXPECT_EQ(frameNumber(), first);
    step(*controls);
    EXPECT_EQ(frameNumber(), first + 1);
    EXPECT_EQ(framesShown(), shown + 1);
    EXPECT_TRUE(working(frames[static_cast<size_t>(first)]));

    // With loop on, the step after the last frame shows the first one again.
    while (frameNumber() < kFrames && !HasFatalFailure())
        step(*controls);
    ASSERT_EQ(frameNumber(), kFrames);
    EXPECT_EQ(controls->FrameText(), QStringLiteral("frame 24 / 24"));
    EXPECT_TRUE(working(frames.back()));
    controls->LoopBox()->click();
    step(*controls);
    EXPECT_EQ(frameNumber(), 1);
    EXPECT_EQ(controls->FrameText(), QStringLiteral("frame 1 / 24"));
    EXPECT_TRUE(working(frames.front()));
    EXPECT_FALSE(form->Worker()->Ended());

    // Without it, the step after the last frame ends the video, which the frame line says.
    controls->LoopBox()->click();
    while (frameNumber() < kFrames && !HasFatalFailure())
        step(*controls);
    controls->StepButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return controls->FrameText() == QStringLiteral("the video has ended"); }));
    EXPECT_TRUE(form->Worker()->Ended());
    EXPECT_TRUE(working(frames.back()));
    EXPECT_FALSE(controls->PauseButton()->isEnabled());
    EXPECT_FALSE(controls->StepButton()->isEnabled());
    EXPECT_TRUE(dialogs.messages.empty());

    // "Cam Start" on its entry plays it again, counted from its start; "Resume" lets it flow.
    press("BtnCamStart");
    ASSERT_TRUE(PumpUntil([&] { return framesShown() >= 1; }));
    EXPECT_NE(controls->FrameText(), QStringLiteral("the video has ended"));
    EXPECT_EQ(controls->PauseButton()->text(), QStringLiteral("Pause"));
    controls->PauseButton()->click();
    controls->PauseButton()->click();
    EXPECT_FALSE(form->Worker()->paused.load());
    const int resumed = framesShown();
    ASSERT_TRUE(PumpUntil([&] { return framesShown() >= resumed + 2 || form->Worker()->Ended(); }));
    EXPECT_GE(framesShown(), resumed + 2);

    // Played to its end without a step, it says so too; "Cam Stop" puts the controls away.
    ASSERT_TRUE(PumpUntil([&] { return controls->FrameText() == QStringLiteral("the video has ended"); }));
    press("BtnCamStop");
    EXPECT_FALSE(controls->isVisible());
}

// "Cam Circle" and "Cam Square" show, pressed, which finder runs on the frames; their captions
// stay. "Capture" and "Cam Stop" leave neither on.
TEST_F(VideoWindow, TheLiveFinderThatIsOnShowsPressed)
{
    auto* circle = form->findChild<QPushButton*>(QStringLiteral("BtnCamCircle"));
    auto* square = form->findChild<QPushButton*>(QStringLiteral("BtnCamSquare"));
    ASSERT_TRUE(circle && square);
    EXPECT_FALSE(circle->isChecked());
    EXPECT_FALSE(square->isChecked());
    form->FormDropFile(QString::fromStdString(video));
    ASSERT_NE(form->Worker(), nullptr);
    form->VideoPanel()->LoopBox()->click();  // frames for as long as the test needs them

    struct Case {
        const char* button;
        bool circle, square;
    };
    const Case cases[] = {
        {"BtnCamCircle", true, false}, {"BtnCamCircle", true, false},  {"BtnCamSquare", false, true},
        {"BtnCapture", false, false},  {"BtnCamSquare", false, true},  {"BtnCamCircle", true, false},
        {"BtnCamStop", false, false},  {"BtnCamSquare", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        press(c.button);
        EXPECT_EQ(circle->isChecked(), c.circle);
        EXPECT_EQ(square->isChecked(), c.square);
        EXPECT_EQ(circle->text(), QStringLiteral("Cam Circle"));
        EXPECT_EQ(square->text(), QStringLiteral("Cam Square"));
        // And so it stays while frames come.
        const int shown = framesShown();
        PumpUntil([&] { return !form->Worker() || framesShown() >= shown + 2 || form->Worker()->paused.load(); });
        EXPECT_EQ(circle->isChecked(), c.circle);
        EXPECT_EQ(square->isChecked(), c.square);
    }
    // The last one pressed without a camera: its message, and nothing on.
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Error - Need Cam start."});
}
