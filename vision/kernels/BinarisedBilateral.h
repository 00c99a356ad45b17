#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace bilateral {
struct Tables;
}

/**
 * The bilateral filter of diameter 17 (colour and space sigma 17, border replicated) followed
 * by the binarise threshold t (any from 0 to 255), computed together: byte for byte the same
 * as threshold(bilateralFilter(region), t), in a fraction of the filter's time.
 *
 * The filter's output at a pixel is a weighted mean of its window (a disc of radius 8), and
 * all that matters is on which side of t + 0.5 that mean lies. Each pixel goes through
 * cheaper tests first and only as far as needed:
 *  1. its own value, the extreme value of its window and the number of window pixels across
 *     the threshold: when the whole window lies on one side, or the pixel's value is so far
 *     from the threshold that the colour weights of the pixels across it cannot outweigh its
 *     own, the side is known;
 *  2. a histogram of its window (updated as the window slides along the row) bounds the
 *     weighted mean from above and below;
 *  3. the weighted mean itself; it decides when it is more than a margin from t + 0.5 that
 *     OpenCV's single-precision sums cannot cross (the margin grows with t, see
 *     BilateralKernel.h);
 *  4. inside the margin, OpenCV's own filter on a span of 64 columns aligned with the
 *     region's, so that the pixel takes the very code path it takes when the whole region is
 *     filtered.
 * The tables of tests 1 and 2 depend on t; they are built when a call's threshold differs
 * from the last one's (in about a millisecond).
 *
 * The vector work of tests 1 to 3 is compiled for the baseline instruction set and, on x86-64,
 * once more for AVX2 (BinarisedBilateral.simd.hpp); VectorDispatch.h says which runs. Both
 * decide every pixel alike.
 *
 * Only usable where the filtered picture is thresholded right away (the square finder and
 * edge detection); "Smooth 2" keeps the filtered grey values and needs the whole filter.
 * Buffers are kept from one call to the next, so that repeated calls on pictures of one size
 * allocate nothing. One thread at a time per object; the rows are shared out over OpenCV's
 * threads.
 */
class BinarisedBilateral {
public:
    /** How far the pixels of the last call went, for tests and benchmarks. */
    struct Stats {
        int pixels = 0;     // pixels in the region
        int bounded = 0;    // reached test 2
        int evaluated = 0;  // reached test 3
        int exact = 0;      // reached test 4
    };

    BinarisedBilateral();
    ~BinarisedBilateral();
    BinarisedBilateral(const BinarisedBilateral&) = delete;
    BinarisedBilateral& operator=(const BinarisedBilateral&) = delete;

    /** Replaces each pixel of region (8-bit, one channel) by 255 where the bilateral filter's
     *  output is above threshold (0 to 255) and by 0 elsewhere. Border pixels are replicated
     *  from the region's own edge unless the region is a view into a larger image, as with
     *  the filter itself. */
    void Apply(cv::Mat& region, int threshold);

    /** Whether cv::bilateralFilter with these parameters is the filter this shortcut computes:
     *  a radius of 8 (diameter 16 or 17) and both sigmas 17. */
    static bool Covers(int diameter, double sigmaColour, double sigmaSpace);

    const Stats& LastStats() const { return m_stats; }

    /** The width in bits of the vectors the next call works with: 256 where it runs the AVX2
     *  unit, else 128. */
    static int VectorBits();

    static constexpr int kDiameter = 17;
    static constexpr double kSigma = 17.0;

    /** Scratch of one band of rows; public only so that the source file can name it. */
    struct Band {
        std::vector<std::uint8_t> extremes;  // rolling rows of running maxima and minima
        std::vector<std::uint8_t> scratch;
        std::vector<std::uint8_t> counts;  // rolling rows of running counts above the threshold
        std::vector<std::uint8_t> windowMax, windowMin, windowAbove, candidate;
        std::vector<int> open;      // columns of one row that test 1 leaves open
        std::vector<int> rowExact;  // columns of one row left to test 4
        std::vector<int> exact;     // pixels (y * width + x) left to test 4
        int bounded = 0;
        int evaluated = 0;
    };

private:
    std::unique_ptr<bilateral::Tables> m_tables;  // for the last call's threshold
    cv::Mat m_padded;                             // the region with an 8-pixel replicated border
    cv::Mat m_exactOut;
    std::vector<Band> m_bands;
    Stats m_stats;
};
