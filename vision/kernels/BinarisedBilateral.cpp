// Bilateral filter of diameter 17 followed by the binarise threshold, evaluated only as far as
// each pixel needs; see BinarisedBilateral.h for the tests a pixel goes through. This file
// shares the rows out, runs the vector unit the dispatch picks on each band, and leaves the
// pixels closest to the threshold to OpenCV's own filter (test 4). It is also the baseline
// unit: it compiles BinarisedBilateral.simd.hpp for the baseline instruction set.
#include "vision/kernels/BinarisedBilateral.h"

#include "vision/kernels/BilateralKernel.h"
#include "vision/kernels/BinarisedBilateral.simd.hpp"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

namespace {

using bilateral::kRadius;
using bilateral::kSide;
using bilateral::kWidthCount;

// Spans of test 4: a multiple of any vector width OpenCV's filter steps by.
constexpr int kSpan = 64;
// Fewer rows a band would spend more on starting its rolling rows than on its own.
constexpr int kMinBandRows = 48;

const bilateral::Kernels& kernels()
{
    return vectordispatch::PickUnit<bilateral::Kernels, bilateral::baseline::kKernels, bilateral::avx2::kKernels>();
}

// Sizes the band's buffers for rows of the given width and hands them to the kernels.
bilateral::BandView viewOf(BinarisedBilateral::Band& band, const bilateral::Tables& t, const cv::Mat& padded,
                           cv::Mat& region)
{
    const int width = region.cols;
    const size_t slotBytes = static_cast<size_t>(padded.cols);
    band.extremes.resize(2 * kSide * kWidthCount * slotBytes);
    band.counts.resize(kSide * (kWidthCount + 1) * slotBytes);
    band.scratch.resize(slotBytes);
    band.windowMax.resize(width);
    band.windowMin.resize(width);
    band.windowAbove.resize(width);
    // Read eight at a time; the bytes past the row's end stay zero.
    band.candidate.assign(static_cast<size_t>(width) + 8, 0);
    band.open.resize(width);
    band.rowExact.resize(width);
    band.exact.clear();
    band.bounded = 0;
    band.evaluated = 0;
    bilateral::BandView v{};
    v.padded = padded.ptr<std::uint8_t>(0);
    v.paddedStep = static_cast<std::ptrdiff_t>(padded.step);
    v.width = width;
    v.threshold = t.threshold;
    v.out = region.ptr<std::uint8_t>(0);
    v.outStep = static_cast<std::ptrdiff_t>(region.step);
    v.slotBytes = slotBytes;
    v.extremes = band.extremes.data();
    v.counts = band.counts.data();
    v.scratch = band.scratch.data();
    v.windowMax = band.windowMax.data();
    v.windowMin = band.windowMin.data();
    v.windowAbove = band.windowAbove.data();
    v.candidate = band.candidate.data();
    v.open = band.open.data();
    return v;
}

// Rows y0 .. y1 - 1 through tests 1 to 3. Each band starts its rolling rows afresh: the 16
// padded rows above its first row's window, then one more per row.
void processBand(const bilateral::Kernels& k, const bilateral::Tables& t, BinarisedBilateral::Band& band,
                 const cv::Mat& padded, cv::Mat& region, int y0, int y1)
{
    const bilateral::BandView view = viewOf(band, t, padded, region);
    for (int r = y0; r < y0 + 2 * kRadius; ++r)
        k.fillRow(view, r);
    bilateral::RowCounts counts{0, 0};
    for (int y = y0; y < y1; ++y) {
        k.fillRow(view, y + 2 * kRadius);
        const int left = k.decideRow(view, t, y, band.rowExact.data(), counts);
        for (int i = 0; i < left; ++i)
            band.exact.push_back(y * region.cols + band.rowExact[i]);
    }
    band.bounded = counts.bounded;
    band.evaluated = counts.evaluated;
}

// The picture replicated kRadius pixels beyond every edge, as cv::copyMakeBorder with
// BORDER_REPLICATE pads a picture of its own: the rows' ends, then the first and last rows
// with their corners.
void padReplicated(const cv::Mat& region, cv::Mat& padded)
{
    const int width = region.cols;
    const int height = region.rows;
    padded.create(height + 2 * kRadius, width + 2 * kRadius, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = region.ptr<std::uint8_t>(y);
        std::uint8_t* out = padded.ptr<std::uint8_t>(y + kRadius);
        std::memset(out, in[0], kRadius);
        std::memcpy(out + kRadius, in, static_cast<size_t>(width));
        std::memset(out + kRadius + width, in[width - 1], kRadius);
    }
    for (int y = 0; y < kRadius; ++y) {
        std::memcpy(padded.ptr(y), padded.ptr(kRadius), static_cast<size_t>(padded.cols));
        std::memcpy(padded.ptr(kRadius + height + y), padded.ptr(kRadius + height - 1),
                    static_cast<size_t>(padded.cols));
    }
}

}  // namespace

