// The window's camera commands through the real TForm1: the states of live mode and each
// button's effect in each, the camera list, closing mid-stream, and a live stream from an
// image sequence with the finders on every frame while other commands run, and the Results
// window following the live finders, and the Stages window the latest frame's trace.
#include "camera_support.h"
#include "window_bench.h"

#include "camera/Camerathread.h"
#include "common/Common.h"
#include "paths.h"
#include "platform/Canvas.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/widgets/PictureWidget.h"
#include "vision/Vision.h"
#include "window/Magnifier.h"
#include "window/ResultsWindow.h"
#include "window/StagesWindow.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

using namespace camtest;

namespace {

// One window with its message boxes answered and its camera replaced.
class Bench : public WindowBench {
public:
    Bench() { form = std::make_unique<TForm1>(); }

    void useOpener(CVision::CaptureOpener opener)
    {
        const CVision::Hold lock = form->Engine().Lock();
        form->Engine().SetCaptureOpener(std::move(opener));
    }
    /** Red pixels of the crosshair's row in the window picture: the overlay is there or not. */
    int crosshairPixels()
    {
        const CVision::Hold lock = form->Engine().Lock();
        const platform::Surface& s = form->Engine().WindowBitmap();
        int n = 0;
        for (int x = 0; x < s.width(); ++x)
            n += (s.pixel(x, s.height() / 2) & 0xFFFFFFu) == platform::PixelOf(common::kRed);
        return n;
    }
};

// The largest difference between the working image and the grey of a colour frame.
int differenceFromFrame(const cv::Mat& working, const cv::Mat& frame)
{
    int worst = 0;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            worst = std::max(worst, std::abs(working.at<uchar>(y, x) - LumaOf(frame.at<cv::Vec3b>(y, x))));
    return worst;
}

// Lets whatever the worker has queued for the UI thread run.
void settle()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        platform::SleepMs(2);
    }
}

// An endless camera showing SceneFrame(n) for grab n.
std::shared_ptr<FakeScript> sceneCamera()
{
    auto script = std::make_shared<FakeScript>();
    script->frame = [](int n) { return SceneFrame(n); };
    return script;
}

enum class State { Idle, Live, LiveCircles, LiveSquares, Still, EndedGrabFailed, EndedOpenFailed };

const char* const kStart = "BtnCamStart";
const char* const kStop = "BtnCamStop";
const char* const kCapture = "BtnCapture";
const char* const kCircle = "BtnCamCircle";
const char* const kSquare = "BtnCamSquare";

void reach(Bench& b, FakeScript& script, State state)
{
    switch (state) {
    case State::Idle:
        return;
    case State::Live:
    case State::LiveCircles:
    case State::LiveSquares:
    case State::Still:
        b.press(kStart);
        ASSERT_TRUE(PumpUntil([&] { return b.framesShown() >= 1; }));
        if (state == State::Still)
            b.press(kCapture);
        if (state == State::LiveCircles || state == State::LiveSquares) {
            b.press(state == State::LiveCircles ? kCircle : kSquare);
            const int shown = b.framesShown();
            ASSERT_TRUE(PumpUntil([&] { return b.framesShown() > shown; }));
        }
        break;
    case State::EndedGrabFailed:
        script.failGrabAt = 2;
        b.press(kStart);
        ASSERT_TRUE(PumpUntil([&] { return b.form->Worker()->Finished(); }));
        ASSERT_EQ(b.framesShown(), 2);
        ASSERT_TRUE(b.cameraOpen());
        break;
    case State::EndedOpenFailed:
        script.opens = false;
        b.press(kStart);
        ASSERT_EQ(b.dialogs.messages, std::vector<std::string>({"Error - StartCamera()\nno camera at index 0"}));
        ASSERT_TRUE(PumpUntil([&] { return b.form->Worker()->Finished(); }));
        ASSERT_EQ(b.framesShown(), 0);
        script.opens = true;
        break;
    }
    ASSERT_TRUE(b.dialogs.messages.empty() || state == State::EndedOpenFailed);
    b.dialogs.messages.clear();
}

}  // namespace

