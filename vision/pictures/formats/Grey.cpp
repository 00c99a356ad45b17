/*
 * Tells whether OpenCV's reader would take a picture of a given size, using limits read once
 * through OpenCV's own settings function and kept for both calls.
 */
#include "vision/pictures/formats/Grey.h"

#include <algorithm>
#include <cstddef>

// OpenCV's reader of its settings, in its core library; its header is not installed.
namespace cv::utils {
std::size_t getConfigurationParameterSizeT(const char* name, std::size_t defaultValue);
}

namespace pictureformats {

namespace {

struct SizeLimits {
    std::int64_t width, height, pixels;
    bool known;
};

const SizeLimits& sizeLimits()
{
    // Read on the first call only, so a setting changed later in the process has no effect.
    static const SizeLimits limits = [] {
        try {
            auto setting = [](const char* name, std::size_t fallback) {
                const std::size_t value = cv::utils::getConfigurationParameterSizeT(name, fallback);
                // Capped at 2^62 because a larger unsigned value could turn negative as int64 and
                // refuse every picture.
                return static_cast<std::int64_t>(std::min<std::size_t>(value, std::size_t(1) << 62));
            };
            return SizeLimits{setting("OPENCV_IO_MAX_IMAGE_WIDTH", 1 << 20),
                              setting("OPENCV_IO_MAX_IMAGE_HEIGHT", 1 << 20),
                              setting("OPENCV_IO_MAX_IMAGE_PIXELS", 1 << 30), true};
        } catch (...) {
            return SizeLimits{0, 0, 0, false};  // a setting OpenCV cannot read either: left to it
        }
    }();
    return limits;
}

}  // namespace

bool sizeLimitsKnown()
{
    return sizeLimits().known;
}

bool readerTakesSize(std::int64_t width, std::int64_t height)
{
    const SizeLimits& l = sizeLimits();
    // Unread limits are all 0, so every size fails here.
    return width > 0 && height > 0 && width <= l.width && height <= l.height && width * height <= l.pixels;
}

}  // namespace pictureformats
