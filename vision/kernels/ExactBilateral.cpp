// cv::bilateralFilter of one 8-bit channel reproduced (see ExactBilateral.h): the filter's taps
// and weights as OpenCV sets them up, the rows shared out over OpenCV's threads, the vector unit
// the dispatch picks on each band, and OpenCV's own call for its scalar tail and for every call
// the shortcut is not made for. It is also the baseline unit: it compiles ExactBilateral.simd.hpp
// for the baseline instruction set.
#include "vision/kernels/ExactBilateral.h"

#include "vision/kernels/ExactBilateral.simd.hpp"
#include "vision/kernels/ExactBilateralKernel.h"
#include "vision/kernels/OpenCvBuild.h"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <string>

namespace {

using exactbilateral::Arithmetic;

constexpr int kMaxRadius = 50;
// Fewer rows a band would spend more on its start than it saves.
constexpr int kMinBandRows = 8;
// Entries of the colour table: 256, then zeros (AVX2 permutations read whole groups of 8).
constexpr int kColourEntries = 256 + 64;

Arithmetic openCvArithmetic();

std::atomic<bool> g_avx512Allowed{true};

// The AVX-512 unit where the processor has it (and VBMI) and the arithmetic is the fused one,
// unless the baseline is forced or the tests hold the unit back.
bool useAvx512(Arithmetic arithmetic)
{
#if SHAPEBENCH_AVX512_UNIT
    return arithmetic == Arithmetic::Fused && g_avx512Allowed.load() && !vectordispatch::BaselineForced() &&
           cv::checkHardwareSupport(CV_CPU_AVX512_SKX) && cv::checkHardwareSupport(CV_CPU_AVX_512VBMI);
#else
    (void)arithmetic;
    return false;
#endif
}

const exactbilateral::Kernels& kernels(Arithmetic arithmetic)
{
#if SHAPEBENCH_AVX512_UNIT
    if (useAvx512(arithmetic))
        return exactbilateral::avx512::kKernels;
#endif
#if SHAPEBENCH_AVX2_UNITS
    // The AVX2 unit also fuses products into sums: it needs FMA3 too (every processor with
    // AVX2 has it, and OpenCV's AVX2 build assumes it).
    if (cv::checkHardwareSupport(CV_CPU_FMA3))
        return vectordispatch::Pick(exactbilateral::baseline::kKernels, &exactbilateral::avx2::kKernels);
#endif
    return vectordispatch::Pick<exactbilateral::Kernels>(exactbilateral::baseline::kKernels, nullptr);
}

// Whether OpenCV's build has an AVX2 copy of its dispatched code, the bilateral filter's among
// them (its imgproc dispatches the filter to SSE2 and AVX2).
bool buildDispatchesAvx2()
{
    static const bool avx2 = [] {
        std::istringstream lines(cv::getBuildInformation());
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find("Dispatched code generation:");
            if (at == std::string::npos)
                continue;
            std::istringstream words(line.substr(at + 27));
            std::string word;
            while (words >> word)
                if (word == "AVX2")
                    return true;
            return false;
        }
        return false;
    }();
    return avx2;
}

// The arithmetic OpenCV's dispatch runs the filter with now: its AVX2 build where it finds AVX2
// (it asks cv::checkHardwareSupport each call, so cv::setUseOptimized(false) turns it off).
Arithmetic openCvArithmetic()
{
    return buildDispatchesAvx2() && cv::checkHardwareSupport(CV_CPU_AVX2) ? Arithmetic::Fused : Arithmetic::Separate;
}

// Pixels OpenCV's vector loop takes at a time with that arithmetic: 8 floats in its AVX2 build,
// 4 in its baseline (SSE2) one.
int openCvLanes(Arithmetic arithmetic)
{
    return arithmetic == Arithmetic::Fused ? 8 : 4;
}

// OpenCV's radius for a diameter (and space sigma, when the diameter is 0 or less).
int radiusOf(int d, double sigmaSpace)
{
    if (sigmaSpace <= 0)
        sigmaSpace = 1;
    const int radius = d <= 0 ? cvRound(sigmaSpace * 1.5) : d / 2;
    return std::max(radius, 1);
}

}  // namespace

bool ExactBilateral::BuildReproduced()
{
    // The same conditions as the Hough transforms': OpenCV 4.6 for x86-64, baseline SSE2 (no
    // fused multiply-add outside the AVX2 build), no IPP (which has a bilateral filter of its
    // own), no custom HAL.
    return opencvbuild::HoughTransformsReproduced();
}

int ExactBilateral::VectorBits()
{
    return kernels(openCvArithmetic()).vectorBits();
}

void ExactBilateral::AllowAvx512(bool allowed)
{
    g_avx512Allowed.store(allowed);
}

bool ExactBilateral::Covers(const cv::Mat& src, const cv::Mat& dst, int d, int borderType)
{
    if (src.type() != CV_8UC1 || src.empty() || (!dst.empty() && dst.data == src.data))
        return false;
    const int radius = radiusOf(d, 1.0);
    if (d <= 0 || radius > kMaxRadius)
        return false;
    if (borderType != cv::BORDER_REPLICATE && borderType != cv::BORDER_REFLECT && borderType != cv::BORDER_REFLECT_101)
        return false;
    return src.cols >= kernels(openCvArithmetic()).blockColumns() + 8;
}