TEST(CameraCommands, EachButtonInEachState)
{
    enum WorkerIs { None, Same, New };
    struct After {
        WorkerIs worker;
        bool ended;  // for Same: the worker has ended
        bool paused;
        int circles, squares;
        bool cameraOpen;
        const char* message;  // null: no message
        int opens;            // opener calls in all
        const char* flows;    // frames then flow with lines of this kind ("" none); null: no frames expected
    };
    struct Case {
        const char* name;
        State from;
        const char* button;
        bool deviceFails;  // the device cannot be opened from the command on
        After after;
    };
    const char* kNeedStart = "Error - Need Cam start.";
    // Capture without a camera: the program's own line, and why below it.
    const char* kNoFrame = "Error - cvRetrieveFrame()\nthere is no camera: \"Cam Start\" starts one";
    // The program's own line, and why below it.
    const char* kNoStart = "Error - StartCamera()\nno camera at index 0";
    const Case cases[] = {
        {"idle, Cam Start", State::Idle, kStart, false, {New, false, false, 0, 0, true, nullptr, 1, ""}},
        {"idle, Cam Start, no camera",
         State::Idle,
         kStart,
         true,
         {New, false, false, 0, 0, false, kNoStart, 1, nullptr}},
        {"idle, Cam Stop", State::Idle, kStop, false, {None, false, false, 0, 0, false, nullptr, 0, nullptr}},
        {"idle, Capture", State::Idle, kCapture, false, {None, false, false, 0, 0, false, kNoFrame, 0, nullptr}},
        {"idle, Cam Circle", State::Idle, kCircle, false, {None, false, false, 0, 0, false, kNeedStart, 0, nullptr}},
        {"idle, Cam Square", State::Idle, kSquare, false, {None, false, false, 0, 0, false, kNeedStart, 0, nullptr}},

        {"live, Cam Start again opens once",
         State::Live,
         kStart,
         false,
         {Same, false, false, 0, 0, true, nullptr, 1, ""}},
        {"live, Cam Stop", State::Live, kStop, false, {None, false, false, 0, 0, false, nullptr, 1, nullptr}},
        {"live, Capture", State::Live, kCapture, false, {Same, false, true, 0, 0, true, nullptr, 1, nullptr}},
        {"live, Cam Circle", State::Live, kCircle, false, {Same, false, false, 1, 0, true, nullptr, 1, "Circle"}},
        {"live, Cam Square", State::Live, kSquare, false, {Same, false, false, 0, 1, true, nullptr, 1, "Square"}},

        {"circles, Cam Start keeps the mode",
         State::LiveCircles,
         kStart,
         false,
         {Same, false, false, 1, 0, true, nullptr, 1, "Circle"}},
        {"circles, Cam Stop", State::LiveCircles, kStop, false, {None, false, false, 0, 0, false, nullptr, 1, nullptr}},
        {"circles, Capture", State::LiveCircles, kCapture, false, {Same, false, true, 0, 0, true, nullptr, 1, nullptr}},
        {"circles, Cam Circle",
         State::LiveCircles,
         kCircle,
         false,
         {Same, false, false, 1, 0, true, nullptr, 1, "Circle"}},
        {"circles, Cam Square",
         State::LiveCircles,
         kSquare,
         false,
         {Same, false, false, 0, 1, true, nullptr, 1, "Square"}},

        {"squares, Cam Start keeps the mode",
         State::LiveSquares,
         kStart,
         false,
         {Same, false, false, 0, 1, true, nullptr, 1, "Square"}},
        {"squares, Cam Stop", State::LiveSquares, kStop, false, {None, false, false, 0, 0, false, nullptr, 1, nullptr}},
        {"squares, Capture", State::LiveSquares, kCapture, false, {Same, false, true, 0, 0, true, nullptr, 1, nullptr}},
        {"squares, Cam Circle",
         State::LiveSquares,
         kCircle,
         false,
         {Same, false, false, 1, 0, true, nullptr, 1, "Circle"}},
        {"squares, Cam Square",
         State::LiveSquares,
         kSquare,
         false,
         {Same, false, false, 0, 1, true, nullptr, 1, "Square"}},

        {"still, Cam Start back to live",
         State::Still,
         kStart,
         false,
         {Same, false, false, 0, 0, true, nullptr, 1, ""}},
        {"still, Cam Stop", State::Still, kStop, false, {None, false, false, 0, 0, false, nullptr, 1, nullptr}},
        {"still, Capture again", State::Still, kCapture, false, {Same, false, true, 0, 0, true, nullptr, 1, nullptr}},
        {"still, Cam Circle resumes with circles",
         State::Still,
         kCircle,
         false,
         {Same, false, false, 1, 0, true, nullptr, 1, "Circle"}},
        {"still, Cam Square resumes with squares",
         State::Still,
         kSquare,
         false,
         {Same, false, false, 0, 1, true, nullptr, 1, "Square"}},

        {"ended by a grab, Cam Start replaces the worker",
         State::EndedGrabFailed,
         kStart,
         false,
         {New, false, false, 0, 0, true, nullptr, 1, ""}},
        {"ended by a grab, Cam Stop",
         State::EndedGrabFailed,
         kStop,
         false,
         {None, false, false, 0, 0, false, nullptr, 1, nullptr}},
        {"ended by a grab, Capture",
         State::EndedGrabFailed,
         kCapture,
         false,
         {Same, true, true, 0, 0, true, nullptr, 1, nullptr}},
        {"ended by a grab, Cam Circle",
         State::EndedGrabFailed,
         kCircle,
         false,
         {Same, true, false, 1, 0, true, nullptr, 1, nullptr}},
        {"ended by a grab, Cam Square",
         State::EndedGrabFailed,
         kSquare,
         false,
         {Same, true, false, 0, 1, true, nullptr, 1, nullptr}},

        {"ended by a failed open, Cam Start with the camera back",
         State::EndedOpenFailed,
         kStart,
         false,
         {New, false, false, 0, 0, true, nullptr, 2, ""}},
        {"ended by a failed open, Cam Start still failing",
         State::EndedOpenFailed,
         kStart,
         true,
         {New, false, false, 0, 0, false, kNoStart, 2, nullptr}},
        {"ended by a failed open, Cam Stop",
         State::EndedOpenFailed,
         kStop,
         false,
         {None, false, false, 0, 0, false, nullptr, 1, nullptr}},
        {"ended by a failed open, Capture",
         State::EndedOpenFailed,
         kCapture,
         false,
         {Same, true, false, 0, 0, false, kNoFrame, 1, nullptr}},
        {"ended by a failed open, Cam Circle",
         State::EndedOpenFailed,
         kCircle,
         false,
         {Same, true, false, 1, 0, false, nullptr, 1, nullptr}},
        {"ended by a failed open, Cam Square",
         State::EndedOpenFailed,
         kSquare,
         false,
         {Same, true, false, 0, 1, false, nullptr, 1, nullptr}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        auto script = sceneCamera();
        b.useOpener(FakeOpener(script));
        reach(b, *script, c.from);
        if (HasFatalFailure())
            return;
        CameraThread* const before = b.form->Worker();
        const int shownBefore = b.framesShown();
        if (c.deviceFails)
            script->opens = false;

        b.press(c.button);

        // Checked before any UI call runs again, so no frame can have been shown since.
        CameraThread* const w = b.form->Worker();
        const After& a = c.after;
        switch (a.worker) {
        case None:
            EXPECT_EQ(w, nullptr);
            break;
        case Same:
            ASSERT_EQ(w, before);
            EXPECT_EQ(w->FramesShown(), shownBefore);
            EXPECT_EQ(w->Finished(), a.ended);
            break;
        case New:
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->FramesShown(), 0);
            break;
        }
        if (w) {
            EXPECT_EQ(w->paused.load(), a.paused);
            EXPECT_EQ(w->findCircles.load(), a.circles);
            EXPECT_EQ(w->findSquares.load(), a.squares);
            EXPECT_EQ(w->fps, common::kLiveFps);
        }
        EXPECT_EQ(b.cameraOpen(), a.cameraOpen);
        EXPECT_EQ(b.dialogs.messages, a.message ? std::vector<std::string>{a.message} : std::vector<std::string>{});
        EXPECT_EQ(static_cast<int>(script->openedIndices.size()), a.opens);

        if (a.flows) {
            // Frames flow from this worker, with the finder the mode asks for.
            const int shown = w->FramesShown();
            ASSERT_TRUE(PumpUntil([&] { return w->FramesShown() >= shown + 2; }));
            const std::vector<std::string> lines = b.shownLines();
            if (*a.flows) {
                ASSERT_FALSE(lines.empty());
                for (const std::string& line : lines)
                    EXPECT_EQ(line.rfind(std::string(a.flows) + " Found", 0), 0u) << line;
            } else {
                EXPECT_TRUE(lines.empty());
            }
            EXPECT_GT(b.crosshairPixels(), 0) << "live frames carry the overlay";
        } else if (a.worker == New) {
            // No camera: the new worker ends on its first grab, having shown nothing.
            ASSERT_TRUE(PumpUntil([&] { return w->Finished(); }));
            EXPECT_EQ(w->FramesShown(), 0);
        }
        if (c.button == kCapture && !a.message) {
            settle();
            EXPECT_EQ(b.crosshairPixels(), 0) << "the still is shown without the overlay";
        }
    }
}

