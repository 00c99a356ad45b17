#pragma once
// What CircleTransform's vector units (CircleTransform.simd.hpp, compiled once per width) share
// with the rest of it. Plain data only, as VectorUnit.h asks.

#include <cstdint>

namespace circles {

// Arrays the units read and write in whole vectors are padded to a multiple of this many
// entries.
constexpr int kPad = 16;

/** What the votes of a run of edge pixels read. Pixel i, at (x[i], y[i]) with the fixed-point
 *  steps (sx[i], sy[i]), votes as OpenCV's loop does: for way = +1 and -1, at the positions
 *  (x * 1024 + way * r * sx, y * 1024 + way * r * sy) for r = minRadius .. maxRadius, up to the
 *  first one outside [0, cols * 1024) x [0, rows * 1024), one vote into the accumulator cell
 *  (position y >> 10) * step + (position x >> 10), counted from the accumulator's row origin. */
struct Rays {
    const int* x;
    const int* y;
    const int* sx;
    const int* sy;
    int cols;
    int rows;
    int minRadius;
    int maxRadius;
    int step;
    int origin;
    /** Scratch: room for twice the number of radii rounded up to a multiple of kPad. */
    int* cells;
};

/** The entry points of one vector unit. */
struct Kernels {
    /** Writes the columns x0 <= x < x1 of a row whose byte is not zero to columns; returns how
     *  many there are. */
    int (*listRow)(const std::uint8_t* row, int x0, int x1, int* columns);
    /** The fixed-point steps along the gradients (dx[i], dy[i]) of count pixels (a multiple of
     *  kPad): cvRound(d * 1024 / sqrt(dx * dx + dy * dy)) for d = dx and d = dy, every operation
     *  in single precision as cv::HoughCircles has it (dp 1). */
    void (*stepsOf)(const float* dx, const float* dy, int count, int* sx, int* sy);
    /** The votes of the pixels first <= i < last along their gradients, both ways (see Rays),
     *  added into counts (16-bit or 32-bit); top and bottom become the first and last
     *  accumulator rows they reached (INT_MAX and -1 for none). */
    void (*castRays16)(const Rays& rays, int first, int last, std::uint16_t* counts, int* top, int* bottom);
    void (*castRays32)(const Rays& rays, int first, int last, int* counts, int* top, int* bottom);
    /** Centre candidates in one accumulator row (16-bit or 32-bit counts), columns
     *  x0 <= x < x1: a count above threshold, above its left and upper neighbours and not below
     *  its right and lower ones. Writes their columns to columns and returns how many. */
    int (*peaks16)(const std::uint16_t* row, int step, int x0, int x1, int threshold, int* columns);
    int (*peaks32)(const int* row, int step, int x0, int x1, int threshold, int* columns);
    /** The radius bins of count points (a multiple of kPad) around a centre, given the squared
     *  distances four times over (q = (2 dx)^2 + (2 dy)^2, so that half-pixel offsets stay
     *  whole): -1 where the distance is outside [minRadius, maxRadius], else
     *  min(max(cvRound((sqrt(q / 4) - minRadius) * 10), 0), bins - 1) in single precision. */
    void (*binsOf)(const int* q, int count, int minRadius, int maxRadius, int bins, int* out);
    /** The width of the unit's vectors in bits. */
    int (*vectorBits)();
};

namespace baseline {
extern const Kernels kKernels;
}
namespace avx2 {
extern const Kernels kKernels;
}

}  // namespace circles
