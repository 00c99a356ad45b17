// The per-pixel work of BinarisedBilateral: tests 1 to 3 of every pixel of a row (see
// BinarisedBilateral.h; test 2, the histogram, is in BilateralHistogram.simd.hpp). Compiled
// twice, as VectorUnit.h explains: by BinarisedBilateral.cpp for the baseline instruction set
// and by BinarisedBilateral.avx2.cpp for AVX2. One algorithm at both widths: the same bins and
// bounds, and every sum that decides a pixel formed in the same order, so both units decide
// every pixel alike, at the same test. The width shows in how many vectors hold 32 bins or 16
// columns, and in two steps whose fastest form differs (how the histogram is counted, and one
// horizontal sum), each measured where it is.
#include "vision/kernels/VectorUnit.h"

#include "vision/kernels/BilateralHistogram.simd.hpp"
#include "vision/kernels/BilateralKernel.h"

#include <cstdint>
#include <cstring>

namespace bilateral {
namespace SHAPEBENCH_SIMD_NS {
namespace {

using cv::v_float32;
using cv::v_int32;

constexpr int kLanes = v_float32::nlanes;  // floats per vector: 8 or 4
constexpr int kRowVectors = 16 / kLanes;   // 16 columns of a window row
static_assert(kRowVectors * kLanes == 16, "whole vectors");

// ---------------------------------------------------------------- running extremes and counts

struct MaxOf {
    std::uint8_t operator()(std::uint8_t a, std::uint8_t b) const { return a > b ? a : b; }
};
struct MinOf {
    std::uint8_t operator()(std::uint8_t a, std::uint8_t b) const { return a < b ? a : b; }
};

// Running extremes of one padded row: out[i][p] covers q[p - w .. p + w] for the half-width
// w = kWidths[i], valid for p in [w, size - w). Plain loops, which the compiler vectorises
// at the unit's width.
template <typename Pick>
void rowExtremes(const std::uint8_t* q, int size, std::uint8_t* e1, std::uint8_t* const* out, Pick pick)
{
    for (int i = 1; i < size - 1; ++i)
        e1[i] = pick(pick(q[i - 1], q[i]), q[i + 1]);
    std::uint8_t* e3 = out[0];
    std::uint8_t* e5 = out[1];
    std::uint8_t* e6 = out[2];
    std::uint8_t* e7 = out[3];
    std::uint8_t* e8 = out[4];
    for (int i = 3; i < size - 3; ++i)
        e3[i] = pick(pick(e1[i - 2], e1[i]), e1[i + 2]);
    for (int i = 5; i < size - 5; ++i)
        e5[i] = pick(e3[i - 2], e3[i + 2]);
    for (int i = 6; i < size - 6; ++i)
        e6[i] = pick(e5[i - 1], e5[i + 1]);
    for (int i = 7; i < size - 7; ++i)
        e7[i] = pick(e6[i - 1], e6[i + 1]);
    for (int i = 8; i < size - 8; ++i)
        e8[i] = pick(e7[i - 1], e7[i + 1]);
}

// Running counts of the taps above the threshold in one padded row: out[i][p] counts
// above[p - w .. p + w] for w = kWidths[i]; out[kWidthCount] is the row of 0/1 itself.
void rowCounts(const std::uint8_t* q, int size, std::uint8_t threshold, std::uint8_t* s1, std::uint8_t* const* out)
{
    std::uint8_t* above = out[kWidthCount];
    for (int i = 0; i < size; ++i)
        above[i] = q[i] > threshold ? 1 : 0;
    for (int i = 1; i < size - 1; ++i)
        s1[i] = static_cast<std::uint8_t>(above[i - 1] + above[i] + above[i + 1]);
    std::uint8_t* s3 = out[0];
    std::uint8_t* s5 = out[1];
    std::uint8_t* s6 = out[2];
    std::uint8_t* s7 = out[3];
    std::uint8_t* s8 = out[4];
    for (int i = 3; i < size - 3; ++i)
        s3[i] = static_cast<std::uint8_t>(s1[i - 2] + above[i] + s1[i + 2]);
    for (int i = 5; i < size - 5; ++i)
        s5[i] = static_cast<std::uint8_t>(s3[i - 2] + s3[i + 2] - s1[i]);
    for (int i = 6; i < size - 6; ++i)
        s6[i] = static_cast<std::uint8_t>(s5[i] + above[i - 6] + above[i + 6]);
    for (int i = 7; i < size - 7; ++i)
        s7[i] = static_cast<std::uint8_t>(s6[i] + above[i - 7] + above[i + 7]);
    for (int i = 8; i < size - 8; ++i)
        s8[i] = static_cast<std::uint8_t>(s7[i] + above[i - 8] + above[i + 8]);
}

// kind 0: running maxima, 1: minima.
std::uint8_t* extremesSlot(const BandView& b, int paddedRow, int widthSlot, int kind)
{
    return b.extremes +
           ((static_cast<std::size_t>(paddedRow % kSide) * kWidthCount + widthSlot) * 2 + kind) * b.slotBytes;
}

// widthSlot kWidthCount: the row of 0/1 itself.
std::uint8_t* countSlot(const BandView& b, int paddedRow, int widthSlot)
{
    return b.counts + (static_cast<std::size_t>(paddedRow % kSide) * (kWidthCount + 1) + widthSlot) * b.slotBytes;
}

// ---------------------------------------------------------------- test 1

// The extremes of the disc around each pixel of row y, and how many of its taps lie above the
// threshold, from the running extremes and counts of its 17 rows.
void windowOfEachPixel(const BandView& b, int y)
{
    const int width = b.width;
    const int centreRow = y + kRadius;
    std::uint8_t* mx = b.windowMax;
    std::uint8_t* mn = b.windowMin;
    std::memcpy(mx, extremesSlot(b, centreRow, WidthSlot(kRadius), 0) + kRadius, width);
    std::memcpy(mn, extremesSlot(b, centreRow, WidthSlot(kRadius), 1) + kRadius, width);
    for (int d = 1; d <= kRadius; ++d) {
        const int ws = WidthSlot(kHalfWidth[kRadius + d]);
        for (int side = -1; side <= 1; side += 2) {
            const int pr = centreRow + side * d;
            const std::uint8_t* row = b.padded + pr * b.paddedStep;
            const std::uint8_t* hi = (ws < 0 ? row : extremesSlot(b, pr, ws, 0)) + kRadius;
            const std::uint8_t* lo = (ws < 0 ? row : extremesSlot(b, pr, ws, 1)) + kRadius;
            for (int x = 0; x < width; ++x) {
                mx[x] = mx[x] > hi[x] ? mx[x] : hi[x];
                mn[x] = mn[x] < lo[x] ? mn[x] : lo[x];
            }
        }
    }
    std::uint8_t* above = b.windowAbove;
    std::memcpy(above, countSlot(b, centreRow, WidthSlot(kRadius)) + kRadius, width);
    for (int d = 1; d <= kRadius; ++d) {
        int ws = WidthSlot(kHalfWidth[kRadius + d]);
        if (ws < 0)
            ws = kWidthCount;
        const std::uint8_t* up = countSlot(b, centreRow - d, ws) + kRadius;
        const std::uint8_t* down = countSlot(b, centreRow + d, ws) + kRadius;
        for (int x = 0; x < width; ++x)
            above[x] = static_cast<std::uint8_t>(above[x] + up[x] + down[x]);
    }
}

// Test 1 on the whole row at once: each pixel's output by its own value, and which pixels
// could come out on the other side (their window reaches across the threshold). Then, of
// those, the ones with more taps across than their value allows: the pixels test 1 leaves
// open, listed in open. Returns how many.
int openPixels(const BandView& b, const Tables& t, const std::uint8_t* centre, std::uint8_t* out)
{
    const int width = b.width;
    const std::uint8_t lo = static_cast<std::uint8_t>(t.lowestUndecided);
    const std::uint8_t hi = static_cast<std::uint8_t>(t.highestUndecided);
    const std::uint8_t threshold = static_cast<std::uint8_t>(t.threshold);
    const std::uint8_t* mx = b.windowMax;
    const std::uint8_t* mn = b.windowMin;
    std::uint8_t* cand = b.candidate;
    for (int x = 0; x < width; ++x) {
        const std::uint8_t c = centre[x];
        out[x] = c > threshold ? 255 : 0;
        cand[x] = static_cast<std::uint8_t>((c >= lo) & (c <= hi) & (mx[x] > threshold) & (mn[x] <= threshold));
    }
    // Eight flags at a time; the bytes past the row's end are always zero. The open pixels
    // are listed without a branch on the outcome, which is close to random.
    int count = 0;
    for (int x0 = 0; x0 < width; x0 += 8) {
        std::uint64_t word;
        std::memcpy(&word, cand + x0, 8);
        while (word != 0) {
            const int x = x0 + (__builtin_ctzll(word) >> 3);
            word &= word - 1;
            const int c = centre[x];
            const bool low = c <= threshold;
            const int across = low ? b.windowAbove[x] : t.taps - b.windowAbove[x];
            b.open[count] = x;
            count += across > t.sideLimit[c][low ? mx[x] : mn[x]];
        }
    }
    return count;
}

// ---------------------------------------------------------------- test 3

// The sum of 16 columns held kLanes a vector, pairwise in the same order at either width:
// columns j and j + 8 first, then j and j + 4, j + 2, j + 1.
float sumOfColumns(const v_float32* columns)
{
    v_float32 s;
    if constexpr (kRowVectors == 2) {
        s = columns[0] + columns[1];
        s += cv::v_rotate_right<4>(s);
    } else {
        s = (columns[0] + columns[2]) + (columns[1] + columns[3]);
    }
    s += cv::v_rotate_right<2>(s);
    s += cv::v_rotate_right<1>(s);
    return cv::v_extract_n<0>(s);
}

// 2 * kLanes grey values from p, as two vectors of 32-bit lanes. At 128 bits one 8-byte load
// widened twice, because OpenCV's v_load_expand_q reads its four bytes through an int
// pointer there, which need not be aligned (undefined, and UBSan stops on it); at 256 bits
// that form costs more shuffles than two loads widened in one step each.
void loadColumns(const std::uint8_t* p, cv::v_uint32 (&columns)[2])
{
    if constexpr (kLanes == 8) {
        columns[0] = cv::vx_load_expand_q(p);
        columns[1] = cv::vx_load_expand_q(p + kLanes);
    } else {
        cv::v_expand(cv::vx_load_expand(p), columns[0], columns[1]);
    }
}

// The filter's weighted mean at one pixel of value c, in single precision. Each lane sums one
// column of the window down its 17 rows, at either width alike; the 16 columns are then added
// pairwise (col j + col j + 8, then + 4, + 2, + 1), and the tap at column +8 last. A weight is
// the very float OpenCV uses, and a product is rounded once: no sum is rounded more than 22
// times (16 + 4 + 1 additions and a product), the quotient once more, so the mean is within
// 44 * 2^-24 of the exact one, relative, less than 0.0004 next to 120.5 and 0.0007 next to
// 255.5; MarginAt (BilateralKernel.h) covers it together with OpenCV's own error. (No fused multiply-add: see vision/CMakeLists.txt.)
double weightedMean(const Tables& t, const std::uint8_t* here, std::ptrdiff_t step, int c)
{
    const float* around = t.colourAround + 255 - c;
    v_float32 weights[kRowVectors];
    v_float32 sums[kRowVectors];
    for (int k = 0; k < kRowVectors; ++k)
        weights[k] = sums[k] = cv::vx_setzero_f32();
    const std::uint8_t* left = here - kRadius * step - kRadius;
    for (int i = 0; i < kSide; ++i) {
        const std::uint8_t* r = left + i * step;
        for (int k = 0; k < kRowVectors; k += 2) {
            cv::v_uint32 columns[2];
            loadColumns(r + k * kLanes, columns);
            for (int j = 0; j < 2; ++j) {
                const v_int32 v = cv::v_reinterpret_as_s32(columns[j]);
                const v_float32 w = cv::vx_load_aligned(t.spaceRow[i] + (k + j) * kLanes) * cv::v_lut(around, v);
                weights[k + j] += w;
                sums[k + j] += w * cv::v_cvt_f32(v);
            }
        }
    }
    const float weightColumns = sumOfColumns(weights);
    const float valueColumns = sumOfColumns(sums);
    const int east = here[kRadius];
    const float eastWeight = t.spaceEast * around[east];
    const float weightSum = weightColumns + eastWeight;
    const float valueSum = valueColumns + eastWeight * static_cast<float>(east);
    return static_cast<double>(valueSum / weightSum);
}

// Tests 2 and 3 for a pixel that test 1 left open: 0 or 255, or -1 for test 4.
int decideOpen(Histogram& h, const Tables& t, const std::uint8_t* centre, std::ptrdiff_t step, int x, RowCounts& counts)
{
    const int c = centre[x];
    ++counts.bounded;
    h.moveTo(t, centre, step, x);
    int upper;
    int lower;
    bounds(h, t, c, upper, lower);
    // Below the low target the output is 0, above the high one 255.
    if (upper < 0)
        return 0;
    if (lower > 0)
        return 255;
    ++counts.evaluated;
    const double mean = weightedMean(t, centre + x, step, c);
    if (mean < t.lowTarget)
        return 0;
    if (mean > t.highTarget)
        return 255;
    return -1;
}

// ---------------------------------------------------------------- entry points

void fillRow(const BandView& b, int paddedRow)
{
    const std::uint8_t* q = b.padded + paddedRow * b.paddedStep;
    const int size = static_cast<int>(b.slotBytes);
    std::uint8_t* outMax[kWidthCount];
    std::uint8_t* outMin[kWidthCount];
    for (int w = 0; w < kWidthCount; ++w) {
        outMax[w] = extremesSlot(b, paddedRow, w, 0);
        outMin[w] = extremesSlot(b, paddedRow, w, 1);
    }
    rowExtremes(q, size, b.scratch, outMax, MaxOf());
    rowExtremes(q, size, b.scratch, outMin, MinOf());
    std::uint8_t* outCount[kWidthCount + 1];
    for (int w = 0; w <= kWidthCount; ++w)
        outCount[w] = countSlot(b, paddedRow, w);
    rowCounts(q, size, static_cast<std::uint8_t>(b.threshold), b.scratch, outCount);
}

int decideRow(const BandView& b, const Tables& t, int y, int* exact, RowCounts& counts)
{
    windowOfEachPixel(b, y);
    const std::uint8_t* centre = b.padded + (y + kRadius) * b.paddedStep + kRadius;
    std::uint8_t* out = b.out + y * b.outStep;
    const int open = openPixels(b, t, centre, out);
    const int* columns = b.open;
    const std::ptrdiff_t step = b.paddedStep;
    Histogram h;
    RowCounts local{0, 0};
    int left = 0;
    for (int i = 0; i < open; ++i) {
        const int x = columns[i];
        const int verdict = decideOpen(h, t, centre, step, x, local);
        if (verdict >= 0)
            out[x] = static_cast<std::uint8_t>(verdict);
        else
            exact[left++] = x;
    }
    counts.bounded += local.bounded;
    counts.evaluated += local.evaluated;
    return left;
}

int vectorBits()
{
    return CV_SIMD_WIDTH * 8;
}

}  // namespace

const Kernels kKernels = {fillRow, decideRow, vectorBits};

}  // namespace SHAPEBENCH_SIMD_NS
}  // namespace bilateral
