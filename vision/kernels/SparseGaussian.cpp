// Gaussian smoothing that computes only where the picture is not flat; see SparseGaussian.h.
// This file finds the flat tiles and runs the bands; it is also the baseline unit of the
// passes, compiling SparseGaussian.simd.hpp for the baseline instruction set.
#include "vision/kernels/SparseGaussian.h"

#include "vision/kernels/GaussianKernel.h"
#include "vision/kernels/SparseGaussian.simd.hpp"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/core/softfloat.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

namespace {

using gaussian::kChunk;

// Tiles of kTileRows x kTileCols pixels are either left as they are or computed whole.
constexpr int kTileRows = 16;
constexpr int kTileCols = 2 * kChunk;
// A tile's window reaches r <= kChunk columns beyond it: into the chunk before and after it.
constexpr int kMaxRadius = 15;
// Fewer rows a band would spend more on the rows it shares with its neighbours than on its own.
constexpr int kMinBandRows = 4 * kTileRows;

const gaussian::Kernels& kernels()
{
    return vectordispatch::PickUnit<gaussian::Kernels, gaussian::baseline::kKernels, gaussian::avx2::kKernels>();
}

// Each run of consecutive set flags, as the columns it covers.
template <typename Visit>
void forEachRun(const std::uint8_t* flags, int tiles, int cols, Visit visit)
{
    for (int t = 0; t < tiles;) {
        if (!flags[t]) {
            ++t;
            continue;
        }
        const int first = t;
        while (t < tiles && flags[t])
            ++t;
        visit(first * kTileCols, std::min(t * kTileCols, cols));
    }
}

}  // namespace

std::vector<std::uint16_t> SparseGaussian::Weights(int size)
{
    CV_Assert(size > 0 && size % 2 == 1);
    const int half = size / 2;
    std::vector<std::uint16_t> w(static_cast<size_t>(size));
    // Sizes up to 9 have weights of their own, in 256ths already.
    static const std::uint16_t kSmall[5][5] = {{256}, {64, 128}, {16, 64, 96}, {8, 28, 56, 72}, {4, 13, 30, 51, 60}};
    if (size <= 9) {
        for (int i = 0; i <= half; ++i)
            w[i] = w[size - 1 - i] = kSmall[half][i];
        return w;
    }
    // Larger ones: sigma = 0.15 size + 0.35, the normalised samples of exp(-x^2 / (2 sigma^2)),
    // then rounded to 256ths with the rounding error carried from each weight to the next,
    // outside in, and the centre taking what is left of 256. All in OpenCV's soft floating
    // point, step for step, so that every weight comes out as OpenCV's does.
    using cv::softdouble;
    const softdouble sigma =
        cv::mulAdd(softdouble(size), softdouble::fromRaw(0x3fc3333333333333), softdouble::fromRaw(0x3fd6666666666666));
    const softdouble scale = softdouble::fromRaw(0xbfc0000000000000) / (sigma * sigma);
    std::vector<softdouble> values(static_cast<size_t>(half));
    softdouble sum = softdouble::zero();
    for (int i = 0, x = 1 - size; i < half; ++i, x += 2) {
        values[i] = cv::exp(softdouble(x * x) * scale);
        sum += values[i];
    }
    sum *= softdouble(2);
    sum += softdouble::one();
    const softdouble normalise = softdouble::one() / sum;
    const softdouble unit(static_cast<std::int64_t>(256));
    softdouble carried = softdouble::zero();
    int total = 0;
    for (int i = 0; i < half; ++i) {
        const softdouble wanted = values[i] * normalise * unit + carried;
        const int rounded = cvRound(wanted);
        carried = wanted - softdouble(rounded);
        w[i] = w[size - 1 - i] = static_cast<std::uint16_t>(rounded);
        total += rounded;
    }
    w[half] = static_cast<std::uint16_t>(256 - 2 * total);
    return w;
}

std::vector<std::uint16_t>& SparseGaussian::weights(int size)
{
    if (static_cast<int>(m_weights.size()) <= size)
        m_weights.resize(static_cast<size_t>(size) + 1);
    if (m_weights[size].empty())
        m_weights[size] = Weights(size);
    return m_weights[size];
}

int SparseGaussian::VectorBits()
{
    return kernels().vectorBits();
}

