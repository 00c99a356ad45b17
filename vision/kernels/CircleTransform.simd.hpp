// The vector work of CircleTransform: the edge scan, the gradient steps, the cells of the votes,
// the scan for centres and the radius bins. Compiled twice, as VectorUnit.h explains: by
// CircleTransform.cpp for the baseline instruction set and by CircleTransform.avx2.cpp for AVX2.
// Every lane computes what OpenCV's scalar code computes for one pixel, with the same
// single-precision operations in the same order (the units are compiled without contraction
// into fused multiply-adds, see vision/CMakeLists.txt).
#include "vision/kernels/VectorUnit.h"

#include "vision/kernels/CircleKernel.h"

namespace circles {
namespace SHAPEBENCH_SIMD_NS {
namespace {

using cv::v_float32;
using cv::v_int32;
using cv::v_uint16;
using cv::v_uint8;

int listRow(const std::uint8_t* row, int x0, int x1, int* columns)
{
    constexpr int n = v_uint8::nlanes;
    const v_uint8 zero = cv::vx_setzero_u8();
    int count = 0;
    int x = x0;
    for (; x + n <= x1; x += n) {
        const v_uint8 set = cv::vx_load(row + x) != zero;
        if (!cv::v_check_any(set))
            continue;
        // v_signmask has a bit per lane, at most 32.
        for (unsigned bits = static_cast<unsigned>(cv::v_signmask(set)); bits != 0; bits &= bits - 1)
            columns[count++] = x + __builtin_ctz(bits);
    }
    for (; x < x1; ++x)
        if (row[x] != 0)
            columns[count++] = x;
    return count;
}

// OpenCV: mag = sqrt(vx * vx + vy * vy); sx = cvRound((vx * idp) * 1024 / mag), with idp 1 (the
// product by one changes nothing). The squares and their sum are exact (derivatives of at most
// 1020 in magnitude); the root and the quotient are rounded once each, here as there; v_round
// rounds half to even, as cvRound(float).
void stepsOf(const float* dx, const float* dy, int count, int* sx, int* sy)
{
    constexpr int n = v_float32::nlanes;
    const v_float32 scale = cv::vx_setall_f32(1024.0f);
    const v_float32 zero = cv::vx_setzero_f32();
    for (int i = 0; i < count; i += n) {
        const v_float32 vx = cv::vx_load(dx + i);
        const v_float32 vy = cv::vx_load(dy + i);
        const v_float32 magnitude = cv::v_sqrt(vx * vx + vy * vy);
        // No gradient: no steps (and no division by zero).
        const v_float32 none = magnitude == zero;
        const v_float32 safe = cv::v_select(none, cv::vx_setall_f32(1.0f), magnitude);
        cv::v_store(sx + i, cv::v_round(cv::v_select(none, zero, (vx * scale) / safe)));
        cv::v_store(sy + i, cv::v_round(cv::v_select(none, zero, (vy * scale) / safe)));
    }
}

void rayCells(int x, int y, int sx, int sy, int steps, int step, int* cells)
{
    constexpr int n = v_int32::nlanes;
    int lane[n];
    for (int i = 0; i < n; ++i)
        lane[i] = i;
    const v_int32 lanes = cv::vx_load(lane);
    const v_int32 stride = cv::vx_setall_s32(step);
    v_int32 vx = cv::vx_setall_s32(x) + lanes * cv::vx_setall_s32(sx);
    v_int32 vy = cv::vx_setall_s32(y) + lanes * cv::vx_setall_s32(sy);
    const v_int32 advanceX = cv::vx_setall_s32(sx * n);
    const v_int32 advanceY = cv::vx_setall_s32(sy * n);
    for (int r = 0; r < steps; r += n) {
        // Arithmetic shifts, as OpenCV's >> on int.
        cv::v_store(cells + r, (cv::v_shr<10>(vy) * stride) + cv::v_shr<10>(vx));
        vx += advanceX;
        vy += advanceY;
    }
}

// OpenCV's centre test on one cell, for the row's tail.
template <typename Count>
bool isPeak(const Count* here, int step, int x, int threshold)
{
    const int c = here[x];
    return c > threshold && c > here[x - 1] && c >= here[x + 1] && c > here[x - step] && c >= here[x + step];
}

// The centre test over a row of cells, a vector of cells at a time: only cells above the
// threshold (the rare case) are compared with their four neighbours. `limit` holds the
// threshold in every lane of the counts' vector type.
template <typename Count, typename Vector>
int peaksOf(const Count* row, int step, int x0, int x1, int threshold, Vector limit, int* columns)
{
    constexpr int n = Vector::nlanes;
    int count = 0;
    int x = x0;
    for (; x + n <= x1; x += n) {
        const Vector c = cv::vx_load(row + x);
        Vector peak = c > limit;
        if (!cv::v_check_any(peak))
            continue;
        peak &= (c > cv::vx_load(row + x - 1)) & (c >= cv::vx_load(row + x + 1));
        peak &= (c > cv::vx_load(row + x - step)) & (c >= cv::vx_load(row + x + step));
        for (unsigned bits = static_cast<unsigned>(cv::v_signmask(peak)); bits != 0; bits &= bits - 1)
            columns[count++] = x + __builtin_ctz(bits);
    }
    for (; x < x1; ++x)
        if (isPeak(row, step, x, threshold))
            columns[count++] = x;
    return count;
}

int peaks16(const std::uint16_t* row, int step, int x0, int x1, int threshold, int* columns)
{
    // Counts are at most 65535: a threshold beyond leaves nothing.
    if (threshold >= 65535)
        return 0;
    return peaksOf(row, step, x0, x1, threshold, cv::vx_setall_u16(static_cast<std::uint16_t>(threshold)), columns);
}

int peaks32(const int* row, int step, int x0, int x1, int threshold, int* columns)
{
    return peaksOf(row, step, x0, x1, threshold, cv::vx_setall_s32(threshold), columns);
}

// OpenCV: r2 = dx * dx + dy * dy, kept when minRadius2 <= r2 <= maxRadius2 (each bound a
// single-precision product of the radius by itself); then
// bin = max(0, min(bins - 1, cvRound((sqrt(r2) - minRadius) / dr * 10))) with dr 1 (the
// quotient by one changes nothing). With a centre at a half pixel, dx and dy are halves and
// r2 = q / 4 exactly (q is below 2^24 for the radii allowed).
void binsOf(const int* q, int count, int minRadius, int maxRadius, int bins, int* out)
{
    constexpr int n = v_float32::nlanes;
    const v_float32 quarter = cv::vx_setall_f32(0.25f);
    const v_float32 low = cv::vx_setall_f32(static_cast<float>(minRadius) * minRadius);
    const v_float32 high = cv::vx_setall_f32(static_cast<float>(maxRadius) * maxRadius);
    const v_float32 radius = cv::vx_setall_f32(static_cast<float>(minRadius));
    const v_float32 perPixel = cv::vx_setall_f32(10.0f);
    const v_int32 first = cv::vx_setzero_s32();
    const v_int32 last = cv::vx_setall_s32(bins - 1);
    const v_int32 outside = cv::vx_setall_s32(-1);
    for (int i = 0; i < count; i += n) {
        const v_float32 r2 = cv::v_cvt_f32(cv::vx_load(q + i)) * quarter;
        const v_float32 inside = (low <= r2) & (r2 <= high);
        const v_int32 bin = cv::v_round((cv::v_sqrt(r2) - radius) * perPixel);
        const v_int32 clamped = cv::v_max(first, cv::v_min(last, bin));
        cv::v_store(out + i, cv::v_select(cv::v_reinterpret_as_s32(inside), clamped, outside));
    }
}

int vectorBits()
{
    return CV_SIMD_WIDTH * 8;
}

}  // namespace

const Kernels kKernels = {listRow, stepsOf, rayCells, peaks16, peaks32, binsOf, vectorBits};

}  // namespace SHAPEBENCH_SIMD_NS
}  // namespace circles
