// Segments drawn as cv::line draws them, through a mask of one byte a pixel; see
// SegmentPainter.h.
#include "vision/kernels/SegmentPainter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The box of the pixels the segments can set, in the picture: their end points, widened by
// more than a thick line's half width and its round ends reach (thickness / 2, rounded), and
// clipped to the picture.
cv::Rect boxOf(const std::vector<cv::Vec4i>& segments, cv::Point offset, int thickness, cv::Size size)
{
    constexpr long long kNone = std::numeric_limits<long long>::max();
    long long left = kNone;
    long long top = kNone;
    long long right = -kNone;
    long long bottom = -kNone;
    for (const cv::Vec4i& s : segments)
        for (int end = 0; end < 4; end += 2) {
            const long long x = static_cast<long long>(s[end]) + offset.x;
            const long long y = static_cast<long long>(s[end + 1]) + offset.y;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    const long long margin = thickness + 2;
    left = std::max<long long>(0, left - margin);
    top = std::max<long long>(0, top - margin);
    right = std::min<long long>(size.width - 1, right + margin);
    bottom = std::min<long long>(size.height - 1, bottom + margin);
    if (left > right || top > bottom)
        return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left + 1),
            static_cast<int>(bottom - top + 1)};
}

}  // namespace

void SegmentPainter::Draw(cv::Mat& picture, const std::vector<cv::Vec4i>& segments, cv::Point offset,
                          const cv::Scalar& colour, int thickness, int lineType)
{
    // cv::line's own limits on the thickness: outside them it refuses, as it does here.
    constexpr int kMostThickness = 32767;
    m_usedMask = static_cast<int>(segments.size()) >= kMinSegments && picture.type() == CV_8UC4 && picture.dims == 2 &&
                 (lineType == cv::LINE_8 || lineType == cv::LINE_4) && thickness > 0 && thickness <= kMostThickness;
    if (!m_usedMask) {
        for (const cv::Vec4i& s : segments)
            cv::line(picture, cv::Point(s[0], s[1]) + offset, cv::Point(s[2], s[3]) + offset, colour, thickness,
                     lineType);
        return;
    }
    if (m_mask.size() != picture.size())
        m_mask = cv::Mat::zeros(picture.size(), CV_8UC1);
    for (const cv::Vec4i& s : segments)
        cv::line(m_mask, cv::Point(s[0], s[1]) + offset, cv::Point(s[2], s[3]) + offset, cv::Scalar(255), thickness,
                 lineType);

    // The colour's bytes as cv::line writes them into a pixel of the picture's type.
    cv::Mat pixel(1, 1, CV_8UC4);
    pixel.setTo(colour);
    const std::uint32_t bytes = pixel.at<std::uint32_t>(0, 0);

    // The marked pixels painted, and the mask cleared behind them; eight mask bytes at a time
    // where none is set.
    const cv::Rect box = boxOf(segments, offset, thickness, picture.size());
    for (int y = box.y; y < box.y + box.height; ++y) {
        std::uint8_t* marks = m_mask.ptr<std::uint8_t>(y);
        std::uint32_t* pixels = picture.ptr<std::uint32_t>(y);
        const int end = box.x + box.width;
        int x = box.x;
        for (; x + 8 <= end; x += 8) {
            std::uint64_t group;
            std::memcpy(&group, marks + x, sizeof group);
            if (group == 0)
                continue;
            for (int k = x; k < x + 8; ++k)
                if (marks[k] != 0)
                    pixels[k] = bytes;
            std::memset(marks + x, 0, 8);
        }
        for (; x < end; ++x)
            if (marks[x] != 0) {
                pixels[x] = bytes;
                marks[x] = 0;
            }
    }
}