TEST(CameraCommands, CameraListGivesEachEntrysIndex)
{
    struct Case {
        const char* text;
        int index;
    };
    // The list as the window offers it, in order.
    const Case listed[] = {
        {"CV_CAP_ANY=0", 0},          {"CV_CAP_MIL=100", 100},    {"CV_CAP_VFW=200", 200},
        {"CV_CAP_IEEE1394=300", 300}, {"CV_CAP_STEREO=400", 400}, {"CV_TYZX_RIGHT=401", 401},
        {"CV_TYZX_COLOR=402", 402},   {"CV_TYZX_Z=403", 403},     {"CV_CAP_QT=500", 500},
        {"CV_CAP_UNICAP=600", 600},   {"CV_CAP_DSHOW=700", 700},  {"CV_CAP_PVAPI=800", 800},
    };
    // Texts the list does not hold, added here to see how the index is read.
    const Case added[] = {
        {"250", 250}, {"A=B=7", 7}, {"CV_CAP_ANY=", 0}, {"CV_CAP_ANY=x1", 0}, {"no number", 0}, {"=12", 12},
    };
    Bench b;
    auto script = sceneCamera();
    script->opens = false;  // only the index matters; no worker should run for long
    b.useOpener(FakeOpener(script));
    auto* list = b.form->findChild<QComboBox*>("ComboBox1");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 12);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_FALSE(list->isEditable());
    for (const Case& c : added)
        list->addItem(QString::fromUtf8(c.text));

    std::vector<Case> all(std::begin(listed), std::end(listed));
    all.insert(all.end(), std::begin(added), std::end(added));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].text);
        EXPECT_EQ(list->itemText(static_cast<int>(i)).toStdString(), all[i].text);
        list->setCurrentIndex(static_cast<int>(i));
        b.press(kStart);
        ASSERT_EQ(script->openedIndices.size(), i + 1);
        EXPECT_EQ(script->openedIndices.back(), all[i].index);
        b.press(kStop);
    }
}

