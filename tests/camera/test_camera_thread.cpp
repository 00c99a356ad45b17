// CameraThread: pacing on an injected tick, pause, the end on a failed grab, and termination
// while a frame callback waits for the UI thread (this test's main thread).
#include "camera_support.h"

#include "camera/Camerathread.h"
#include "fixtures.h"
#include "platform/Clock.h"
#include "platform/PictureControl.h"
#include "vision/Vision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace camtest;

namespace {

constexpr int W = 640;
constexpr int H = 480;
// A picture pixel that neither the crosshair, the target circle, the scale bars nor the
// result list covers.
const cv::Point kPlainPixel(100, 60);

// A camera whose grabs the test can stamp with the tick they happened at.
class Worker : public ::testing::Test {
protected:
    void SetUp() override
    {
        script->frame = [](int n) { return fixtures::MakeBlank(W, H, 40 + 40 * (n % 5)); };
        script->beforeGrab = [this](int n) {
            stamps.push_back(clock->Now());
            readsAtGrab.push_back(clock->Reads());
            (void)n;
        };
        engine.SetCaptureOpener(FakeOpener(script));
    }

    void TearDown() override { worker.reset(); }

    void start(int fps, std::uint32_t tickStart, std::uint32_t tickStep, bool openCamera = true)
    {
        clock = std::make_unique<SteppingClock>(tickStart, tickStep);
        if (openCamera) {
            const CVision::Hold lock = engine.Lock();
            ASSERT_EQ(engine.StartCamera(0), 1);
        }
        worker = std::make_unique<CameraThread>(true, engine);
        worker->SetTickSource([c = clock.get()] { return c->Tick(); });
        worker->fps = fps;
        worker->Resume();
    }

    std::vector<std::uint32_t> grabStamps()
    {
        const CVision::Hold lock = engine.Lock();
        return stamps;
    }
    int grabs() const { return script->grabs.load(); }

    unsigned shownGrey() { return picture.bitmap().pixel(kPlainPixel.x, kPlainPixel.y) & 0xFFu; }

    platform::PictureControl picture{W, H};
    CVision engine{picture, kBackgroundGrey};
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    std::unique_ptr<SteppingClock> clock;
    std::unique_ptr<CameraThread> worker;
    // Written on the worker thread with the engine held.
    std::vector<std::uint32_t> stamps;
    std::vector<int> readsAtGrab;
};

}  // namespace