BinarisedBilateral::BinarisedBilateral() = default;
BinarisedBilateral::~BinarisedBilateral() = default;

int BinarisedBilateral::VectorBits()
{
    return kernels().vectorBits();
}

bool BinarisedBilateral::Covers(int diameter, double sigmaColour, double sigmaSpace)
{
    // OpenCV takes a diameter d as the radius d / 2.
    return diameter / 2 == bilateral::kRadius && sigmaColour == kSigma && sigmaSpace == kSigma;
}

void BinarisedBilateral::Apply(cv::Mat& region, int threshold)
{
    CV_Assert(region.type() == CV_8UC1 && threshold >= 0 && threshold <= 255);
    if (!m_tables || m_tables->threshold != threshold) {
        if (!m_tables)
            m_tables = std::make_unique<bilateral::Tables>();
        bilateral::BuildTables(threshold, *m_tables);
    }
    const bilateral::Tables& t = *m_tables;
    const int width = region.cols;
    const int height = region.rows;
    m_stats = Stats{};
    m_stats.pixels = width * height;
    if (width == 0 || height == 0)
        return;

    // The picture as the filter sees it: replicated 8 pixels beyond every edge. A view reads its
    // neighbours, as cv::copyMakeBorder has it; a picture of its own (the engine's regions) is
    // padded here as that call pads it, without its set-up, which on a small picture takes
    // longer than the copy.
    if (region.isSubmatrix())
        cv::copyMakeBorder(region, m_padded, kRadius, kRadius, kRadius, kRadius, cv::BORDER_REPLICATE);
    else
        padReplicated(region, m_padded);

    // Bands of rows, one per OpenCV thread.
    const bilateral::Kernels& k = kernels();
    const int bands = std::max(1, std::min(cv::getNumThreads(), height / kMinBandRows));
    if (static_cast<int>(m_bands.size()) < bands)
        m_bands.resize(bands);
    auto bandStart = [&](int b) { return static_cast<int>(static_cast<long long>(height) * b / bands); };
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            processBand(k, t, m_bands[b], m_padded, region, bandStart(b), bandStart(b + 1));
    });

    // Test 4: OpenCV's own filter on spans of 64 columns starting at a multiple of 64 (the last
    // one ending at the region's edge). Every column of such a span goes through the same
    // vector or scalar steps as it does when the whole row is filtered.
    const cv::Mat inner = m_padded(cv::Rect(kRadius, kRadius, width, height));
    for (int b = 0; b < bands; ++b) {
        const std::vector<int>& exact = m_bands[b].exact;
        m_stats.bounded += m_bands[b].bounded;
        m_stats.evaluated += m_bands[b].evaluated;
        m_stats.exact += static_cast<int>(exact.size());
        size_t i = 0;
        while (i < exact.size()) {
            const int y = exact[i] / width;
            const int a = exact[i] % width / kSpan * kSpan;
            const int e = std::min(a + kSpan, width);
            cv::bilateralFilter(inner(cv::Rect(a, y, e - a, 1)), m_exactOut, kDiameter, kSigma, kSigma,
                                cv::BORDER_REPLICATE);
            std::uint8_t* out = region.ptr<std::uint8_t>(y);
            const std::uint8_t* filtered = m_exactOut.ptr<std::uint8_t>(0);
            for (; i < exact.size() && exact[i] / width == y && exact[i] % width < e; ++i) {
                const int x = exact[i] % width;
                out[x] = filtered[x - a] > threshold ? 255 : 0;
            }
        }
    }
}
