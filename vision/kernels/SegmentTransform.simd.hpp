// The vector work of SegmentTransform: the accumulator cells of a point at every angle, and
// the scan for the picture's non-zero points. Compiled twice, as VectorUnit.h explains: by
// SegmentTransform.cpp for the baseline instruction set and by SegmentTransform.avx2.cpp for
// AVX2. Both compute every cell alike: the same single-precision operations, lane by lane.
#include "vision/kernels/VectorUnit.h"

#include "vision/kernels/SegmentKernel.h"

namespace segments {
namespace SHAPEBENCH_SIMD_NS {
namespace {

using cv::v_float32;
using cv::v_int32;
using cv::v_uint8;

// x * cos + y * sin as OpenCV's scalar loop has it: x and y are exact in single precision,
// each product is rounded, then the sum (mul and add are separate instructions here, and the
// units are compiled without contraction into fused multiply-adds, see vision/CMakeLists.txt);
// v_round converts with the processor's rounding mode, to nearest with ties to even, as
// cvRound(float) does.
void cellsOf(const float* cosines, const float* sines, const int* base, int count, int x, int y, int* cells)
{
    constexpr int n = v_float32::nlanes;
    const v_float32 fx = cv::vx_setall_f32(static_cast<float>(x));
    const v_float32 fy = cv::vx_setall_f32(static_cast<float>(y));
    for (int a = 0; a < count; a += n) {
        const v_float32 distance = fx * cv::vx_load(cosines + a) + fy * cv::vx_load(sines + a);
        cv::v_store(cells + a, cv::v_round(distance) + cv::vx_load(base + a));
    }
}

void cellsAlong(const float* xs, const float* ys, int count, float cosine, float sine, int base, int* cells)
{
    constexpr int n = v_float32::nlanes;
    const v_float32 c = cv::vx_setall_f32(cosine);
    const v_float32 s = cv::vx_setall_f32(sine);
    const v_int32 b = cv::vx_setall_s32(base);
    for (int q = 0; q < count; q += n) {
        const v_float32 distance = cv::vx_load(xs + q) * c + cv::vx_load(ys + q) * s;
        cv::v_store(cells + q, cv::v_round(distance) + b);
    }
}

int markRow(const unsigned char* row, int width, unsigned char* mask, int* columns)
{
    constexpr int n = v_uint8::nlanes;
    const v_uint8 zero = cv::vx_setzero_u8();
    const v_uint8 one = cv::vx_setall_u8(1);
    int count = 0;
    int x = 0;
    for (; x + n <= width; x += n) {
        const v_uint8 set = cv::vx_load(row + x) != zero;
        cv::v_store(mask + x, set & one);
        if (!cv::v_check_any(set))
            continue;
        // v_signmask has a bit per lane, at most 32.
        for (unsigned bits = static_cast<unsigned>(cv::v_signmask(set)); bits != 0; bits &= bits - 1)
            columns[count++] = x + __builtin_ctz(bits);
    }
    for (; x < width; ++x) {
        mask[x] = row[x] != 0 ? 1 : 0;
        if (row[x] != 0)
            columns[count++] = x;
    }
    return count;
}

int vectorBits()
{
    return CV_SIMD_WIDTH * 8;
}

}  // namespace

const Kernels kKernels = {cellsOf, cellsAlong, markRow, vectorBits};

}  // namespace SHAPEBENCH_SIMD_NS
}  // namespace segments
