#pragma once
// What SparseCanny's vector units (SparseCanny.simd.hpp, compiled once per width) share with
// the rest of it: a row's derivatives as the phases pass them on, and the units' entry points.
// Plain data only, as VectorUnit.h asks.

#include <cstdint>

namespace canny {

// Columns are differentiated in chunks: a chunk with no pixel whose window is uneven is skipped.
constexpr int kChunk = 32;

/** One row's derivatives and gradient magnitudes. mag is readable one column to each side
 *  (columns -1 and cols hold 0); candidates holds a word for each chunk of kChunk columns, bit
 *  i set where column chunk * kChunk + i has a magnitude above the low threshold. A chunk that
 *  was not differentiated holds no derivatives, a magnitude of 0 and no bits. */
struct RowGradient {
    std::int16_t* mag;  // at most 255 * 96: 16 bits
    short* dx;
    short* dy;
    std::uint32_t* candidates;
};

/** Scratch of the differentiation of one row. */
struct Scratch {
    std::int16_t* smoothed;     // cols + 2 * radius + kChunk
    std::int16_t* differenced;  // as many
    std::uint8_t* flat;         // 3 * (cols + 2 * radius)
};

/** The entry points of one vector unit. */
struct Kernels {
    /** Phase 1, differentiate a row: padded holds the 2 * radius + 1 padded rows of the
     *  aperture's window around it (radius 1 or 2); low is the low threshold. Sparse, only the
     *  chunks with an uneven window, it returns how many were flat; dense, every column, how
     *  many chunks have a magnitude of 0 throughout. Either way the same out. */
    int (*differentiateRow)(const std::uint8_t* const* padded, int cols, int radius, int low, bool dense,
                            const Scratch& scratch, const RowGradient& out);
    /** The largest gradient magnitude of a whole row, from the same padded rows: what
     *  differentiateRow would find there, without storing anything. */
    int (*strongestInRow)(const std::uint8_t* const* padded, int cols, int radius, const Scratch& scratch);
    /** Phase 2, suppress non-maxima on a row, with the magnitudes of the rows above and below:
     *  on a map row of 1 (no edge) throughout, marks each candidate above low (2 above high,
     *  else 0) and lists the columns above high in strong. Returns how many those are. */
    int (*suppressRow)(const std::int16_t* above, const RowGradient& row, const std::int16_t* below, int cols, int low,
                       int high, std::uint8_t* map, int* strong);
    /** The width of the unit's vectors in bits. */
    int (*vectorBits)();
};

namespace baseline {
extern const Kernels kKernels;
}
namespace avx2 {
extern const Kernels kKernels;
}

}  // namespace canny