TEST(CameraCommands, CamStopWithoutAWorkerStillClosesTheCamera)
{
    Bench b;
    auto script = sceneCamera();
    b.useOpener(FakeOpener(script));
    {
        const CVision::Hold lock = b.form->Engine().Lock();
        ASSERT_EQ(b.form->Engine().StartCamera(0), 1);
    }
    ASSERT_EQ(b.form->Worker(), nullptr);
    b.press(kStop);
    EXPECT_FALSE(b.cameraOpen());
    EXPECT_EQ(script->releases.load(), 1);
    EXPECT_TRUE(b.dialogs.messages.empty());
}

TEST(CameraCommands, CaptureWhileAFrameWaitsKeepsThePlainStill)
{
    Bench b;
    auto script = sceneCamera();
    b.useOpener(FakeOpener(script));
    b.press(kStart);
    ASSERT_TRUE(PumpUntil([&] { return b.framesShown() >= 2; }));
    // The worker grabs its next frame and waits for the UI thread, which is busy elsewhere.
    const int shown = b.framesShown();
    ASSERT_TRUE(SpinUntil([&] { return script->grabs.load() > shown; }));
    b.press(kCapture);
    ASSERT_TRUE(b.dialogs.messages.empty());
    const int stillFrame = script->grabs.load() - 1;
    // Whatever was waiting gets its turn now.
    settle();
    EXPECT_EQ(b.framesShown(), shown) << "no frame is shown over the still";
    EXPECT_EQ(b.crosshairPixels(), 0) << "the still has no overlay";
    EXPECT_EQ(script->grabs.load() - 1, stillFrame) << "the paused worker grabbed nothing";
    // The working image is the captured frame, for the filters and finders that follow.
    const CVision::Hold lock = b.form->Engine().Lock();
    EXPECT_LE(differenceFromFrame(b.form->Engine().WorkingImage(), SceneFrame(stillFrame)), 1);
}