// Each chunk's grey where it is one grey, then each tile column's grey on each row over the
// columns its window reaches (the chunk before it to the chunk after it), then each tile's over
// the rows its window reaches. The edge is replicated, so a window cut by it reaches no further
// grey than the picture's own.
bool SparseGaussian::markUnevenTiles(const cv::Mat& picture, int r)
{
    const int rows = picture.rows;
    const int cols = picture.cols;
    const gaussian::Kernels& k = kernels();
    const int chunks = (cols + kChunk - 1) / kChunk;
    const int tileCols = (cols + kTileCols - 1) / kTileCols;
    const int tileRows = (rows + kTileRows - 1) / kTileRows;
    m_chunkGreys.resize(static_cast<size_t>(rows) * chunks);
    m_blockGreys.resize(static_cast<size_t>(rows) * tileCols);
    // The greys of each row's chunks and blocks, a row's own: in bands of rows over OpenCV's
    // threads.
    auto greysOfRows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            std::int16_t* greys = &m_chunkGreys[static_cast<size_t>(y) * chunks];
            k.chunkGreys(picture.ptr<std::uint8_t>(y), cols, greys);
            std::int16_t* block = &m_blockGreys[static_cast<size_t>(y) * tileCols];
            for (int t = 0; t < tileCols; ++t) {
                const int first = std::max(2 * t - 1, 0);
                const int last = std::min(2 * t + 2, chunks - 1);
                std::int16_t grey = greys[first];
                for (int c = first + 1; c <= last && grey >= 0; ++c)
                    if (greys[c] != grey)
                        grey = -1;
                block[t] = grey;
            }
        }
    };
    const int bands = std::max(1, std::min(cv::getNumThreads(), rows / kMinBandRows));
    if (bands == 1) {
        greysOfRows(0, rows);
    } else {
        cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
            for (int b = range.start; b < range.end; ++b)
                greysOfRows(static_cast<int>(static_cast<long long>(rows) * b / bands),
                            static_cast<int>(static_cast<long long>(rows) * (b + 1) / bands));
        });
    }
    m_uneven.assign(static_cast<size_t>(tileRows) * tileCols, 0);
    bool anyUneven = false;
    for (int tr = 0; tr < tileRows; ++tr) {
        // At least a row beyond the tile, so that the tiles' windows overlap and a picture of
        // more than one grey always has an uneven tile, whatever the size.
        const int reach = std::max(r, 1);
        const int y0 = std::max(tr * kTileRows - reach, 0);
        const int y1 = std::min((tr + 1) * kTileRows + reach, rows);
        for (int t = 0; t < tileCols; ++t) {
            const std::int16_t grey = m_blockGreys[static_cast<size_t>(y0) * tileCols + t];
            bool uneven = grey < 0;
            for (int y = y0 + 1; y < y1 && !uneven; ++y)
                uneven = m_blockGreys[static_cast<size_t>(y) * tileCols + t] != grey;
            m_uneven[static_cast<size_t>(tr) * tileCols + t] = uneven;
            anyUneven = anyUneven || uneven;
        }
    }
    return anyUneven;
}

namespace {

// The first row of band b of bands: bands split the tile rows evenly.
int bandStart(int tileRows, int b, int bands)
{
    return static_cast<int>(static_cast<long long>(tileRows) * b / bands) * kTileRows;
}

}  // namespace

void SparseGaussian::saveBandEdges(const cv::Mat& picture, int bands, int r)
{
    const int rows = picture.rows;
    const int tileRows = (rows + kTileRows - 1) / kTileRows;
    m_saved.create(rows, picture.cols, CV_8UC1);
    for (int b = 1; b < bands; ++b)
        for (int y = std::max(bandStart(tileRows, b, bands) - r, 0);
             y < std::min(bandStart(tileRows, b, bands) + r, rows); ++y)
            std::memcpy(m_saved.ptr<std::uint8_t>(y), picture.ptr<std::uint8_t>(y), static_cast<size_t>(picture.cols));
}

