// The dispatch between the shortcuts' vector units: which unit runs, at which width, and the
// switches that force the baseline one.
#include "vision/kernels/BinarisedBilateral.h"
#include "vision/kernels/CircleTransform.h"
#include "vision/kernels/SegmentTransform.h"
#include "vision/kernels/SparseCanny.h"
#include "vision/kernels/SparseGaussian.h"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/core/utility.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

TEST(VectorUnits, EachShortcutRunsThePickedUnitAtItsWidth)
{
    const bool optimised = cv::useOptimized();
#if defined(__x86_64__) && defined(__GNUC__)
    // A build for x86-64 has the AVX2 units, and runs them where the processor has AVX2
    // (unless OpenCV is told not to use it).
    if (optimised && std::getenv("OPENCV_CPU_DISABLE") == nullptr) {
        EXPECT_EQ(vectordispatch::Avx2Available(), __builtin_cpu_supports("avx2") != 0);
    }
#endif
    const int fastest = vectordispatch::Avx2Available() ? 256 : 128;
    struct Case {
        const char* name;
        bool forceBaseline;
        bool optimised;  // OpenCV's own switch for its dispatched code
        int bits;
    };
    const Case cases[] = {
        {"as picked", false, optimised, fastest},
        {"baseline forced", true, true, 128},
        {"OpenCV's optimisations off", false, false, 128},
        {"as picked again", false, optimised, fastest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vectordispatch::ForceBaseline(c.forceBaseline);
        cv::setUseOptimized(c.optimised);
        EXPECT_EQ(vectordispatch::BaselineForced(), c.forceBaseline);
        EXPECT_EQ(vectordispatch::UseAvx2(), c.bits == 256);
        EXPECT_EQ(BinarisedBilateral::VectorBits(), c.bits);
        EXPECT_EQ(SparseCanny::VectorBits(), c.bits);
        EXPECT_EQ(SparseGaussian::VectorBits(), c.bits);
        EXPECT_EQ(CircleTransform::VectorBits(), c.bits);
        EXPECT_EQ(SegmentTransform::VectorBits(), c.bits);
    }
    vectordispatch::ForceBaseline(false);
    cv::setUseOptimized(optimised);
}
