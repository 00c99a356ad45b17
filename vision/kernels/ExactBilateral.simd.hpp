// The per-pixel work of ExactBilateral: OpenCV's bilateral filter of one 8-bit channel, with
// every single-precision operation OpenCV does on a pixel of its vector loop, in the same order
// (see ExactBilateral.h). Compiled twice, as VectorUnit.h explains: by ExactBilateral.cpp for
// the baseline instruction set and by ExactBilateral.avx2.cpp for AVX2 (with FMA). The units
// differ only in how many pixels a vector holds and in how a colour weight is looked up, and
// a weight is the same float whichever way it is looked up: both give the same bytes.
#include "vision/kernels/VectorUnit.h"

#include "vision/kernels/ExactBilateralKernel.h"

#include <cstdint>
#include <cstring>

namespace exactbilateral {
namespace SHAPEBENCH_SIMD_NS {
namespace {

using cv::v_float32;
using cv::v_int32;
using cv::v_uint32;

constexpr int kLanes = v_float32::nlanes;  // pixels a vector holds: 8 or 4
constexpr int kVectors = 4;                // vectors a block works on at once
constexpr int kBlock = kLanes * kVectors;  // pixels of a block: 32 or 16
static_assert(kBlock % 8 == 0, "blocks of whole 8-byte loads");

// ---------------------------------------------------------------- the weights' lookups

// From the table in memory, as OpenCV looks them up (v_lut: a gather with AVX2).
struct MemoryLookup {
    const float* table;
    v_float32 operator()(const v_int32& d) const { return cv::v_lut(table, d); }
};

#if CV_AVX2
// From 8 << Bits entries held in registers: one permutation of 8 entries for each 8, then
// blends on the index's bits 3, 4, ... Valid while every index is below 8 << Bits.
template <int Bits>
__m256 permuted(const float* table, __m256i d)
{
    if constexpr (Bits == 0) {
        return _mm256_permutevar8x32_ps(_mm256_load_ps(table), d);
    } else {
        const __m256 low = permuted<Bits - 1>(table, d);
        const __m256 high = permuted<Bits - 1>(table + (8 << (Bits - 1)), d);
        // Bit 2 + Bits of the index into the sign, which the blend reads.
        const __m256 pick = _mm256_castsi256_ps(_mm256_slli_epi32(d, 29 - Bits));
        return _mm256_blendv_ps(low, high, pick);
    }
}

template <int Bits>
struct RegisterLookup {
    const float* table;
    v_float32 operator()(const v_int32& d) const { return v_float32(permuted<Bits>(table, d.val)); }
};
#endif

// ---------------------------------------------------------------- one block of pixels

// kBlock grey values from p as kVectors vectors of 32-bit lanes. At 128 bits 8-byte loads
// widened twice (OpenCV's v_load_expand_q reads its four bytes through an int pointer there,
// which need not be aligned); at 256 bits one 8-byte load widened in one step for each.
inline void loadBlock(const std::uint8_t* p, v_int32 (&v)[kVectors])
{
    if constexpr (kLanes == 8) {
        for (int g = 0; g < kVectors; ++g)
            v[g] = cv::v_reinterpret_as_s32(cv::vx_load_expand_q(p + g * kLanes));
    } else {
        for (int g = 0; g < kVectors; g += 2) {
            v_uint32 a;
            v_uint32 b;
            cv::v_expand(cv::vx_load_expand(p + g * kLanes), a, b);
            v[g] = cv::v_reinterpret_as_s32(a);
            v[g + 1] = cv::v_reinterpret_as_s32(b);
        }
    }
}

// The sum's step for one tap: OpenCV's v_muladd(value, w, sum), an FMA in its AVX2 build, a
// product and then a sum in its baseline one (this unit is compiled with -ffp-contract=off, so
// the compiler fuses nothing itself).
template <bool Fused>
inline v_float32 addProduct(const v_float32& value, const v_float32& w, const v_float32& sum)
{
#if CV_AVX2
    if constexpr (Fused)
        return v_float32(_mm256_fmadd_ps(value.val, w.val, sum.val));
#endif
    static_assert(!Fused || CV_AVX2, "a fused step only in the AVX2 unit");
    return sum + value * w;
}

// OpenCV's vector loop for kBlock pixels from centre: for each tap in its order, the weight
// w = space * colour[|value - centre|], wsum += w, sum = sum + value * w (fused or not); then
// cvRound(sum / wsum), which is v_round (to nearest, ties to even) of the quotient.
template <bool Fused, typename Lookup>
void filterBlock(const Filter& f, const std::uint8_t* centre, std::uint8_t* out, const Lookup& lookup)
{
    v_int32 c[kVectors];
    loadBlock(centre, c);
    v_float32 wsum[kVectors];
    v_float32 sum[kVectors];
    for (int g = 0; g < kVectors; ++g)
        wsum[g] = sum[g] = cv::vx_setzero_f32();
    for (int k = 0; k < f.taps; ++k) {
        v_int32 v[kVectors];
        loadBlock(centre + f.offsets[k], v);
        const v_float32 space = cv::vx_setall_f32(f.space[k]);
        for (int g = 0; g < kVectors; ++g) {
#if CV_AVX2
            const v_int32 d(_mm256_abs_epi32(_mm256_sub_epi32(v[g].val, c[g].val)));
#else
            const v_int32 d = cv::v_reinterpret_as_s32(cv::v_absdiff(v[g], c[g]));
#endif
            const v_float32 w = space * lookup(d);
            wsum[g] = wsum[g] + w;
            sum[g] = addProduct<Fused>(cv::v_cvt_f32(v[g]), w, sum[g]);
        }
    }
    v_int32 r[kVectors];
    for (int g = 0; g < kVectors; ++g)
        r[g] = cv::v_round(sum[g] / wsum[g]);
    // Every quotient lies within [0, 255]: a weighted mean of grey values.
    cv::v_store(out, cv::v_pack_u(cv::v_pack(r[0], r[1]), cv::v_pack(r[2], r[3])));
}

#if CV_AVX2
// ---------------------------------------------------------------- AVX2: weights as bytes

// The colour table as four planes of bytes (byte 0 of every weight, then byte 1, ...), each
// plane in groups of 16 entries, every group twice over so that one register holds it for
// both 128-bit halves (vpshufb looks up within each half).
struct BytePlanes {
    alignas(32) std::uint8_t group[4][16][32];
};

void bytePlanesOf(const float* colour, BytePlanes& p)
{
    for (int e = 0; e < 256; ++e) {
        std::uint32_t bits;
        std::memcpy(&bits, colour + e, 4);
        for (int b = 0; b < 4; ++b) {
            const std::uint8_t byte = static_cast<std::uint8_t>(bits >> (8 * b));
            p.group[b][e / 16][e % 16] = byte;
            p.group[b][e / 16][16 + e % 16] = byte;
        }
    }
}

// One plane's bytes for 32 differences below 16 << Bits: one byte shuffle for each group of
// 16 entries, then blends on the index's bits 4, 5, 6 (moved to each byte's top bit).
template <int Bits>
inline __m256i planeBytes(const std::uint8_t (*groups)[32], __m256i d, const __m256i (&pick)[3])
{
    __m256i r[1 << Bits];
    for (int g = 0; g < (1 << Bits); ++g)
        r[g] = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(groups[g])), d);
    for (int level = 0; level < Bits; ++level)
        for (int g = 0; g < (1 << Bits); g += 2 << level)
            r[g] = _mm256_blendv_epi8(r[g], r[g + (1 << level)], pick[level]);
    return r[0];
}

// OpenCV's vector loop for the 32 pixels from centre, as filterBlock, with the weights looked
// up as bytes: every weight is the table's float, bit for bit, for differences below
// 16 << Bits. The four planes of 32 bytes are interleaved back into 4 vectors of 8 floats that
// hold, in each 128-bit half h, the pixels 16h + 4j .. 16h + 4j + 3 (vector j); the grey values
// are widened in the same order, and the packs at the end put the 32 results back in order.
template <bool Fused, int Bits>
void filterBlockAsBytes(const Filter& f, const BytePlanes& planes, const std::uint8_t* centre, std::uint8_t* out)
{
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre));
    const __m256i zero = _mm256_setzero_si256();
    v_float32 wsum[4];
    v_float32 sum[4];
    for (int j = 0; j < 4; ++j)
        wsum[j] = sum[j] = cv::vx_setzero_f32();
    for (int k = 0; k < f.taps; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + f.offsets[k]));
        const __m256i d = _mm256_or_si256(_mm256_subs_epu8(v, c), _mm256_subs_epu8(c, v));
        // Bits 4, 5 and 6 of each byte into its top bit (a 16-bit shift: each byte's top bit
        // receives a bit of its own byte).
        const __m256i pick[3] = {_mm256_slli_epi16(d, 3), _mm256_slli_epi16(d, 2), _mm256_slli_epi16(d, 1)};
        __m256i plane[4];
        for (int b = 0; b < 4; ++b)
            plane[b] = planeBytes<Bits>(planes.group[b], d, pick);
        const __m256i low01 = _mm256_unpacklo_epi8(plane[0], plane[1]);
        const __m256i high01 = _mm256_unpackhi_epi8(plane[0], plane[1]);
        const __m256i low23 = _mm256_unpacklo_epi8(plane[2], plane[3]);
        const __m256i high23 = _mm256_unpackhi_epi8(plane[2], plane[3]);
        const __m256 colour[4] = {_mm256_castsi256_ps(_mm256_unpacklo_epi16(low01, low23)),
                                  _mm256_castsi256_ps(_mm256_unpackhi_epi16(low01, low23)),
                                  _mm256_castsi256_ps(_mm256_unpacklo_epi16(high01, high23)),
                                  _mm256_castsi256_ps(_mm256_unpackhi_epi16(high01, high23))};
        const __m256i vLow = _mm256_unpacklo_epi8(v, zero);
        const __m256i vHigh = _mm256_unpackhi_epi8(v, zero);
        const __m256i value[4] = {_mm256_unpacklo_epi16(vLow, zero), _mm256_unpackhi_epi16(vLow, zero),
                                  _mm256_unpacklo_epi16(vHigh, zero), _mm256_unpackhi_epi16(vHigh, zero)};
        const v_float32 space = cv::vx_setall_f32(f.space[k]);
        for (int j = 0; j < 4; ++j) {
            const v_float32 w = space * v_float32(colour[j]);
            wsum[j] = wsum[j] + w;
            sum[j] = addProduct<Fused>(v_float32(_mm256_cvtepi32_ps(value[j])), w, sum[j]);
        }
    }
    __m256i r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = cv::v_round(sum[j] / wsum[j]).val;
    const __m256i r01 = _mm256_packus_epi32(r[0], r[1]);  // per half: pixels 0 .. 7
    const __m256i r23 = _mm256_packus_epi32(r[2], r[3]);  // 8 .. 15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(r01, r23));
}
#endif