void SparseGaussian::blurBand(cv::Mat& picture, int b, int bands, int size)
{
    const int rows = picture.rows;
    const int cols = picture.cols;
    const int r = size / 2;
    const gaussian::Kernels& k = kernels();
    const int tileCols = (cols + kTileCols - 1) / kTileCols;
    const int tileRows = (rows + kTileRows - 1) / kTileRows;
    const std::uint16_t* w = m_weights[size].data();
    const int window = 2 * r + 1;
    const int start = bandStart(tileRows, b, bands);
    const int end = std::min(bandStart(tileRows, b + 1, bands), rows);
    Band& band = m_bands[static_cast<size_t>(b)];
    band.ring.resize(static_cast<size_t>(window) * cols);
    band.padded.resize(static_cast<size_t>(cols) + 2 * r);
    band.needed.resize(static_cast<size_t>(tileCols));
    auto source = [&](int y) {
        return y >= start && y < end ? picture.ptr<std::uint8_t>(y) : m_saved.ptr<std::uint8_t>(y);
    };
    auto slot = [&](int y) { return band.ring.data() + static_cast<size_t>(y % window) * cols; };
    // The horizontal pass of source row y, over the tiles of every output row it reaches that
    // are not flat.
    auto pass = [&](int y) {
        std::fill(band.needed.begin(), band.needed.end(), 0);
        bool any = false;
        const int last = std::min(y + r, rows - 1) / kTileRows;
        for (int tr = std::max(y - r, 0) / kTileRows; tr <= last; ++tr)
            for (int t = 0; t < tileCols; ++t)
                if (m_uneven[static_cast<size_t>(tr) * tileCols + t]) {
                    band.needed[t] = 1;
                    any = true;
                }
        if (!any)
            return;
        const std::uint8_t* in = source(y);
        std::uint8_t* padded = band.padded.data();
        std::memset(padded, in[0], static_cast<size_t>(r));
        std::memcpy(padded + r, in, static_cast<size_t>(cols));
        std::memset(padded + r + cols, in[cols - 1], static_cast<size_t>(r));
        std::uint16_t* out = slot(y);
        forEachRun(band.needed.data(), tileCols, cols,
                   [&](int x0, int x1) { k.horizontal(padded + r, x0, x1, w, r, out); });
    };
    for (int y = std::max(start - r, 0); y < std::min(start + r, rows); ++y)
        pass(y);
    const std::uint16_t* taps[2 * kMaxRadius + 1];
    for (int y = start; y < end; ++y) {
        if (y + r < rows)
            pass(y + r);
        const std::uint8_t* uneven = &m_uneven[static_cast<size_t>(y / kTileRows) * tileCols];
        for (int j = 0; j <= 2 * r; ++j)
            taps[j] = slot(std::min(std::max(y - r + j, 0), rows - 1));
        std::uint8_t* out = picture.ptr<std::uint8_t>(y);
        forEachRun(uneven, tileCols, cols, [&](int x0, int x1) { k.vertical(taps, x0, x1, w, r, out); });
    }
}

bool SparseGaussian::Apply(cv::Mat& picture, int size)
{
    CV_Assert(picture.type() == CV_8UC1 && size > 0 && size % 2 == 1);
    const int rows = picture.rows;
    const int cols = picture.cols;
    if (rows == 0 || cols == 0)
        return false;
    const int r = size / 2;
    // Find the flat tiles, where the blur changes nothing.
    const bool anyUneven = markUnevenTiles(picture, r);
    if (!anyUneven || r == 0)
        return anyUneven;
    if (r > kMaxRadius) {
        // Beyond the tiles' reach (whether the picture is flat is known all the same): OpenCV's
        // own call, on a header that is no view, so that it takes the same fixed-point path.
        cv::Mat own(rows, cols, CV_8UC1, picture.data, picture.step);
        cv::GaussianBlur(own, own, cv::Size(size, size), 0.0, 0.0, cv::BORDER_REPLICATE);
        return true;
    }

    // Bands of rows, one per OpenCV thread, each written in place. A band reads r rows beyond
    // each of its ends, which its neighbour writes: those are kept first.
    const int bands = std::max(1, std::min(cv::getNumThreads(), rows / kMinBandRows));
    if (bands > 1)
        saveBandEdges(picture, bands, r);
    if (static_cast<int>(m_bands.size()) < bands)
        m_bands.resize(static_cast<size_t>(bands));
    weights(size);
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            blurBand(picture, b, bands, size);
    });
    return true;
}
