#pragma once
// Our own vector code is compiled for the baseline SSE2 instruction set. On processors with
// AVX, SSE instructions run much slower (by half, measured on the live square frame) while the
// upper halves of the vector registers still hold values left by AVX code that returned
// without clearing them, as some of OpenCV's and the system's AVX code does. Clearing them
// costs one instruction; every hot loop of ours starts with it, on each thread it runs on.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace vectorstate {

__attribute__((target("avx"))) inline void zeroUpperAvx()
{
    _mm256_zeroupper();
}

/** Clears the upper halves of the vector registers when the processor has them. */
inline void ClearUpperHalves()
{
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx)
        zeroUpperAvx();
}

}  // namespace vectorstate

#else

namespace vectorstate {
inline void ClearUpperHalves() {}
}  // namespace vectorstate

#endif
