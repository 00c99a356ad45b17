#include "camera/CaptureOpener.h"

#include "platform/Files.h"
#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <limits>
#include <memory>

namespace capture {

namespace {

// A file a source reads: a regular file, and where it is a picture (a single frame or one of a
// sequence), one whose frame fits. Anything else is refused before it is opened, so that a pipe
// or a device cannot hold the run up.
bool checkRegularFile(const std::string& name, std::string& reason)
{
    std::string error;
    const platform::FileKind kind = platform::KindOf(name, &error);
    if (kind == platform::FileKind::Unknown) {
        reason = "the file cannot be read: " + error;
        return false;
    }
    if (kind != platform::FileKind::Regular) {
        reason = platform::NotRegularReason(kind);
        return false;
    }
    const picturefile::Result picture = picturefile::Check(name);
    if (picture.failure == picturefile::Failure::TooLarge || picture.failure == picturefile::Failure::NotRegular) {
        reason = picture.reason;
        return false;
    }
    const picturefile::Header& h = picture.header;
    if (picture.failure == picturefile::Failure::None && !picturefile::FrameFits(h.width, h.height)) {
        reason = picturefile::FrameTooLargeReason(h.width, h.height);
        return false;
    }
    return true;
}

bool schemeChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool startsWithFileScheme(const std::string& source)
{
    if (source.size() < 5 || source[4] != ':')
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(source[i])) != "file"[i])
            return false;
    return true;
}

// A captured first frame, handed to the first grab and retrieve as if they had read it: the
// capture was opened and its first frame grabbed (and its size looked at) before anyone took it.
class FirstFrameHeld : public cv::VideoCapture {
public:
    // False with the reason when the first frame cannot be had or is too large.
    bool TakeFirstFrame(std::string& reason)
    {
        if (!cv::VideoCapture::grab() || !cv::VideoCapture::retrieve(m_first, 0) || m_first.empty()) {
            reason = "the video has no frames";
            return false;
        }
        if (!picturefile::FrameFits(static_cast<std::uint64_t>(m_first.cols),
                                    static_cast<std::uint64_t>(m_first.rows))) {
            reason = picturefile::FrameTooLargeReason(static_cast<std::uint64_t>(m_first.cols),
                                                      static_cast<std::uint64_t>(m_first.rows));
            return false;
        }
        m_pending = true;
        return true;
    }
    bool grab() override
    {
        if (m_pending) {
            m_pending = false;
            m_held = true;
            return true;
        }
        m_held = false;
        m_first.release();
        return cv::VideoCapture::grab();
    }
    bool retrieve(cv::OutputArray image, int flag = 0) override
    {
        if (m_held) {
            m_first.copyTo(image);
            return !m_first.empty();
        }
        return cv::VideoCapture::retrieve(image, flag);
    }
    bool read(cv::OutputArray image) override
    {
        if (grab())
            retrieve(image);
        else
            image.release();
        return !image.empty();
    }
    void release() override
    {
        m_pending = m_held = false;
        m_first.release();
        cv::VideoCapture::release();
    }

private:
    cv::Mat m_first;
    bool m_pending = false;  // the next grab is the first frame's, already done
    bool m_held = false;     // retrieve gives the first frame
};

bool checkFileOrPattern(const std::string& source, std::string& reason)
{
    std::string first;
    if (platform::KindOf(source) == platform::FileKind::Missing && FrameName(source, 0, first)) {
        // An image sequence: the back end starts at the first of the numbers 0 to 4 that has a
        // file and reads on while there is one. Every one of them is looked at now.
        int index = 0;
        std::string frame;
        while (index < 5 && FrameName(source, index, frame) && platform::KindOf(frame) == platform::FileKind::Missing)
            ++index;
        if (index == 5) {
            reason = "no file of the sequence exists (none numbered 0 to 4)";
            return false;
        }
        for (; index < INT_MAX && FrameName(source, index, frame) &&
               platform::KindOf(frame) != platform::FileKind::Missing;
             ++index) {
            if (!checkRegularFile(frame, reason)) {
                reason = frame + ": " + reason;
                return false;
            }
        }
        return true;
    }
    return CheckFile(source, reason);
}

}  // namespace

bool IsStream(const std::string& source)
{
    const std::size_t colon = source.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(source[0])))
        return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!schemeChar(source[i]))
            return false;
    return !startsWithFileScheme(source);
}

