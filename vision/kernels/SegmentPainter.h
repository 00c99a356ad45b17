#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

/**
 * Draws segments as cv::line(picture, a + offset, b + offset, colour, thickness, lineType) draws
 * them one after the other: the same pixels, byte for byte.
 *
 * Why it is exact: for LINE_4 and LINE_8 cv::line decides which pixels to set from the end
 * points, the thickness and the picture's size alone (the thick line's polygon, its round
 * ends, the clipping), never from the pixels or their type, and sets each of them to the same
 * bytes (the colour as the picture's type holds it). So where the segments overlap the last
 * one writes what the first wrote, and drawing them all into a mask of one byte a pixel, of the
 * picture's size, and then setting every marked pixel of the picture to the colour, sets the
 * same pixels to the same bytes. cv::line's own work on a pixel of four channels is the larger
 * part of its time; in one byte it is about half, and the picture is then written once, only
 * where the mask is set, in the box around the segments.
 *
 * Below kMinSegments segments (where the pass over the box would cost more than it saves),
 * for LINE_AA (which blends the colour into the pixels), and for pictures other than 8-bit
 * ones of four channels, it calls cv::line for each segment.
 *
 * The mask is kept from one call to the next, cleared after each. One caller at a time per
 * object.
 */
class SegmentPainter {
public:
    /** Fewer segments than this are drawn straight into the picture. */
    static constexpr int kMinSegments = 48;

    /** Draws every segment (x0, y0, x1, y1) of segments, moved by offset, as cv::line would. */
    void Draw(cv::Mat& picture, const std::vector<cv::Vec4i>& segments, cv::Point offset, const cv::Scalar& colour,
              int thickness, int lineType);

    /** Whether the last Draw went through the mask (for tests). */
    bool LastUsedMask() const { return m_usedMask; }

private:
    cv::Mat m_mask;  // zero everywhere between calls
    bool m_usedMask = false;
};
