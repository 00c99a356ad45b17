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

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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

// Biased counts fit 16 bits up to this bound (see Apply).
constexpr long long kNarrowLimit = 16383;

// The shares of the parallel votes (see voteInShares): no more than OpenCV's thread count and
// the limit (at most kMostShares, see Apply), at least kMinShareAngles angles each; with fewer
// points than kMinSharePoints, one. Measured on the samples' edges (ms, medians of 60 calls,
// the machine busy with other work, load 30 on 15 processors):
//   15 processors   1 share   2 shares   3 shares   4 shares
//     coffee        4.99      3.77-3.90  3.32-3.71  3.70-3.81 (slowest tenth 4.8-6.5)
//     left01        3.6       2.72-2.75  2.49-2.57  2.29-2.49 (slowest tenth 2.4-4.9)
//   2 processors
//     coffee        4.50      3.78-3.85
// Each walk costs an exchange between the shares, and more shares wait longer for the last of
// them, above all on a busy machine: three is about the best, and four already has the longer
// tail.
constexpr int kMostShares = 3;
constexpr int kMinSharePoints = 2048;
constexpr int kMinShareAngles = 8;
// Calls without a stall before the limit grows by one again.
constexpr int kCalmCalls = 8;

int sharesFor(int points, int angles, int limit)
{
    if (points < kMinSharePoints)
        return 1;
    return std::max(1, std::min({cv::getNumThreads(), limit, angles / kMinShareAngles}));
}

// A share's rows of the accumulator, in the counts' width.
std::vector<std::uint16_t>& rowsOf(std::vector<std::uint16_t>& narrow, std::vector<unsigned>&, std::uint16_t*)
{
    return narrow;
}

std::vector<unsigned>& rowsOf(std::vector<std::uint16_t>&, std::vector<unsigned>& wide, unsigned*)
{
    return wide;
}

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

// The points still unclaimed: a byte a pixel (one thread), or a bit (each share's own copy).
struct ByteMarks {
    std::uint8_t* m;
    bool test(int offset) const { return m[offset] != 0; }
    void clear(int offset) { m[offset] = 0; }
    void fetch(int offset) const { __builtin_prefetch(m + offset); }
};

struct BitMarks {
    std::uint64_t* w;
    bool test(int offset) const { return (w[offset >> 6] >> (offset & 63)) & 1; }
    void clear(int offset) { w[offset >> 6] &= ~(std::uint64_t{1} << (offset & 63)); }
    void fetch(int offset) const { __builtin_prefetch(w + (offset >> 6)); }
};

// Its two ends: each way to the last unclaimed point before the picture's edge or a gap longer
// than lineGap. The pixels on the way are kept in path.
template <typename Marks, typename Path>
void findEnds(const Line& line, const Marks& marks, int width, int height, int lineGap, cv::Point ends[2], Path& path)
{
    for (int side = 0; side < 2; ++side) {
        const int dx = side == 0 ? line.dx0 : -line.dx0;
        const int dy = side == 0 ? line.dy0 : -line.dy0;
        std::vector<cv::Point>& pixels = path.pixels[side];
        pixels.clear();
        int gap = 0;
        for (int x = line.x0, y = line.y0;; x += dx, y += dy) {
            int px;
            int py;
            line.pixelAt(x, y, px, py);
            if (px < 0 || px >= width || py < 0 || py >= height)
                break;
            if (marks.test(py * width + px)) {
                gap = 0;
                ends[side] = cv::Point(px, py);
                path.ends[side] = static_cast<int>(pixels.size());
            } else if (++gap > lineGap) {
                break;
            }
            pixels.emplace_back(px, py);
        }
    }
}