std::string FilePath(const std::string& source)
{
    return startsWithFileScheme(source) ? source.substr(5) : source;
}

std::string PlainFileName(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return "./" + path;
}

bool CheckFile(const std::string& fileName, std::string& reason)
{
    reason.clear();
    if (platform::KindOf(fileName) == platform::FileKind::Missing) {
        reason = "the file does not exist";
        return false;
    }
    return checkRegularFile(fileName, reason);
}

bool FrameName(const std::string& pattern, int index, std::string& name)
{
    name.clear();
    bool numbered = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            name += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            name += '%';
            ++i;
            continue;
        }
        // %d, or %Nd / %0Nd: the number, zero-padded to N digits.
        std::size_t j = i + 1;
        int width = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (numbered || j >= pattern.size() || pattern[j] != 'd' || width >= 100)
            return false;
        char digits[128];
        std::snprintf(digits, sizeof digits, "%0*d", width, index);
        name += digits;
        numbered = true;
        i = j;
    }
    return numbered;
}

bool CheckSource(const std::string& source, std::string& reason, bool allowStream)
{
    reason.clear();
    if (IsDeviceIndex(source))
        return true;  // a camera: no file of ours to look at
    if (IsStream(source)) {
        if (allowStream)
            return true;  // asked for: handed to the back ends as it is
        reason = "a stream, opened only when asked for with --allow-stream (it may wait on the network)";
        return false;
    }
    const std::string path = FilePath(source);
    if (path.empty()) {
        reason = "the file does not exist";
        return false;
    }
    return checkFileOrPattern(path, reason);
}

bool IsDeviceIndex(const std::string& source)
{
    return !source.empty() && source.size() <= 9 &&
           std::all_of(source.begin(), source.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int OpenSource(CVision& engine, const std::string& source, std::string* reason, bool allowStream)
{
    std::string why;
    auto result = [&](int opened) {
        if (reason)
            *reason = opened ? std::string() : why;
        return opened;
    };
    if (IsDeviceIndex(source)) {
        engine.SetCaptureOpener(nullptr);
        const int opened = engine.StartCamera(std::stoi(source));
        why = engine.LastErrorReason();
        return result(opened);
    }
    if (!CheckSource(source, why, allowStream)) {
        // StartCamera's own message, with the reason beside it; nothing was opened.
        engine.SetCaptureOpener([](int) { return std::unique_ptr<cv::VideoCapture>(); });
        engine.StartCamera(0);
        engine.SetCaptureOpener(nullptr);
        return result(0);
    }
    // What was checked is what the back ends get: the file itself, never the URL that names it.
    const std::string name = IsStream(source) ? source : PlainFileName(FilePath(source));
    auto openReason = std::make_shared<std::string>();
    engine.SetCaptureOpener([name, openReason](int) { return OpenCapture(name, *openReason); });
    const int opened = engine.StartCamera(0);
    engine.SetCaptureOpener(nullptr);
    if (!opened)
        why = openReason->empty() ? "not a video this program plays" : *openReason;
    return result(opened);
}

std::unique_ptr<cv::VideoCapture> OpenCapture(const std::string& source, std::string& reason)
{
    reason.clear();
    // Only the back ends that read files, in OpenCV's own order of preference. Left to choose,
    // OpenCV also hands a file name to the camera back ends when the file back ends fail: the
    // device one opens the file and queries it as a device, the photo-camera one searches the
    // USB bus for cameras (and leaks what it finds).
    auto capture = std::make_unique<FirstFrameHeld>();
    for (const int api : {cv::CAP_FFMPEG, cv::CAP_GSTREAMER, cv::CAP_IMAGES, cv::CAP_OPENCV_MJPEG})
        if (capture->open(source, api))
            break;
    if (!capture->isOpened()) {
        reason = "not a video this program plays";
        return capture;
    }
    // A video whose header says its frames are too large to take in is closed before its first
    // grab; a header may lie, so the first frame itself is looked at too (and every later one
    // by GrabFrame).
    const double w = capture->get(cv::CAP_PROP_FRAME_WIDTH), h = capture->get(cv::CAP_PROP_FRAME_HEIGHT);
    if (w > 0 && h > 0 && !picturefile::FrameFits(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) {
        reason = picturefile::FrameTooLargeReason(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
        capture->release();
        return capture;
    }
    if (!capture->TakeFirstFrame(reason))
        capture->release();
    return capture;
}

}  // namespace capture
