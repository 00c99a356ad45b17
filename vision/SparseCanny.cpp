// Canny edge detection that differentiates only where the picture is not flat. The rules are
// OpenCV's, step for step; see SparseCanny.h.
#include "SparseCanny.h"
#include "VectorState.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Columns are differentiated in chunks: a chunk with no pixel whose window is uneven is skipped.
constexpr int kChunk = 32;

// tan(22.5 degrees) in 15-bit fixed point, as OpenCV's non-maximum suppression has it.
constexpr int kShift = 15;
constexpr int kTan22 = static_cast<int>(0.4142135623730950488016887242097 * (1 << kShift) + 0.5);

// Derivatives of one row with the aperture's separable kernels: smoothing [1 2 1] or
// [1 4 6 4 1] across, difference [-1 0 1] or [-1 -2 0 2 1] along. p[i] is padded row y + i.
template <int R>
__attribute__((always_inline)) inline void derivatives(const std::uint8_t* const* p, int x0, int x1, std::int16_t* smoothed, std::int16_t* differenced,
                 short* dx, short* dy, int* mag)
{
    // Down the columns first, over the padded columns x0 .. x1 + 2R. The rows are read
    // through pointers that promise not to overlap the outputs, so that the loop vectorises.
    const std::uint8_t* __restrict p0 = p[0];
    const std::uint8_t* __restrict p1 = p[1];
    const std::uint8_t* __restrict p2 = p[2];
    const std::uint8_t* __restrict p3 = p[R == 1 ? 2 : 3];
    const std::uint8_t* __restrict p4 = p[R == 1 ? 2 : 4];
    std::int16_t* __restrict sm = smoothed;
    std::int16_t* __restrict df = differenced;
    for (int q = x0; q < x1 + 2 * R; ++q) {
        if constexpr (R == 1) {
            sm[q] = static_cast<std::int16_t>(p0[q] + 2 * p1[q] + p2[q]);
            df[q] = static_cast<std::int16_t>(p2[q] - p0[q]);
        } else {
            sm[q] = static_cast<std::int16_t>(p0[q] + 4 * p1[q] + 6 * p2[q] + 4 * p3[q] + p4[q]);
            df[q] = static_cast<std::int16_t>(-p0[q] - 2 * p1[q] + 2 * p3[q] + p4[q]);
        }
    }
    // Then along the row.
    for (int x = x0; x < x1; ++x) {
        const std::int16_t* s = smoothed + x;
        const std::int16_t* d = differenced + x;
        int gx;
        int gy;
        if constexpr (R == 1) {
            gx = s[2] - s[0];
            gy = d[0] + 2 * d[1] + d[2];
        } else {
            gx = -s[0] - 2 * s[1] + 2 * s[3] + s[4];
            gy = d[0] + 4 * d[1] + 6 * d[2] + 4 * d[3] + d[4];
        }
        dx[x] = static_cast<short>(gx);
        dy[x] = static_cast<short>(gy);
        mag[x] = std::abs(gx) + std::abs(gy);
    }
}

// uneven[x] = 1 where the (2R+1)-square window around output column x (padded rows 0 .. 2R,
// padded columns x .. x+2R) holds more than one value. Scratch: two rows of padded width.
template <int R>
__attribute__((always_inline)) inline void unevenWindows(const std::uint8_t* const* p, int cols, std::uint8_t* scratch, std::uint8_t* uneven)
{
    const int paddedCols = cols + 2 * R;
    std::uint8_t* steady = scratch;                // column constant down the window
    std::uint8_t* joined = scratch + paddedCols;  // ... and equal to its right neighbour
    for (int q = 0; q < paddedCols; ++q) {
        std::uint8_t same = 1;
        for (int i = 0; i < 2 * R; ++i)
            same &= static_cast<std::uint8_t>(p[i][q] == p[i + 1][q]);
        steady[q] = same;
    }
    for (int q = 0; q + 1 < paddedCols; ++q)
        joined[q] = steady[q] & static_cast<std::uint8_t>(p[R][q] == p[R][q + 1]);
    for (int x = 0; x < cols; ++x) {
        std::uint8_t flat = steady[x + 2 * R];
        for (int j = 0; j < 2 * R; ++j)
            flat &= joined[x + j];
        uneven[x] = flat ^ 1;
    }
}

// Whether the magnitude at x is a maximum along its gradient direction: the direction is
// one of four, from the derivatives' fixed-point ratio; ties go to the later neighbour along
// rows and columns, and neither way along diagonals.
inline bool isPeak(const int* above, const int* here, const int* below, int xs, int ys, int x)
{
    const int m = here[x];
    const int ax = std::abs(xs);
    const int ay = std::abs(ys) << kShift;
    const int tg22x = ax * kTan22;
    if (ay < tg22x)
        return m > here[x - 1] && m >= here[x + 1];
    const int tg67x = tg22x + (ax << (kShift + 1));
    if (ay > tg67x)
        return m > above[x] && m >= below[x];
    const int s = (xs ^ ys) < 0 ? -1 : 1;
    return m > above[x - s] && m > below[x + s];
}

