#pragma once
// What the engine's own Hough transforms (CircleTransform, SegmentTransform) assume of the
// OpenCV they run with.

#include <string>

namespace opencvbuild {

/**
 * Whether the OpenCV library this program runs with computes cv::HoughCircles (gradient
 * method) and cv::HoughLinesP as CircleTransform and SegmentTransform reproduce them: release
 * 4.6, built for x86-64 with a baseline of SSE2 (no fused multiply-add, so that every product
 * and sum of single-precision values is rounded on its own and cvRound rounds half to even),
 * without Intel IPP (which has a line transform of its own) and without a custom HAL. That is
 * Debian's build. With any other build both transforms call OpenCV instead. Asked once; the
 * answer is kept.
 */
bool HoughTransformsReproduced();

/** The same decision for a given version and build information text (as
 *  cv::getBuildInformation() gives it), for the tests. */
bool HoughTransformsReproducedBy(int major, int minor, const std::string& buildInformation);

}  // namespace opencvbuild