// Kept whole: its steps (which calls are OpenCV's own, the padded source, the bands, the tail
// columns left to OpenCV) each say why in a line, and splitting them would hand the same eight
// values from step to step.
void ExactBilateral::Apply(const cv::Mat& src, cv::Mat& dst, int d, double sigmaColour, double sigmaSpace,
                           int borderType)
{
    m_stats = Stats{};
    const Arithmetic arithmetic = openCvArithmetic();
    const exactbilateral::Kernels& k = kernels(arithmetic);
    if (!BuildReproduced() || !Covers(src, dst, d, borderType) || !k.reproduces(arithmetic)) {
        cv::bilateralFilter(src, dst, d, sigmaColour, sigmaSpace, borderType);
        return;
    }
    m_stats.shortcut = true;

    // The set-up of OpenCV's bilateralFilter_8u, expression for expression.
    if (sigmaColour <= 0)
        sigmaColour = 1;
    if (sigmaSpace <= 0)
        sigmaSpace = 1;
    const double colourCoeff = -0.5 / (sigmaColour * sigmaColour);
    const double spaceCoeff = -0.5 / (sigmaSpace * sigmaSpace);
    const int radius = radiusOf(d, sigmaSpace);
    cv::copyMakeBorder(src, m_padded, radius, radius, radius, radius, borderType);
    m_colourStore.assign(kColourEntries + 8, 0.0f);
    float* colour = m_colourStore.data();
    colour += (8 - reinterpret_cast<std::uintptr_t>(colour) / sizeof(float) % 8) % 8;  // 32-byte aligned
    for (int i = 0; i < 256; ++i)
        colour[i] = static_cast<float>(std::exp(i * i * colourCoeff));
    m_offsets.clear();
    m_space.clear();
    for (int i = -radius; i <= radius; ++i)
        for (int j = -radius; j <= radius; ++j) {
            const double r = std::sqrt(static_cast<double>(i) * i + static_cast<double>(j) * j);
            if (r > radius)
                continue;
            m_space.push_back(static_cast<float>(std::exp(r * r * spaceCoeff)));
            m_offsets.push_back(static_cast<std::ptrdiff_t>(i) * static_cast<std::ptrdiff_t>(m_padded.step) + j);
        }
    exactbilateral::Filter filter{};
    filter.radius = radius;
    filter.taps = static_cast<int>(m_offsets.size());
    filter.offsets = m_offsets.data();
    filter.space = m_space.data();
    filter.colour = colour;
    filter.arithmetic = arithmetic;

    const int width = src.cols;
    const int height = src.rows;
    dst.create(src.size(), CV_8UC1);
    // The columns OpenCV's vector loop covers; the rest is its scalar tail.
    const int lanes = openCvLanes(arithmetic);
    const int columns = width / lanes * lanes;
    const int paddedColumns = columns + 2 * radius;

    const int bands = std::max(1, std::min(cv::getNumThreads() * 4, height / kMinBandRows));
    const size_t scratchPerBand = 2 * (static_cast<size_t>(paddedColumns) + 64);
    m_scratch.resize(scratchPerBand * bands);
    std::vector<exactbilateral::BlockCounts> counts(bands);
    auto bandStart = [&](int b) { return static_cast<int>(static_cast<long long>(height) * b / bands); };
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            exactbilateral::Rows rows{};
            rows.padded = m_padded.ptr<std::uint8_t>(0);
            rows.paddedStep = static_cast<std::ptrdiff_t>(m_padded.step);
            rows.out = dst.ptr<std::uint8_t>(0);
            rows.outStep = static_cast<std::ptrdiff_t>(dst.step);
            rows.columns = columns;
            rows.paddedColumns = paddedColumns;
            rows.columnMax = m_scratch.data() + scratchPerBand * b;
            rows.columnMin = rows.columnMax + scratchPerBand / 2;
            k.filterRows(filter, rows, bandStart(b), bandStart(b + 1), counts[b]);
        }
    });
    for (const exactbilateral::BlockCounts& c : counts) {
        m_stats.flat += c.flat;
        m_stats.permuted += c.permuted;
        m_stats.gathered += c.gathered;
    }

    // OpenCV's scalar tail: its own call on the strip of the padded picture from one vector
    // before the tail to the edge. The strip is a view into the padded picture, so its border
    // is the picture's own pixels (or the padding, made as OpenCV makes it); its width is the
    // tail's modulo the vector, so the same columns fall in OpenCV's tail.
    if (columns < width) {
        m_stats.tailColumns = width - columns;
        const cv::Mat inner = m_padded(cv::Rect(radius, radius, width, height));
        const int from = columns - lanes;
        cv::bilateralFilter(inner(cv::Rect(from, 0, width - from, height)), m_tail, d, sigmaColour, sigmaSpace,
                            borderType);
        m_tail(cv::Rect(lanes, 0, width - columns, height)).copyTo(dst(cv::Rect(columns, 0, width - columns, height)));
    }
}
