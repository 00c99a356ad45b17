#pragma once
// What the exact bilateral filter's vector units (ExactBilateral.simd.hpp, compiled once per
// width) share with the rest of it (ExactBilateral.cpp): the filter's taps and weights, one band
// of rows, and the units' entry points. Plain data only, as VectorUnit.h asks.

#include <cstddef>
#include <cstdint>

namespace exactbilateral {

/** OpenCV's single-precision arithmetic to reproduce: its AVX2 build fuses each product into its
 *  sum (v_muladd is an FMA there), its baseline build rounds the product first. */
enum class Arithmetic { Fused, Separate };

/** The filter as cv::bilateralFilter sets it up for one 8-bit channel. */
struct Filter {
    int radius;
    int taps;                       // in OpenCV's order: rows top to bottom, each left to right
    const std::ptrdiff_t* offsets;  // of each tap from the centre, in the padded picture
    const float* space;             // each tap's space weight
    const float* colour;            // colour weight of a grey difference 0 .. 255, 32-byte aligned,
                                    // followed by zeros up to 256 + 64 entries
    Arithmetic arithmetic;
};

/** One band of rows. The padded picture has the filter's radius of border on every side. */
struct Rows {
    const std::uint8_t* padded;  // the padded picture's first row
    std::ptrdiff_t paddedStep;
    std::uint8_t* out;  // the output's first row
    std::ptrdiff_t outStep;
    int columns;              // computed from column 0: a multiple of OpenCV's vector width,
                              // at least one block (Kernels::blockColumns)
    int paddedColumns;        // columns + 2 * radius
    std::uint8_t* columnMax;  // scratch, paddedColumns + 64 each
    std::uint8_t* columnMin;
};

/** How many blocks of a band took each way (for tests and benchmarks). */
struct BlockCounts {
    long flat = 0;      // every tap of the block's windows the same value: no arithmetic
    long permuted = 0;  // a narrow grey range: the weights it needs fit in fewer registers
                        // (below 64 levels for the AVX2 unit, 128 for the AVX-512 one)
    long gathered = 0;  // a wider range: the weights gathered from memory (AVX2, baseline)
                        // or looked up in the whole table in registers (AVX-512)
};

/** The entry points of one vector unit. */
struct Kernels {
    /** Rows y0 .. y1 - 1 of the output, columns 0 .. rows.columns - 1. */
    void (*filterRows)(const Filter& filter, const Rows& rows, int y0, int y1, BlockCounts& counts);
    /** Whether the unit reproduces that arithmetic (the baseline unit has no fused multiply-add). */
    bool (*reproduces)(Arithmetic arithmetic);
    /** Pixels of a row a block covers: a multiple of 8. */
    int (*blockColumns)();
    /** The width of the unit's vectors in bits. */
    int (*vectorBits)();
};

namespace baseline {
extern const Kernels kKernels;
}
namespace avx2 {
extern const Kernels kKernels;
}
namespace avx512 {
extern const Kernels kKernels;  // fused arithmetic only (ExactBilateral.avx512.cpp)
}

}  // namespace exactbilateral
