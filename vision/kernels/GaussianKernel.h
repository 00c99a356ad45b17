#pragma once
// What SparseGaussian's vector units (SparseGaussian.simd.hpp, compiled once per width) share
// with the rest of it: their entry points. Plain data only, as VectorUnit.h asks.

#include <cstdint>

namespace gaussian {

// Rows are sorted into flat and uneven parts in chunks of this many columns.
constexpr int kChunk = 16;

/** The entry points of one vector unit. The weights k[0 .. 2r] are fixed-point numbers with
 *  eight fraction bits that sum to 256 and are symmetric (k[i] == k[2r - i]). */
struct Kernels {
    /** The horizontal pass: h[x] = sum of k[i] * row[x - r + i] for x0 <= x < x1, exact in
     *  16 bits, stored as out[x] = h[x] ^ 2^15 (h[x] - 2^15 as a signed 16-bit number). row is
     *  readable from x0 - r to x1 + r - 1. */
    void (*horizontal)(const std::uint8_t* row, int x0, int x1, const std::uint16_t* k, int r, std::uint16_t* out);
    /** The vertical pass over rows the horizontal one wrote: out[x] = (sum of k[j] * h[j][x] +
     *  2^15) >> 16 for x0 <= x < x1, with h[j][x] = rows[j][x] ^ 2^15. */
    void (*vertical)(const std::uint16_t* const* rows, int x0, int x1, const std::uint16_t* k, int r,
                     std::uint8_t* out);
    /** For each chunk of kChunk columns of a row (the last one may be shorter): its grey where
     *  the whole chunk is one grey, else -1. */
    void (*chunkGreys)(const std::uint8_t* row, int cols, std::int16_t* greys);
    /** The width of the unit's vectors in bits. */
    int (*vectorBits)();
};

namespace baseline {
extern const Kernels kKernels;
}
namespace avx2 {
extern const Kernels kKernels;
}

}  // namespace gaussian
