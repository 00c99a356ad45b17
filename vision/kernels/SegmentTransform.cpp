// The probabilistic Hough transform as cv::HoughLinesP computes it; see SegmentTransform.h.
// This file runs the transform; it is also the baseline unit of its vector work, compiling
// SegmentTransform.simd.hpp for the baseline instruction set. It is compiled without
// contraction of products into fused multiply-adds (vision/CMakeLists.txt), as OpenCV's
// baseline code is: every single-precision product and sum below is rounded on its own.
#include "vision/kernels/SegmentTransform.h"

#include "vision/kernels/OpenCvBuild.h"
#include "vision/kernels/SegmentKernel.h"
#include "vision/kernels/SegmentTransform.simd.hpp"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace {

using segments::kAnglePad;

const segments::Kernels& kernels()
{
    return vectordispatch::PickUnit<segments::Kernels, segments::baseline::kKernels, segments::avx2::kKernels>();
}

// The distance of (x, y) from the origin in rho steps at one angle, rounded as the vector
// units and OpenCV round it.
int distanceOf(int x, int y, float cosine, float sine)
{
    return cvRound(static_cast<float>(x) * cosine + static_cast<float>(y) * sine);
}

// Spare entries after the cells of a point's votes, for fetching ahead.
constexpr int kVotePrefetchPad = 16;

// Counts fit 16 bits below this.
constexpr long long kNarrowLimit = 32767;

// The walk along a line in fixed point, 16 bits of fraction: one pixel a step along the axis
// the line runs closer to, the slope (rounded) along the other.
struct Line {
    static constexpr int kShift = 16;
    int x0;
    int y0;
    int dx0;
    int dy0;
    bool alongX;

    void pixelAt(int x, int y, int& px, int& py) const
    {
        if (alongX) {
            px = x;
            py = y >> kShift;
        } else {
            px = x >> kShift;
            py = y;
        }
    }
};

// The line through (j, i) at the angle of the given cosine and sine, as OpenCV sets out its walk.
Line lineThrough(int j, int i, float cosine, float sine)
{
    constexpr int shift = Line::kShift;
    const float a = -sine;
    const float b = cosine;
    Line line{j, i, 0, 0, false};
    if (std::fabs(a) > std::fabs(b)) {
        line.alongX = true;
        line.dx0 = a > 0 ? 1 : -1;
        line.dy0 = cvRound(b * (1 << shift) / std::fabs(a));
        line.y0 = (line.y0 << shift) + (1 << (shift - 1));
    } else {
        line.dy0 = b > 0 ? 1 : -1;
        line.dx0 = cvRound(a * (1 << shift) / std::fabs(b));
        line.x0 = (line.x0 << shift) + (1 << (shift - 1));
    }
    return line;
}

// Its two ends: each way to the last unclaimed point before the picture's edge or a gap longer
// than lineGap.
void findEnds(const Line& line, const std::uint8_t* mask, int width, int height, int lineGap, cv::Point ends[2])
{
    for (int side = 0; side < 2; ++side) {
        const int dx = side == 0 ? line.dx0 : -line.dx0;
        const int dy = side == 0 ? line.dy0 : -line.dy0;
        int gap = 0;
        for (int x = line.x0, y = line.y0;; x += dx, y += dy) {
            int px;
            int py;
            line.pixelAt(x, y, px, py);
            if (px < 0 || px >= width || py < 0 || py >= height)
                break;
            if (mask[py * width + px]) {
                gap = 0;
                ends[side] = cv::Point(px, py);
            } else if (++gap > lineGap) {
                break;
            }
        }
    }
}

// The same way again up to the ends: every unclaimed point on it is claimed and, when the
// segment is to be reported (keep), listed in claimedX and claimedY.
void claimPoints(const Line& line, const cv::Point ends[2], bool keep, std::uint8_t* mask, int width,
                 std::vector<float>& claimedX, std::vector<float>& claimedY)
{
    for (int side = 0; side < 2; ++side) {
        const int dx = side == 0 ? line.dx0 : -line.dx0;
        const int dy = side == 0 ? line.dy0 : -line.dy0;
        for (int x = line.x0, y = line.y0;; x += dx, y += dy) {
            int px;
            int py;
            line.pixelAt(x, y, px, py);
            std::uint8_t& m = mask[py * width + px];
            if (m) {
                if (keep) {
                    claimedX.push_back(static_cast<float>(px));
                    claimedY.push_back(static_cast<float>(py));
                }
                m = 0;
            }
            if (py == ends[side].y && px == ends[side].x)
                break;
        }
    }
}

