#pragma once
// Our own vector code is compiled for the baseline SSE2 instruction set, and the hottest
// passes once more for AVX2, chosen at run time. On processors with AVX, SSE instructions run
// much slower (by half, measured on the live square frame) while the upper halves of the
// vector registers still hold values left by AVX code that returned without clearing them, as
// some of OpenCV's and the system's AVX code does. Clearing them costs one instruction; every
// hot loop of ours starts with it, on each thread it runs on.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SHAPEBENCH_HAVE_AVX2 1
/** Compiles a function for AVX2; call it only where HasAvx2() holds. */
#define SHAPEBENCH_AVX2 __attribute__((target("avx2")))
#else
#define SHAPEBENCH_HAVE_AVX2 0
#endif

namespace vectorstate {

#if SHAPEBENCH_HAVE_AVX2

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

/** Whether the processor (and the system) can run AVX2 code. */
inline bool HasAvx2()
{
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return hasAvx2;
}

template <typename Body>
SHAPEBENCH_AVX2 void runAvx2(Body& body)
{
    body();
}

#else

inline void ClearUpperHalves() {}
inline bool HasAvx2()
{
    return false;
}

#endif

template <typename Body>
void runPlain(Body& body)
{
    body();
}

/** Runs body in a copy compiled for AVX2 when wide is true (only ever where HasAvx2() holds),
 *  else in a plain copy. body is a lambda marked always_inline, and whatever it calls that
 *  should vectorise wider is always_inline too, so that its loops are compiled into each copy. */
template <typename Body>
void RunVectorised(bool wide, Body&& body)
{
#if SHAPEBENCH_HAVE_AVX2
    if (wide) {
        runAvx2(body);
        return;
    }
#endif
    runPlain(body);
}

}  // namespace vectorstate