TEST_F(Worker, GrabsAreOneIntervalApartWhateverTheTickDoes)
{
    struct Case {
        const char* name;
        int fps;
        std::uint32_t interval;
        std::uint32_t tickStart;
        std::uint32_t tickStep;
        int fpsLater;  // written while the worker runs; it must make no difference
    };
    const Case cases[] = {
        {"30 per second", 30, 33, 1000, 1, 30},
        {"default 15 per second", 15, 66, 5, 4, 15},
        {"7 per second, integer division", 7, 142, 0, 9, 7},
        {"tick wraps around during the run", 30, 33, 0xFFFFFFFFu - 70, 3, 30},
        {"fps changed after the start", 30, 33, 77, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stamps.clear();
        script->grabs = 0;
        start(c.fps, c.tickStart, c.tickStep);
        ASSERT_TRUE(PumpUntil([&] { return worker->FramesShown() >= 2; }));
        worker->fps = c.fpsLater;
        ASSERT_TRUE(PumpUntil([&] { return worker->FramesShown() >= 6; }));
        worker->Terminate();
        worker->WaitFor();
        worker.reset();

        const std::vector<std::uint32_t> s = grabStamps();
        ASSERT_GE(s.size(), 6u);
        // The first grab comes one interval after the start, each next one an interval
        // after the previous: never sooner, and late by no more than the tick's own steps.
        std::uint32_t previous = c.tickStart + c.tickStep;
        for (size_t i = 0; i < s.size(); ++i) {
            const std::uint32_t gap = s[i] - previous;
            EXPECT_GE(gap, c.interval) << "grab " << i;
            EXPECT_LE(gap, c.interval + 2 * c.tickStep) << "grab " << i;
            previous = s[i];
        }
        if (c.tickStart > 0xFFFF0000u) {
            EXPECT_LT(s.back(), c.tickStart) << "the run should have crossed the wrap-around";
        }
        const CVision::Hold lock = engine.Lock();
        engine.StopCamera();
    }
}

TEST_F(Worker, PausedWorkerKeepsPaceAndResumesWithinOneInterval)
{
    constexpr std::uint32_t kInterval = 33;
    constexpr std::uint32_t kStep = 2;
    start(30, 0, kStep);
    ASSERT_TRUE(PumpUntil([&] { return worker->FramesShown() >= 2; }));

    worker->paused = true;
    // Let a grab that had already begun finish, then watch a stretch of paused time.
    std::uint32_t t = clock->Now();
    ASSERT_TRUE(PumpUntil([&] { return clock->Now() - t >= 2 * kInterval; }));
    const int grabsWhenPaused = grabs();
    const int shownWhenPaused = worker->FramesShown();
    t = clock->Now();
    // The tick keeps being read while paused: the worker is alive and keeping its pace.
    ASSERT_TRUE(PumpUntil([&] { return clock->Now() - t >= 10 * kInterval; }));
    EXPECT_EQ(grabs(), grabsWhenPaused);
    EXPECT_EQ(worker->FramesShown(), shownWhenPaused);
    EXPECT_FALSE(worker->Finished());

    worker->paused = false;
    const std::uint32_t resumedAt = clock->Now();
    ASSERT_TRUE(PumpUntil([&] { return grabs() >= grabsWhenPaused + 3; }));
    const std::vector<std::uint32_t> s = grabStamps();
    const size_t first = static_cast<size_t>(grabsWhenPaused);
    EXPECT_LE(static_cast<std::int32_t>(s[first] - resumedAt), static_cast<std::int32_t>(kInterval + 2 * kStep))
        << "the first frame after unpausing comes within one interval";
    // No burst of frames to make up for the pause.
    EXPECT_GE(s[first + 1] - s[first], kInterval);
    EXPECT_GE(s[first + 2] - s[first + 1], kInterval);
}

TEST_F(Worker, AFailedGrabEndsTheWorkerAtOnceAndThePictureStays)
{
    struct Case {
        const char* name;
        bool openCamera;
        int failFrom;       // first grab that fails
        unsigned lastGrey;  // what the window shows afterwards
    };
    const Case cases[] = {
        {"camera never opened: the first grab fails", false, 0, 0},
        {"device fails after three frames", true, 3, 120},
    };
    constexpr std::uint32_t kStep = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stamps.clear();
        readsAtGrab.clear();
        script->grabs = 0;
        script->failGrabsFrom = c.failFrom;
        start(30, 500, kStep, c.openCamera);
        if (c.openCamera) {
            // Whoever takes the engine after the failed grab sees a worker that has ended,
            // even before its thread has returned.
            ASSERT_TRUE(PumpUntil([&] { return grabs() > c.failFrom; }));
            const CVision::Hold lock = engine.Lock();
            EXPECT_TRUE(worker->Ended());
        }
        ASSERT_TRUE(PumpUntil([&] { return worker->Finished(); }));
        EXPECT_TRUE(worker->Ended());
        EXPECT_EQ(worker->FramesShown(), c.failFrom);
        const std::vector<std::uint32_t> s = grabStamps();
        if (c.openCamera) {
            ASSERT_EQ(grabs(), c.failFrom + 1);
            EXPECT_EQ(readsAtGrab.back(), clock->Reads()) << "no tick read, no sleep after the failed grab";
        } else {
            // Without a capture the engine fails before asking any device, one interval
            // after the start; the tick was not read after that.
            EXPECT_EQ(grabs(), 0);
            const std::uint32_t ranFor = clock->Now() - (500 + kStep);
            EXPECT_GE(ranFor, 33u);
            EXPECT_LE(ranFor, 33u + 2 * kStep);
        }
        EXPECT_EQ(shownGrey(), c.lastGrey);
        {
            const CVision::Hold lock = engine.Lock();
            EXPECT_EQ(engine.CameraOpen(), c.openCamera) << "the worker leaves the camera as it was";
            engine.StopCamera();
        }
        worker.reset();
    }
}