// The votes of one point at every angle, into the cells listed for it; returns the highest
// count after the vote. Each vote is in a row of its own, mostly outside the first-level
// cache: the rows a few angles on are fetched ahead (cells has kVotePrefetchPad spare entries,
// all cell 0). Four angles a step, each with its own highest count kept in the counts' own
// width, so that the loop is as short as it can be.
template <typename Count>
int votePoint(Count* count, const int* cells, int angles)
{
    Count highest[4];
    std::fill(highest, highest + 4, std::numeric_limits<Count>::min());
    int angle = 0;
    for (; angle + 4 <= angles; angle += 4) {
        for (int lane = 0; lane < 4; ++lane)
            __builtin_prefetch(count + cells[angle + lane + kVotePrefetchPad], 1);
        for (int lane = 0; lane < 4; ++lane) {
            const Count votes = ++count[cells[angle + lane]];
            highest[lane] = votes > highest[lane] ? votes : highest[lane];
        }
    }
    for (; angle < angles; ++angle) {
        const Count votes = ++count[cells[angle]];
        highest[0] = votes > highest[0] ? votes : highest[0];
    }
    return std::max(std::max(highest[0], highest[1]), std::max(highest[2], highest[3]));
}

}  // namespace

int SegmentTransform::VectorBits()
{
    return kernels().vectorBits();
}

// Tables for pictures of width x height and the given rho and theta (as OpenCV takes them, in
// single precision). False where the transform cannot be reproduced for them.
bool SegmentTransform::prepare(int width, int height, float rho, float theta)
{
    if (width == m_width && height == m_height && rho == m_rho && theta == m_theta)
        return m_exact;
    m_width = width;
    m_height = height;
    m_rho = rho;
    m_theta = theta;
    m_exact = false;
    if (!(rho > 0.0f) || !(theta > 0.0f) || !std::isfinite(rho) || !std::isfinite(theta))
        return false;
    // The walk starts at x << 16 or y << 16.
    if (width >= 32768 || height >= 32768)
        return false;
    // OpenCV's sizes, with its types: the number of angles from a double quotient, the number
    // of distances from a single-precision one.
    const double angleQuotient = CV_PI / theta;
    if (!(angleQuotient < 65536.0))
        return false;
    const int angles = cvRound(angleQuotient);
    const float distanceQuotient = ((width + height) * 2 + 1) / rho;
    if (angles < 1 || !(distanceQuotient < 16777216.0f))
        return false;
    const int distances = cvRound(distanceQuotient);
    if (distances < 1 || static_cast<long long>(angles) * distances > (1LL << 28))
        return false;

    // OpenCV's table: the cosine and sine of n * theta in double precision, times 1 / rho (a
    // single-precision quotient), rounded to single precision.
    const float irho = 1 / rho;
    m_angles = angles;
    m_paddedAngles = (angles + kAnglePad - 1) / kAnglePad * kAnglePad;
    m_cosines.assign(m_paddedAngles, 0.0f);
    m_sines.assign(m_paddedAngles, 0.0f);
    for (int n = 0; n < angles; ++n) {
        const double angle = static_cast<double>(n) * theta;
        m_cosines[n] = static_cast<float>(std::cos(angle) * irho);
        m_sines[n] = static_cast<float>(std::sin(angle) * irho);
    }

    // The rounded distance never falls as x grows along a row when the cosine is positive, and
    // never rises when it is negative (each rounding keeps the order of its operands), and
    // likewise down a column with the sine: so each angle's distances over the whole picture
    // lie between those of its corners. Each angle keeps that span of cells, one after the
    // other; OpenCV keeps `distances` cells per angle and offsets the distance by half of them.
    const int offset = (distances - 1) / 2;
    m_base.assign(m_paddedAngles, 0);
    long long cells = 0;
    for (int n = 0; n < angles; ++n) {
        int lowest = INT_MAX;
        int highest = INT_MIN;
        for (const int x : {0, width - 1})
            for (const int y : {0, height - 1}) {
                const int r = distanceOf(x, y, m_cosines[n], m_sines[n]);
                lowest = std::min(lowest, r);
                highest = std::max(highest, r);
            }
        // A cell outside OpenCV's row would be written in another row, or past the end.
        if (lowest + offset < 0 || highest + offset >= distances)
            return false;
        m_base[n] = static_cast<int>(cells - lowest);
        cells += highest - lowest + 1;
    }
    m_cellCount = static_cast<size_t>(cells);

    // A cell counts the points of its strip that voted, less those whose votes were taken back,
    // so no count exceeds the points in the strip. Where the cosine outweighs the sine (in
    // magnitude at least 1 / (sqrt 2 rho)), the x of one row's points in one strip span less
    // than sqrt 2 rho plus the roundings' error, which is far below 0.1 for the sizes allowed
    // here: at most floor(1.5 rho) + 1 points a row. Likewise a column where the sine
    // outweighs the cosine. One more for good measure.
    const int side = std::max(width, height);
    m_stripBound = INT_MAX;
    if (rho >= 0.5f && side <= 8192)
        m_stripBound = static_cast<int>(std::min<double>(INT_MAX, (std::floor(1.5 * rho) + 2) * side));
    m_cells.assign(m_paddedAngles + kVotePrefetchPad, 0);
    m_exact = true;
    return true;
}

