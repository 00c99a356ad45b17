#pragma once
/** Declarations shared by the engine, the camera worker and the window. */

#include <cstdint>

namespace common {

/** Colours on the overlay canvas, as 0x00BBGGRR: the bytes in memory are B, G, R, 0. */
using Colour = std::uint32_t;
constexpr Colour kRed = 0x0000FF;
constexpr Colour kLime = 0x00FF00;
constexpr Colour kBlue = 0xFF0000;
constexpr Colour kSilver = 0xC0C0C0;
constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kBlack = 0x000000;

/** Size of the picture area: the window's picture control and every engine image. */
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;

/** Object size range the window starts with (diameters in pixels). */
constexpr int kObjectSizeMin = 30;
constexpr int kObjectSizeMax = 90;

/** Ranges of the two object-size sliders. */
constexpr int kSliderMinLow = 10;
constexpr int kSliderMinHigh = 100;
constexpr int kSliderMaxLow = 10;
constexpr int kSliderMaxHigh = 200;

/** Frames per second the window asks of the live camera worker. */
constexpr int kLiveFps = 30;

}  // namespace common
