#pragma once
// Sets up OpenCV's universal intrinsics (cv::v_uint8, cv::vx_load, ...) for one unit of the
// vector shortcuts. Every *.simd.hpp includes it first. The same source is compiled twice, as
// OpenCV compiles its own dispatched code:
//  - by the shortcut's own .cpp, for the baseline instruction set (SSE2 on x86-64, NEON on
//    64-bit ARM): 128-bit vectors;
//  - on x86-64, by a *.avx2.cpp unit that CMake compiles with -mavx2 and that defines
//    SHAPEBENCH_UNIT_AVX2 first: 256-bit vectors.
//
// Outside OpenCV's own build its headers set up only the baseline: cv_cpu_dispatch.h turns
// __SSE2__ (or __ARM_NEON) into CV_SSE2 (CV_NEON) and leaves CV_AVX2 at 0 whatever the
// compiler flags, so intrin.hpp would give 128-bit vectors even under -mavx2. The AVX2 unit
// therefore names its features itself, from what the compiler says it may use, before any
// OpenCV header is read. It also sets CV_CPU_DISPATCH_MODE, which puts intrin.hpp's inline
// functions into the namespace cv::hal_AVX2 rather than cv::hal_baseline: otherwise both units
// would define the same inline functions, compiled differently, and the linker would keep
// either copy for both, possibly an AVX2 one for a processor without AVX2.
//
// SHAPEBENCH_SIMD_NS names the namespace a unit puts its functions in (baseline or avx2), for
// the same reason. What a unit compiles must stay within that namespace, OpenCV's intrinsics
// and plain data: no std:: or cv:: templates and classes with code of their own (vectors,
// cv::Mat), whose copies the units would share.

#if defined(SHAPEBENCH_UNIT_AVX2)

#if !defined(__AVX2__)
#error "an AVX2 unit is compiled with -mavx2 (see vision/CMakeLists.txt)"
#endif
#if defined(OPENCV_CORE_CVDEF_H) || defined(CV_AVX2)
#error "VectorUnit.h comes before any OpenCV header in an AVX2 unit"
#endif
#include <immintrin.h>
#define CV_CPU_DISPATCH_MODE AVX2
#define CV_SSE 1
#define CV_SSE2 1
#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#define CV_AVX 1
#define CV_AVX2 1
#define SHAPEBENCH_SIMD_NS avx2

#else

#define SHAPEBENCH_SIMD_NS baseline

#endif

#include <opencv2/core/hal/intrin.hpp>

// The width each unit works at (VectorBits() reports it at run time for the tests).
#if defined(SHAPEBENCH_UNIT_AVX2)
static_assert(CV_SIMD256 && CV_SIMD_WIDTH == 32, "the AVX2 unit works on 256-bit vectors");
#else
static_assert(!CV_SIMD256 && CV_SIMD_WIDTH == 16, "the baseline unit works on 128-bit vectors");
#endif
