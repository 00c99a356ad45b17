// Test 2 of BinarisedBilateral: the histogram of a pixel's window over the 32 bins and the
// bounds it puts on the weighted mean. Part of BinarisedBilateral.simd.hpp, compiled in each
// of its units (see VectorUnit.h).
#pragma once

#include "vision/kernels/VectorUnit.h"

#include "vision/kernels/BilateralKernel.h"

#include <cstdint>
#include <cstring>

namespace bilateral {
namespace SHAPEBENCH_SIMD_NS {
namespace {

using cv::v_int16;
using cv::v_int32;
using cv::v_uint16;
using cv::v_uint8;

constexpr int kHistVectors = kBins / v_uint8::nlanes;  // the histogram: 1 or 2 vectors
static_assert(kHistVectors * v_uint8::nlanes == kBins, "whole vectors");

// The histogram of a pixel's window over the 32 bins, one byte a bin (a window holds at most
// 197 taps), moved along the row from one open pixel to the next: slid right when it is a few
// columns behind, else counted afresh. How the taps are counted is the one thing that
// depends on the width. Where the 32 bins fill one register (AVX2), each tap adds its bin's
// row of 0 and 1 to the register, which stays there. Where they take two (128 bits), that is
// twice the loads and additions, and plain counters in memory are faster. Measured on the
// bench frames, the whole shortcut takes 30 to 40% longer with counters at 256 bits, and 10 to
// 20% longer with one-hot rows at 128. Both give the same counts.
template <bool OneRegister>
struct HistogramOf;

template <>
struct HistogramOf<true> {
    v_uint8 bins = cv::vx_setzero_u8();
    int x = -1000;  // centre column it describes

    v_uint8 counts(int) const { return bins; }

    void moveTo(const Tables& t, const std::uint8_t* centre, std::ptrdiff_t step, int to)
    {
        auto bin = [&](int value) { return cv::vx_load_aligned(t.oneHot[value]); };
        v_uint8 zero = cv::vx_setzero_u8();
        if (x < to && to - x <= kMaxSlide) {
            for (int s = x; s < to; ++s) {
                // Two sums each way, so that the additions do not all wait for each other.
                const std::uint8_t* top = centre + s - kRadius * step;
                v_uint8 leaving[2] = {zero, zero};
                v_uint8 entering[2] = {zero, zero};
#pragma GCC unroll 17
                for (int i = 0; i < kSide; ++i) {
                    const std::uint8_t* r = top + i * step;
                    leaving[i & 1] = cv::v_add_wrap(leaving[i & 1], bin(r[-kHalfWidth[i]]));
                    entering[i & 1] = cv::v_add_wrap(entering[i & 1], bin(r[kHalfWidth[i] + 1]));
                }
                bins = cv::v_sub_wrap(bins, cv::v_add_wrap(leaving[0], leaving[1]));
                bins = cv::v_add_wrap(bins, cv::v_add_wrap(entering[0], entering[1]));
            }
        } else {
            const std::uint8_t* top = centre + to - kRadius * step;
            v_uint8 sums[2] = {zero, zero};
#pragma GCC unroll 17
            for (int i = 0; i < kSide; ++i) {
                const std::uint8_t* r = top + i * step;
                for (int dx = -kHalfWidth[i]; dx <= kHalfWidth[i]; ++dx)
                    sums[dx & 1] = cv::v_add_wrap(sums[dx & 1], bin(r[dx]));
            }
            bins = cv::v_add_wrap(sums[0], sums[1]);
        }
        x = to;
    }
};

template <>
struct HistogramOf<false> {
    // Four copies, so that updates of one bin in a row do not wait for each other; their sum
    // (modulo 256, as a copy may go below zero) is the histogram.
    alignas(32) std::uint8_t copies[4][kBins];
    int x = -1000;

    v_uint8 counts(int k) const
    {
        const int o = k * v_uint8::nlanes;
        return cv::v_add_wrap(cv::v_add_wrap(cv::vx_load_aligned(copies[0] + o), cv::vx_load_aligned(copies[1] + o)),
                              cv::v_add_wrap(cv::vx_load_aligned(copies[2] + o), cv::vx_load_aligned(copies[3] + o)));
    }

