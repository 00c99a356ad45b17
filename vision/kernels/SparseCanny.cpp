// Canny edge detection that differentiates only where the picture is not flat. The rules are
// OpenCV's, step for step; see SparseCanny.h. This file runs the four phases; it is also the
// baseline unit of the first two, compiling SparseCanny.simd.hpp for the baseline
// instruction set.
#include "vision/kernels/SparseCanny.h"

#include "vision/kernels/CannyKernel.h"
#include "vision/kernels/SparseCanny.simd.hpp"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

using canny::kChunk;

// Fewer rows a band would spend more on the rows it shares with its neighbours than on its own.
constexpr int kMinBandRows = 32;

const canny::Kernels& kernels()
{
#if SHAPEBENCH_AVX2_UNITS
    return vectordispatch::Pick(canny::baseline::kKernels, &canny::avx2::kKernels);
#else
    return vectordispatch::Pick<canny::Kernels>(canny::baseline::kKernels, nullptr);
#endif
}

// What every band reads and writes of one call.
struct Picture {
    const cv::Mat& padded;  // the source with its edge replicated radius pixels out
    int rows;
    int cols;
    int radius;  // of the aperture: 1 or 2
    int low;
    int high;
    std::uint8_t* map;  // (rows + 2) x (cols + 2), row y at map + (y + 1) * mapStep + 1
    size_t mapStep;
    const int* zeroRow;  // magnitudes of the rows above the first and below the last
};

// Phases 1 and 2 for rows y0 .. y1 - 1. The band differentiates its rows and the one above and
// below it, keeping three rows of derivatives in a ring (row i in slot i % 3), suppresses
// non-maxima on its own rows of the map and lists its own pixels above the high threshold.
void processBand(const canny::Kernels& k, const Picture& pic, SparseCanny::Band& band, int y0, int y1)
{
    const int cols = pic.cols;
    const int r = pic.radius;
    const int chunks = (cols + kChunk - 1) / kChunk;
    // Magnitudes are offset by one, so that columns -1 and cols read 0.
    band.mag.assign(3 * pic.mapStep, 0);
    band.dx.resize(3 * pic.mapStep);
    band.dy.resize(3 * pic.mapStep);
    band.smoothed.resize(static_cast<size_t>(cols) + 2 * r + kChunk);
    band.differenced.resize(band.smoothed.size());
    band.flat.resize(3 * (static_cast<size_t>(cols) + 2 * r));
    band.chunkActive.assign(3 * static_cast<size_t>(chunks), 0);
    band.strongColumns.resize(cols);
    band.stack.clear();
    const canny::Scratch scratch{band.smoothed.data(), band.differenced.data(), band.flat.data()};

    auto ring = [&](int y) {
        const size_t slot = static_cast<size_t>(y % 3);
        return canny::RowGradient{band.mag.data() + slot * pic.mapStep + 1, band.dx.data() + slot * pic.mapStep + 1,
                                  band.dy.data() + slot * pic.mapStep + 1, band.chunkActive.data() + slot * chunks};
    };
    auto differentiate = [&](int y) {
        const std::uint8_t* p[5];
        for (int i = 0; i <= 2 * r; ++i)
            p[i] = pic.padded.ptr<std::uint8_t>(y + i);
        k.differentiateRow(p, cols, r, pic.low, scratch, ring(y));
    };
    auto suppress = [&](int y) {
        const int* above = y > 0 ? ring(y - 1).mag : pic.zeroRow + 1;
        const int* below = y + 1 < pic.rows ? ring(y + 1).mag : pic.zeroRow + 1;
        std::uint8_t* map = pic.map + (y + 1) * pic.mapStep + 1;
        const int strong = k.suppressRow(above, ring(y), below, cols, pic.low, pic.high, map, band.strongColumns.data());
        for (int i = 0; i < strong; ++i)
            band.stack.push_back(map + band.strongColumns[i]);
    };

    // Row i is differentiated once the rows before it are; row i - 1 is then complete.
    for (int i = std::max(y0 - 1, 0); i <= y1; ++i) {
        if (i < pic.rows)
            differentiate(i);
        if (i - 1 >= y0)
            suppress(i - 1);
    }
}

}  // namespace

int SparseCanny::VectorBits()
{
    return kernels().vectorBits();
}

void SparseCanny::Apply(const cv::Mat& src, cv::Mat& dst, double lowThreshold, double highThreshold, int aperture)
{
    CV_Assert(src.type() == CV_8UC1);
    // The flat-window test and the derivatives are written for apertures 3 and 5; others are
    // OpenCV's own call.
    if (aperture != 3 && aperture != 5) {
        cv::Canny(src, dst, lowThreshold, highThreshold, aperture);
        return;
    }
    if (lowThreshold > highThreshold)
        std::swap(lowThreshold, highThreshold);
    const int low = cvFloor(lowThreshold);
    const int high = cvFloor(highThreshold);
    // With a negative low threshold flat pixels would be candidates too.
    CV_Assert(low >= 0);

    const int r = aperture / 2;
    // The picture's own edge replicated, even when it is a view into a larger one, as
    // cv::Canny has it. Read whole before dst is written.
    cv::copyMakeBorder(src, m_padded, r, r, r, r, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    dst.create(src.size(), CV_8UC1);
    if (src.rows == 0 || src.cols == 0)
        return;

    m_mapStep = static_cast<size_t>(src.cols) + 2;
    m_map.assign(m_mapStep * (src.rows + 2), 1);
    m_zeroRow.assign(m_mapStep, 0);
    differentiateAndSuppress(low, high, r);
    traceHysteresis();
    writeOutput(dst);
}

void SparseCanny::differentiateAndSuppress(int low, int high, int radius)
{
    const int rows = m_padded.rows - 2 * radius;
    const Picture pic{m_padded, rows, m_padded.cols - 2 * radius, radius, low, high, m_map.data(), m_mapStep, m_zeroRow.data()};
    // Bands of rows, one per OpenCV thread.
    const canny::Kernels& k = kernels();
    const int bands = std::max(1, std::min(cv::getNumThreads(), rows / kMinBandRows));
    if (static_cast<int>(m_bands.size()) < bands)
        m_bands.resize(bands);
    auto bandStart = [&](int b) { return static_cast<int>(static_cast<long long>(rows) * b / bands); };
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            processBand(k, pic, m_bands[b], bandStart(b), bandStart(b + 1));
    });
    m_stack.clear();
    for (int b = 0; b < bands; ++b)
        m_stack.insert(m_stack.end(), m_bands[b].stack.begin(), m_bands[b].stack.end());
}

// Phase 3: every candidate connected (8 neighbours) to an edge pixel becomes an edge pixel.
void SparseCanny::traceHysteresis()
{
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(m_mapStep);
    while (!m_stack.empty()) {
        std::uint8_t* m = m_stack.back();
        m_stack.pop_back();
        std::uint8_t* const neighbours[8] = {m - 1, m + 1, m - step - 1, m - step, m - step + 1, m + step - 1, m + step, m + step + 1};
        for (std::uint8_t* n : neighbours)
            if (*n == 0) {
                *n = 2;
                m_stack.push_back(n);
            }
    }
}

// Phase 4: edge pixels (2 in the map) are 255, all others 0.
void SparseCanny::writeOutput(cv::Mat& dst) const
{
    const int rows = dst.rows;
    const int cols = dst.cols;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* map = m_map.data() + (y + 1) * m_mapStep + 1;
        std::uint8_t* out = dst.ptr<std::uint8_t>(y);
        for (int x = 0; x < cols; ++x)
            out[x] = static_cast<std::uint8_t>(-(map[x] >> 1));
    }
}