TEST(CameraCommands, MagnifierFollowsTheFramesAtThePointerAndHoldsTheStill)
{
    // Every frame one flat grey, another each grab: what the panel reads tells the frame.
    auto grey = [](int n) { return 20 + (n * 37) % 200; };
    auto script = std::make_shared<FakeScript>();
    script->frame = [grey](int n) { return cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(grey(n))); };
    Bench b;
    b.useOpener(FakeOpener(script));
    Magnifier* panel = b.form->MagnifierPanel();
    auto* area = b.form->findChild<platform::PictureWidget*>(QStringLiteral("Image1"));
    ASSERT_TRUE(panel && area);
    const QPointF at(100, 100);  // clear of the overlay
    QMouseEvent move(QEvent::MouseMove, at, area->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(area, &move);

    b.press(kStart);
    std::set<int> frameGreys;
    for (int n = 0; n < 200; ++n)
        frameGreys.insert(grey(n));
    // The pointer stays; the read-out changes with the frames, each a frame's grey.
    std::set<QString> seen;
    ASSERT_TRUE(PumpUntil([&] {
        // Once the panel has taken the frames shown so far.
        if (b.framesShown() >= 1 && !panel->RefreshPending())
            seen.insert(panel->Lines()[1]);
        return seen.size() >= 4;
    }));
    for (const QString& line : seen)
        EXPECT_TRUE(frameGreys.count(line.mid(5).toInt())) << line.toStdString();

    b.press(kCapture);
    settle();
    ASSERT_FALSE(panel->RefreshPending());
    int still = -1;
    std::uint32_t shown = 0;
    {
        const CVision::Hold lock = b.form->Engine().Lock();
        still = b.form->Engine().WorkingImage().at<uchar>(100, 100);
        shown = b.form->Engine().WindowBitmap().pixel(100, 100) & 0xFFFFFFu;
    }
    EXPECT_TRUE(frameGreys.count(still));
    EXPECT_EQ(shown, static_cast<std::uint32_t>(still * 0x010101));
    const QStringList expected{QStringLiteral("x 100, y 100"), QStringLiteral("Grey %1").arg(still),
                               QStringLiteral("B %1, G %1, R %1").arg(still)};
    EXPECT_EQ(panel->Lines(), expected);
    // The paused worker grabs nothing: the still's read-out stays.
    settle();
    EXPECT_EQ(panel->Lines(), expected);
}

TEST(CameraCommands, ClosingTheWindowMidStreamShowsThePendingFrameThenEnds)
{
    Bench b;
    auto script = sceneCamera();
    b.useOpener(FakeOpener(script));
    b.form->show();
    b.press(kStart);
    b.press(kCircle);
    int pending = -1;
    bool closed = false;
    // Inside the program's own event loop: once frames flow, close the window while the
    // worker waits for its next frame to be shown. The loop ends with the last window.
    QTimer::singleShot(0, [&] {
        // A grab that no frame callback has shown yet: that callback is waiting.
        if (PumpUntil([&] { return b.framesShown() >= 3; }) &&
            SpinUntil([&] { return script->grabs.load() > b.framesShown(); }))
            pending = script->grabs.load() - 1;
        closed = b.form->close();
    });
    {
        Watchdog guard("the program's event loop to end after the window closed");
        EXPECT_EQ(QApplication::exec(), 0);
    }
    ASSERT_TRUE(closed);
    ASSERT_GE(pending, 3) << "frames never flowed";
    EXPECT_EQ(b.form->Worker(), nullptr);
    EXPECT_EQ(script->grabs.load() - 1, pending) << "no grab after the close";
    // The pending frame was shown, circles found on it, before the worker ended.
    const std::vector<std::string> lines = b.shownLines();
    ASSERT_FALSE(lines.empty());
    ResultLine r;
    ASSERT_TRUE(ParseResultLine(lines[0], r));
    EXPECT_EQ(r.kind, "Circle");
    EXPECT_LE(cv::norm(r.centre - (DiscCentre(pending) + cv::Point(1, 1))), 3.0) << lines[0];
    // The camera stays open until the program ends with the window.
    EXPECT_TRUE(b.cameraOpen());
}