// The same way again up to the ends (the start, always unclaimed, is the first pixel of each
// way): every unclaimed point on it is claimed and, when the segment is to be reported (keep),
// listed in claimed.
template <typename Marks, typename Path>
void claimPoints(const Path& path, bool keep, Marks& marks, int width, std::vector<cv::Point>& claimed)
{
    for (int side = 0; side < 2; ++side) {
        const cv::Point* pixels = path.pixels[side].data();
        for (int q = 0; q <= path.ends[side]; ++q) {
            const int offset = pixels[q].y * width + pixels[q].x;
            if (marks.test(offset)) {
                if (keep)
                    claimed.push_back(pixels[q]);
                marks.clear(offset);
            }
        }
    }
}

// The votes of the points in claimed taken back at the given angles (their tables padded to
// paddedAngles, a multiple of kAnglePad), in the scratch of buffers. The order of the
// subtractions changes nothing, so it is the quicker of two:
//  - point by point, as OpenCV takes them back, for a short segment: at one angle its points
//    fall into the same few cells, and angle by angle each subtraction would wait for the last at
//    the same cell; a point's cells are in as many rows, so none waits, and the cells the
//    segment's points share stay in the first-level cache from the first point on;
//  - angle by angle for a longer one (kPointByPoint points or more), whose points spread over
//    more cells at most angles: a row's cells are then taken in order, one stretch of the row
//    after the other (four stretches of the segment side by side, so that the waits where
//    neighbours share a cell overlap), where point by point a long segment's cells at every
//    angle (with many angles) no longer stay in the cache.
template <typename Count, typename Scratch>
void takeBackVotes(Count* count, const std::vector<cv::Point>& claimed, Scratch& buffers, const float* cosines,
                   const float* sines, const int* base, int angles, int paddedAngles)
{
    constexpr size_t kPointByPoint = 48;
    const segments::Kernels& k = kernels();
    if (claimed.size() < kPointByPoint) {
        buffers.cells.resize(paddedAngles);
        int* cells = buffers.cells.data();
        for (const cv::Point& point : claimed) {
            k.cellsOf(cosines, sines, base, paddedAngles, point.x, point.y, cells);
            for (int angle = 0; angle < angles; ++angle)
                --count[cells[angle]];
        }
        return;
    }
    const int points = static_cast<int>(claimed.size());
    const int padded = (points + kAnglePad - 1) / kAnglePad * kAnglePad;
    buffers.xs.assign(padded, 0.0f);
    buffers.ys.assign(padded, 0.0f);
    buffers.cells.resize(padded);
    for (int q = 0; q < points; ++q) {
        buffers.xs[q] = static_cast<float>(claimed[q].x);
        buffers.ys[q] = static_cast<float>(claimed[q].y);
    }
    const int* cells = buffers.cells.data();
    const int quarter = points / 4;
    for (int n = 0; n < angles; ++n) {
        k.cellsAlong(buffers.xs.data(), buffers.ys.data(), padded, cosines[n], sines[n], base[n], buffers.cells.data());
        for (int q = 0; q < quarter; ++q) {
            --count[cells[q]];
            --count[cells[q + quarter]];
            --count[cells[q + 2 * quarter]];
            --count[cells[q + 3 * quarter]];
        }
        for (int q = 4 * quarter; q < points; ++q)
            --count[cells[q]];
    }
}

// The votes of one point at every angle, into the cells listed for it. Each vote is in a row of
// its own, mostly outside the first-level cache. The counts are kept biased so that a count
// before a vote has its top bit set exactly where the count after it reaches the threshold (see
// Apply): what comes back is the or of the counts as they were before the vote, whose top bit
// says whether any reached it; which is highest, and where first, is read back only then. The
// loop is bound by its instructions and its loads, not by the cache, so a vote is as few of
// them as it can be: the count read once for the or (the volatile read keeps the compiler from
// folding it into the increment) and incremented in place, eight angles a step, and no fetching
// ahead (the processor's own overlap of the misses does as well, with two loads fewer a vote).
template <typename Count>
unsigned votePoint(Count* count, const int* cells, int angles)
{
    constexpr int kStep = 8;
    unsigned any = 0;
    int angle = 0;
    for (; angle + kStep <= angles; angle += kStep) {
        for (int lane = 0; lane < kStep; ++lane) {
            Count* cell = count + cells[angle + lane];
            any |= *static_cast<volatile const Count*>(cell);
            ++*cell;
        }
    }
    for (; angle < angles; ++angle) {
        Count* cell = count + cells[angle];
        any |= *static_cast<volatile const Count*>(cell);
        ++*cell;
    }
    return any;
}

