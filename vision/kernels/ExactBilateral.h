#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

/**
 * cv::bilateralFilter of one 8-bit channel, byte for byte, in a fraction of its time: "Smooth 2".
 *
 * OpenCV's filter (release 4.6) computes each pixel of its vector loop on its own: for each tap
 * of the disc, in its order (rows top to bottom, each left to right), the weight
 * w = space * colour[|value - centre|] in single precision, wsum += w and sum += value * w, the
 * product fused into the sum in its AVX2 build (FMA) and rounded first in its baseline build;
 * then cvRound(sum / wsum). The lanes of a vector never mix, so a pixel's result depends on
 * nothing but these operations. This shortcut does the very same operations, in the same order,
 * on the same floats, for every pixel of the columns OpenCV's vector loop covers (all of them
 * when the width is a multiple of its vector's 8 or 4 pixels), and so gets the same bytes
 * whatever its own vector width, blocks or threads. It is faster in three ways:
 *  - the colour weights, 197 a pixel, are OpenCV's bottleneck: it gathers them from memory
 *    (one a cycle at best). Where the processor has AVX-512 VBMI (ExactBilateral.avx512.cpp)
 *    the table is held in registers as four planes of bytes and 64 weights come out of a few
 *    byte permutations; that unit takes a fifth of OpenCV's time or less on the bench frames;
 *  - the sums stay in registers over all the taps, for a block of 64, 32 or 16 pixels
 *    (OpenCV loads and stores its rows of sums every four taps);
 *  - where the grey values around a block span less than 64 levels, the AVX2 unit too takes
 *    the weights from registers (byte shuffles of the table's first 64 entries as planes of
 *    bytes, or one permutation below 8 levels), and where they are all one value the output
 *    is that value (see ExactBilateral.simd.hpp for why).
 * The last columns OpenCV leaves to its scalar tail (width modulo 8 or 4), whose sums it forms
 * in another order, are filtered by OpenCV itself, on a strip of the padded picture that puts
 * them in its tail again.
 *
 * Which arithmetic to reproduce is the one OpenCV's dispatch takes: fused where it runs its
 * AVX2 build (cv::checkHardwareSupport(CV_CPU_AVX2)), else separate. The AVX-512 unit does the
 * fused one only, the AVX2 unit both. The baseline unit (SSE2) has no fused multiply-add: when
 * it is forced while OpenCV runs its AVX2 build, the call goes to OpenCV. So does every call
 * this shortcut is not made for (see Covers). The units run in that order of preference,
 * VectorDispatch.h's switch forcing the baseline one for all.
 *
 * Buffers are kept from one call to the next. One thread at a time per object; the rows are
 * shared out over OpenCV's threads.
 */
class ExactBilateral {
public:
    /** How the blocks of the last call went, for tests and benchmarks. */
    struct Stats {
        bool shortcut = false;  // false: the call went to OpenCV whole
        long flat = 0;
        long permuted = 0;
        long gathered = 0;
        int tailColumns = 0;  // columns left to OpenCV's own call
    };

    /** dst = cv::bilateralFilter(src, d, sigmaColour, sigmaSpace, borderType), byte for byte. */
    void Apply(const cv::Mat& src, cv::Mat& dst, int d, double sigmaColour, double sigmaSpace, int borderType);

    /** Whether calls with these arguments take the shortcut (on an OpenCV build it reproduces):
     *  8-bit one channel, a radius from 1 to 50, a border OpenCV's copyMakeBorder makes alike for
     *  both (replicate, reflect, reflect 101), a picture at least one block wide and not the
     *  destination itself. */
    static bool Covers(const cv::Mat& src, const cv::Mat& dst, int d, int borderType);

    /** Whether this OpenCV build's filter is the one reproduced: release 4.6 for x86-64, without
     *  IPP or a custom HAL, its baseline SSE or SSE2 (no FMA). Asked once. */
    static bool BuildReproduced();

    /** The width in bits of the vectors the next call works with: 512, 256 or 128. */
    static int VectorBits();

    /** Whether the AVX-512 unit may run where the processor has it (on at start): the tests
     *  turn it off to run the AVX2 unit on such a processor. */
    static void AllowAvx512(bool allowed);

    const Stats& LastStats() const { return m_stats; }

private:
    cv::Mat m_padded;
    cv::Mat m_tail;
    std::vector<std::ptrdiff_t> m_offsets;
    std::vector<float> m_space;
    std::vector<float> m_colourStore;
    std::vector<std::uint8_t> m_scratch;
    Stats m_stats;
};