// ---------------------------------------------------------------- the grey range of a block

#include "vision/kernels/ExactBilateralRange.hpp"

// ---------------------------------------------------------------- entry points

template <bool Fused>
void filterRowsOf(const Filter& f, const Rows& rows, int y0, int y1, BlockCounts& counts)
{
    const int radius = f.radius;
    const MemoryLookup memory{f.colour};
#if CV_AVX2
    const RegisterLookup<0> within8{f.colour};
    BytePlanes planes;
    bytePlanesOf(f.colour, planes);
#endif
    BlockCounts local;
    for (int y = y0; y < y1; ++y) {
        columnExtremes(rows, radius, y);
        const std::uint8_t* centre = rows.padded + static_cast<std::ptrdiff_t>(y + radius) * rows.paddedStep + radius;
        std::uint8_t* out = rows.out + static_cast<std::ptrdiff_t>(y) * rows.outStep;
        for (int x0 = 0; x0 < rows.columns; x0 += kBlock) {
            // The last block ends at the last column, over columns done already if need be:
            // each pixel comes out the same whichever block computes it.
            const int x = x0 + kBlock <= rows.columns ? x0 : rows.columns - kBlock;
            const int range = blockRange(rows, radius, x);
            if (range == 0) {
                // Every value of every window is the centre's own c: each weight is its space
                // weight (the colour weight of 0 is exactly 1), all terms are positive, and
                // OpenCV's sums of n terms are within n roundings of c * W and of W, W the
                // exact sum of the weights, whatever their order, fused or not. Its quotient
                // is then within (2n + 1) * 2^-24 * c of c: for radius 8 (197 taps) less than
                // 0.006, for the largest radius taken, 50 (7845 taps), less than 0.24. It
                // rounds to c.
                for (int i = 0; i < kBlock; ++i)
                    out[x + i] = centre[x + i];
                ++local.flat;
                continue;
            }
#if CV_AVX2
            if (range < 64) {
                if (range < 8)
                    filterBlock<Fused>(f, centre + x, out + x, within8);
                else if (range < 16)
                    filterBlockAsBytes<Fused, 0>(f, planes, centre + x, out + x);
                else if (range < 32)
                    filterBlockAsBytes<Fused, 1>(f, planes, centre + x, out + x);
                else
                    filterBlockAsBytes<Fused, 2>(f, planes, centre + x, out + x);
                ++local.permuted;
                continue;
            }
#endif
            filterBlock<Fused>(f, centre + x, out + x, memory);
            ++local.gathered;
        }
    }
    counts.flat += local.flat;
    counts.permuted += local.permuted;
    counts.gathered += local.gathered;
}

void filterRows(const Filter& f, const Rows& rows, int y0, int y1, BlockCounts& counts)
{
#if CV_AVX2
    if (f.arithmetic == Arithmetic::Fused) {
        filterRowsOf<true>(f, rows, y0, y1, counts);
        return;
    }
#endif
    filterRowsOf<false>(f, rows, y0, y1, counts);
}

bool reproduces(Arithmetic arithmetic)
{
    return arithmetic == Arithmetic::Separate || CV_AVX2;
}

int blockColumns()
{
    return kBlock;
}

int vectorBits()
{
    return CV_SIMD_WIDTH * 8;
}

}  // namespace

const Kernels kKernels = {filterRows, reproduces, blockColumns, vectorBits};

}  // namespace SHAPEBENCH_SIMD_NS
}  // namespace exactbilateral