namespace {

// What the window listed for each frame of the stream, recorded at the next grab (the
// worker shows a frame before it grabs the next one).
struct FrameRecord {
    int frame;
    std::vector<std::string> lines;
};

class SequenceStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = testpaths::MakeTempDir("camera-stream");
        ASSERT_FALSE(m_dir.empty());
        std::vector<cv::Mat> frames;
        for (int n = 0; n < kFrames; ++n)
            frames.push_back(SceneFrame(n));
        m_pattern = WriteSequence(m_dir, frames);
        ASSERT_FALSE(m_pattern.empty());
        CVision* engine = &b.form->Engine();
        b.useOpener([this, engine](int) {
            auto capture = std::make_unique<LoopingSequence>(m_pattern, [this, engine](int n) {
                if (n > 0 && recording.load())
                    records.push_back({(n - 1) % kFrames, engine->ShownResultLines()});
            });
            sequence = capture.get();
            return capture;
        });
    }
    void TearDown() override
    {
        b.form.reset();
        std::filesystem::remove_all(m_dir);
    }

    std::vector<FrameRecord> recorded()
    {
        const CVision::Hold lock = b.form->Engine().Lock();
        return records;
    }

    static constexpr int kFrames = 12;
    Bench b;
    std::string m_dir;
    std::string m_pattern;
    LoopingSequence* sequence = nullptr;
    std::atomic<bool> recording{true};
    std::vector<FrameRecord> records;  // written and read with the engine held
};

}  // namespace

TEST_F(SequenceStream, StreamsFindsOnEveryFrameCapturesAndStops)
{
    constexpr size_t kPerMode = 15;
    b.form->show();
    b.press(kStart);
    b.press(kCircle);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return recorded().size() >= kPerMode; }));
    const Clock::time_point t1 = Clock::now();
    const int shownWithCircles = b.framesShown();
    b.press(kSquare);
    ASSERT_TRUE(PumpUntil([&] { return recorded().size() >= 2 * kPerMode; }));
    const Clock::time_point t2 = Clock::now();
    const int shownWithSquares = b.framesShown() - shownWithCircles;
    // Reported, not checked: the rate depends on the machine.
    const auto rate = [](int frames, Clock::time_point from, Clock::time_point to) {
        return frames / std::chrono::duration<double>(to - from).count();
    };
    std::printf("live window at %d frames per second asked: %.1f shown per second with circles, %.1f with squares\n",
                common::kLiveFps, rate(shownWithCircles, t0, t1), rate(shownWithSquares, t1, t2));
    recording = false;

    const std::vector<FrameRecord> r = recorded();
    size_t circleFrames = 0, squareFrames = 0;
    for (const FrameRecord& f : r) {
        SCOPED_TRACE("frame " + std::to_string(f.frame));
        ASSERT_FALSE(f.lines.empty()) << "every frame has its finder's result";
        ResultLine first;
        ASSERT_TRUE(ParseResultLine(f.lines[0], first)) << f.lines[0];
        for (size_t i = 0; i < f.lines.size(); ++i) {
            ResultLine line;
            ASSERT_TRUE(ParseResultLine(f.lines[i], line)) << f.lines[i];
            EXPECT_EQ(line.kind, first.kind);
            EXPECT_EQ(line.number, static_cast<int>(i) + 1);
            // Circles are listed one pixel right and down of the disc's centre; a square
            // at the middle of its corners.
            const cv::Point2d expected = line.kind == "Circle"
                                             ? cv::Point2d(DiscCentre(f.frame) + cv::Point(1, 1))
                                             : cv::Point2d(SquareTopLeft(f.frame)) +
                                                   cv::Point2d((kSquareSide - 1) / 2.0, (kSquareSide - 1) / 2.0);
            EXPECT_LE(cv::norm(cv::Point2d(line.centre) - expected), 4.0) << f.lines[i];
        }
        (first.kind == "Circle" ? circleFrames : squareFrames)++;
        // Circle frames come first, then square frames, never mixed back.
        if (first.kind == "Circle") {
            EXPECT_EQ(squareFrames, 0u);
        }
    }
    EXPECT_GE(circleFrames, kPerMode - 1);
    EXPECT_GE(squareFrames, kPerMode - 1);

    b.press(kCapture);
    CameraThread* w = b.form->Worker();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->paused.load());
    EXPECT_EQ(w->findCircles.load() + w->findSquares.load(), 0);
    const int stillFrame = (sequence->Grabs() - 1) % kFrames;
    settle();
    EXPECT_EQ(b.crosshairPixels(), 0);
    {
        const CVision::Hold lock = b.form->Engine().Lock();
        EXPECT_LE(differenceFromFrame(b.form->Engine().WorkingImage(), SceneFrame(stillFrame)), 1);
    }

    b.press(kStop);
    EXPECT_EQ(b.form->Worker(), nullptr);
    EXPECT_FALSE(b.cameraOpen());
    EXPECT_TRUE(b.dialogs.messages.empty());
}