    void moveTo(const Tables& t, const std::uint8_t* centre, std::ptrdiff_t step, int to)
    {
        if (x < to && to - x <= kMaxSlide) {
            for (int s = x; s < to; ++s) {
                const std::uint8_t* top = centre + s - kRadius * step;
#pragma GCC unroll 17
                for (int i = 0; i < kSide; ++i) {
                    const std::uint8_t* r = top + i * step;
                    --copies[i & 3][t.binOf[r[-kHalfWidth[i]]]];
                    ++copies[(i + 2) & 3][t.binOf[r[kHalfWidth[i] + 1]]];
                }
            }
        } else {
            std::memset(copies, 0, sizeof copies);
            const std::uint8_t* top = centre + to - kRadius * step;
#pragma GCC unroll 17
            for (int i = 0; i < kSide; ++i) {
                const std::uint8_t* r = top + i * step;
                for (int dx = -kHalfWidth[i]; dx <= kHalfWidth[i]; ++dx)
                    ++copies[(i + dx) & 3][t.binOf[r[dx]]];
            }
        }
        x = to;
    }
};

using Histogram = HistogramOf<kHistVectors == 1>;

// The sums of a's lanes and of b's lanes. The other step whose best form depends on the
// width: with AVX2 two horizontal additions and one across the halves, as x86 has them (the
// shortcut takes 3 to 5% longer on the bench frames with OpenCV's v_reduce_sum twice, or with
// the general form below); elsewhere the halves of the two side by side, then each half summed
// into its first lane.
void sumsOf(const v_int32& a, const v_int32& b, int& sumA, int& sumB)
{
#if CV_AVX2
    __m256i s = _mm256_hadd_epi32(a.val, b.val);  // per half: a01 a23 b01 b23
    s = _mm256_hadd_epi32(s, s);                  // per half: a b a b
    const __m128i both = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    sumA = _mm_cvtsi128_si32(both);
    sumB = _mm_extract_epi32(both, 1);
#else
    constexpr int n = v_int32::nlanes;
    v_int32 low;
    v_int32 high;
    cv::v_recombine(a, b, low, high);  // a's low half, b's low half; a's high half, b's high half
    v_int32 s = low + high;
    if constexpr (n == 8)
        s += cv::v_rotate_right<2>(s);
    s += cv::v_rotate_right<1>(s);
    sumA = cv::v_extract_n<0>(s);
    sumB = cv::v_extract_n<n / 2>(s);
#endif
}

// Both bounds at once for centre value c: counts times bounds, summed over the bins. Integer
// sums, exact in any order.
void bounds(const Histogram& h, const Tables& t, int c, int& upper, int& lower)
{
    v_int32 up = cv::vx_setzero_s32();
    v_int32 down = cv::vx_setzero_s32();
    for (int k = 0; k < kHistVectors; ++k) {
        v_uint16 first;
        v_uint16 second;
        cv::v_expand(h.counts(k), first, second);
        const std::int16_t* u = t.upper[c] + k * v_uint8::nlanes;
        const std::int16_t* l = t.lower[c] + k * v_uint8::nlanes;
        const v_int16 n0 = cv::v_reinterpret_as_s16(first);
        const v_int16 n1 = cv::v_reinterpret_as_s16(second);
        up += cv::v_dotprod(n0, cv::vx_load_aligned(u)) + cv::v_dotprod(n1, cv::vx_load_aligned(u + v_int16::nlanes));
        down += cv::v_dotprod(n0, cv::vx_load_aligned(l)) + cv::v_dotprod(n1, cv::vx_load_aligned(l + v_int16::nlanes));
    }
    sumsOf(up, down, upper, lower);
    upper += t.upperCentre[c];
    lower += t.lowerCentre[c];
}

}  // namespace
}  // namespace SHAPEBENCH_SIMD_NS
}  // namespace bilateral
