#pragma once
// The one place that decides which unit of the vector shortcuts runs. Each shortcut keeps its
// loop bodies in a *.simd.hpp compiled for the baseline instruction set and, in builds for
// x86-64, once more for AVX2 (VectorUnit.h); each asks here once per call which to run.

namespace vectordispatch {

/** True when this build has the AVX2 units and OpenCV finds AVX2 usable on this processor and
 *  system. OpenCV's own dispatch asks the same (cv::checkHardwareSupport), so
 *  cv::setUseOptimized(false) and OPENCV_CPU_DISABLE=AVX2 turn ours off with OpenCV's. */
bool Avx2Available();

/** The one switch: while it is on, every shortcut runs its baseline unit. Off at start; the
 *  tests turn it on to run each shortcut's equality tests on the baseline unit too. */
void ForceBaseline(bool on);
bool BaselineForced();

/** Whether the shortcuts run their AVX2 units now: available and not forced to the baseline. */
bool UseAvx2();

/** Clears the upper halves of the vector registers (vzeroupper) where the processor has AVX,
 *  else does nothing. The baseline vector code is SSE2, and on some processors (this bench's
 *  among them) SSE2 code runs markedly slower while the upper halves still hold what AVX code
 *  elsewhere (OpenCV's, the C library's) left there: the live plain frame takes about 15%
 *  longer, a live circle frame on a flat picture 30%. The display pipeline and the circle
 *  finder call it once before their SSE2 passes; the shortcuts' AVX2 units clear on return. */
void ClearUpperHalves();

/** A shortcut's set of entry points to run now: the AVX2 unit's when UseAvx2() and the build
 *  has one (avx2 not null), else the baseline unit's. */
template <typename Kernels>
const Kernels& Pick(const Kernels& baseline, const Kernels* avx2)
{
    return avx2 != nullptr && UseAvx2() ? *avx2 : baseline;
}

#ifdef SHAPEBENCH_AVX2_UNITS
/** Pick for a shortcut's own source: its baseline unit's entry points and, in builds with the
 *  AVX2 units (SHAPEBENCH_AVX2_UNITS, set for vision/kernels alone), its AVX2 unit's. Without
 *  them the AVX2 unit's entry points are named but never used, and so need no definition. */
template <typename Kernels, const Kernels& Baseline, const Kernels& Avx2>
const Kernels& PickUnit()
{
#if SHAPEBENCH_AVX2_UNITS
    return Pick(Baseline, &Avx2);
#else
    return Pick<Kernels>(Baseline, nullptr);
#endif
}
#endif

}  // namespace vectordispatch
