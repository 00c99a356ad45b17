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

// How many steps r = 0, 1, ... keep v + r * s inside [0, limit), counting from the first.
int stepsInside(int v, int s, int limit)
{
    if (v < 0 || v >= limit)
        return 0;
    if (s == 0)
        return 0x7FFFFFFF;
    return s > 0 ? (limit - 1 - v) / s + 1 : v / -s + 1;
}

// How many votes a ray from (x, y) with the steps (sx, sy) casts: radii, or up to the first
// step outside the accumulator, as OpenCV stops there.
inline int votesOfRay(int x, int y, int sx, int sy, int radii, int limitX, int limitY)
{
    // A ray is straight: when its last step is inside, every step is (the common case, and no
    // division).
    const int xn = x + (radii - 1) * sx;
    const int yn = y + (radii - 1) * sy;
    if (x >= 0 && x < limitX && y >= 0 && y < limitY && xn >= 0 && xn < limitX && yn >= 0 && yn < limitY)
        return radii;
    int n = stepsInside(x, sx, limitX);
    const int ny = stepsInside(y, sy, limitY);
    n = ny < n ? ny : n;
    return radii < n ? radii : n;
}

// Both rays of each pixel at once: their cells a vector of steps at a time, into the scratch,
// then the increments of the two side by side. Neighbouring steps of one ray often share a
// cell, and each such increment waits for the one before; the other ray's fill the wait.
template <typename Count>
void castRaysOf(const Rays& rays, int first, int last, Count* counts, int* top, int* bottom)
{
    constexpr int n = v_int32::nlanes;
    const int minRadius = rays.minRadius;
    const int radii = rays.maxRadius - minRadius + 1;
    const int limitX = rays.cols * 1024;
    const int limitY = rays.rows * 1024;
    const int originY = rays.origin * 1024;
    const int stride = (radii + kPad - 1) / kPad * kPad;
    int* a = rays.cells;
    int* b = a + stride;
    int lane[n];
    for (int i = 0; i < n; ++i)
        lane[i] = i;
    const v_int32 lanes = cv::vx_load(lane);
    const v_int32 rowStep = cv::vx_setall_s32(rays.step);
    int highest = 0x7FFFFFFF;
    int lowest = -1;
    for (int i = first; i < last; ++i) {
        const int sx = rays.sx[i];
        const int sy = rays.sy[i];
        const int xa = rays.x[i] * 1024 + minRadius * sx;
        const int ya = rays.y[i] * 1024 + minRadius * sy;
        const int xb = rays.x[i] * 1024 - minRadius * sx;
        const int yb = rays.y[i] * 1024 - minRadius * sy;
        const int na = votesOfRay(xa, ya, sx, sy, radii, limitX, limitY);
        const int nb = votesOfRay(xb, yb, -sx, -sy, radii, limitX, limitY);
        // The rows along a ray are monotonic: its ends are its first and last.
        if (na > 0) {
            const int rowA = ya >> 10;
            const int rowB = (ya + (na - 1) * sy) >> 10;
            highest = rowA < highest ? rowA : highest;
            highest = rowB < highest ? rowB : highest;
            lowest = rowA > lowest ? rowA : lowest;
            lowest = rowB > lowest ? rowB : lowest;
        }
        if (nb > 0) {
            const int rowA = yb >> 10;
            const int rowB = (yb - (nb - 1) * sy) >> 10;
            highest = rowA < highest ? rowA : highest;
            highest = rowB < highest ? rowB : highest;
            lowest = rowA > lowest ? rowA : lowest;
            lowest = rowB > lowest ? rowB : lowest;
        }
        // cells = ((y + r * sy) >> 10) * step + ((x + r * sx) >> 10), the shifts arithmetic as
        // OpenCV's >> on int; less a whole number of rows, the shift gives the row less as many.
        // Steps past a ray's end are computed but not counted.
        const v_int32 stepX = lanes * cv::vx_setall_s32(sx);
        const v_int32 stepY = lanes * cv::vx_setall_s32(sy);
        v_int32 vxa = cv::vx_setall_s32(xa) + stepX;
        v_int32 vya = cv::vx_setall_s32(ya - originY) + stepY;
        v_int32 vxb = cv::vx_setall_s32(xb) - stepX;
        v_int32 vyb = cv::vx_setall_s32(yb - originY) - stepY;
        const v_int32 advanceX = cv::vx_setall_s32(sx * n);
        const v_int32 advanceY = cv::vx_setall_s32(sy * n);
        const int longest = na > nb ? na : nb;
        for (int r = 0; r < longest; r += n) {
            cv::v_store(a + r, (cv::v_shr<10>(vya) * rowStep) + cv::v_shr<10>(vxa));
            cv::v_store(b + r, (cv::v_shr<10>(vyb) * rowStep) + cv::v_shr<10>(vxb));
            vxa += advanceX;
            vya += advanceY;
            vxb -= advanceX;
            vyb -= advanceY;
        }
        const int both = na < nb ? na : nb;
        for (int r = 0; r < both; ++r) {
            ++counts[a[r]];
            ++counts[b[r]];
        }
        for (int r = both; r < na; ++r)
            ++counts[a[r]];
        for (int r = both; r < nb; ++r)
            ++counts[b[r]];
    }
    *top = highest;
    *bottom = lowest;
}

void castRays16(const Rays& rays, int first, int last, std::uint16_t* counts, int* top, int* bottom)
{
    castRaysOf(rays, first, last, counts, top, bottom);
}

void castRays32(const Rays& rays, int first, int last, int* counts, int* top, int* bottom)
{
    castRaysOf(rays, first, last, counts, top, bottom);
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

const Kernels kKernels = {listRow, stepsOf, castRays16, castRays32, peaks16, peaks32, binsOf, vectorBits};

}  // namespace SHAPEBENCH_SIMD_NS
}  // namespace circles