TEST_F(SequenceStream, LiveFramesWhileEveryOtherCommandRuns)
{
    recording = false;
    const char* const commands[] = {
        "BtnSmooth1",      "BtnSmooth2",  "BtnInvertColor", "BtnEdge", "BtnFindCircle",  "BtnFindSquare",
        "BtnFindTriangle", "BtnFindLine", "BtnReload",      kCapture,  "BtnReload",      kCircle,
        "BtnEdge",         kSquare,       "BtnFindLine",    kStart,    "BtnInvertColor",
    };
    b.press(kStart);
    b.press(kCircle);
    ASSERT_TRUE(PumpUntil([&] { return b.framesShown() >= 1; }));
    for (int round = 0; round < 2; ++round)
        for (const char* command : commands) {
            SCOPED_TRACE(command);
            b.press(command);
            CameraThread* w = b.form->Worker();
            ASSERT_NE(w, nullptr);
            ASSERT_FALSE(w->Finished());
            // Let a live frame through between commands, unless the last one froze the picture.
            if (!w->paused.load()) {
                const int shown = w->FramesShown();
                ASSERT_TRUE(PumpUntil([&] { return w->FramesShown() > shown; }));
            }
        }
    EXPECT_TRUE(b.dialogs.messages.empty());

    // The still taken last is what the filters work on, and what Reload brings back.
    b.press(kCapture);
    const int stillFrame = (sequence->Grabs() - 1) % kFrames;
    QCoreApplication::processEvents();
    b.press("BtnInvertColor");
    b.press("BtnSmooth2");
    b.press("BtnReload");
    {
        const CVision::Hold lock = b.form->Engine().Lock();
        CVision& e = b.form->Engine();
        EXPECT_EQ(e.WorkingRegion(), cv::Rect(0, 0, 640, 480));
        EXPECT_LE(differenceFromFrame(e.WorkingImage(), SceneFrame(stillFrame)), 1);
    }
    Watchdog guard("Cam Stop");
    b.press(kStop);
    EXPECT_EQ(b.form->Worker(), nullptr);
    EXPECT_FALSE(b.cameraOpen());
}

