#include "vision/kernels/VectorDispatch.h"

#include <opencv2/core/utility.hpp>

#include <atomic>

namespace vectordispatch {

#if SHAPEBENCH_AVX2_UNITS
namespace avx2 {
void ZeroUpperHalves();
}
#endif

namespace {

std::atomic<bool> g_baselineForced{false};

}  // namespace

void ClearUpperHalves()
{
#if SHAPEBENCH_AVX2_UNITS
    // Asked each time: OpenCV finds out once, and answers from a table.
    if (cv::checkHardwareSupport(CV_CPU_AVX))
        avx2::ZeroUpperHalves();
#endif
}

bool Avx2Available()
{
#if SHAPEBENCH_AVX2_UNITS
    return cv::checkHardwareSupport(CV_CPU_AVX2);
#else
    return false;
#endif
}

void ForceBaseline(bool on)
{
    g_baselineForced.store(on);
}

bool BaselineForced()
{
    return g_baselineForced.load();
}

bool UseAvx2()
{
    return !BaselineForced() && Avx2Available();
}

}  // namespace vectordispatch
