// A video file dropped onto the real window plays as the live camera: its frames flow through
// the camera worker, the camera buttons work on it, it ends as a camera whose grab fails, and a
// video that cannot be played changes nothing.
#include "camera_support.h"
#include "window_bench.h"

#include "camera/Camerathread.h"
#include "vision/Commands.h"
#include "common/Common.h"
#include "platform/Dialogs.h"
#include "platform/PictureControl.h"
#include "window/Unit1.h"
#include "vision/Vision.h"
#include "fixtures.h"
#include "paths.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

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
        cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), common::kLiveFps, cv::Size(640, 480));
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
        CVision engine(control, cv::Scalar(100, 100, 100, 0));
        EXPECT_EQ(engine.AdoptCapture(std::make_unique<cv::VideoCapture>(video)), 1);
        std::vector<cv::Mat> frames;
        while (engine.GrabFrame())
            frames.push_back(engine.WorkingImage().clone());
        return frames;
    }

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
        cv::VideoWriter writer(empty, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(64, 64));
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
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Error - LoadImage() file not found\nnot a picture this program reads"});
    EXPECT_EQ(form->OpenDialog1.FileName.toStdString(), notes);
}