#if defined(__SSE2__)
inline int lowestBit(int bits)
{
    return __builtin_ctz(static_cast<unsigned>(bits));
}

// isPeak and the low threshold for the four pixels x .. x + 3 at once: bit i of the result
// for pixel x + i. The derivatives are below 2^15 in magnitude (at most 255 * 16 * 6 with
// the aperture of 5), so ax * kTan22 is one 16-bit multiply-add, and no sum leaves 31 bits.
inline int peaksOfFour(const int* above, const int* here, const int* below, const short* dx, const short* dy, int x,
                       int low)
{
    auto load = [](const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto widen = [](const short* p) {
        const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_srai_epi32(_mm_unpacklo_epi16(d, d), 16);
    };
    auto absolute = [](__m128i v) {
        const __m128i sign = _mm_srai_epi32(v, 31);
        return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
    };
    const __m128i m = load(here + x);
    const __m128i xs = widen(dx + x);
    const __m128i ys = widen(dy + x);
    const __m128i ax = absolute(xs);
    const __m128i ay = _mm_slli_epi32(absolute(ys), kShift);
    const __m128i tg22x = _mm_madd_epi16(ax, _mm_set1_epi32(kTan22));
    const __m128i tg67x = _mm_add_epi32(tg22x, _mm_slli_epi32(ax, kShift + 1));
    const __m128i alongRow = _mm_cmplt_epi32(ay, tg22x);
    const __m128i alongColumn = _mm_cmpgt_epi32(ay, tg67x);
    const __m128i diagonal = _mm_andnot_si128(_mm_or_si128(alongRow, alongColumn), _mm_set1_epi32(-1));

    // m > a && m >= b, and m > a && m > b.
    auto aboveAndAtLeast = [&](__m128i a, __m128i b) { return _mm_andnot_si128(_mm_cmpgt_epi32(b, m), _mm_cmpgt_epi32(m, a)); };
    auto aboveBoth = [&](__m128i a, __m128i b) { return _mm_and_si128(_mm_cmpgt_epi32(m, a), _mm_cmpgt_epi32(m, b)); };
    const __m128i rowPeak = aboveAndAtLeast(load(here + x - 1), load(here + x + 1));
    const __m128i columnPeak = aboveAndAtLeast(load(above + x), load(below + x));
    // Derivatives of opposite signs: the diagonal up and to the right, else up and to the left.
    const __m128i opposite = _mm_srai_epi32(_mm_xor_si128(xs, ys), 31);
    const __m128i rising = aboveBoth(load(above + x + 1), load(below + x - 1));
    const __m128i falling = aboveBoth(load(above + x - 1), load(below + x + 1));
    const __m128i diagonalPeak = _mm_or_si128(_mm_and_si128(opposite, rising), _mm_andnot_si128(opposite, falling));

    __m128i peak = _mm_or_si128(_mm_and_si128(alongRow, rowPeak), _mm_and_si128(alongColumn, columnPeak));
    peak = _mm_or_si128(peak, _mm_and_si128(diagonal, diagonalPeak));
    peak = _mm_and_si128(peak, _mm_cmpgt_epi32(m, _mm_set1_epi32(low)));
    return _mm_movemask_ps(_mm_castsi128_ps(peak));
}
#endif

}  // namespace

