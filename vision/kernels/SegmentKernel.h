#pragma once
// What SegmentTransform's vector units (SegmentTransform.simd.hpp, compiled once per width)
// share with the rest of it. Plain data only, as VectorUnit.h asks.

namespace segments {

// The angle tables are padded with zeros to a multiple of this many entries, so that the units
// work in whole vectors of any width.
constexpr int kAnglePad = 16;

/** The entry points of one vector unit. */
struct Kernels {
    /** The accumulator cell of the point (x, y) at every angle n < count (a multiple of
     *  kAnglePad): cells[n] = base[n] + cvRound(x * cosines[n] + y * sines[n]), the two
     *  products and their sum each rounded to single precision and the result rounded half to
     *  even, as cv::HoughLinesP computes its distance to the origin. */
    void (*cellsOf)(const float* cosines, const float* sines, const int* base, int count, int x, int y, int* cells);
    /** The cells of the points (xs[q], ys[q]), q < count (a multiple of kAnglePad), at one
     *  angle, computed as cellsOf computes them. */
    void (*cellsAlong)(const float* xs, const float* ys, int count, float cosine, float sine, int base, int* cells);
    /** Marks with 1 the columns of a row whose byte is not zero and with 0 the others, writes
     *  the marked columns to columns and returns how many there are. */
    int (*markRow)(const unsigned char* row, int width, unsigned char* mask, int* columns);
    /** The width of the unit's vectors in bits. */
    int (*vectorBits)();
};

namespace baseline {
extern const Kernels kKernels;
}
namespace avx2 {
extern const Kernels kKernels;
}

}  // namespace segments
