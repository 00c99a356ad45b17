// The vector work of SparseCanny: phase 1, differentiating a row, and phase 2, suppressing
// non-maxima on it. Compiled twice, as VectorUnit.h explains: by SparseCanny.cpp for the
// baseline instruction set and by SparseCanny.avx2.cpp for AVX2.
#include "vision/kernels/VectorUnit.h"

#include "vision/kernels/CannyKernel.h"

#include <cstdint>
#include <cstring>

namespace canny {
namespace SHAPEBENCH_SIMD_NS {
namespace {

using cv::v_int16;
using cv::v_int32;
using cv::v_uint8;

// tan(22.5 degrees) in 15-bit fixed point, as OpenCV's non-maximum suppression has it.
constexpr int kShift = 15;
constexpr int kTan22 = static_cast<int>(0.4142135623730950488016887242097 * (1 << kShift) + 0.5);

inline int absolute(int v)
{
    return v < 0 ? -v : v;
}

// ---------------------------------------------------------------- phase 1

// uneven[x] = 0xFF where the (2R+1)-square window around output column x (padded rows
// 0 .. 2R, padded columns x .. x+2R) holds more than one value, else 0. Scratch: two rows of
// padded width.
template <int R>
void unevenWindows(const std::uint8_t* const* p, int cols, std::uint8_t* scratch, std::uint8_t* uneven)
{
    constexpr int n = v_uint8::nlanes;
    const int paddedCols = cols + 2 * R;
    const std::uint8_t* rows[2 * R + 1];
    for (int i = 0; i <= 2 * R; ++i)
        rows[i] = p[i];
    std::uint8_t* steady = scratch;               // 0xFF where the column is constant down the window
    std::uint8_t* joined = scratch + paddedCols;  // ... and equal to its right neighbour
    int q = 0;
    for (; q + n <= paddedCols; q += n) {
        v_uint8 same = cv::vx_load(rows[0] + q) == cv::vx_load(rows[1] + q);
        for (int i = 1; i < 2 * R; ++i)
            same &= cv::vx_load(rows[i] + q) == cv::vx_load(rows[i + 1] + q);
        cv::v_store(steady + q, same);
    }
    for (; q < paddedCols; ++q) {
        bool same = true;
        for (int i = 0; i < 2 * R; ++i)
            same = same && rows[i][q] == rows[i + 1][q];
        steady[q] = same ? 0xFF : 0;
    }
    const std::uint8_t* middle = rows[R];
    for (q = 0; q + n < paddedCols; q += n)
        cv::v_store(joined + q, cv::vx_load(steady + q) & (cv::vx_load(middle + q) == cv::vx_load(middle + q + 1)));
    for (; q + 1 < paddedCols; ++q)
        joined[q] = middle[q] == middle[q + 1] ? steady[q] : 0;
    int x = 0;
    for (; x + n <= cols; x += n) {
        v_uint8 flat = cv::vx_load(steady + x + 2 * R);
        for (int j = 0; j < 2 * R; ++j)
            flat &= cv::vx_load(joined + x + j);
        cv::v_store(uneven + x, ~flat);
    }
    for (; x < cols; ++x) {
        std::uint8_t flat = steady[x + 2 * R];
        for (int j = 0; j < 2 * R; ++j)
            flat &= joined[x + j];
        uneven[x] = static_cast<std::uint8_t>(~flat);
    }
}

// Whether any of uneven[x0 .. x1 - 1] is set.
bool anyUneven(const std::uint8_t* uneven, int x0, int x1)
{
    constexpr int n = v_uint8::nlanes;
    v_uint8 any = cv::vx_setzero_u8();
    int x = x0;
    for (; x + n <= x1; x += n)
        any |= cv::vx_load(uneven + x);
    bool found = cv::v_check_any(any);
    for (; x < x1; ++x)
        found = found || uneven[x] != 0;
    return found;
}

// Down the columns, over the padded columns q0 .. q1 - 1: smoothing [1 2 1] or [1 4 6 4 1] into
// smoothed, difference [-1 0 1] or [-1 -2 0 2 1] into differenced. p[i] is padded row y + i.
template <int R>
void columnSums(const std::uint8_t* const* p, int q0, int q1, std::int16_t* smoothed, std::int16_t* differenced)
{
    constexpr int n = v_int16::nlanes;
    auto row = [&](int i, int q) { return cv::v_reinterpret_as_s16(cv::vx_load_expand(p[i] + q)); };
    int q = q0;
    for (; q + n <= q1; q += n) {
        if constexpr (R == 1) {
            cv::v_store(smoothed + q, row(0, q) + (row(1, q) << 1) + row(2, q));
            cv::v_store(differenced + q, row(2, q) - row(0, q));
        } else {
            const v_int16 middle = row(2, q);
            cv::v_store(smoothed + q,
                        row(0, q) + ((row(1, q) + row(3, q)) << 2) + (middle << 2) + (middle << 1) + row(4, q));
            cv::v_store(differenced + q, row(4, q) - row(0, q) + ((row(3, q) - row(1, q)) << 1));
        }
    }
    for (; q < q1; ++q) {
        if constexpr (R == 1) {
            smoothed[q] = static_cast<std::int16_t>(p[0][q] + 2 * p[1][q] + p[2][q]);
            differenced[q] = static_cast<std::int16_t>(p[2][q] - p[0][q]);
        } else {
            smoothed[q] = static_cast<std::int16_t>(p[0][q] + 4 * p[1][q] + 6 * p[2][q] + 4 * p[3][q] + p[4][q]);
            differenced[q] = static_cast<std::int16_t>(-p[0][q] - 2 * p[1][q] + 2 * p[3][q] + p[4][q]);
        }
    }
}

// Then along the row: the derivatives of the lanes from column x on, from the column sums.
template <int R>
void rowGradient(const std::int16_t* s, const std::int16_t* d, v_int16& gx, v_int16& gy)
{
    if constexpr (R == 1) {
        gx = cv::vx_load(s + 2) - cv::vx_load(s);
        gy = cv::vx_load(d) + (cv::vx_load(d + 1) << 1) + cv::vx_load(d + 2);
    } else {
        gx = cv::vx_load(s + 4) - cv::vx_load(s) + ((cv::vx_load(s + 3) - cv::vx_load(s + 1)) << 1);
        const v_int16 middle = cv::vx_load(d + 2);
        gy = cv::vx_load(d) + ((cv::vx_load(d + 1) + cv::vx_load(d + 3)) << 2) + (middle << 2) + (middle << 1) +
             cv::vx_load(d + 4);
    }
}

// The same for one column.
template <int R>
void columnGradient(const std::int16_t* s, const std::int16_t* d, int& gx, int& gy)
{
    if constexpr (R == 1) {
        gx = s[2] - s[0];
        gy = d[0] + 2 * d[1] + d[2];
    } else {
        gx = -s[0] - 2 * s[1] + 2 * s[3] + s[4];
        gy = d[0] + 4 * d[1] + 6 * d[2] + 4 * d[3] + d[4];
    }
}

// Derivatives of columns x0 .. x1 - 1 (at most kChunk) of one row with the aperture's
// separable kernels, from the column sums of the padded columns x0 .. x1 + 2R - 1 (columnSums).
// Every sum fits 16 bits: the smoothed values are at most 255 * 16, the differences at most
// 255 * 3 in magnitude, the derivatives at most 255 * 48. Returns the chunk's candidate bits:
// bit x - x0 where the magnitude is above low (only such a pixel can be an edge candidate); any
// tells whether any magnitude is not zero.
template <int R>
std::uint32_t chunkGradient(const std::int16_t* smoothed, const std::int16_t* differenced, int x0, int x1, int low,
                            const RowGradient& out, bool& any)
{
    constexpr int n = v_int16::nlanes;
    // No magnitude reaches 2^16 - 1 (see above): a low threshold there leaves no candidate.
    const cv::v_uint16 lowLanes = cv::vx_setall_u16(static_cast<unsigned short>(low < 0xFFFF ? low : 0xFFFF));
    cv::v_uint16 nonZero = cv::vx_setzero_u16();
    std::uint32_t bits = 0;
    int x = x0;
    for (; x + n <= x1; x += n) {
        v_int16 gx;
        v_int16 gy;
        rowGradient<R>(smoothed + x, differenced + x, gx, gy);
        cv::v_store(out.dx + x, gx);
        cv::v_store(out.dy + x, gy);
        const cv::v_uint16 mag = cv::v_abs(gx) + cv::v_abs(gy);  // at most 255 * 96: 16 bits
        nonZero |= mag;
        bits |= static_cast<std::uint32_t>(cv::v_signmask(mag > lowLanes)) << (x - x0);
        cv::v_store(out.mag + x, cv::v_reinterpret_as_s16(mag));
    }
    bool anyTail = false;
    for (; x < x1; ++x) {
        int gx;
        int gy;
        columnGradient<R>(smoothed + x, differenced + x, gx, gy);
        out.dx[x] = static_cast<short>(gx);
        out.dy[x] = static_cast<short>(gy);
        const int mag = absolute(gx) + absolute(gy);
        out.mag[x] = static_cast<std::int16_t>(mag);
        anyTail = anyTail || mag != 0;
        if (mag > low)
            bits |= 1u << (x - x0);
    }
    any = anyTail || cv::v_check_any(nonZero != cv::vx_setzero_u16());
    return bits;
}

// The largest magnitude of a whole row, nothing stored: the derivatives as above over every
// column, whether its window is flat or not (a flat window's are zero).
template <int R>
int strongest(const std::uint8_t* const* p, int cols, std::int16_t* smoothed, std::int16_t* differenced)
{
    constexpr int n = v_int16::nlanes;
    columnSums<R>(p, 0, cols + 2 * R, smoothed, differenced);
    cv::v_uint16 highest = cv::vx_setzero_u16();
    int most = 0;
    int x = 0;
    for (; x + n <= cols; x += n) {
        v_int16 gx;
        v_int16 gy;
        rowGradient<R>(smoothed + x, differenced + x, gx, gy);
        highest = cv::v_max(highest, cv::v_abs(gx) + cv::v_abs(gy));
    }
    for (; x < cols; ++x) {
        int gx;
        int gy;
        columnGradient<R>(smoothed + x, differenced + x, gx, gy);
        const int mag = absolute(gx) + absolute(gy);
        most = mag > most ? mag : most;
    }
    const int vectors = static_cast<int>(cv::v_reduce_max(highest));
    return vectors > most ? vectors : most;
}

// Where the aperture's whole window is flat both derivatives are zero: only the chunks with an
// uneven window are differentiated, the others get a magnitude of 0 and no candidate bits. A
// pixel at or below low is no candidate, and a candidate beside it outweighs it whatever its
// value, so the non-maximum suppression passes over every pixel whose bit is clear. Returns
// how many chunks were flat.
//
// On a photograph nearly every window is uneven, and finding the flat ones costs more than it
// saves where fewer than about half the chunks are flat: a dense row differentiates every column in one pass and returns how many chunks have
// a magnitude of 0 throughout (what a flat chunk has), from which the caller picks the next
// row's way. Both ways store the same derivatives, magnitudes and bits.
template <int R>
int differentiate(const std::uint8_t* const* p, int cols, int low, bool dense, const Scratch& s, const RowGradient& out)
{
    const int chunks = (cols + kChunk - 1) / kChunk;
    int flat = 0;
    if (dense) {
        columnSums<R>(p, 0, cols + 2 * R, s.smoothed, s.differenced);
        for (int c = 0; c < chunks; ++c) {
            const int x0 = c * kChunk;
            const int x1 = x0 + kChunk < cols ? x0 + kChunk : cols;
            bool any = false;
            out.candidates[c] = chunkGradient<R>(s.smoothed, s.differenced, x0, x1, low, out, any);
            flat += any ? 0 : 1;
        }
        return flat;
    }
    std::uint8_t* uneven = s.flat + 2 * (cols + 2 * R);
    unevenWindows<R>(p, cols, s.flat, uneven);
    for (int c = 0; c < chunks; ++c) {
        const int x0 = c * kChunk;
        const int x1 = x0 + kChunk < cols ? x0 + kChunk : cols;
        if (anyUneven(uneven, x0, x1)) {
            columnSums<R>(p, x0, x1 + 2 * R, s.smoothed, s.differenced);
            bool any = false;
            out.candidates[c] = chunkGradient<R>(s.smoothed, s.differenced, x0, x1, low, out, any);
        } else {
            ++flat;
            out.candidates[c] = 0;
            std::memset(out.mag + x0, 0, sizeof(std::int16_t) * static_cast<unsigned>(x1 - x0));
        }
    }
    return flat;
}

// ---------------------------------------------------------------- phase 2

// Whether the magnitude at x is a maximum along its gradient direction: the direction is
// one of four, from the derivatives' fixed-point ratio; ties go to the later neighbour along
// rows and columns, and neither way along diagonals.
bool isPeak(const std::int16_t* above, const std::int16_t* here, const std::int16_t* below, int xs, int ys, int x)
{
    const int m = here[x];
    const int ax = absolute(xs);
    const int ay = absolute(ys) << kShift;
    const int tg22x = ax * kTan22;
    if (ay < tg22x)
        return m > here[x - 1] && m >= here[x + 1];
    const int tg67x = tg22x + (ax << (kShift + 1));
    if (ay > tg67x)
        return m > above[x] && m >= below[x];
    const int s = (xs ^ ys) < 0 ? -1 : 1;
    return m > above[x - s] && m > below[x + s];
}

// isPeak and the low threshold for the pixels x .. x + lanes - 1 at once, in 16-bit lanes: lane
// i of the result all ones for pixel x + i where both hold. The magnitudes are below 2^15 (255 * 96), the derivatives
// below 2^14 in magnitude (255 * 48). isPeak's direction test compares ay * 2^15 with ax * kTan22
// and ax * (kTan22 + 2^16); with ax * kTan22 = q * 2^15 + r (q the high half of ax * 2 kTan22,
// r its low 15 bits, both from 16-bit multiplies),
//   ay * 2^15 < ax * kTan22            exactly when ay < q, or ay == q and r > 0;
//   ay * 2^15 > ax * (kTan22 + 2^16)   exactly when ay > 2 ax + q (as r < 2^15),
// and 2 ax + q stays below 2^15.
v_int16 peaks(const std::int16_t* above, const std::int16_t* here, const std::int16_t* below, const short* dx,
              const short* dy, int x, int low)
{
    const v_int16 m = cv::vx_load(here + x);
    const v_int16 xs = cv::vx_load(dx + x);
    const v_int16 ys = cv::vx_load(dy + x);
    const v_int16 ax = cv::v_reinterpret_as_s16(cv::v_abs(xs));
    const v_int16 ay = cv::v_reinterpret_as_s16(cv::v_abs(ys));
    const cv::v_uint16 ux = cv::v_reinterpret_as_u16(ax);
    const v_int16 q =
        cv::v_reinterpret_as_s16(cv::v_mul_hi(ux, cv::vx_setall_u16(static_cast<unsigned short>(2 * kTan22))));
    const v_int16 r =
        cv::v_reinterpret_as_s16(cv::v_mul_wrap(ux, cv::vx_setall_u16(kTan22))) & cv::vx_setall_s16(0x7FFF);
    const v_int16 zero = cv::vx_setzero_s16();
    const v_int16 alongRow = (ay < q) | ((ay == q) & (r != zero));
    const v_int16 alongColumn = ay > ax + ax + q;
    const v_int16 diagonal = ~(alongRow | alongColumn);

    // m > a && m >= b along rows and columns.
    const v_int16 rowPeak = (m > cv::vx_load(here + x - 1)) & (m >= cv::vx_load(here + x + 1));
    const v_int16 columnPeak = (m > cv::vx_load(above + x)) & (m >= cv::vx_load(below + x));
    // Derivatives of opposite signs: the diagonal up and to the right, else up and to the left.
    const v_int16 opposite = (xs ^ ys) < zero;
    const v_int16 rising = (m > cv::vx_load(above + x + 1)) & (m > cv::vx_load(below + x - 1));
    const v_int16 falling = (m > cv::vx_load(above + x - 1)) & (m > cv::vx_load(below + x + 1));
    const v_int16 diagonalPeak = cv::v_select(opposite, rising, falling);

    v_int16 peak = (alongRow & rowPeak) | (alongColumn & columnPeak) | (diagonal & diagonalPeak);
    // No magnitude reaches 2^15 - 1: a low threshold there leaves no candidate.
    return peak & (m > cv::vx_setall_s16(static_cast<short>(low < 0x7FFF ? low : 0x7FFF)));
}

// ---------------------------------------------------------------- entry points

int differentiateRow(const std::uint8_t* const* padded, int cols, int radius, int low, bool dense,
                     const Scratch& scratch, const RowGradient& out)
{
    return radius == 1 ? differentiate<1>(padded, cols, low, dense, scratch, out)
                       : differentiate<2>(padded, cols, low, dense, scratch, out);
}

int strongestInRow(const std::uint8_t* const* padded, int cols, int radius, const Scratch& scratch)
{
    return radius == 1 ? strongest<1>(padded, cols, scratch.smoothed, scratch.differenced)
                       : strongest<2>(padded, cols, scratch.smoothed, scratch.differenced);
}

int suppressRow(const std::int16_t* above, const RowGradient& row, const std::int16_t* below, int cols, int low,
                int high, std::uint8_t* map, int* strong)
{
    constexpr int kLanes = v_int16::nlanes;
    constexpr std::uint32_t kLaneBits = (1u << kLanes) - 1;
    const std::int16_t* here = row.mag;
    int count = 0;
    // Without a branch on the magnitude: peaks above and below high are interleaved at random
    // along an edge. strong has room for every column.
    auto mark = [&](int x) {
        const int isStrong = here[x] > high ? 1 : 0;
        map[x] = static_cast<std::uint8_t>(2 * isStrong);
        strong[count] = x;
        count += isStrong;
    };
    // No magnitude reaches 2^15 - 1: a high threshold there leaves no strong pixel.
    const v_int16 highLanes = cv::vx_setall_s16(static_cast<short>(high < 0x7FFF ? high : 0x7FFF));
    const v_int16 one = cv::vx_setall_s16(1);
    const v_int16 two = cv::vx_setall_s16(2);
    const int chunks = (cols + kChunk - 1) / kChunk;
    for (int c = 0; c < chunks; ++c) {
        const std::uint32_t candidates = row.candidates[c];
        if (candidates == 0)
            continue;
        const int x0 = c * kChunk;
        const int x1 = x0 + kChunk < cols ? x0 + kChunk : cols;
        int x = x0;
        // A group of lanes without a candidate is passed over. A group's map bytes are written
        // at once: 2 at a peak above high, 0 at one below, 1 (as they were) elsewhere.
        for (; x + kLanes <= x1; x += kLanes) {
            if (!((candidates >> (x - x0)) & kLaneBits))
                continue;
            const v_int16 peak = peaks(above, here, below, row.dx, row.dy, x, low);
            if (!cv::v_check_any(peak))
                continue;
            const v_int16 strongPeak = peak & (cv::vx_load(here + x) > highLanes);
            cv::v_pack_u_store(map + x, cv::v_select(peak, strongPeak & two, one));
            for (unsigned bits = static_cast<unsigned>(cv::v_signmask(strongPeak)); bits != 0; bits &= bits - 1)
                strong[count++] = x + __builtin_ctz(bits);
        }
        for (; x < x1; ++x)
            if (((candidates >> (x - x0)) & 1u) && isPeak(above, here, below, row.dx[x], row.dy[x], x))
                mark(x);
    }
    return count;
}

int vectorBits()
{
    return CV_SIMD_WIDTH * 8;
}

}  // namespace

const Kernels kKernels = {differentiateRow, strongestInRow, suppressRow, vectorBits};

}  // namespace SHAPEBENCH_SIMD_NS
}  // namespace canny
