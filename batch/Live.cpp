#include "Live.h"

#include "Commands.h"
#include "Files.h"
#include "PictureFile.h"
#include "Pacer.h"
#include "Vision.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <limits>
#include <memory>

namespace live {

namespace {

// What a frame may take on its way in, a pixel at worst: the back end's decoded picture (four
// channels of 16 bits), its conversion to B, G, R and the frame the capture hands over.
constexpr std::uint64_t kFrameBytesPerPixel = 16;

std::string frameTooLarge(std::uint64_t width, std::uint64_t height)
{
    picturefile::Header h;
    h.width = width;
    h.height = height;
    const long double bytes = static_cast<long double>(width) * height * kFrameBytesPerPixel;
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return picturefile::TooLargeReason(h, bytes >= most ? most : static_cast<std::uint64_t>(bytes), picturefile::kDecodeBudget,
                                       "frame");
}

// A file a source reads: a regular file, and where it is a picture (a single frame or one of a
// sequence), one whose frame fits. Anything else is refused before it is opened, so that a pipe
// or a device cannot hold the run up.
bool checkFile(const std::string& name, std::string& reason)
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
    if (picture.failure == picturefile::Failure::None && h.width * h.height > picturefile::kDecodeBudget / kFrameBytesPerPixel) {
        reason = frameTooLarge(h.width, h.height);
        return false;
    }
    return true;
}

}  // namespace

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

bool CheckSource(const std::string& source, std::string& reason)
{
    reason.clear();
    if (IsDeviceIndex(source) || source.find("://") != std::string::npos)
        return true;  // a camera or a stream: no file of ours to look at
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
        for (; index < INT_MAX && FrameName(source, index, frame) && platform::KindOf(frame) != platform::FileKind::Missing;
             ++index) {
            if (!checkFile(frame, reason)) {
                reason = frame + ": " + reason;
                return false;
            }
        }
        return true;
    }
    if (platform::KindOf(source) == platform::FileKind::Missing) {
        reason = "the file does not exist";
        return false;
    }
    return checkFile(source, reason);
}

bool IsDeviceIndex(const std::string& source)
{
    return !source.empty() && source.size() <= 9 &&
           std::all_of(source.begin(), source.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int OpenSource(CVision& engine, const std::string& source, std::string* reason)
{
    std::string why;
    auto result = [&](int opened) {
        if (reason)
            *reason = opened ? std::string() : why;
        return opened;
    };
    if (IsDeviceIndex(source)) {
        engine.SetCaptureOpener(nullptr);
        return result(engine.StartCamera(std::stoi(source)));
    }
    if (!CheckSource(source, why)) {
        // StartCamera's own message, with the reason beside it; nothing was opened.
        engine.SetCaptureOpener([](int) { return std::unique_ptr<cv::VideoCapture>(); });
        engine.StartCamera(0);
        engine.SetCaptureOpener(nullptr);
        return result(0);
    }
    auto frameReason = std::make_shared<std::string>();
    engine.SetCaptureOpener([source, frameReason](int) { return OpenCapture(source, *frameReason); });
    const int opened = engine.StartCamera(0);
    if (!opened && !frameReason->empty())
        why = *frameReason;
    return result(opened);
}

std::unique_ptr<cv::VideoCapture> OpenCapture(const std::string& source, std::string& frameReason)
{
    frameReason.clear();
    // Only the back ends that read files, in OpenCV's own order of preference. Left to choose,
    // OpenCV also hands a file name to the camera back ends when the file back ends fail: the
    // device one opens the file and queries it as a device, the photo-camera one searches the
    // USB bus for cameras (and leaks what it finds).
    auto capture = std::make_unique<cv::VideoCapture>();
    for (const int api : {cv::CAP_FFMPEG, cv::CAP_GSTREAMER, cv::CAP_IMAGES, cv::CAP_OPENCV_MJPEG})
        if (capture->open(source, api))
            break;
    // A video whose frames are too large to take in is closed again before its first grab.
    if (capture->isOpened()) {
        const double w = capture->get(cv::CAP_PROP_FRAME_WIDTH), h = capture->get(cv::CAP_PROP_FRAME_HEIGHT);
        if (w > 0 && h > 0 && w * h > double(picturefile::kDecodeBudget / kFrameBytesPerPixel)) {
            frameReason = frameTooLarge(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
            capture->release();
        }
    }
    return capture;
}

Clock SystemClock()
{
    return platform::SystemPaceClock();
}

int Run(CVision& engine, const Settings& settings, const std::function<void(int frame)>& onFrame, const Clock& clock)
{
    // Paced as the camera worker paces its grabs; an fps of 0 grabs as fast as the engine goes.
    platform::Pacer pacer =
        settings.fps > 0 ? platform::Pacer(clock, platform::FrameInterval(settings.fps)) : platform::Pacer::Unpaced();
    int processed = 0;
    while (processed < settings.frames && !(settings.stop && settings.stop())) {
        if (pacer.FrameDue()) {
            if (!engine.GrabFrame())
                break;
            commands::ShowFrame(engine, settings.findCircles, settings.findSquares);
            ++processed;
            if (onFrame)
                onFrame(processed);
        }
        pacer.Rest();
    }
    return processed;
}

}  // namespace live
