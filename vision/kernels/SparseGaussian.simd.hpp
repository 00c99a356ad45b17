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

using cv::v_uint16;
using cv::v_uint32;

// The largest radius the units take (a 31 x 31 kernel).
constexpr int kMaxRadius = 15;

// Every partial sum stays below 2^16: the weights sum to 256 and a grey is at most 255, so
// the 16-bit lanes never wrap and no rounding happens before the vertical pass.
void horizontal(const std::uint8_t* row, int x0, int x1, const std::uint16_t* k, int r, std::uint16_t* out)
{
    constexpr int n = v_uint16::nlanes;
    v_uint16 weights[kMaxRadius + 1];
    for (int i = 0; i <= r; ++i)
        weights[i] = cv::vx_setall_u16(k[i]);
    int x = x0;
    for (; x + n <= x1; x += n) {
        v_uint16 sum = cv::v_mul_wrap(cv::vx_load_expand(row + x), weights[r]);
        for (int i = 0; i < r; ++i) {
            // The two columns of one weight first: at most 510.
            const v_uint16 pair =
                cv::v_add_wrap(cv::vx_load_expand(row + x - r + i), cv::vx_load_expand(row + x + r - i));
            sum = cv::v_add_wrap(sum, cv::v_mul_wrap(pair, weights[i]));
        }
        cv::v_store(out + x, sum);
    }
    for (; x < x1; ++x) {
        unsigned sum = k[r] * row[x];
        for (int i = 0; i < r; ++i)
            sum += k[i] * (row[x - r + i] + row[x + r - i]);
        out[x] = static_cast<std::uint16_t>(sum);
    }
}

// Each product is below 2^24 and the sum of all of them below 2^24 + 2^15: 32-bit lanes.
void vertical(const std::uint16_t* const* rows, int x0, int x1, const std::uint16_t* k, int r, std::uint8_t* out)
{
    constexpr int n = v_uint16::nlanes;
    const int size = 2 * r + 1;
    v_uint16 weights[2 * kMaxRadius + 1];
    for (int j = 0; j < size; ++j)
        weights[j] = cv::vx_setall_u16(k[j]);
    const v_uint32 half = cv::vx_setall_u32(1u << 15);
    int x = x0;
    for (; x + n <= x1; x += n) {
        v_uint32 low = half;
        v_uint32 high = half;
        for (int j = 0; j < size; ++j) {
            v_uint32 a, b;
            cv::v_mul_expand(cv::vx_load(rows[j] + x), weights[j], a, b);
            low += a;
            high += b;
        }
        cv::v_pack_store(out + x, cv::v_pack(low >> 16, high >> 16));
    }
    for (; x < x1; ++x) {
        std::uint32_t sum = 1u << 15;
        for (int j = 0; j < size; ++j)
            sum += static_cast<std::uint32_t>(k[j]) * rows[j][x];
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