// The votes of one point taken back (a share that voted past the point that ended its round).
template <typename Count>
void unvotePoint(Count* count, const int* cells, int angles)
{
    for (int angle = 0; angle < angles; ++angle)
        --count[cells[angle]];
}

// Whether the top bit of a count is set: whether one vote more reaches the threshold.
template <typename Count>
constexpr unsigned kSignal = 1u << (8 * sizeof(Count) - 1);

// The highest count of a point's cells and the first angle with it. The cells of one point are
// all different, so the counts after its vote can be read back where they are.
template <typename Count>
void highestOf(const Count* count, const int* cells, int angles, Count& highest, int& first)
{
    highest = 0;
    for (int a = 0; a < angles; ++a)
        highest = std::max(highest, count[cells[a]]);
    first = 0;
    while (count[cells[first]] != highest)
        ++first;
}

// Waits a moment: spins first, then lets other threads run.
void pause(int& spins)
{
#if defined(__x86_64__) || defined(__i386__)
    if (++spins < 2000) {
        _mm_pause();
        return;
    }
#endif
    (void)spins;
    std::this_thread::yield();
}

// Waits until word holds value. It spins a while (a round's exchange takes well under a
// microsecond when every share has a processor); then, as the machine may have fewer
// processors free than shares (a share the system has put aside keeps all the others waiting),
// it sleeps on the word, counted in sleepers, so that the waiting threads give their
// processors back, and counts the stall in stalls (and returns true). The writer wakes the word's sleepers
// (publish) only when there are any.
std::atomic<int> g_spinsBeforeSleep{4000};

// The share and round at which FailShareForTests makes a share throw (share -1: none).
std::atomic<long long> g_failAt{-1};

// A sleep in an exchange ends at least this often, to see whether a share failed (whose
// thread wakes the sleepers, but may do so just before one goes to sleep).
constexpr long kFailureCheckNanoseconds = 1000000;

bool waitFor(const std::atomic<int>& word, int value, std::atomic<int>& sleepers, std::atomic<int>& stalls,
             const std::atomic<bool>& failed)
{
    const int most = g_spinsBeforeSleep.load(std::memory_order_relaxed);
    for (int spins = 0; spins < most; ++spins) {
        if (word.load(std::memory_order_acquire) == value || failed.load(std::memory_order_relaxed))
            return false;
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    }
    stalls.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        sleepers.fetch_add(1);
        const int seen = word.load();
        if (seen == value || failed.load()) {
            sleepers.fetch_sub(1);
            return true;
        }
#if defined(__linux__)
        const timespec check{0, kFailureCheckNanoseconds};
        syscall(SYS_futex, reinterpret_cast<const int*>(&word), FUTEX_WAIT_PRIVATE, seen, &check, nullptr, 0);
#else
        std::this_thread::yield();
#endif
        sleepers.fetch_sub(1);
    }
}

// Stores value in word, and wakes whoever sleeps on it in waitFor.
void publish(std::atomic<int>& word, int value, std::atomic<int>& sleepers)
{
    word.store(value);
    if (sleepers.load() > 0) {
#if defined(__linux__)
        syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#endif
    }
}

}  // namespace

int SegmentTransform::VectorBits()
{
    return kernels().vectorBits();
}

void SegmentTransform::FailShareForTests(int share, int round)
{
    g_failAt.store(share < 0 ? -1 : (static_cast<long long>(share) << 32) | static_cast<unsigned>(round));
}

