// The vector work of SparseGaussian: the two passes of the separable fixed-point filter over a
// run of columns, and the flat-chunk scan of a row. Compiled twice, as VectorUnit.h explains:
// by SparseGaussian.cpp for the baseline instruction set and by SparseGaussian.avx2.cpp for
// AVX2.
#include "vision/kernels/VectorUnit.h"

#include "vision/kernels/GaussianKernel.h"

#include <cstdint>

namespace gaussian {
namespace SHAPEBENCH_SIMD_NS {
namespace {

using cv::v_int32;
using cv::v_uint16;

// The largest radius the units take (a 31 x 31 kernel).
constexpr int kMaxRadius = 15;

// Every partial sum stays below 2^16: the weights sum to 256 and a grey is at most 255, so
// the 16-bit lanes never wrap and no rounding happens before the vertical pass. The sums are
// stored less 2^15 (their top bit flipped), as the vertical pass multiplies signed 16-bit lanes.
void horizontal(const std::uint8_t* row, int x0, int x1, const std::uint16_t* k, int r, std::uint16_t* out)
{
    constexpr int n = v_uint16::nlanes;
    v_uint16 weights[kMaxRadius + 1];
    for (int i = 0; i <= r; ++i)
        weights[i] = cv::vx_setall_u16(k[i]);
    const v_uint16 bias = cv::vx_setall_u16(0x8000);
    int x = x0;
    for (; x + n <= x1; x += n) {
        v_uint16 sum = cv::v_mul_wrap(cv::vx_load_expand(row + x), weights[r]);
        for (int i = 0; i < r; ++i) {
            // The two columns of one weight first: at most 510.
            const v_uint16 pair =
                cv::v_add_wrap(cv::vx_load_expand(row + x - r + i), cv::vx_load_expand(row + x + r - i));
            sum = cv::v_add_wrap(sum, cv::v_mul_wrap(pair, weights[i]));
        }
        cv::v_store(out + x, sum ^ bias);
    }
    for (; x < x1; ++x) {
        unsigned sum = k[r] * row[x];
        for (int i = 0; i < r; ++i)
            sum += k[i] * (row[x - r + i] + row[x + r - i]);
        out[x] = static_cast<std::uint16_t>(sum ^ 0x8000u);
    }
}

// Two vectors' lanes interleaved, for the 32-bit products of v_dotprod; in the lanes' order
// only once the sums are packed back (packed). With AVX2 each 128-bit half is interleaved on
// its own, the first vector holding columns 0-3 and 8-11, the second 4-7 and 12-15, and the
// packing of the two halves by halves puts them back in order: OpenCV's v_zip and v_pack would
// each move the halves across, as every lane is summed alike, for nothing.
inline void interleave(const cv::v_int16& a, const cv::v_int16& b, cv::v_int16& first, cv::v_int16& second)
{
#if CV_AVX2
    first = cv::v_int16(_mm256_unpacklo_epi16(a.val, b.val));
    second = cv::v_int16(_mm256_unpackhi_epi16(a.val, b.val));
#else
    cv::v_zip(a, b, first, second);
#endif
}

inline cv::v_int16 packed(const v_int32& first, const v_int32& second)
{
#if CV_AVX2
    return cv::v_int16(_mm256_packs_epi32(first.val, second.val));
#else
    return cv::v_pack(first, second);
#endif
}

// The weights are symmetric, so the rows j and 2r - j are taken together: their lanes
// interleaved, each pair multiplied by (k[j], k[j]) and summed in one 32-bit lane (v_dotprod).
// Those multiply signed 16-bit lanes: the rows hold each sum h less 2^15 (see horizontal), and
// as the weights sum to 256, sum of k[j] * h[j] = sum of k[j] * (h[j] - 2^15) + 2^23. Each
// product is below 2^23 in magnitude and every partial sum below 2^24 + 2^23: all exact in 32
// bits, and the result the same (sum of k[j] * h[j] + 2^15) >> 16.
void vertical(const std::uint16_t* const* rows, int x0, int x1, const std::uint16_t* k, int r, std::uint8_t* out)
{
    using cv::v_int16;
    constexpr int n = v_int16::nlanes;
    v_int16 weights[kMaxRadius + 1];
    for (int j = 0; j < r; ++j)
        weights[j] = cv::vx_setall_s16(static_cast<short>(k[j]));
    // The middle row pairs with zeros.
    short middle[n];
    for (int i = 0; i < n; ++i)
        middle[i] = static_cast<short>(i % 2 == 0 ? k[r] : 0);
    weights[r] = cv::vx_load(middle);
    const v_int16 zero = cv::vx_setzero_s16();
    const v_int32 start = cv::vx_setall_s32((1 << 23) + (1 << 15));
    auto row = [&](int j, int x) { return cv::v_reinterpret_as_s16(cv::vx_load(rows[j] + x)); };
    int x = x0;
    for (; x + n <= x1; x += n) {
        v_int32 low = start;
        v_int32 high = start;
        for (int j = 0; j < r; ++j) {
            v_int16 a, b;
            interleave(row(j, x), row(2 * r - j, x), a, b);
            low = cv::v_dotprod(a, weights[j], low);
            high = cv::v_dotprod(b, weights[j], high);
        }
        v_int16 a, b;
        interleave(row(r, x), zero, a, b);
        low = cv::v_dotprod(a, weights[r], low);
        high = cv::v_dotprod(b, weights[r], high);
        cv::v_pack_u_store(out + x, packed(low >> 16, high >> 16));
    }
    for (; x < x1; ++x) {
        std::uint32_t sum = 1u << 15;
        for (int j = 0; j <= 2 * r; ++j)
            sum += static_cast<std::uint32_t>(k[j]) * (rows[j][x] ^ 0x8000u);
        out[x] = static_cast<std::uint8_t>(sum >> 16);
    }
}

void chunkGreys(const std::uint8_t* row, int cols, std::int16_t* greys)
{
    static_assert(kChunk == 16, "a chunk is one 128-bit vector");
    int x = 0;
    for (; x + kChunk <= cols; x += kChunk) {
        const cv::v_uint8x16 chunk = cv::v_load(row + x);
        *greys++ = cv::v_check_all(chunk == cv::v_setall_u8(row[x])) ? row[x] : -1;
    }
    if (x < cols) {
        std::int16_t grey = row[x];
        for (int i = x + 1; i < cols; ++i)
            if (row[i] != row[x])
                grey = -1;
        *greys = grey;
    }
}

int vectorBits()
{
    return CV_SIMD_WIDTH * 8;
}

}  // namespace

const Kernels kKernels = {horizontal, vertical, chunkGreys, vectorBits};

}  // namespace SHAPEBENCH_SIMD_NS
}  // namespace gaussian