TEST_F(Worker, TerminationWhileTheFrameCallbackWaitsRunsItThenEnds)
{
    struct Case {
        const char* name;
        bool destroy;  // end by destroying the worker rather than Terminate and WaitFor
    };
    const Case cases[] = {{"Terminate, then WaitFor", false}, {"destroyed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script->grabs = 0;
        picture.bitmap().image().fill(0);
        start(30, 0, 5);
        // Nothing runs the UI calls here, so the worker is stuck in its first frame callback.
        ASSERT_TRUE(SpinUntil([&] { return grabs() >= 1; }));
        platform::SleepMs(20);
        EXPECT_EQ(worker->FramesShown(), 0);
        EXPECT_EQ(shownGrey(), 0u);

        {
            Watchdog guard("the worker to end with its frame callback pending");
            if (c.destroy) {
                worker.reset();
            } else {
                worker->Terminate();
                worker->WaitFor();
                EXPECT_TRUE(worker->Finished());
                EXPECT_EQ(worker->FramesShown(), 1) << "the pending callback ran";
                worker.reset();
            }
        }
        EXPECT_EQ(grabs(), 1) << "no grab after the termination request";
        EXPECT_EQ(shownGrey(), 40u) << "the frame that was waiting has been shown";
        const CVision::Hold lock = engine.Lock();
        engine.StopCamera();
    }
}

TEST_F(Worker, PausedWhileAFrameIsOnItsWayNothingMoreIsGrabbedOrShown)
{
    struct Case {
        const char* name;
        bool grabWaitsForEngine;  // paused while the grab waits for the engine, or while its callback waits
    };
    const Case cases[] = {{"grab waiting for the engine", true}, {"frame callback waiting for the UI thread", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script->grabs = 0;
        start(30, 0, 1);
        ASSERT_TRUE(PumpUntil([&] { return worker->FramesShown() >= 2; }));
        int shown = 0;
        int grabbed = 0;
        if (c.grabWaitsForEngine) {
            // Hold the engine as a command does, until the worker stops reading the tick
            // with every grab shown: it is then blocked on the engine for its next grab.
            // Pause, as "Capture" does while it holds the engine.
            CVision::Hold lock = engine.Lock();
            for (int attempt = 0;; ++attempt) {
                ASSERT_LT(attempt, 50);
                int reads = -1;
                ASSERT_TRUE(SpinUntil([&] {
                    const int now = clock->Reads();
                    const bool still = now == reads;
                    reads = now;
                    platform::SleepMs(20);
                    return still;
                }));
                if (grabs() == worker->FramesShown())
                    break;
                // It was waiting for its frame callback instead: let that run and try again.
                lock.unlock();
                ASSERT_TRUE(PumpUntil([&] { return grabs() == worker->FramesShown(); }));
                lock.lock();
            }
            grabbed = grabs();
            shown = worker->FramesShown();
            worker->paused = true;
        } else {
            // A grab that no callback has shown yet: its callback is waiting.
            shown = worker->FramesShown();
            ASSERT_TRUE(SpinUntil([&] { return grabs() > shown; }));
            grabbed = grabs();
            worker->paused = true;
        }
        const std::uint32_t t = clock->Now();
        ASSERT_TRUE(PumpUntil([&] { return clock->Now() - t >= 5 * 33; }));
        EXPECT_EQ(worker->FramesShown(), shown);
        EXPECT_EQ(grabs(), grabbed);
        worker.reset();
        const CVision::Hold lock = engine.Lock();
        engine.StopCamera();
    }
}

// "Pause" shows the frame already on its way (what is shown is what was grabbed), a step grabs
// and shows exactly one frame while paused, and a still taken ("Capture") keeps every frame
// grabbed before it, live or stepped, off the screen and drops the steps asked for.
TEST_F(Worker, PauseShowsTheFrameOnItsWayStepsShowOneEachAndAStillDropsThem)
{
    struct Case {
        const char* name;
        bool still;  // a still is taken after the pause, before the frame on its way is shown
    };
    const Case cases[] = {{"Pause", false}, {"Pause, then a still", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script->grabs = 0;
        start(30, 0, 1);
        ASSERT_TRUE(PumpUntil([&] { return worker->FramesShown() >= 2; }));
        // A grab that no callback has shown yet: its callback is waiting.
        const int shown = worker->FramesShown();
        ASSERT_TRUE(SpinUntil([&] { return grabs() > shown; }));
        const int grabbed = grabs();
        worker->Pause();
        if (c.still) {
            const CVision::Hold lock = engine.Lock();
            worker->HoldStill();
        }
        auto quiet = [&] {
            const std::uint32_t t = clock->Now();
            return PumpUntil([&] { return clock->Now() - t >= 5 * 33; });
        };
        ASSERT_TRUE(quiet());
        EXPECT_EQ(worker->FramesShown(), c.still ? shown : shown + 1);
        EXPECT_EQ(grabs(), grabbed);

        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(testing::Message() << "step " << k);
            const int before = worker->FramesShown();
            worker->Step();
            ASSERT_TRUE(PumpUntil([&] { return worker->FramesShown() > before; }));
            ASSERT_TRUE(quiet());
            EXPECT_EQ(worker->FramesShown(), before + 1);
            EXPECT_EQ(grabs(), grabbed + k);
            EXPECT_TRUE(worker->paused.load());
        }

        // A step asked for, then a still before its frame could be shown: nothing more shows.
        const int before = worker->FramesShown();
        worker->Step();
        {
            const CVision::Hold lock = engine.Lock();
            worker->HoldStill();
        }
        ASSERT_TRUE(quiet());
        EXPECT_EQ(worker->FramesShown(), before);
        EXPECT_LE(grabs(), grabbed + 4);
        worker.reset();
        const CVision::Hold lock = engine.Lock();
        engine.StopCamera();
    }
}