void SegmentTransform::SetSpinsBeforeSleep(int spins)
{
    g_spinsBeforeSleep.store(std::max(0, spins));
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
    m_start.assign(m_paddedAngles + 1, 0);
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
        m_start[n] = static_cast<int>(cells);
        cells += highest - lowest + 1;
    }
    for (int n = angles; n <= m_paddedAngles; ++n)
        m_start[n] = static_cast<int>(cells);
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
    m_cells.assign(m_paddedAngles, 0);
    m_exact = true;
    return true;
}

std::vector<cv::Vec4i> SegmentTransform::Apply(const cv::Mat& edges, double rho, double theta, int threshold,
                                               double minLineLength, double maxLineGap)
{
    std::vector<cv::Vec4i> segments;
    m_lastShares = 1;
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
    // The counts are kept biased: count - threshold + 2^(w - 1) + 1 in w bits, so that a count
    // is one short of the threshold, or beyond, exactly where its top bit is set: one vote more
    // reaches it (votePoint reads the counts before its votes). A count lies within +-bound (a
    // cell counts the points of its strip that voted, less those of its strip that a segment
    // claimed), so a threshold beyond that range does what bound + 1 or -bound does, and with
    // it so clamped, a bound of 2^(w - 2) - 1 keeps every biased count within w bits (from 2 to
    // 2^w - 1).
    const long long bound = std::min<long long>(static_cast<long long>(m_points.size()), m_stripBound);
    const long long clamped = std::max<long long>(-bound, std::min<long long>(threshold, bound + 1));
    drawOrder(width);
    const int shares = sharesFor(static_cast<int>(m_order.size()), m_angles, m_shareLimit);
    if (bound <= kNarrowLimit) {
        const auto initial = static_cast<std::uint16_t>(32768 + 1 - clamped);
        if (shares > 1) {
            voteInShares(shares, initial, width, height, lineLength, lineGap, segments);
        } else {
            m_narrow.assign(m_cellCount, initial);
            walkAndVote(m_narrow, width, height, lineLength, lineGap, segments);
        }
    } else {
        const auto initial = static_cast<unsigned>((1LL << 31) + 1 - clamped);
        if (shares > 1) {
            voteInShares(shares, initial, width, height, lineLength, lineGap, segments);
        } else {
            m_wide.assign(m_cellCount, initial);
            walkAndVote(m_wide, width, height, lineLength, lineGap, segments);
        }
    }
    // On a machine busy with other work a share may have no processor for a while, and every
    // other share waits for it at the next walk: where that happened (or a thread did not start
    // in time), the next calls take one share fewer, and one more again after kCalmCalls calls
    // without (halving, three shares fell to one at every stall, and ran alone most of the
    // time). The result is the same with any number.
    if (shares > 1 && m_stalls.load() > 0) {
        m_shareLimit = shares - 1;
        m_calmCalls = 0;
    } else if (m_shareLimit < kMostShares && ++m_calmCalls >= kCalmCalls) {
        ++m_shareLimit;
        m_calmCalls = 0;
    }
    return segments;
}

// OpenCV draws one index per remaining point, claimed or not, and replaces the drawn point by
// the last: the order the points come up in depends on nothing but their number. So it is drawn
// first, in a loop of its own, and the mask of each point a few draws ahead can be fetched while
// the one at hand votes. m_order holds each point's offset in the picture, m_drawn the point.
void SegmentTransform::drawOrder(int width)
{
    const int total = static_cast<int>(m_points.size());
    cv::Point* points = m_points.data();
    m_order.resize(total);
    m_drawn.resize(total);
    int* order = m_order.data();
    cv::Point* inOrder = m_drawn.data();
    cv::RNG rng(static_cast<std::uint64_t>(-1));
    for (int remaining = total; remaining > 0; --remaining) {
        const int drawn = rng.uniform(0, remaining);
        const cv::Point point = points[drawn];
        points[drawn] = points[remaining - 1];
        order[total - remaining] = point.y * width + point.x;
        inOrder[total - remaining] = point;
    }
}

