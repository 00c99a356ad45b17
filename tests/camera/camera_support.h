#pragma once
// Capture devices for the camera tests: real OpenCV image-sequence capture over frames written
// at test time, a scripted fake device for failures, a stepping tick source, and helpers that
// keep the UI thread's queue moving while a worker runs.

#include "platform/Dialogs.h"
#include "vision/Vision.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camtest {

/** Writes frames as dir/f_00.png, dir/f_01.png, ... and returns the pattern that opens them
 *  as an image sequence. PNG keeps 1, 3 and 4 channels as they are. */
std::string WriteSequence(const std::string& dir, const std::vector<cv::Mat>& frames);

/** Opens the pattern with OpenCV's image-sequence back end (grey stays 1 channel, RGBA 4). */
std::unique_ptr<cv::VideoCapture> OpenSequence(const std::string& pattern);

/**
 * An image sequence that starts again from its first frame at the end, so that a live stream
 * can run as long as a test needs. beforeGrab(n) runs on the grabbing thread, with the engine
 * held, before grab number n (from 0); frame n is file n % frameCount.
 */
class LoopingSequence : public cv::VideoCapture {
public:
    LoopingSequence(std::string pattern, std::function<void(int)> beforeGrab = {});
    bool grab() override;
    int Grabs() const { return m_grabs.load(); }

private:
    std::string m_pattern;
    std::function<void(int)> m_beforeGrab;
    std::atomic<int> m_grabs{0};
};

/**
 * What a fake device does and what happened to it, shared between the test and every device
 * opened from it. Set the script before the device is opened; the counters may be read at
 * any time.
 */
struct FakeScript {
    /** The frame of grab number n (numbered over every device of this script, from 0). */
    std::function<cv::Mat(int)> frame;
    bool opens = true;         // isOpened() after open()
    bool throwOnOpen = false;  // open() throws cv::Exception
    bool throwOnRelease = false;
    int failGrabAt = -1;     // this grab reports failure
    int failGrabsFrom = -1;  // this grab and every later one report failure
    int throwGrabAt = -1;
    int failRetrieveAt = -1;   // retrieve() reports failure
    int emptyRetrieveAt = -1;  // retrieve() succeeds with an empty frame
    int throwRetrieveAt = -1;
    /** Runs on the grabbing thread (engine held) before grab number n. */
    std::function<void(int)> beforeGrab;

    std::atomic<int> grabs{0};
    std::atomic<int> releases{0};
    std::vector<int> openedIndices;  // UI thread: StartCamera runs there
};

class FakeDevice : public cv::VideoCapture {
public:
    explicit FakeDevice(std::shared_ptr<FakeScript> script) : m_script(std::move(script)) {}
    bool open(int index, int apiPreference) override;
    bool isOpened() const override { return m_open; }
    void release() override;
    bool grab() override;
    bool retrieve(cv::OutputArray image, int flag) override;

private:
    std::shared_ptr<FakeScript> m_script;
    bool m_open = false;
    int m_grabbed = -1;
};

/** An opener that records the index and opens a FakeDevice run by the script. */
CVision::CaptureOpener FakeOpener(std::shared_ptr<FakeScript> script);

/**
 * A millisecond tick under the test's control: every reading advances it by step, so time
 * passes only as fast as the worker looks at it. Now() peeks without advancing.
 */
class SteppingClock {
public:
    SteppingClock(std::uint32_t start, std::uint32_t step) : m_now(start), m_step(step) {}
    std::uint32_t Tick()
    {
        m_reads.fetch_add(1);
        return m_now.fetch_add(m_step) + m_step;
    }
    std::uint32_t Now() const { return m_now.load(); }
    int Reads() const { return m_reads.load(); }
    std::uint32_t Step() const { return m_step; }

private:
    std::atomic<std::uint32_t> m_now;
    const std::uint32_t m_step;
    std::atomic<int> m_reads{0};
};

/**
 * Runs the UI thread's event loop (and so the workers' queued UI calls) until done() holds.
 * False when it still does not hold after limitSeconds: a hang guard, not a timing check.
 */
bool PumpUntil(const std::function<bool()>& done, double limitSeconds = 60.0);

/** Waits without running any UI call, until done() holds; false after limitSeconds. */
bool SpinUntil(const std::function<bool()>& done, double limitSeconds = 60.0);

/** Aborts the program with a message when not disarmed within limitSeconds, so that a wait
 *  that never ends fails with a reason instead of stalling the suite. */
class Watchdog {
public:
    Watchdog(std::string what, double limitSeconds = 60.0);
    ~Watchdog();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_disarmed = false;
    std::thread m_thread;
};

/** A 640 x 480 colour frame: white, with a dark disc and a dark square whose positions move
 *  with n. The drawing parameters are returned by DiscCentre/SquareCentre. */
cv::Mat SceneFrame(int n);
cv::Point DiscCentre(int n);
constexpr int kDiscRadius = 32;
cv::Point SquareTopLeft(int n);
constexpr int kSquareSide = 80;

/** The grey value of a B, G, R pixel by the usual luma weights, rounded. */
int LumaOf(const cv::Vec3b& bgr);

/** Parses "Circle Found 1 (120,200)"-style lines of the given kind ("Circle", "Square"). */
struct ResultLine {
    std::string kind;
    int number = 0;
    cv::Point centre;
};
bool ParseResultLine(const std::string& line, ResultLine& out);

/** Stands in for the window's message boxes: keeps each message; a file dialog is cancelled. */
class RecordingDialogs : public platform::DialogProvider {
public:
    void showMessage(const QString& text) override { messages.push_back(text.toStdString()); }
    QString chooseFile(const platform::FileDialogRequest&) override { return {}; }
    std::vector<std::string> messages;
};

}  // namespace camtest