std::vector<cv::Vec4i> SegmentTransform::Apply(const cv::Mat& edges, double rho, double theta, int threshold,
                                               double minLineLength, double maxLineGap)
{
    std::vector<cv::Vec4i> segments;
    m_calledOpenCv = !opencvbuild::HoughTransformsReproduced() || edges.type() != CV_8UC1 || edges.dims != 2 ||
                     edges.empty() || threshold == INT_MIN ||
                     !prepare(edges.cols, edges.rows, static_cast<float>(rho), static_cast<float>(theta));
    if (m_calledOpenCv) {
        cv::HoughLinesP(edges, segments, rho, theta, threshold, minLineLength, maxLineGap);
        return segments;
    }
    const int width = edges.cols;
    const int height = edges.rows;

    // The non-zero points, row by row, each marked in the mask.
    const segments::Kernels& k = kernels();
    m_mask.resize(static_cast<size_t>(width) * height);
    m_columns.resize(width);
    m_points.clear();
    for (int y = 0; y < height; ++y) {
        const int n = k.markRow(edges.ptr<std::uint8_t>(y), width, m_mask.data() + static_cast<size_t>(y) * width,
                                m_columns.data());
        for (int i = 0; i < n; ++i)
            m_points.emplace_back(m_columns[i], y);
    }

    const int lineLength = cvRound(minLineLength);
    const int lineGap = cvRound(maxLineGap);
    if (std::min<long long>(static_cast<long long>(m_points.size()), m_stripBound) <= kNarrowLimit) {
        m_narrow.assign(m_cellCount, 0);
        walkAndVote(m_narrow, width, height, threshold, lineLength, lineGap, segments);
    } else {
        m_wide.assign(m_cellCount, 0);
        walkAndVote(m_wide, width, height, threshold, lineLength, lineGap, segments);
    }
    return segments;
}

// OpenCV draws one index per remaining point, claimed or not, and replaces the drawn point by
// the last: the order the points come up in depends on nothing but their number. So it is drawn
// first, in a loop of its own, and the mask of each point a few draws ahead can be fetched while
// the one at hand votes. m_order holds each point's offset in the picture.
void SegmentTransform::drawOrder(int width)
{
    const int total = static_cast<int>(m_points.size());
    cv::Point* points = m_points.data();
    m_order.resize(total);
    int* order = m_order.data();
    cv::RNG rng(static_cast<std::uint64_t>(-1));
    for (int remaining = total; remaining > 0; --remaining) {
        const int drawn = rng.uniform(0, remaining);
        const cv::Point point = points[drawn];
        points[drawn] = points[remaining - 1];
        order[total - remaining] = point.y * width + point.x;
    }
}

