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
#include <atomic>
#include <cstring>

namespace {

using canny::kChunk;

// Fewer rows a band would spend more on the rows it shares with its neighbours than on its own.
constexpr int kMinBandRows = 32;

// The first row of band b of bands.
int bandStart(int rows, int bands, int b)
{
    return static_cast<int>(static_cast<long long>(rows) * b / bands);
}

const canny::Kernels& kernels()
{
    return vectordispatch::PickUnit<canny::Kernels, canny::baseline::kKernels, canny::avx2::kKernels>();
}

// What every band reads and writes of one call.
struct Picture {
    const cv::Mat& src;
    int rows;
    int cols;
    int radius;  // of the aperture: 1 or 2
    int low;
    int high;
    std::uint8_t* map;  // (rows + 2) x (cols + 2), row y at map + (y + 1) * mapStep + 1
    size_t mapStep;
    const std::int16_t* zeroRow;  // magnitudes of the rows above the first and below the last
};

// Spare bytes after the band's last padded row. The rows lie one after the other, as in the
// picture cv::copyMakeBorder makes, and the slack keeps any load near the last row's end inside
// the buffer.
constexpr int kPaddedSlack = 64;

// The source rows first .. last with their edge replicated radius pixels out, as
// cv::copyMakeBorder(BORDER_REPLICATE | BORDER_ISOLATED) has them; rows above and below the
// picture are its first and last row, and so are found by clamping.
// Source row y with its edge replicated radius pixels out, into out.
void padRow(const Picture& pic, int y, std::uint8_t* out)
{
    const int r = pic.radius;
    const std::uint8_t* in = pic.src.ptr<std::uint8_t>(y);
    std::memcpy(out + r, in, static_cast<size_t>(pic.cols));
    for (int i = 0; i < r; ++i) {
        out[i] = in[0];
        out[r + pic.cols + i] = in[pic.cols - 1];
    }
}

void padRows(const Picture& pic, int first, int last, SparseCanny::Band& band)
{
    const size_t step = static_cast<size_t>(pic.cols) + 2 * pic.radius;
    band.paddedFirst = first;
    band.paddedStep = step;
    band.padded.resize(step * (last - first + 1) + kPaddedSlack);
    for (int y = first; y <= last; ++y)
        padRow(pic, y, band.padded.data() + (y - first) * step);
}

// The band's scratch for rows y0 .. y1 - 1, and its source rows padded: its own, and the rows
// above and below it that its derivatives read.
void prepareBand(const Picture& pic, SparseCanny::Band& band, int y0, int y1)
{
    const int cols = pic.cols;
    const int r = pic.radius;
    band.smoothed.resize(static_cast<size_t>(cols) + 2 * r + kChunk);
    band.differenced.resize(band.smoothed.size());
    band.stack.clear();
    band.border.clear();
    padRows(pic, std::max(y0 - 1 - r, 0), std::min(y1 + r, pic.rows - 1), band);
}

// The padded rows of the aperture's window around row y.
void windowRows(const Picture& pic, const SparseCanny::Band& band, int y, const std::uint8_t* p[5])
{
    for (int i = 0; i <= 2 * pic.radius; ++i) {
        const int source = std::min(std::max(y - pic.radius + i, 0), pic.rows - 1);
        p[i] = band.padded.data() + (source - band.paddedFirst) * band.paddedStep;
    }
}

// Phases 1 and 2 for rows y0 .. y1 - 1, on a prepared band. The band differentiates its rows
// and the one above and below it, keeping three rows of derivatives in a ring (row i in slot
// i % 3), suppresses non-maxima on its own rows of the map and lists its own pixels above the
// high threshold.
void processBand(const canny::Kernels& k, const Picture& pic, SparseCanny::Band& band, int y0, int y1)
{
    const int cols = pic.cols;
    const int r = pic.radius;
    const int chunks = (cols + kChunk - 1) / kChunk;
    // Magnitudes are offset by one, so that columns -1 and cols read 0.
    band.mag.assign(3 * pic.mapStep, 0);
    band.dx.resize(3 * pic.mapStep);
    band.dy.resize(3 * pic.mapStep);
    band.flat.resize(3 * (static_cast<size_t>(cols) + 2 * r));
    band.candidates.assign(3 * static_cast<size_t>(chunks), 0);
    band.strongColumns.resize(cols);
    // The band's own rows of the map start as "no edge"; the first and last band also fill the
    // map's rows above and below the picture.
    const int mapFirst = y0 == 0 ? 0 : y0 + 1;
    const int mapEnd = y1 == pic.rows ? pic.rows + 2 : y1 + 1;
    std::memset(pic.map + mapFirst * pic.mapStep, 1, (mapEnd - mapFirst) * pic.mapStep);
    const canny::Scratch scratch{band.smoothed.data(), band.differenced.data(), band.flat.data()};

    auto ring = [&](int y) {
        const size_t slot = static_cast<size_t>(y % 3);
        return canny::RowGradient{band.mag.data() + slot * pic.mapStep + 1, band.dx.data() + slot * pic.mapStep + 1,
                                  band.dy.data() + slot * pic.mapStep + 1, band.candidates.data() + slot * chunks};
    };
    // A row is differentiated densely after a row with at most half its chunks flat (see
    // SparseCanny.simd.hpp): which way changes the time alone.
    bool dense = false;
    auto differentiate = [&](int y) {
        const std::uint8_t* p[5];
        windowRows(pic, band, y, p);
        dense = 2 * k.differentiateRow(p, cols, r, pic.low, dense, scratch, ring(y)) <= chunks;
    };
    auto suppress = [&](int y) {
        const std::int16_t* above = y > 0 ? ring(y - 1).mag : pic.zeroRow + 1;
        const std::int16_t* below = y + 1 < pic.rows ? ring(y + 1).mag : pic.zeroRow + 1;
        std::uint8_t* map = pic.map + (y + 1) * pic.mapStep + 1;
        const int strong =
            k.suppressRow(above, ring(y), below, cols, pic.low, pic.high, map, band.strongColumns.data());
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

// Phase 3 within a band: every candidate connected to an edge pixel through the band's own rows
// becomes an edge pixel. The rows of the other bands are neither read nor written (they may be
// being written); the edge pixels of the band's first and last row are listed instead, so that
// the final pass (SparseCanny::traceAcrossBands) follows them into the neighbouring rows.
void traceInBand(const Picture& pic, SparseCanny::Band& band, int y0, int y1)
{
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(pic.mapStep);
    const std::uint8_t* const first = pic.map + (y0 + 1) * pic.mapStep;  // of the band's first row
    const std::uint8_t* const last = pic.map + y1 * pic.mapStep;         // of its last row
    const std::uint8_t* const end = last + pic.mapStep;
    std::vector<std::uint8_t*>& stack = band.stack;
    while (!stack.empty()) {
        std::uint8_t* m = stack.back();
        stack.pop_back();
        const bool top = m < first + pic.mapStep;
        const bool bottom = m >= last;
        if (top || bottom)
            band.border.push_back(m);
        std::uint8_t* neighbours[8] = {m - 1,        m + 1,        m - step - 1, m - step,
                                       m - step + 1, m + step - 1, m + step,     m + step + 1};
        for (std::uint8_t* n : neighbours)
            if (n >= first && n < end && *n == 0) {
                *n = 2;
                stack.push_back(n);
            }
    }
}

// Whether any pixel of the picture has a magnitude above the high threshold, row by row from
// the top until one has, on the calling thread: where the picture has one, it is most often in
// its first rows; where it has none (sensor noise), the scan is short work, shorter than
// waking OpenCV's threads for it. The aperture's window of source rows is kept padded in a ring
// of 2 * radius + 1 rows (row y in slot y % that), each row padded once.
bool anyStrong(const Picture& pic, SparseCanny::Scan& scan)
{
    const canny::Kernels& k = kernels();
    const int r = pic.radius;
    const int window = 2 * r + 1;
    const size_t step = static_cast<size_t>(pic.cols) + 2 * r;
    scan.rows.resize(step * window + kPaddedSlack);
    scan.smoothed.resize(step + kChunk);
    scan.differenced.resize(scan.smoothed.size());
    const canny::Scratch scratch{scan.smoothed.data(), scan.differenced.data(), nullptr};
    auto slot = [&](int y) { return scan.rows.data() + static_cast<size_t>(y % window) * step; };
    int padded = -1;  // the last source row padded into the ring
    for (int y = 0; y < pic.rows; ++y) {
        const std::uint8_t* p[5];
        for (int i = 0; i < window; ++i) {
            // The rows above the first and below the last are the first and the last.
            const int source = std::min(std::max(y - r + i, 0), pic.rows - 1);
            for (; padded < source; ++padded)
                padRow(pic, padded + 1, slot(padded + 1));
            p[i] = slot(source);
        }
        if (k.strongestInRow(p, pic.cols, r, scratch) > pic.high)
            return true;
    }
    return false;
}

// Phases 1 to 3 in bands of rows, one per OpenCV thread; returns how many bands there were.
int runBands(const Picture& pic, std::vector<SparseCanny::Band>& scratch)
{
    const canny::Kernels& k = kernels();
    const int bands = std::max(1, std::min(cv::getNumThreads(), pic.rows / kMinBandRows));
    if (static_cast<int>(scratch.size()) < bands)
        scratch.resize(bands);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const int y0 = bandStart(pic.rows, bands, b);
            const int y1 = bandStart(pic.rows, bands, b + 1);
            prepareBand(pic, scratch[b], y0, y1);
            processBand(k, pic, scratch[b], y0, y1);
            traceInBand(pic, scratch[b], y0, y1);
        }
    });
    return bands;
}