void SparseCanny::Apply(const cv::Mat& src, cv::Mat& dst, double lowThreshold, double highThreshold, int aperture)
{
    CV_Assert(src.type() == CV_8UC1 && (aperture == 3 || aperture == 5));
    if (lowThreshold > highThreshold)
        std::swap(lowThreshold, highThreshold);
    const int low = cvFloor(lowThreshold);
    const int high = cvFloor(highThreshold);
    // With a negative low threshold flat pixels would be candidates too.
    CV_Assert(low >= 0);

    const int rows = src.rows;
    const int cols = src.cols;
    const int r = aperture / 2;
    // The picture's own edge replicated, even when it is a view into a larger one, as
    // cv::Canny has it. Read whole before dst is written.
    cv::copyMakeBorder(src, m_padded, r, r, r, r, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    dst.create(src.size(), CV_8UC1);
    if (rows == 0 || cols == 0)
        return;

    const size_t mapStep = static_cast<size_t>(cols) + 2;
    m_map.assign(mapStep * (rows + 2), 1);
    m_zeroRow.assign(mapStep, 0);
    const int chunks = (cols + kChunk - 1) / kChunk;

    // Bands of rows, one per OpenCV thread. Each differentiates its rows and the one above and
    // below it, suppresses non-maxima on its own rows of the map and keeps its own list of
    // pixels above the high threshold.
    constexpr int kMinBandRows = 32;
    const int bands = std::max(1, std::min(cv::getNumThreads(), rows / kMinBandRows));
    if (static_cast<int>(m_bands.size()) < bands)
        m_bands.resize(bands);
    auto bandStart = [&](int b) { return static_cast<int>(static_cast<long long>(rows) * b / bands); };

    // Inlined into a plain and an AVX2 copy (RunVectorised below), so that its loops vectorise
    // as wide as the processor allows.
    auto bandRows = [&](Band& band, int y0, int y1) __attribute__((always_inline)) {
        vectorstate::ClearUpperHalves();
        band.mag.assign(3 * mapStep, 0);
        band.dx.resize(3 * mapStep);
        band.dy.resize(3 * mapStep);
        band.smoothed.resize(static_cast<size_t>(cols) + 2 * r + kChunk);
        band.differenced.resize(band.smoothed.size());
        band.flat.resize(3 * (static_cast<size_t>(cols) + 2 * r));
        band.chunkActive.assign(3 * static_cast<size_t>(chunks), 0);
        band.stack.clear();
        std::uint8_t* scratch = band.flat.data();
        std::uint8_t* uneven = band.flat.data() + 2 * (cols + 2 * r);

        // Magnitudes of image row i go to ring slot i % 3, offset by one so that columns -1
        // and cols read 0; rows -1 and rows are all zero.
        auto magRow = [&](int i) __attribute__((always_inline)) { return band.mag.data() + (i % 3) * mapStep + 1; };

        auto computeRow = [&](int y) __attribute__((always_inline)) {
            int* mag = magRow(y);
            short* dx = band.dx.data() + (y % 3) * mapStep + 1;
            short* dy = band.dy.data() + (y % 3) * mapStep + 1;
            std::uint8_t* active = band.chunkActive.data() + (y % 3) * chunks;
            const std::uint8_t* p[5];
            for (int i = 0; i <= 2 * r; ++i)
                p[i] = m_padded.ptr<std::uint8_t>(y + i);
            if (r == 1)
                unevenWindows<1>(p, cols, scratch, uneven);
            else
                unevenWindows<2>(p, cols, scratch, uneven);
            for (int c = 0; c < chunks; ++c) {
                const int x0 = c * kChunk;
                const int x1 = std::min(x0 + kChunk, cols);
                std::uint8_t any = 0;
                for (int x = x0; x < x1; ++x)
                    any |= uneven[x];
                active[c] = any;
                if (!any) {
                    std::fill(mag + x0, mag + x1, 0);
                    continue;
                }
                if (r == 1)
                    derivatives<1>(p, x0, x1, band.smoothed.data(), band.differenced.data(), dx, dy, mag);
                else
                    derivatives<2>(p, x0, x1, band.smoothed.data(), band.differenced.data(), dx, dy, mag);
            }
        };

        // Non-maximum suppression of row y with the magnitudes of the rows above and below.
        auto suppressRow = [&](int y) __attribute__((always_inline)) {
            const int* above = y > 0 ? magRow(y - 1) : m_zeroRow.data() + 1;
            const int* here = magRow(y);
            const int* below = y + 1 < rows ? magRow(y + 1) : m_zeroRow.data() + 1;
            const short* dx = band.dx.data() + (y % 3) * mapStep + 1;
            const short* dy = band.dy.data() + (y % 3) * mapStep + 1;
            const std::uint8_t* active = band.chunkActive.data() + (y % 3) * chunks;
            std::uint8_t* map = m_map.data() + (y + 1) * mapStep + 1;
            auto mark = [&](int x) {
                if (here[x] > high) {
                    map[x] = 2;
                    band.stack.push_back(map + x);
                } else {
                    map[x] = 0;
                }
            };
            for (int c = 0; c < chunks; ++c) {
                if (!active[c])
                    continue;
                const int x1 = std::min((c + 1) * kChunk, cols);
                int x = c * kChunk;
#if defined(__SSE2__)
                for (; x + 4 <= x1; x += 4)
                    for (int bits = peaksOfFour(above, here, below, dx, dy, x, low); bits != 0; bits &= bits - 1)
                        mark(x + lowestBit(bits));
#endif
                for (; x < x1; ++x)
                    if (here[x] > low && isPeak(above, here, below, dx[x], dy[x], x))
                        mark(x);
            }
        };

        // Row i is differentiated once the rows before it are; row i - 1 is then complete.
        for (int i = std::max(y0 - 1, 0); i <= y1; ++i) {
            if (i < rows)
                computeRow(i);
            if (i - 1 >= y0)
                suppressRow(i - 1);
        }
    };

    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            vectorstate::RunVectorised(vectorstate::HasAvx2(), [&]() __attribute__((always_inline)) {
                bandRows(m_bands[b], bandStart(b), bandStart(b + 1));
            });
    });
    vectorstate::ClearUpperHalves();
    m_stack.clear();
    for (int b = 0; b < bands; ++b)
        m_stack.insert(m_stack.end(), m_bands[b].stack.begin(), m_bands[b].stack.end());

    // Hysteresis: every candidate connected to an edge pixel is an edge pixel.
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(mapStep);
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

    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* map = m_map.data() + (y + 1) * mapStep + 1;
        std::uint8_t* out = dst.ptr<std::uint8_t>(y);
        for (int x = 0; x < cols; ++x)
            out[x] = static_cast<std::uint8_t>(-(map[x] >> 1));
    }
}
