#pragma once
// The engine's own readers of grey pictures for the common formats (JPEG, PNG, BMP), each
// making exactly what OpenCV's picture reader makes of the same bytes in grey: the same
// library calls in the same order where OpenCV uses a library (libjpeg, libpng), its own
// conversions ported where it decodes itself (BMP), and the orientation an EXIF tag gives
// applied as it applies it. A reader that meets anything it does not reproduce for certain
// declines, and the file goes to OpenCV's reader.

#include "vision/pictures/PictureFile.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

namespace greydecoders {

enum class Outcome {
    Picture,    // read: the picture OpenCV's reader makes
    NoPicture,  // OpenCV's reader makes nothing of these bytes either
    Declined,   // not reproduced here for certain: ask OpenCV's reader
};

/** Reads the bytes of a whole file of the given format in grey. Formats other than JPEG, PNG
 *  and BMP are declined. */
Outcome Decode(picturefile::Format format, const std::uint8_t* data, std::size_t size, cv::Mat& picture);

Outcome DecodeJpeg(const std::uint8_t* data, std::size_t size, cv::Mat& picture);
Outcome DecodePng(const std::uint8_t* data, std::size_t size, cv::Mat& picture);
Outcome DecodeBmp(const std::uint8_t* data, std::size_t size, cv::Mat& picture);

/** The orientation tag OpenCV's EXIF reader finds in an EXIF block (starting at its byte order
 *  mark), or -1 where it finds none. Its quirks are kept: the first tag found counts, and a
 *  field that reaches past the block ends the reading of the directory there. */
int ExifOrientation(const std::uint8_t* data, std::size_t size);

/** Turns a picture as OpenCV's reader does for that orientation (1 to 8; others leave it). */
void ApplyOrientation(int orientation, cv::Mat& picture);

}  // namespace greydecoders
