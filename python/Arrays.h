#pragma once
// numpy arrays in and out of the engine's pictures.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <opencv2/core.hpp>

#include <cstdint>

namespace pyshapebench {

/**
 * A picture handed in by a script, as a header over the array's own pixels (no copy): a 2-D
 * uint8 array (grey), or a 3-D one of height x width x channels as cv2.imread gives it. Any
 * channel count is let through for the engine to refuse in its own words; rows may lie apart
 * (a crop of a larger array) but the pixels of a row must lie side by side. Raises TypeError for
 * what is no uint8 array and ValueError for an empty or oddly strided one or one of the wrong
 * number of dimensions. The array must outlive the header.
 */
cv::Mat PictureOf(const pybind11::handle& object);

/** Refuses (ValueError) a picture of more than one or three channels, in the engine's words. */
void RequireGreyOrColour(const cv::Mat& picture);

/** A Mat as a numpy array over the same pixels, which the array keeps alive (no copy). 8-bit
 *  pictures become uint8 arrays, the votes (32-bit counts) int32; one channel gives a 2-D array. */
pybind11::array ArrayOf(const cv::Mat& picture);

/** The memory an engine of that size takes to work on a picture, at worst. */
std::uint64_t WorkingBytes(int width, int height);

}  // namespace pyshapebench
