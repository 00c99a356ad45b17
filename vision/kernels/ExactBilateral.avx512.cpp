// The AVX-512 unit of the exact bilateral filter (ExactBilateral.h), for processors with
// AVX-512 VBMI: the same operations on each pixel as ExactBilateral.simd.hpp's fused
// arithmetic, OpenCV's AVX2 build's, 64 pixels at a time, the colour weights looked up as
// bytes. vision/CMakeLists.txt compiles it with -mavx512f -mavx512bw -mavx512vbmi -mfma and
// -ffp-contract=off; ExactBilateral.cpp runs it only where OpenCV finds AVX512_SKX and
// AVX512 VBMI, and only for the fused arithmetic. Raw intrinsics and plain data only, and
// nothing outside exactbilateral::avx512, as VectorUnit.h asks of every unit.
//
// The weights. A gather (OpenCV's v_lut) brings at most one weight a cycle here, and the
// filter needs 197 a pixel. VBMI's two-table byte permutation (vpermi2b) looks up 64 bytes in
// a table of 128 at once, so the table of 256 floats is kept as four planes of bytes (byte 0 of
// every weight, then byte 1, ...), two registers of 128 entries each per plane: 64 weights are
// 8 permutations and 4 blends on the index's top bit (4 permutations where the block's grey
// range is below 128), then interleaved back into floats. The weight that comes out is the
// table's float, bit for bit.
//
// The interleaving works within each 128-bit quarter: float vector j holds, in quarter q, the
// pixels 16q + 4j .. 16q + 4j + 3. The grey values are widened in the same order, the sums are
// kept per pixel as always, and the packs at the end (which work within quarters too) put the
// 64 results back in order.
#include "vision/kernels/ExactBilateralKernel.h"

#include <immintrin.h>

#include <cstdint>

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VBMI__) || !defined(__FMA__)
#error "the AVX-512 unit is compiled with -mavx512f -mavx512bw -mavx512vbmi -mfma (see vision/CMakeLists.txt)"
#endif

namespace exactbilateral {
namespace avx512 {
namespace {

constexpr int kBlock = 64;  // pixels of a block: one register of bytes

// 64 weights for the differences d, as 4 vectors of 16 floats in the quarter order above.
template <bool Wide>
inline void lookUp(const std::uint8_t* table, __m512i d, __m512 (&w)[4])
{
    // table: the four planes of 256 bytes one after the other, 64-byte aligned.
    __m512i plane[4];
    for (int b = 0; b < 4; ++b) {
        const __m512i t0 = _mm512_load_si512(table + 256 * b);
        const __m512i t1 = _mm512_load_si512(table + 256 * b + 64);
        plane[b] = _mm512_permutex2var_epi8(t0, d, t1);  // entries d & 127
        if constexpr (Wide) {
            const __m512i t2 = _mm512_load_si512(table + 256 * b + 128);
            const __m512i t3 = _mm512_load_si512(table + 256 * b + 192);
            const __m512i upper = _mm512_permutex2var_epi8(t2, d, t3);
            plane[b] = _mm512_mask_blend_epi8(_mm512_movepi8_mask(d), plane[b], upper);
        }
    }
    const __m512i low01 = _mm512_unpacklo_epi8(plane[0], plane[1]);
    const __m512i high01 = _mm512_unpackhi_epi8(plane[0], plane[1]);
    const __m512i low23 = _mm512_unpacklo_epi8(plane[2], plane[3]);
    const __m512i high23 = _mm512_unpackhi_epi8(plane[2], plane[3]);
    w[0] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(low01, low23));
    w[1] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(low01, low23));
    w[2] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(high01, high23));
    w[3] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(high01, high23));
}

// 64 grey values as 4 vectors of 16 floats, in the same order as the weights.
inline void widen(__m512i v, __m512 (&f)[4])
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i low = _mm512_unpacklo_epi8(v, zero);
    const __m512i high = _mm512_unpackhi_epi8(v, zero);
    f[0] = _mm512_cvtepi32_ps(_mm512_unpacklo_epi16(low, zero));
    f[1] = _mm512_cvtepi32_ps(_mm512_unpackhi_epi16(low, zero));
    f[2] = _mm512_cvtepi32_ps(_mm512_unpacklo_epi16(high, zero));
    f[3] = _mm512_cvtepi32_ps(_mm512_unpackhi_epi16(high, zero));
}