// Rows y0 .. y1 - 1 of the output from the map, each row's loop on locals alone so that it
// runs in vectors.
void writeRows(const std::uint8_t* map, size_t mapStep, cv::Mat& dst, int y0, int y1)
{
    const int cols = dst.cols;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* in = map + (y + 1) * mapStep + 1;
        std::uint8_t* out = dst.ptr<std::uint8_t>(y);
        for (int x = 0; x < cols; ++x)
            out[x] = static_cast<std::uint8_t>(-(in[x] >> 1));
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
    if (src.rows == 0 || src.cols == 0) {
        dst.create(src.size(), CV_8UC1);
        return;
    }
    // The bands read the source whole (each pads its own rows, the picture's edge replicated
    // even when it is a view into a larger one, as cv::Canny has it) before dst is written; dst
    // may be src, so its header is kept until then.
    m_mapStep = static_cast<size_t>(src.cols) + 2;
    m_map.resize(m_mapStep * (src.rows + 2));
    m_zeroRow.assign(m_mapStep, 0);
    const cv::Mat source = src;
    const Picture pic{source, src.rows, src.cols, r, low, high, m_map.data(), m_mapStep, m_zeroRow.data()};
    if (!anyStrong(pic, m_scan)) {
        dst.create(source.size(), CV_8UC1);
        dst.setTo(cv::Scalar::all(0));
        return;
    }
    const int bands = runBands(pic, m_bands);
    dst.create(source.size(), CV_8UC1);
    traceAcrossBands(bands);
    writeOutput(dst, bands);
}

