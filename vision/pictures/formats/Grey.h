#pragma once
// What the engine's grey decoders (JPEG, PNG, BMP) share with OpenCV's reader: the limits it
// puts on a picture's size before it decodes, and its formula for the grey of a colour.

#include <cstdint>

namespace pictureformats {

/** Whether OpenCV's limits could be read: where they could not, a grey decoder declines and
 *  leaves the file to OpenCV's reader, which meets the same setting. */
bool sizeLimitsKnown();

/** Whether OpenCV's reader takes a picture of this size (it throws otherwise): its defaults,
 *  or what OPENCV_IO_MAX_IMAGE_WIDTH, _HEIGHT and _PIXELS say, read by OpenCV's own function. */
bool readerTakesSize(std::int64_t width, std::int64_t height);

// The grey of a blue, green, red triple as OpenCV's picture reader computes it: fixed point,
// 14 bits, rounded.
constexpr int kGreyScale = 14;
constexpr int kGreyRed = static_cast<int>(0.299 * (1 << kGreyScale) + 0.5);
constexpr int kGreyGreen = static_cast<int>(0.587 * (1 << kGreyScale) + 0.5);
constexpr int kGreyBlue = (1 << kGreyScale) - kGreyRed - kGreyGreen;

inline std::uint8_t greyOf(int b, int g, int r)
{
    return static_cast<std::uint8_t>((b * kGreyBlue + g * kGreyGreen + r * kGreyRed + (1 << (kGreyScale - 1))) >>
                                     kGreyScale);
}

}  // namespace pictureformats
