#pragma once
// What CircleTransform's vector units (CircleTransform.simd.hpp, compiled once per width) share
// with the rest of it. Plain data only, as VectorUnit.h asks.

#include <cstdint>

namespace circles {

// Arrays the units read and write in whole vectors are padded to a multiple of this many
// entries.
constexpr int kPad = 16;

/** The entry points of one vector unit. */
struct Kernels {
    /** Writes the columns x0 <= x < x1 of a row whose byte is not zero to columns; returns how
     *  many there are. */
    int (*listRow)(const std::uint8_t* row, int x0, int x1, int* columns);
    /** The fixed-point steps along the gradients (dx[i], dy[i]) of count pixels (a multiple of
     *  kPad): cvRound(d * 1024 / sqrt(dx * dx + dy * dy)) for d = dx and d = dy, every operation
     *  in single precision as cv::HoughCircles has it (dp 1). */
    void (*stepsOf)(const float* dx, const float* dy, int count, int* sx, int* sy);
    /** The accumulator cells of steps votes along a ray: cells[r] = ((y + r * sy) >> 10) * step
     *  + ((x + r * sx) >> 10). cells has room for steps rounded up to a multiple of kPad. */
    void (*rayCells)(int x, int y, int sx, int sy, int steps, int step, int* cells);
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