// The points in OpenCV's random order: each still unclaimed votes (votePoint), and where its
// line has enough votes the segment through it is walked (lineThrough, findEnds), its points
// claimed (claimPoints) and, when long enough, its votes taken back (takeBackVotes) and the
// segment reported.
template <typename Count>
void SegmentTransform::walkAndVote(std::vector<Count>& counts, int width, int height, int lineLength, int lineGap,
                                   std::vector<cv::Vec4i>& segments)
{
    const segments::Kernels& k = kernels();
    int* cells = m_cells.data();
    Count* count = counts.data();
    ByteMarks marks{m_mask.data()};
    const int total = static_cast<int>(m_order.size());
    const int* order = m_order.data();

    constexpr int kMaskAhead = 8;
    for (int t = 0; t < total; ++t) {
        if (t + kMaskAhead < total)
            marks.fetch(order[t + kMaskAhead]);
        if (!marks.test(order[t]))
            continue;
        const int i = m_drawn[t].y;
        const int j = m_drawn[t].x;

        // The first angle to reach the highest count names the line.
        k.cellsOf(m_cosines.data(), m_sines.data(), m_base.data(), m_paddedAngles, j, i, cells);
        if (!(votePoint(count, cells, m_angles) & kSignal<Count>))
            continue;
        Count highest;
        int angle;
        highestOf(count, cells, m_angles, highest, angle);

        const Line line = lineThrough(j, i, m_cosines[angle], m_sines[angle]);
        cv::Point ends[2];
        findEnds(line, marks, width, height, lineGap, ends, m_path);
        const bool longEnough =
            std::abs(ends[1].x - ends[0].x) >= lineLength || std::abs(ends[1].y - ends[0].y) >= lineLength;
        // When the segment is long enough its votes are taken back, whether it voted yet or not.
        claimPoints(m_path, longEnough, marks, width, m_claimed);
        if (longEnough) {
            takeBackVotes(count, m_claimed, m_takeBack, m_cosines.data(), m_sines.data(), m_base.data(), m_angles,
                          m_paddedAngles);
            m_claimed.clear();
            segments.emplace_back(ends[0].x, ends[0].y, ends[1].x, ends[1].y);
        }
    }
}