// OpenCV's vector loop (fused) for the 64 pixels from centre; see filterBlock in
// ExactBilateral.simd.hpp for the operations, which are these, lane for lane.
template <bool Wide>
void filterBlock(const Filter& f, const std::uint8_t* table, const std::uint8_t* centre, std::uint8_t* out)
{
    const __m512i c = _mm512_loadu_si512(centre);
    __m512 wsum[4];
    __m512 sum[4];
    for (int j = 0; j < 4; ++j)
        wsum[j] = sum[j] = _mm512_setzero_ps();
    for (int k = 0; k < f.taps; ++k) {
        const __m512i v = _mm512_loadu_si512(centre + f.offsets[k]);
        const __m512i d = _mm512_or_si512(_mm512_subs_epu8(v, c), _mm512_subs_epu8(c, v));
        __m512 colour[4];
        lookUp<Wide>(table, d, colour);
        __m512 value[4];
        widen(v, value);
        const __m512 space = _mm512_set1_ps(f.space[k]);
        for (int j = 0; j < 4; ++j) {
            const __m512 w = _mm512_mul_ps(space, colour[j]);
            wsum[j] = _mm512_add_ps(wsum[j], w);
            sum[j] = _mm512_fmadd_ps(value[j], w, sum[j]);
        }
    }
    __m512i r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = _mm512_cvtps_epi32(_mm512_div_ps(sum[j], wsum[j]));  // to nearest, ties to even
    const __m512i r01 = _mm512_packus_epi32(r[0], r[1]);            // per quarter: pixels 0 .. 7
    const __m512i r23 = _mm512_packus_epi32(r[2], r[3]);            // 8 .. 15
    _mm512_storeu_si512(out, _mm512_packus_epi16(r01, r23));
}

#include "vision/kernels/ExactBilateralRange.hpp"

void filterRows(const Filter& f, const Rows& rows, int y0, int y1, BlockCounts& counts)
{
    alignas(64) std::uint8_t table[4][256];
    for (int d = 0; d < 256; ++d) {
        std::uint32_t bits;
        __builtin_memcpy(&bits, f.colour + d, 4);
        for (int b = 0; b < 4; ++b)
            table[b][d] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    const int radius = f.radius;
    BlockCounts local;
    for (int y = y0; y < y1; ++y) {
        columnExtremes(rows, radius, y);
        const std::uint8_t* centre = rows.padded + static_cast<std::ptrdiff_t>(y + radius) * rows.paddedStep + radius;
        std::uint8_t* out = rows.out + static_cast<std::ptrdiff_t>(y) * rows.outStep;
        for (int x0 = 0; x0 < rows.columns; x0 += kBlock) {
            const int x = x0 + kBlock <= rows.columns ? x0 : rows.columns - kBlock;
            const int range = blockRange(rows, radius, x);
            if (range == 0) {
                // The output is the one value (see ExactBilateral.simd.hpp for why).
                for (int i = 0; i < kBlock; ++i)
                    out[x + i] = centre[x + i];
                ++local.flat;
            } else if (range < 128) {
                filterBlock<false>(f, &table[0][0], centre + x, out + x);
                ++local.permuted;
            } else {
                filterBlock<true>(f, &table[0][0], centre + x, out + x);
                ++local.gathered;
            }
        }
    }
    counts.flat += local.flat;
    counts.permuted += local.permuted;
    counts.gathered += local.gathered;
    _mm256_zeroupper();
}

bool reproduces(Arithmetic arithmetic)
{
    return arithmetic == Arithmetic::Fused;
}

int blockColumns()
{
    return kBlock;
}

int vectorBits()
{
    return 512;
}

}  // namespace

const Kernels kKernels = {filterRows, reproduces, blockColumns, vectorBits};

}  // namespace avx512
}  // namespace exactbilateral