// The votes of the points in m_claimedX and m_claimedY taken back, angle by angle: at one angle
// the points of a line fall into a few neighbouring cells, so these stay in the cache.
template <typename Count>
void SegmentTransform::takeBackVotes(Count* count)
{
    const segments::Kernels& k = kernels();
    const int claimed = static_cast<int>(m_claimedX.size());
    const int paddedClaimed = (claimed + kAnglePad - 1) / kAnglePad * kAnglePad;
    m_claimedX.resize(paddedClaimed, 0.0f);
    m_claimedY.resize(paddedClaimed, 0.0f);
    m_claimedCells.resize(paddedClaimed);
    for (int n = 0; n < m_angles; ++n) {
        k.cellsAlong(m_claimedX.data(), m_claimedY.data(), paddedClaimed, m_cosines[n], m_sines[n], m_base[n],
                     m_claimedCells.data());
        // One subtraction a point: the cells of neighbours on the line are neighbours (or the
        // same), so these stay in the cache, and with no branch to guess. Where neighbours share
        // a cell each subtraction waits for the one before; four stretches of the segment far
        // apart are taken back side by side, so that four such waits overlap. The order of the
        // subtractions changes nothing.
        const int* claimedCells = m_claimedCells.data();
        const int quarter = claimed / 4;
        for (int q = 0; q < quarter; ++q) {
            --count[claimedCells[q]];
            --count[claimedCells[q + quarter]];
            --count[claimedCells[q + 2 * quarter]];
            --count[claimedCells[q + 3 * quarter]];
        }
        for (int q = 4 * quarter; q < claimed; ++q)
            --count[claimedCells[q]];
    }
    m_claimedX.clear();
    m_claimedY.clear();
}

// The points in OpenCV's random order: each still unclaimed votes (votePoint), and where its
// line has enough votes the segment through it is walked (lineThrough, findEnds), its points
// claimed (claimPoints) and, when long enough, its votes taken back (takeBackVotes) and the
// segment reported.
template <typename Count>
void SegmentTransform::walkAndVote(std::vector<Count>& counts, int width, int height, int threshold, int lineLength,
                                   int lineGap, std::vector<cv::Vec4i>& segments)
{
    const segments::Kernels& k = kernels();
    int* cells = m_cells.data();
    Count* count = counts.data();
    std::uint8_t* mask = m_mask.data();
    drawOrder(width);
    const int total = static_cast<int>(m_order.size());
    const int* order = m_order.data();

    constexpr int kMaskAhead = 8;
    for (int t = 0; t < total; ++t) {
        if (t + kMaskAhead < total)
            __builtin_prefetch(mask + order[t + kMaskAhead]);
        const int offset = order[t];
        if (!mask[offset])
            continue;
        const int i = offset / width;
        const int j = offset - i * width;

        // The first angle to reach the highest count names the line. The cells of one point
        // are all different, so the counts after the vote can be read back where they are.
        k.cellsOf(m_cosines.data(), m_sines.data(), m_base.data(), m_paddedAngles, j, i, cells);
        const int maxCount = votePoint(count, cells, m_angles);
        if (maxCount < threshold)
            continue;
        int maxAngle = 0;
        while (count[cells[maxAngle]] != maxCount)
            ++maxAngle;

        const Line line = lineThrough(j, i, m_cosines[maxAngle], m_sines[maxAngle]);
        cv::Point ends[2];
        findEnds(line, mask, width, height, lineGap, ends);
        const bool longEnough =
            std::abs(ends[1].x - ends[0].x) >= lineLength || std::abs(ends[1].y - ends[0].y) >= lineLength;
        // When the segment is long enough its votes are taken back, whether it voted yet or not.
        claimPoints(line, ends, longEnough, mask, width, m_claimedX, m_claimedY);
        if (longEnough) {
            takeBackVotes(count);
            segments.emplace_back(ends[0].x, ends[0].y, ends[1].x, ends[1].y);
        }
    }
}