// The same on several threads, with the same result. Each share takes a range of the angles:
// it alone votes there, into rows of its own, and takes back there, so no two threads write
// one count. A point's vote is the same whichever share casts which angles, and the order of
// votes within a share is the draw order, so what each share sees after a point's vote is what
// one thread would see at those angles: the point triggers a walk when any share's counts
// reach the threshold, at the first angle of the highest count over all shares.
//
// The shares run in rounds. A round starts at the draw after the last walk, with every share
// in the same state; each share votes its angles for the points in draw order, on its own,
// until its own counts reach the threshold at a point (its signal), or it learns of a signal at
// an earlier draw (m_hint), or the points run out. The first signal of any share in the round
// is the point that triggers: no point before it triggered, and every share has voted at least
// up to it. Each share then takes back its votes of the points after it, which it voted ahead
// of time (rare, and few: a share stops at the first draw after the hint), makes the walk
// itself on its own copy of the marks (every share makes the same walk, so all copies stay
// alike, and no thread waits for another's), takes back the segment's votes at its own angles,
// and starts the next round. The rounds need one exchange between the threads each, through a
// slot per share and round: walks are rare beside votes.
//
// The threads come from OpenCV's loop, and it may not start them all at once (a busy pool, a
// nested call, fewer processors free than threads): the first to start waits a moment for the
// others, and the shares are shared out among those that started by then; the others find
// nothing to do. With one, it is the one-thread loop above.
template <typename Count>
void SegmentTransform::voteInShares(int shares, Count initial, int width, int height, int lineLength, int lineGap,
                                    std::vector<cv::Vec4i>& segments)
{
    while (static_cast<int>(m_shares.size()) < shares)
        m_shares.push_back(std::make_unique<Share>());
    m_slots.reset(new Slot[2 * static_cast<size_t>(shares)]);
    m_hint.store(-1);
    m_door.store(0);
    m_sleepers.store(0);
    m_stalls.store(0);
    m_failed.store(false);
    m_error = nullptr;
    // The points as bits, which each share copies.
    const size_t words = (static_cast<size_t>(width) * height + 63) / 64;
    m_marks.assign(words, 0);
    for (const int offset : m_order)
        m_marks[static_cast<size_t>(offset) >> 6] |= std::uint64_t{1} << (offset & 63);

    constexpr unsigned kClosed = 1u << 31;
    const auto joinWait = std::chrono::microseconds(200);
    cv::parallel_for_(
        cv::Range(0, shares),
        [&](const cv::Range& range) {
            for (int r = range.start; r < range.end; ++r) {
                unsigned door = m_door.load();
                do {
                    if (door & kClosed)
                        return;
                } while (!m_door.compare_exchange_weak(door, door + 1));
                const int s = static_cast<int>(door);
                int joined;
                int spins = 0;
                if (s == 0) {
                    const auto until = std::chrono::steady_clock::now() + joinWait;
                    while (static_cast<int>(m_door.load() & ~kClosed) < shares &&
                           std::chrono::steady_clock::now() < until)
                        pause(spins);
                    joined = static_cast<int>(m_door.fetch_or(kClosed) & ~kClosed);
                    if (joined < shares)
                        m_stalls.fetch_add(1, std::memory_order_relaxed);
                    m_lastShares = joined;
                } else {
                    unsigned now;
                    while (!((now = m_door.load()) & kClosed))
                        pause(spins);
                    joined = static_cast<int>(now & ~kClosed);
                }
                try {
                    if (joined == 1) {
                        std::vector<Count>& counts = rowsOf(m_narrow, m_wide, static_cast<Count*>(nullptr));
                        counts.assign(m_cellCount, initial);
                        walkAndVote(counts, width, height, lineLength, lineGap, segments);
                    } else {
                        runShare(s, joined, initial, width, height, lineLength, lineGap, segments);
                    }
                } catch (...) {
                    failShares(std::current_exception(), shares);
                }
            }
        },
        shares);
    // A share that threw (its buffers could not grow, say) ended the call: the others left
    // their waits (failShares), and its exception goes on to the caller.
    if (m_error) {
        std::exception_ptr error = m_error;
        m_error = nullptr;
        std::rethrow_exception(error);
    }
}

