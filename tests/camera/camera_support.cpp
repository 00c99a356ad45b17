/*
 * Gives camera tests frames and devices they can foresee. Numbered scenes are drawn with known
 * positions, written as PNG files and played back through OpenCV, or served by a fake device. The
 * fake devices made by one opener follow one shared script, whose grab counter decides which call
 * fails, throws or delivers which frame. Waiting helpers and a watchdog put time limits on what
 * the tests wait for.
 */
#include "camera_support.h"

#include "platform/Clock.h"

#include <QCoreApplication>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The check is nested because a compiler without __has_feature could not parse the call in a
// joined condition.
#define CAMTEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(CAMTEST_THREAD_SANITIZER)
// OpenCV hands parallel work to its own thread pool, which is not instrumented: the thread
// sanitizer cannot see how that pool synchronises and would blame our threads for the
// pool's hand-overs. Under the sanitizer OpenCV runs every operation on the calling thread.
const bool kOpenCvSerial = (cv::setNumThreads(0), true);
#endif

}  // namespace

namespace camtest {

// Returns the printf pattern that reads the files back, or an empty string once a write fails.
// Frame 7 becomes f_07.png.
std::string WriteSequence(const std::string& dir, const std::vector<cv::Mat>& frames)
{
    // The sequence reader warns on stderr when it looks for the file after the last one.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    for (size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f_%02d.png", static_cast<int>(i));
        if (!cv::imwrite(dir + name, frames[i]))
            return {};
    }
    return dir + "/f_%02d.png";
}

std::unique_ptr<cv::VideoCapture> OpenSequence(const std::string& pattern)
{
    return std::make_unique<cv::VideoCapture>(pattern, cv::CAP_IMAGES);
}

// The base class is initialised before the members, so it reads pattern before the move empties
// it.
LoopingSequence::LoopingSequence(std::string pattern, std::function<void(int)> beforeGrab)
    : cv::VideoCapture(pattern, cv::CAP_IMAGES), m_pattern(std::move(pattern)), m_beforeGrab(std::move(beforeGrab))
{
}

// The hook gets the number of the call, from 0, which keeps counting when the sequence starts
// over.
bool LoopingSequence::grab()
{
    const int n = m_grabs.fetch_add(1);
    if (m_beforeGrab)
        m_beforeGrab(n);
    if (cv::VideoCapture::grab())
        return true;
    // Past the last file: open the sequence again at its first frame.
    cv::VideoCapture::open(m_pattern, cv::CAP_IMAGES);
    return cv::VideoCapture::grab();
}

bool FakeDevice::open(int index, int)
{
    if (m_script->throwOnOpen)
        throw cv::Exception(cv::Error::StsError, "fake device cannot open", "FakeDevice::open", __FILE__, __LINE__);
    (void)index;
    m_open = m_script->opens;
    return m_open;
}

// The release is counted and the device closed before the throw, so a failing release still leaves
// its trace.
void FakeDevice::release()
{
    m_script->releases.fetch_add(1);
    m_open = false;
    if (m_script->throwOnRelease)
        throw cv::Exception(cv::Error::StsError, "fake device cannot close", "FakeDevice::release", __FILE__, __LINE__);
}

// Failed grabs use up a number too. The hook runs first, then a throw goes before a plain failure.
bool FakeDevice::grab()
{
    const int n = m_script->grabs.fetch_add(1);
    if (m_script->beforeGrab)
        m_script->beforeGrab(n);
    if (n == m_script->throwGrabAt)
        throw cv::Exception(cv::Error::StsError, "fake device lost", "FakeDevice::grab", __FILE__, __LINE__);
    if (!m_open || n == m_script->failGrabAt || (m_script->failGrabsFrom >= 0 && n >= m_script->failGrabsFrom)) {
        // Makes a retrieve after the failed grab fail as well, instead of repeating the frame
        // before.
        m_grabbed = -1;
        return false;
    }
    m_grabbed = n;
    return true;
}

bool FakeDevice::retrieve(cv::OutputArray image, int)
{
    const int n = m_grabbed;
    if (n < 0 || n == m_script->failRetrieveAt)
        return false;
    if (n == m_script->throwRetrieveAt)
        throw cv::Exception(cv::Error::StsError, "fake device garbled", "FakeDevice::retrieve", __FILE__, __LINE__);
    // Reports success with an empty image, a case apart from a failed retrieve.
    if (n == m_script->emptyRetrieveAt) {
        image.release();
        return true;
    }
    m_script->frame(n).copyTo(image);
    return true;
}

// A device that did not open is still returned, so the caller has to ask it. The index is recorded
// even if open throws.
CVision::CaptureOpener FakeOpener(std::shared_ptr<FakeScript> script)
{
    return [script](int index) -> std::unique_ptr<cv::VideoCapture> {
        script->openedIndices.push_back(index);
        auto device = std::make_unique<FakeDevice>(script);
        device->open(index, cv::CAP_ANY);
        return device;
    };
}

namespace {

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0.
bool waitUntil(const std::function<bool()>& done, double limitSeconds, bool pump)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        if (pump)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        platform::SleepMs(1);
    }
    return true;
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, double limitSeconds)
{
    return waitUntil(done, limitSeconds, true);
}

bool SpinUntil(const std::function<bool()>& done, double limitSeconds)
{
    return waitUntil(done, limitSeconds, false);
}

Watchdog::Watchdog(std::string what, double limitSeconds)
{
    m_thread = std::thread([this, what = std::move(what), limitSeconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers spurious wake-ups and a disarming that comes before the wait
        // begins; false means the time ran out.
        if (!m_cv.wait_for(lock, std::chrono::duration<double>(limitSeconds), [this] { return m_disarmed; })) {
            std::cerr << "watchdog: still waiting for " << what << "; giving up" << std::endl;
            std::abort();
        }
    });
}

Watchdog::~Watchdog()
{
    {
        // The lock must be gone before the join, because the thread needs the mutex to leave its
        // wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disarmed = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

// The steps repeat after 8 and 5 frames, so a position returns only after 40. Frame 9 gives
// (146,232).
cv::Point DiscCentre(int n)
{
    return {140 + 6 * (n % 8), 220 + 3 * (n % 5)};
}

cv::Point SquareTopLeft(int n)
{
    return {380 + 5 * (n % 8), 170 + 4 * (n % 5)};
}

cv::Mat SceneFrame(int n)
{
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::circle(frame, DiscCentre(n), kDiscRadius, cv::Scalar(90, 30, 20), cv::FILLED, cv::LINE_8);
    const cv::Point tl = SquareTopLeft(n);
    // OpenCV includes the second corner, hence the -1 for a side of exactly kSquareSide pixels.
    cv::rectangle(frame, tl, tl + cv::Point(kSquareSide - 1, kSquareSide - 1), cv::Scalar(20, 40, 80), cv::FILLED);
    return frame;
}

// Channels come in blue, green, red order: the disc's (90,30,20) gives 33.85, rounded to 34.
int LumaOf(const cv::Vec3b& bgr)
{
    return static_cast<int>(std::lround(0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]));
}

// Reads lines such as "circle Found 1 (146,232)"; out is left untouched unless all four fields are
// read.
bool ParseResultLine(const std::string& line, ResultLine& out)
{
    char kind[16] = {};
    int n = 0, x = 0, y = 0;
    if (std::sscanf(line.c_str(), "%15s Found %d (%d,%d)", kind, &n, &x, &y) != 4)
        return false;
    out.kind = kind;
    out.number = n;
    out.centre = {x, y};
    return true;
}

}  // namespace camtest
