#pragma once
// Pictures for the shortcut tests: the sample pictures and random ones drawn in code.

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shortcuts {

struct Picture {
    std::string name;
    cv::Mat grey;
};

/** Every sample picture that reads whole, in grey at its own size, in name order. A missing or
 *  unreadable one fails the running test. */
std::vector<Picture> SamplePictures();

/** A sample picture scaled to 640 x 480, as a camera frame. */
cv::Mat AsFrame(const cv::Mat& grey);

/** A plain scene as a camera sees it, as the benchmark's plain frame has it: 640 x 480 of
 *  sensor noise (normal, mean 100, deviation 4, seed 12345), no edge and nothing near a
 *  threshold. */
cv::Mat NoiseFrame();

/** Random pictures of the given size, seeded: uniform noise, noise close to a threshold,
 *  smooth random shading, filled shapes of random greys on noise, and two-level pictures of
 *  the threshold and one more that put many filtered values right at it. The threshold is the
 *  default binarise threshold unless another is given. */
std::vector<Picture> RandomPictures(int width, int height, unsigned seed, int threshold = 120);

/** Whether two 8-bit one-channel pictures are the same byte for byte; where not, the message
 *  names the first differing pixel, both values there and how many pixels differ. */
::testing::AssertionResult SameBytes(const cv::Mat& expected, const cv::Mat& actual);

}  // namespace shortcuts