// The Results window follows a live finder: it lists the shapes of a frame the finder ran on
// (the very shapes that frame listed), named after the camera; the other finder's shapes never
// show under a finder's name; "Capture" empties it.
TEST_F(SequenceStream, ResultsWindowListsTheLiveFindersLatestFrame)
{
    b.form->show();
    b.press(kStart);
    b.press("BtnResults");
    ResultsWindow* window = b.form->ResultsDialog();
    ASSERT_NE(window, nullptr);
    auto* table = window->findChild<QTableWidget*>(QStringLiteral("TableResults"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(b.form->CurrentResults().picture, "camera 0");
    EXPECT_TRUE(b.form->CurrentResults().shapes.empty());

    struct Mode {
        const char* button;
        const char* command;
        Detection::Kind kind;
        const char* listed;
    } const modes[] = {
        {kCircle, "find-circle", Detection::Kind::Circle, "Circle"},
        {kSquare, "find-square", Detection::Kind::Square, "Square"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.command);
        b.press(m.button);
        // Nothing of the earlier finder stays listed under this one.
        EXPECT_TRUE(b.form->CurrentResults().shapes.empty());
        ASSERT_TRUE(PumpUntil([&] {
            const results::Found& f = b.form->CurrentResults();
            return f.command == m.command && !f.shapes.empty();
        }));
        const results::Found found = b.form->CurrentResults();
        EXPECT_EQ(found.picture, "camera 0");
        EXPECT_EQ(table->rowCount(), static_cast<int>(found.shapes.size()));
        std::vector<std::string> lines;
        for (const Detection& d : found.shapes) {
            EXPECT_EQ(d.kind, m.kind);
            lines.push_back(std::string(m.listed) + " Found " + std::to_string(d.number) + " (" +
                            std::to_string(d.centre.x) + "," + std::to_string(d.centre.y) + ")");
        }
        // A frame's lines are recorded when the next frame is grabbed.
        EXPECT_TRUE(PumpUntil(
            [&] {
                const std::vector<FrameRecord> r = recorded();
                return std::any_of(r.begin(), r.end(), [&](const FrameRecord& f) { return f.lines == lines; });
            },
            10.0))
            << lines.front();
    }

    b.press(kCapture);
    EXPECT_EQ(b.form->CurrentResults().picture, "camera 0");
    EXPECT_EQ(b.form->CurrentResults().command, "");
    EXPECT_EQ(table->rowCount(), 0);
    b.press(kStop);
    EXPECT_TRUE(b.dialogs.messages.empty());
}

// With frames flowing and the Stages window open, it shows the trace of the latest frame, and
// follows the frames; closed, the engine traces no more while they flow on.
TEST_F(SequenceStream, StagesWindowShowsTheLatestFramesTrace)
{
    b.form->show();
    b.press(kStart);
    b.press(kCircle);
    b.press("BtnStages");
    StagesWindow* window = b.form->StagesDialog();
    ASSERT_NE(window, nullptr);
    {
        const CVision::Hold lock = b.form->Engine().Lock();
        EXPECT_TRUE(b.form->Engine().Tracing());
    }
    // Traces of find-circle with a circle kept, from frames that differ: their input stages
    // are the frames' own.
    std::vector<cv::Mat> inputs;
    ASSERT_TRUE(PumpUntil(
        [&] {
            const trace::Trace& t = window->CurrentTrace();
            if (t.command != "find-circle" || !trace::FindStage(t, "votes"))
                return false;
            const bool kept =
                std::any_of(t.candidates.begin(), t.candidates.end(), [](const trace::Candidate& c) { return c.kept; });
            const cv::Mat input = trace::FindStage(t, "input")->picture;
            const bool seen = std::any_of(inputs.begin(), inputs.end(), [&](const cv::Mat& m) {
                return m.size() == input.size() && cv::norm(m, input, cv::NORM_INF) == 0.0;
            });
            if (kept && !seen)
                inputs.push_back(input);
            return inputs.size() >= 3;
        },
        10.0));

    window->close();
    {
        const CVision::Hold lock = b.form->Engine().Lock();
        EXPECT_FALSE(b.form->Engine().Tracing());
    }
    // Frames go on, untraced.
    const int shown = b.form->Worker()->FramesShown();
    ASSERT_TRUE(PumpUntil([&] { return b.form->Worker()->FramesShown() > shown + 1; }, 10.0));
    {
        const CVision::Hold lock = b.form->Engine().Lock();
        EXPECT_TRUE(b.form->Engine().LastTrace().stages.empty());
    }
    b.press(kStop);
    EXPECT_TRUE(b.dialogs.messages.empty());
}