// Phase 3 across the bands: from every edge pixel on a band's first or last row, the trace
// goes on in every direction. Which candidates become edges does not depend on the order they
// are reached in: exactly those connected to a pixel above the high threshold. Every pixel on
// such a path is reached: within a band by the band's own trace, and from a band's edge row
// into the next band by this pass, which follows all eight neighbours of what it reaches.
void SparseCanny::traceAcrossBands(int bands)
{
    // One band has no rows beyond its own but the map's edge, which holds no candidate.
    if (bands == 1)
        return;
    m_stack.clear();
    for (int b = 0; b < bands; ++b)
        m_stack.insert(m_stack.end(), m_bands[b].border.begin(), m_bands[b].border.end());
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(m_mapStep);
    while (!m_stack.empty()) {
        std::uint8_t* m = m_stack.back();
        m_stack.pop_back();
        std::uint8_t* const neighbours[8] = {m - 1,        m + 1,        m - step - 1, m - step,
                                             m - step + 1, m + step - 1, m + step,     m + step + 1};
        for (std::uint8_t* n : neighbours)
            if (*n == 0) {
                *n = 2;
                m_stack.push_back(n);
            }
    }
}

// Phase 4: edge pixels (2 in the map) are 255, all others 0; band by band.
void SparseCanny::writeOutput(cv::Mat& dst, int bands) const
{
    const int rows = dst.rows;
    const std::uint8_t* const map = m_map.data();
    const size_t mapStep = m_mapStep;
    cv::parallel_for_(cv::Range(0, bands), [&dst, map, mapStep, rows, bands](const cv::Range& range) {
        writeRows(map, mapStep, dst, bandStart(rows, bands, range.start), bandStart(rows, bands, range.end));
    });
}