// Keeps the first exception of a share and lets the other shares go: each leaves its wait at
// once (or within kFailureCheckNanoseconds where it went to sleep just before the wake).
void SegmentTransform::failShares(std::exception_ptr error, int shares)
{
    {
        const std::lock_guard<std::mutex> lock(m_errorMutex);
        if (!m_error)
            m_error = error;
    }
    m_failed.store(true, std::memory_order_release);
#if defined(__linux__)
    for (int q = 0; q < 2 * shares; ++q)
        syscall(SYS_futex, reinterpret_cast<int*>(&m_slots[q].round), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    (void)shares;
#endif
}

// Share s of shares: see voteInShares.
template <typename Count>
void SegmentTransform::runShare(int s, int shares, Count initial, int width, int height, int lineLength, int lineGap,
                                std::vector<cv::Vec4i>& segments)
{
    const segments::Kernels& k = kernels();
    Share& share = *m_shares[s];
    // As many angles each, in tables of its own padded to whole vectors.
    const int from = m_angles * s / shares;
    const int to = m_angles * (s + 1) / shares;
    share.firstAngle = from;
    share.angles = to - from;
    share.paddedAngles = (share.angles + kAnglePad - 1) / kAnglePad * kAnglePad;
    const int first = m_start[from];
    share.cosines.assign(share.paddedAngles, 0.0f);
    share.sines.assign(share.paddedAngles, 0.0f);
    share.base.assign(share.paddedAngles, 0);
    for (int n = 0; n < share.angles; ++n) {
        share.cosines[n] = m_cosines[from + n];
        share.sines[n] = m_sines[from + n];
        share.base[n] = m_base[from + n] - first;
    }
    std::vector<Count>& rows = rowsOf(share.narrow, share.wide, static_cast<Count*>(nullptr));
    rows.assign(static_cast<size_t>(m_start[to] - first), initial);
    share.marks = m_marks;
    share.cells.assign(share.paddedAngles, 0);

    Count* count = rows.data();
    int* cells = share.cells.data();
    const float* cosines = share.cosines.data();
    const float* sines = share.sines.data();
    BitMarks marks{share.marks.data()};
    const int total = static_cast<int>(m_order.size());
    const int* order = m_order.data();
    const cv::Point* drawn = m_drawn.data();
    auto cellsAt = [&](int t) {
        k.cellsOf(cosines, sines, share.base.data(), share.paddedAngles, drawn[t].x, drawn[t].y, cells);
    };

    constexpr int kMaskAhead = 8;
    bool stalled = false;  // whether this share had to sleep in an exchange
    for (int round = 0, start = 0; start < total; ++round) {
        if (g_failAt.load(std::memory_order_relaxed) ==
            ((static_cast<long long>(s) << 32) | static_cast<unsigned>(round)))
            throw std::bad_alloc();
        // Vote until a signal of its own, or one earlier from another share, or the end.
        int t = start;
        int trigger = INT_MAX;
        Count highest = 0;
        int angle = 0;
        for (; t < total; ++t) {
            const long long hint = m_hint.load(std::memory_order_relaxed);
            if ((hint >> 32) == round && static_cast<int>(hint & 0xffffffff) < t)
                break;
            if (t + kMaskAhead < total)
                marks.fetch(order[t + kMaskAhead]);
            if (!marks.test(order[t]))
                continue;
            cellsAt(t);
            if (!(votePoint(count, cells, share.angles) & kSignal<Count>))
                continue;
            highestOf(count, cells, share.angles, highest, angle);
            trigger = t;
            const long long mine = (static_cast<long long>(round) << 32) | t;
            long long seen = m_hint.load(std::memory_order_relaxed);
            while (((seen >> 32) != round || static_cast<int>(seen & 0xffffffff) > t) &&
                   !m_hint.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
            }
            ++t;
            break;
        }
        const int last = t - 1;  // the last draw it voted for, or passed

        // Tell the others, and hear from them: the first signal, and there the highest count.
        Slot& own = m_slots[2 * s + (round & 1)];
        own.trigger = trigger;
        own.highest = highest;
        own.angle = from + angle;
        own.stalled = stalled;
        publish(own.round, round, m_sleepers);
        int at = INT_MAX;
        unsigned best = 0;
        int bestAngle = 0;
        bool solo = false;
        for (int q = 0; q < shares; ++q) {
            const Slot& other = m_slots[2 * q + (round & 1)];
            stalled = waitFor(other.round, round, m_sleepers, m_stalls, m_failed) || stalled;
            if (m_failed.load(std::memory_order_acquire))
                return;
            solo = solo || other.stalled;
            // Shares in the order of their angles: of equal counts, the first angle stays.
            if (other.trigger < at || (other.trigger == at && other.highest > best)) {
                at = other.trigger;
                best = other.highest;
                bestAngle = other.angle;
            }
        }
        if (at == INT_MAX)
            break;

        // The votes cast ahead of time taken back, then the walk, as on one thread.
        for (int u = at + 1; u <= last; ++u) {
            if (!marks.test(order[u]))
                continue;
            cellsAt(u);
            unvotePoint(count, cells, share.angles);
        }
        const int i = drawn[at].y;
        const int j = drawn[at].x;
        const Line line = lineThrough(j, i, m_cosines[bestAngle], m_sines[bestAngle]);
        cv::Point ends[2];
        findEnds(line, marks, width, height, lineGap, ends, share.path);
        const bool longEnough =
            std::abs(ends[1].x - ends[0].x) >= lineLength || std::abs(ends[1].y - ends[0].y) >= lineLength;
        claimPoints(share.path, longEnough, marks, width, share.claimed);
        if (longEnough) {
            takeBackVotes(count, share.claimed, share.takeBack, cosines, sines, share.base.data(), share.angles,
                          share.paddedAngles);
            share.claimed.clear();
            if (s == 0)
                segments.emplace_back(ends[0].x, ends[0].y, ends[1].x, ends[1].y);
        }
        start = at + 1;
        if (solo) {
            // A share stalled (all read the same slots, so all know it after the same walk):
            // the first goes on alone over every share's rows, once the others are done with
            // theirs (the next round's slot says so), and they leave.
            Slot& next = m_slots[2 * s + ((round + 1) & 1)];
            if (s != 0) {
                publish(next.round, round + 1, m_sleepers);
                return;
            }
            for (int q = 1; q < shares; ++q)
                waitFor(m_slots[2 * q + ((round + 1) & 1)].round, round + 1, m_sleepers, m_stalls, m_failed);
            if (m_failed.load(std::memory_order_acquire))
                return;
            runAlone(start, shares, width, height, lineLength, lineGap, segments, static_cast<Count*>(nullptr));
            return;
        }
    }
}

// The votes from draw start on, on one thread, over the rows of every share, as one share
// keeps them, and with the first share's marks (see runShare).
template <typename Count>
void SegmentTransform::runAlone(int start, int shares, int width, int height, int lineLength, int lineGap,
                                std::vector<cv::Vec4i>& segments, Count*)
{
    const segments::Kernels& k = kernels();
    Share& lead = *m_shares[0];
    BitMarks marks{lead.marks.data()};
    const int total = static_cast<int>(m_order.size());
    const int* order = m_order.data();
    const cv::Point* drawn = m_drawn.data();
    constexpr int kMaskAhead = 8;
    for (int t = start; t < total; ++t) {
        if (t + kMaskAhead < total)
            marks.fetch(order[t + kMaskAhead]);
        if (!marks.test(order[t]))
            continue;
        unsigned any = 0;
        for (int q = 0; q < shares; ++q) {
            Share& share = *m_shares[q];
            k.cellsOf(share.cosines.data(), share.sines.data(), share.base.data(), share.paddedAngles, drawn[t].x,
                      drawn[t].y, share.cells.data());
            any |= votePoint(rowsOf(share.narrow, share.wide, static_cast<Count*>(nullptr)).data(), share.cells.data(),
                             share.angles);
        }
        if (!(any & kSignal<Count>))
            continue;
        // The first angle of the highest count over all: shares in the order of their angles.
        Count best = 0;
        int bestAngle = 0;
        for (int q = 0; q < shares; ++q) {
            Share& share = *m_shares[q];
            Count highest;
            int angle;
            highestOf(rowsOf(share.narrow, share.wide, static_cast<Count*>(nullptr)).data(), share.cells.data(),
                      share.angles, highest, angle);
            if (q == 0 || highest > best) {
                best = highest;
                bestAngle = share.firstAngle + angle;
            }
        }
        const Line line = lineThrough(drawn[t].x, drawn[t].y, m_cosines[bestAngle], m_sines[bestAngle]);
        cv::Point ends[2];
        findEnds(line, marks, width, height, lineGap, ends, lead.path);
        const bool longEnough =
            std::abs(ends[1].x - ends[0].x) >= lineLength || std::abs(ends[1].y - ends[0].y) >= lineLength;
        claimPoints(lead.path, longEnough, marks, width, lead.claimed);
        if (longEnough) {
            for (int q = 0; q < shares; ++q) {
                Share& share = *m_shares[q];
                takeBackVotes(rowsOf(share.narrow, share.wide, static_cast<Count*>(nullptr)).data(), lead.claimed,
                              share.takeBack, share.cosines.data(), share.sines.data(), share.base.data(), share.angles,
                              share.paddedAngles);
            }
            lead.claimed.clear();
            segments.emplace_back(ends[0].x, ends[0].y, ends[1].x, ends[1].y);
        }
    }
}
