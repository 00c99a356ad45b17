// Bilateral filter of diameter 17 followed by the threshold at 120, evaluated only as far as
// each pixel needs. See BinarisedBilateral.h for the tests a pixel goes through.
#include "BinarisedBilateral.h"
#include "VectorState.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kRadius = BinarisedBilateral::kDiameter / 2;  // 8
constexpr int kSide = 2 * kRadius + 1;                       // 17
constexpr int kThreshold = BinarisedBilateral::kThreshold;   // 120
constexpr int kMaxTaps = kSide * kSide;

// Half-width of the window on each row dy = -8 .. 8. OpenCV takes every offset whose distance
// from the centre is at most the radius: dx^2 + dy^2 <= 64.
constexpr std::array<int, kSide> kHalfWidth = {0, 3, 5, 6, 6, 7, 7, 7, 8, 7, 7, 7, 6, 6, 5, 3, 0};
// The half-widths above 0, in the order their running extremes are built from each other.
constexpr std::array<int, 5> kWidths = {3, 5, 6, 7, 8};
constexpr int kWidthCount = static_cast<int>(kWidths.size());

constexpr int widthSlot(int halfWidth)
{
    for (int i = 0; i < kWidthCount; ++i)
        if (kWidths[i] == halfWidth)
            return i;
    return -1;  // half-width 0: the padded row itself
}

// A pixel is decided only when its weighted mean is at least this far from 120.5. OpenCV's
// weights are the same floats as ours; it adds at most 197 single-precision products into
// its sum and 197 weights into its total, then divides: its quotient is within
// (197 + 196 + 1) * 2^-24 of the exact one, relative, which is less than 0.0029 next to 120.5
// (its output is above 120 exactly when the quotient is above 120.5). Our own mean is exact
// to a few units in the last place of a double, or within 0.0004 in single precision (see
// decideRowWide); the margin covers both.
constexpr double kMargin = 0.004;
constexpr double kLowTarget = kThreshold + 0.5 - kMargin;   // below it: output 120 or less
constexpr double kHighTarget = kThreshold + 0.5 + kMargin;  // above it: output 121 or more

// Histogram bins of test 2: two grey levels each.
constexpr int kBinShift = 1;
constexpr int kBins = 256 >> kBinShift;
// Bounds are kept as integers in 1/128 of a grey level, rounded outwards.
constexpr double kBoundScale = 128.0;
// Test 2 with AVX2: 32 bins of unequal width, one grey level wide next to the threshold and
// each about 15% wider than the one before it further out, so that the whole histogram fits
// one register. Nearly as sharp as the 128 bins of two levels: a grey level more or less
// changes the bound most where it is close to the threshold.
constexpr int kWideBins = 32;
constexpr std::array<int, kWideBins + 1> kWideEdges = {0,   73,  80,  86,  91,  96,  100, 104, 107, 110, 112,
                                                       114, 116, 118, 119, 120, 121, 122, 123, 124, 126, 128,
                                                       130, 132, 135, 138, 142, 146, 151, 156, 162, 169, 256};
// Sliding the histogram costs 34 updates a column, starting it afresh 197.
constexpr int kMaxSlide = 5;
// Spans of test 4: a multiple of any vector width OpenCV's filter steps by.
constexpr int kSpan = 64;

struct Tables {
    float colour[256];        // colour weight of a grey difference, as OpenCV computes it
    float colourAround[511];  // colourAround[255 + d] = colour[|d|]
    int taps = 0;
    std::array<int, kMaxTaps> dy{}, dx{};
    std::array<float, kMaxTaps> space{};  // space weight of each tap, as OpenCV computes it
    double otherSpace = 0.0;              // sum of the space weights of the taps but the centre
    float minSpace = 1.0f;

    // Test 1. For a pixel of value c <= 120 whose window's maximum is M, the mean can only
    // rise above 120 when M > maxLimit[c]; for c > 120 and the window's minimum m, it can only
    // fall to 120 or below when m < minLimit[c]. Outside [lowest, highest] never.
    std::uint8_t maxLimit[256];
    std::uint8_t minLimit[256];
    // Sharper, with the number n of taps on the other side of the threshold: for c <= 120 the
    // mean can only rise above 120 when n > sideLimit[c][M]; for c > 120 it can only fall to
    // 120 or below when n > sideLimit[c][m].
    std::uint8_t sideLimit[256][256];
    int lowestUndecided = 255;
    int highestUndecided = 0;

    // Test 2. For centre value c and a tap in bin b (not the centre): the most its term
    // w * (v - kLowTarget) can be, and the least its term w * (v - kHighTarget) can be.
    alignas(16) std::int16_t upper[256][kBins];
    alignas(16) std::int16_t lower[256][kBins];
    // The centre's own exact term, less what the histogram counts for it.
    int upperCentre[256];
    int lowerCentre[256];

    // The same with the wide bins, and each grey level's bin as a row of 0 and 1.
    alignas(32) std::uint8_t oneHot[256][kWideBins];
    alignas(32) std::int16_t upperWide[256][kWideBins];
    alignas(32) std::int16_t lowerWide[256][kWideBins];
    int upperWideCentre[256];
    int lowerWideCentre[256];

    // Test 3 with AVX2: the space weights of the window a row at a time, columns -8 .. 7 (zero
    // outside the disc); the tap at column +8 of the centre row is added on its own.
    alignas(32) float spaceRow[kSide][16];
    float spaceEast = 0.0f;
};

// Each weight is a product of two floats rounded once; these factors cover that rounding.
constexpr double kUp = 1.0 + 1e-6;
constexpr double kDown = 1.0 - 1e-6;

// Test 2's bounds for a tap (not the centre) of a value in [from, to) around a centre of value
// c: the most its term w * (v - kLowTarget) can be and the least its term w * (v - kHighTarget)
// can be, in 1/128 of a grey level rounded outwards.
void binTerms(const Tables& t, int c, int from, int to, std::int16_t& upper, std::int16_t& lower)
{
    double most = -1e30;
    double least = 1e30;
    for (int v = from; v < to; ++v) {
        const double cw = t.colour[std::abs(v - c)];
        const double up = v - kLowTarget;
        most = std::max(most, up > 0 ? cw * up * kUp : t.minSpace * cw * up * kDown);
        const double down = v - kHighTarget;
        least = std::min(least, down > 0 ? t.minSpace * cw * down * kDown : cw * down * kUp);
    }
    upper = static_cast<std::int16_t>(std::ceil(most * kBoundScale));
    lower = static_cast<std::int16_t>(std::floor(least * kBoundScale));
}

// The centre's own terms (its weight is exactly 1), rounded outwards.
int centreUpper(int c)
{
    return static_cast<int>(std::ceil((c - kLowTarget) * kBoundScale));
}
int centreLower(int c)
{
    return static_cast<int>(std::floor((c - kHighTarget) * kBoundScale));
}

Tables* buildTables()
{
    auto* t = new Tables;
    // The same expressions as OpenCV's bilateral filter, so that every weight is the same float.
    const double colourCoeff = -0.5 / (BinarisedBilateral::kSigma * BinarisedBilateral::kSigma);
    const double spaceCoeff = -0.5 / (BinarisedBilateral::kSigma * BinarisedBilateral::kSigma);
    for (int i = 0; i < 256; ++i)
        t->colour[i] = static_cast<float>(std::exp(i * i * colourCoeff));
    for (int d = -255; d <= 255; ++d)
        t->colourAround[255 + d] = t->colour[std::abs(d)];
    for (int i = -kRadius; i <= kRadius; ++i)
        for (int j = -kRadius; j <= kRadius; ++j) {
            const double r = std::sqrt(static_cast<double>(i) * i + static_cast<double>(j) * j);
            if (r > kRadius)
                continue;
            const int k = t->taps++;
            t->dy[k] = i;
            t->dx[k] = j;
            t->space[k] = static_cast<float>(std::exp(r * r * spaceCoeff));
            t->minSpace = std::min(t->minSpace, t->space[k]);
            if (i != 0 || j != 0)
                t->otherSpace += t->space[k];
        }

    // Test 1: the centre's weight is exactly 1. For c <= 120 every tap at or below 120 pulls
    // the mean down, and every other tap (at most all of them) adds at most its space weight
    // times the largest colour-weighted excess a value in (120, M] can have. Likewise upwards.
    for (int c = 0; c < 256; ++c) {
        if (c <= kThreshold) {
            double worst = 0.0;
            int limit = kThreshold;
            for (int top = kThreshold + 1; top < 256; ++top) {
                worst = std::max(worst, t->colour[top - c] * (top - kLowTarget));
                if ((c - kLowTarget) + kUp * t->otherSpace * worst >= 0.0)
                    break;
                limit = top;
            }
            t->maxLimit[c] = static_cast<std::uint8_t>(limit);
            t->minLimit[c] = 0;
            if (limit < 255) {
                t->lowestUndecided = std::min(t->lowestUndecided, c);
                t->highestUndecided = std::max(t->highestUndecided, c);
            }
        } else {
            double worst = 0.0;
            int limit = kThreshold + 1;
            for (int bottom = kThreshold; bottom >= 0; --bottom) {
                worst = std::max(worst, t->colour[c - bottom] * (kHighTarget - bottom));
                if ((c - kHighTarget) - kUp * t->otherSpace * worst <= 0.0)
                    break;
                limit = bottom;
            }
            t->minLimit[c] = static_cast<std::uint8_t>(limit);
            t->maxLimit[c] = 255;
            if (limit > 0) {
                t->lowestUndecided = std::min(t->lowestUndecided, c);
                t->highestUndecided = std::max(t->highestUndecided, c);
            }
        }
    }

    // The same bounds with the count of taps across the threshold in place of all of them;
    // each of those taps weighs at most 1 in space.
    for (int c = 0; c < 256; ++c) {
        for (int e = 0; e < 256; ++e) {
            double worst = 0.0;
            double room;
            if (c <= kThreshold) {
                for (int top = kThreshold + 1; top <= e; ++top)
                    worst = std::max(worst, t->colour[top - c] * (top - kLowTarget));
                room = kLowTarget - c;
            } else {
                for (int bottom = kThreshold; bottom >= e; --bottom)
                    worst = std::max(worst, t->colour[c - bottom] * (kHighTarget - bottom));
                room = c - kHighTarget;
            }
            // The largest n with n * worst * kUp < room, and no more taps than there are.
            int limit = 255;
            if (worst > 0.0 && kUp * t->otherSpace * worst >= room) {
                const double n = room / (kUp * worst);
                limit = std::clamp(static_cast<int>(std::ceil(n)) - 1, 0, 255);
                while (limit > 0 && limit * kUp * worst >= room)
                    --limit;
            }
            t->sideLimit[c][e] = static_cast<std::uint8_t>(limit);
        }
    }

    // Test 2: a tap's weight lies between minSpace * colour and colour (rounding aside).
    for (int c = 0; c < 256; ++c) {
        for (int b = 0; b < kBins; ++b)
            binTerms(*t, c, b << kBinShift, (b + 1) << kBinShift, t->upper[c][b], t->lower[c][b]);
        const int own = c >> kBinShift;
        t->upperCentre[c] = centreUpper(c) - t->upper[c][own];
        t->lowerCentre[c] = centreLower(c) - t->lower[c][own];
    }
    std::memset(t->oneHot, 0, sizeof t->oneHot);
    for (int b = 0; b < kWideBins; ++b) {
        for (int v = kWideEdges[b]; v < kWideEdges[b + 1]; ++v)
            t->oneHot[v][b] = 1;
        for (int c = 0; c < 256; ++c)
            binTerms(*t, c, kWideEdges[b], kWideEdges[b + 1], t->upperWide[c][b], t->lowerWide[c][b]);
    }
    for (int c = 0; c < 256; ++c) {
        int own = 0;
        while (kWideEdges[own + 1] <= c)
            ++own;
        t->upperWideCentre[c] = centreUpper(c) - t->upperWide[c][own];
        t->lowerWideCentre[c] = centreLower(c) - t->lowerWide[c][own];
    }

    std::memset(t->spaceRow, 0, sizeof t->spaceRow);
    for (int k = 0; k < t->taps; ++k) {
        if (t->dx[k] == kRadius)
            t->spaceEast = t->space[k];
        else
            t->spaceRow[t->dy[k] + kRadius][t->dx[k] + kRadius] = t->space[k];
    }
    return t;
}

const Tables& tables()
{
    static const Tables* t = buildTables();
    return *t;
}

// Running extremes of one padded row: out[i][p] covers q[p - w .. p + w] for the half-width
// w = kWidths[i], valid for p in [w, size - w).
template <typename Pick>
__attribute__((always_inline)) inline void rowExtremes(const std::uint8_t* q, int size, std::uint8_t* e1, std::uint8_t* const* out, Pick pick)
{
    for (int i = 1; i < size - 1; ++i)
        e1[i] = pick(pick(q[i - 1], q[i]), q[i + 1]);
    std::uint8_t* e3 = out[0];
    std::uint8_t* e5 = out[1];
    std::uint8_t* e6 = out[2];
    std::uint8_t* e7 = out[3];
    std::uint8_t* e8 = out[4];
    for (int i = 3; i < size - 3; ++i)
        e3[i] = pick(pick(e1[i - 2], e1[i]), e1[i + 2]);
    for (int i = 5; i < size - 5; ++i)
        e5[i] = pick(e3[i - 2], e3[i + 2]);
    for (int i = 6; i < size - 6; ++i)
        e6[i] = pick(e5[i - 1], e5[i + 1]);
    for (int i = 7; i < size - 7; ++i)
        e7[i] = pick(e6[i - 1], e6[i + 1]);
    for (int i = 8; i < size - 8; ++i)
        e8[i] = pick(e7[i - 1], e7[i + 1]);
}

// Running counts of the taps above the threshold in one padded row: out[i][p] counts
// above[p - w .. p + w] for w = kWidths[i]; out[kWidthCount] is the row of 0/1 itself.
__attribute__((always_inline)) inline void rowCounts(const std::uint8_t* q, int size, std::uint8_t* s1, std::uint8_t* const* out)
{
    std::uint8_t* above = out[kWidthCount];
    for (int i = 0; i < size; ++i)
        above[i] = q[i] > kThreshold ? 1 : 0;
    for (int i = 1; i < size - 1; ++i)
        s1[i] = static_cast<std::uint8_t>(above[i - 1] + above[i] + above[i + 1]);
    std::uint8_t* s3 = out[0];
    std::uint8_t* s5 = out[1];
    std::uint8_t* s6 = out[2];
    std::uint8_t* s7 = out[3];
    std::uint8_t* s8 = out[4];
    for (int i = 3; i < size - 3; ++i)
        s3[i] = static_cast<std::uint8_t>(s1[i - 2] + above[i] + s1[i + 2]);
    for (int i = 5; i < size - 5; ++i)
        s5[i] = static_cast<std::uint8_t>(s3[i - 2] + s3[i + 2] - s1[i]);
    for (int i = 6; i < size - 6; ++i)
        s6[i] = static_cast<std::uint8_t>(s5[i] + above[i - 6] + above[i + 6]);
    for (int i = 7; i < size - 7; ++i)
        s7[i] = static_cast<std::uint8_t>(s6[i] + above[i - 7] + above[i + 7]);
    for (int i = 8; i < size - 8; ++i)
        s8[i] = static_cast<std::uint8_t>(s7[i] + above[i - 8] + above[i + 8]);
}

// Index of the lowest set bit of a non-zero word.
int lowestSetBit(std::uint64_t word)
{
#if defined(__GNUC__)
    return __builtin_ctzll(word);
#else
    int i = 0;
    while (!(word & 1)) {
        word >>= 1;
        ++i;
    }
    return i;
#endif
}

// Window updates with the half-width of each row known at compile time, so that every tap is
// addressed from the row pointer with a constant offset. The taps are spread over four copies
// of the histogram, so that updates of one bin in a row do not wait for each other; the four
// copies summed are the window's histogram.
using Histograms = std::int16_t[4][kBins];
using RowSequence = std::make_integer_sequence<int, kSide>;

template <int Row>
inline void slideRow(Histograms& hist, const std::uint8_t* row)
{
    constexpr int w = kHalfWidth[Row];
    --hist[Row & 3][row[-w] >> kBinShift];
    ++hist[(Row + 2) & 3][row[w + 1] >> kBinShift];
}

// Moves the window's histogram one column to the right; top points at the centre column of
// the window's first row.
template <int... Rows>
inline void slideRight(Histograms& hist, const std::uint8_t* top, std::ptrdiff_t step, std::integer_sequence<int, Rows...>)
{
    (slideRow<Rows>(hist, top + Rows * step), ...);
}

template <int Row>
inline void countRow(Histograms& hist, const std::uint8_t* row)
{
    constexpr int w = kHalfWidth[Row];
    for (int dx = -w; dx <= w; ++dx)
        ++hist[(Row + dx) & 3][row[dx] >> kBinShift];
}

// Counts the whole window afresh into cleared histograms.
template <int... Rows>
inline void countWindow(Histograms& hist, const std::uint8_t* top, std::ptrdiff_t step, std::integer_sequence<int, Rows...>)
{
    (countRow<Rows>(hist, top + Rows * step), ...);
}

struct MaxOf {
    std::uint8_t operator()(std::uint8_t a, std::uint8_t b) const { return a > b ? a : b; }
};
struct MinOf {
    std::uint8_t operator()(std::uint8_t a, std::uint8_t b) const { return a < b ? a : b; }
};

// Bounds from the window's histogram, kept as four interleaved copies: sum over the bins
// [b0, b1] of count[b] * upper[b] and of count[b] * lower[b]. Bins outside hold zero counts, so
// the range may be widened to whole groups of eight.
void binBounds(const std::int16_t (*hist)[kBins], const std::int16_t* upper, const std::int16_t* lower, int b0, int b1,
               int& upperSum, int& lowerSum)
{
#if defined(__SSE2__)
    __m128i accU = _mm_setzero_si128();
    __m128i accL = _mm_setzero_si128();
    for (int b = b0 & ~7; b <= b1; b += 8) {
        __m128i n = _mm_add_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(hist[0] + b)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(hist[1] + b)));
        n = _mm_add_epi16(n, _mm_add_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(hist[2] + b)),
                                           _mm_load_si128(reinterpret_cast<const __m128i*>(hist[3] + b))));
        accU = _mm_add_epi32(accU, _mm_madd_epi16(n, _mm_load_si128(reinterpret_cast<const __m128i*>(upper + b))));
        accL = _mm_add_epi32(accL, _mm_madd_epi16(n, _mm_load_si128(reinterpret_cast<const __m128i*>(lower + b))));
    }
    // Both sums reduced in the registers: [u0+u2, u1+u3, l0+l2, l1+l3], then pairwise.
    const __m128i halves = _mm_add_epi32(_mm_unpacklo_epi64(accU, accL), _mm_unpackhi_epi64(accU, accL));
    const __m128i sums = _mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    upperSum = _mm_cvtsi128_si32(sums);
    lowerSum = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
#else
    upperSum = 0;
    lowerSum = 0;
    for (int b = b0; b <= b1; ++b) {
        const int n = hist[0][b] + hist[1][b] + hist[2][b] + hist[3][b];
        upperSum += n * upper[b];
        lowerSum += n * lower[b];
    }
#endif
}

// The filter's weighted mean at one pixel of the padded picture, in double precision.
double weightedMean(const std::uint8_t* centre, int c, const Tables& t, const int* offsets)
{
    const float* around = t.colourAround + 255 - c;
    double w0 = 0, w1 = 0, s0 = 0, s1 = 0;
    int k = 0;
    for (; k + 1 < t.taps; k += 2) {
        const int va = centre[offsets[k]];
        const int vb = centre[offsets[k + 1]];
        const float wa = t.space[k] * around[va];
        const float wb = t.space[k + 1] * around[vb];
        w0 += wa;
        s0 += static_cast<double>(wa) * va;
        w1 += wb;
        s1 += static_cast<double>(wb) * vb;
    }
    for (; k < t.taps; ++k) {
        const int v = centre[offsets[k]];
        const float w = t.space[k] * around[v];
        w0 += w;
        s0 += static_cast<double>(w) * v;
    }
    return (s0 + s1) / (w0 + w1);
}

struct Geometry {
    const cv::Mat* padded;
    int width;
    int height;
    std::ptrdiff_t step;
    std::array<int, kMaxTaps> offsets;  // of each tap from the centre, in the padded picture
    bool wide;                          // tests 2 and 3 with AVX2
};

// What the tests after the first need of one row: the pixels' own values (in the padded
// picture), their windows' extremes and counts above the threshold, which of them test 1
// leaves open, and the output row.
struct RowInputs {
    const std::uint8_t* centre;
    const std::uint8_t* mx;
    const std::uint8_t* mn;
    const std::uint8_t* above;
    const std::uint8_t* cand;  // 0/1, readable 8 bytes past the row's end (zero there)
    int* open;                 // room for a column number per pixel
    std::uint8_t* out;
    int y;
    int width;
};

// Calls decide(x) for each pixel of the row that test 1 cannot settle.
template <typename Decide>
inline void forEachOpen(const Tables& t, const RowInputs& row, Decide&& decide)
{
    // Eight flags at a time; the bytes past the row's end are always zero. The pixels left
    // open are listed first, without a branch on the outcome, which is close to random.
    int* open = row.open;
    int count = 0;
    for (int x0 = 0; x0 < row.width; x0 += 8) {
        std::uint64_t word;
        std::memcpy(&word, row.cand + x0, 8);
        while (word != 0) {
            const int x = x0 + (lowestSetBit(word) >> 3);
            word &= word - 1;
            const int c = row.centre[x];
            const bool low = c <= kThreshold;
            const int across = low ? row.above[x] : t.taps - row.above[x];
            open[count] = x;
            count += across > t.sideLimit[c][low ? row.mx[x] : row.mn[x]];
        }
    }
    for (int i = 0; i < count; ++i)
        decide(open[i], row.centre[open[i]]);
}

// Test 2's verdict from the bounds of the window's sum of w * (v - target): below the low
// target the output is 0, above the high one 255.
inline bool settleByBounds(const RowInputs& row, int x, int upper, int lower)
{
    if (upper < 0) {
        row.out[x] = 0;
        return true;
    }
    if (lower > 0) {
        row.out[x] = 255;
        return true;
    }
    return false;
}

// Test 3's verdict from the weighted mean; within the margin the pixel goes on to test 4.
inline void settleByMean(BinarisedBilateral::Band& band, const RowInputs& row, int x, double mean)
{
    if (mean < kLowTarget)
        row.out[x] = 0;
    else if (mean > kHighTarget)
        row.out[x] = 255;
    else
        band.exact.push_back(row.y * row.width + x);
}

// Tests 2 and 3 of one row, on any processor.
void decideRow(BinarisedBilateral::Band& band, const Geometry& g, const RowInputs& row)
{
    const Tables& t = tables();
    // Four interleaved histograms, so that updates of one bin in a row do not wait for each
    // other; their sum is the window's histogram.
    alignas(16) Histograms hist;
    int histX = -1000;  // centre column the histogram describes
    forEachOpen(t, row, [&](int x, int c) {
        // Test 2: bring the window's histogram to this pixel, then bound the mean.
        ++band.bounded;
        const std::uint8_t* here = row.centre + x;
        if (histX < x && x - histX <= kMaxSlide) {
            for (int s = histX; s < x; ++s)
                slideRight(hist, row.centre + s - kRadius * g.step, g.step, RowSequence());
        } else {
            std::memset(hist, 0, sizeof hist);
            countWindow(hist, here - kRadius * g.step, g.step, RowSequence());
        }
        histX = x;
        const int b0 = row.mn[x] >> kBinShift;
        const int b1 = row.mx[x] >> kBinShift;
        int upperSum;
        int lowerSum;
        binBounds(hist, t.upper[c], t.lower[c], b0, b1, upperSum, lowerSum);
        if (settleByBounds(row, x, t.upperCentre[c] + upperSum, t.lowerCentre[c] + lowerSum))
            return;

        // Test 3.
        ++band.evaluated;
        const double mean = weightedMean(here, c, t, g.offsets.data());
        settleByMean(band, row, x, mean);
    });
}

#if SHAPEBENCH_HAVE_AVX2
// Tests 2 and 3 of one row with AVX2. The histogram of test 2 has the 32 wide bins, one byte
// each (a window holds at most 197 taps), and lives in a register while the window slides
// along the row. Test 3 sums in single precision, 16 taps of a window row at a time. Each
// lane adds at most 17 products; with the two halves, the three pairwise steps across the
// lanes and the tap at column +8, no sum is rounded more than 23 times, and the quotient
// once more: the mean is within 47 * 2^-24 of the exact one, relative, 0.0004 next to 120.5,
// which together with OpenCV's own error stays inside the margin.
struct WideRow {
    BinarisedBilateral::Band& band;
    const Geometry& g;
    const RowInputs& row;
    const Tables& t;
    alignas(32) std::uint8_t hist[kWideBins] = {};
    int histX = -1000;  // centre column the histogram describes

    SHAPEBENCH_AVX2 __m256i oneHot(std::uint8_t v) const
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.oneHot[v]));
    }

    SHAPEBENCH_AVX2 void operator()(int x, int c);
};

SHAPEBENCH_AVX2 void WideRow::operator()(int x, int c)
{
    const std::ptrdiff_t step = g.step;
    __m256i hist = _mm256_load_si256(reinterpret_cast<const __m256i*>(this->hist));
    {
        ++band.bounded;
        const std::uint8_t* here = row.centre + x;
        if (histX < x && x - histX <= kMaxSlide) {
            for (int s = histX; s < x; ++s) {
                // Two sums each way, so that the additions do not all wait for each other.
                const std::uint8_t* top = row.centre + s - kRadius * step;
                __m256i leaving[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
                __m256i entering[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
#pragma GCC unroll 17
                for (int i = 0; i < kSide; ++i) {
                    const std::uint8_t* r = top + i * step;
                    leaving[i & 1] = _mm256_add_epi8(leaving[i & 1], oneHot(r[-kHalfWidth[i]]));
                    entering[i & 1] = _mm256_add_epi8(entering[i & 1], oneHot(r[kHalfWidth[i] + 1]));
                }
                hist = _mm256_sub_epi8(hist, _mm256_add_epi8(leaving[0], leaving[1]));
                hist = _mm256_add_epi8(hist, _mm256_add_epi8(entering[0], entering[1]));
            }
        } else {
            // The whole window afresh, its taps alternating between two sums.
            const std::uint8_t* top = here - kRadius * step;
            __m256i sums[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
#pragma GCC unroll 17
            for (int i = 0; i < kSide; ++i) {
                const std::uint8_t* r = top + i * step;
                for (int dx = -kHalfWidth[i]; dx <= kHalfWidth[i]; ++dx)
                    sums[dx & 1] = _mm256_add_epi8(sums[dx & 1], oneHot(r[dx]));
            }
            hist = _mm256_add_epi8(sums[0], sums[1]);
        }
        histX = x;
        _mm256_store_si256(reinterpret_cast<__m256i*>(this->hist), hist);

        // Both bounds at once: counts times bounds, summed over the bins.
        const __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(hist));
        const __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(hist, 1));
        const __m256i* upper = reinterpret_cast<const __m256i*>(t.upperWide[c]);
        const __m256i* lower = reinterpret_cast<const __m256i*>(t.lowerWide[c]);
        const __m256i up = _mm256_add_epi32(_mm256_madd_epi16(low, _mm256_load_si256(upper)),
                                            _mm256_madd_epi16(high, _mm256_load_si256(upper + 1)));
        const __m256i down = _mm256_add_epi32(_mm256_madd_epi16(low, _mm256_load_si256(lower)),
                                              _mm256_madd_epi16(high, _mm256_load_si256(lower + 1)));
        __m256i sums = _mm256_hadd_epi32(up, down);  // per half: u01 u23 d01 d23
        sums = _mm256_hadd_epi32(sums, sums);         // per half: u d u d
        const __m128i both = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        if (settleByBounds(row, x, t.upperWideCentre[c] + _mm_cvtsi128_si32(both),
                           t.lowerWideCentre[c] + _mm_extract_epi32(both, 1)))
            return;

        // Test 3.
        ++band.evaluated;
        const float* around = t.colourAround + 255 - c;
        __m256 weights0 = _mm256_setzero_ps();
        __m256 weights1 = _mm256_setzero_ps();
        __m256 sum0 = _mm256_setzero_ps();
        __m256 sum1 = _mm256_setzero_ps();
        const std::uint8_t* left = here - kRadius * step - kRadius;
        for (int i = 0; i < kSide; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i * step));
            const __m256i v0 = _mm256_cvtepu8_epi32(bytes);
            const __m256i v1 = _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8));
            const __m256 w0 = _mm256_mul_ps(_mm256_load_ps(t.spaceRow[i]), _mm256_i32gather_ps(around, v0, 4));
            const __m256 w1 = _mm256_mul_ps(_mm256_load_ps(t.spaceRow[i] + 8), _mm256_i32gather_ps(around, v1, 4));
            weights0 = _mm256_add_ps(weights0, w0);
            weights1 = _mm256_add_ps(weights1, w1);
            sum0 = _mm256_add_ps(sum0, _mm256_mul_ps(w0, _mm256_cvtepi32_ps(v0)));
            sum1 = _mm256_add_ps(sum1, _mm256_mul_ps(w1, _mm256_cvtepi32_ps(v1)));
        }
        // Across the lanes: weights in the low half, sums in the high half, pairwise.
        const __m256 w = _mm256_add_ps(weights0, weights1);
        const __m256 s = _mm256_add_ps(sum0, sum1);
        __m256 pairs = _mm256_hadd_ps(w, s);  // per half: w01 w23 s01 s23
        pairs = _mm256_hadd_ps(pairs, pairs);  // per half: w s w s
        const __m128 total = _mm_add_ps(_mm256_castps256_ps128(pairs), _mm256_extractf128_ps(pairs, 1));
        const int east = here[kRadius];
        const float eastWeight = t.spaceEast * around[east];
        const float weightSum = _mm_cvtss_f32(total) + eastWeight;
        const float valueSum = _mm_cvtss_f32(_mm_shuffle_ps(total, total, 1)) + eastWeight * static_cast<float>(east);
        const double mean = static_cast<double>(valueSum / weightSum);
        settleByMean(band, row, x, mean);
    }
}

void decideRowWide(BinarisedBilateral::Band& band, const Geometry& g, const RowInputs& row)
{
    const Tables& t = tables();
    forEachOpen(t, row, WideRow{band, g, row, t});
}
#else
void decideRowWide(BinarisedBilateral::Band& band, const Geometry& g, const RowInputs& row)
{
    decideRow(band, g, row);
}
#endif

// One band of rows. Inlined into a plain and an AVX2 copy (processBand), so that its row
// passes vectorise as wide as the processor allows.
__attribute__((always_inline)) inline void processBandRows(BinarisedBilateral::Band& band, const Geometry& g,
                                                           cv::Mat& region, int y0, int y1)
{
    vectorstate::ClearUpperHalves();
    const Tables& t = tables();
    const int width = g.width;
    const int paddedWidth = width + 2 * kRadius;
    const size_t slotBytes = static_cast<size_t>(paddedWidth);
    band.extremes.resize(2 * kSide * kWidthCount * slotBytes);
    band.counts.resize(kSide * (kWidthCount + 1) * slotBytes);
    band.windowAbove.resize(width);
    band.scratch.resize(slotBytes);
    band.windowMax.resize(width);
    band.windowMin.resize(width);
    band.candidate.resize(static_cast<size_t>(width) + 8);
    band.open.resize(width);
    std::fill(band.candidate.begin() + width, band.candidate.end(), 0);
    band.exact.clear();
    band.bounded = 0;
    band.evaluated = 0;

    auto slot = [&](int paddedRow, int w, int kind) {
        return band.extremes.data() + ((static_cast<size_t>(paddedRow % kSide) * kWidthCount + w) * 2 + kind) * slotBytes;
    };
    // Running counts: slot [padded row % 17][width slot, or kWidthCount for half-width 0].
    auto countSlot = [&](int paddedRow, int w) {
        return band.counts.data() + (static_cast<size_t>(paddedRow % kSide) * (kWidthCount + 1) + w) * slotBytes;
    };
    auto fillRow = [&](int paddedRow) __attribute__((always_inline)) {
        const std::uint8_t* q = g.padded->ptr<std::uint8_t>(paddedRow);
        std::uint8_t* outMax[kWidthCount];
        std::uint8_t* outMin[kWidthCount];
        for (int w = 0; w < kWidthCount; ++w) {
            outMax[w] = slot(paddedRow, w, 0);
            outMin[w] = slot(paddedRow, w, 1);
        }
        rowExtremes(q, paddedWidth, band.scratch.data(), outMax, MaxOf());
        rowExtremes(q, paddedWidth, band.scratch.data(), outMin, MinOf());
        std::uint8_t* outCount[kWidthCount + 1];
        for (int w = 0; w <= kWidthCount; ++w)
            outCount[w] = countSlot(paddedRow, w);
        rowCounts(q, paddedWidth, band.scratch.data(), outCount);
    };

    const std::uint8_t lo = static_cast<std::uint8_t>(t.lowestUndecided);
    const std::uint8_t hi = static_cast<std::uint8_t>(t.highestUndecided);

    for (int r = y0; r < y0 + 2 * kRadius; ++r)
        fillRow(r);
    for (int y = y0; y < y1; ++y) {
        fillRow(y + 2 * kRadius);

        // Extremes of the disc around each pixel of row y (padded row y + 8).
        const int centreRow = y + kRadius;
        std::uint8_t* mx = band.windowMax.data();
        std::uint8_t* mn = band.windowMin.data();
        std::memcpy(mx, slot(centreRow, widthSlot(kRadius), 0) + kRadius, width);
        std::memcpy(mn, slot(centreRow, widthSlot(kRadius), 1) + kRadius, width);
        for (int d = 1; d <= kRadius; ++d) {
            const int ws = widthSlot(kHalfWidth[kRadius + d]);
            for (int pr : {centreRow - d, centreRow + d}) {
                const std::uint8_t* a = (ws < 0 ? g.padded->ptr<std::uint8_t>(pr) : slot(pr, ws, 0)) + kRadius;
                const std::uint8_t* b = (ws < 0 ? g.padded->ptr<std::uint8_t>(pr) : slot(pr, ws, 1)) + kRadius;
                for (int x = 0; x < width; ++x) {
                    mx[x] = mx[x] > a[x] ? mx[x] : a[x];
                    mn[x] = mn[x] < b[x] ? mn[x] : b[x];
                }
            }
        }
        // And how many taps of each window lie above the threshold.
        std::uint8_t* above = band.windowAbove.data();
        std::memcpy(above, countSlot(centreRow, widthSlot(kRadius)) + kRadius, width);
        for (int d = 1; d <= kRadius; ++d) {
            int ws = widthSlot(kHalfWidth[kRadius + d]);
            if (ws < 0)
                ws = kWidthCount;
            const std::uint8_t* a = countSlot(centreRow - d, ws) + kRadius;
            const std::uint8_t* b = countSlot(centreRow + d, ws) + kRadius;
            for (int x = 0; x < width; ++x)
                above[x] = static_cast<std::uint8_t>(above[x] + a[x] + b[x]);
        }

        // Test 1 on the whole row at once: the threshold of the pixel's own value, and which
        // pixels could come out on the other side.
        const std::uint8_t* centre = g.padded->ptr<std::uint8_t>(centreRow) + kRadius;
        std::uint8_t* out = region.ptr<std::uint8_t>(y);
        std::uint8_t* cand = band.candidate.data();
        for (int x = 0; x < width; ++x) {
            const std::uint8_t c = centre[x];
            out[x] = c > kThreshold ? 255 : 0;
            cand[x] = static_cast<std::uint8_t>((c >= lo) & (c <= hi) & (mx[x] > kThreshold) & (mn[x] <= kThreshold));
        }

        const RowInputs row{centre, mx, mn, above, cand, band.open.data(), out, y, width};
        if (g.wide)
            decideRowWide(band, g, row);
        else
            decideRow(band, g, row);
    }
}

void processBand(BinarisedBilateral::Band& band, const Geometry& g, cv::Mat& region, int y0, int y1)
{
    vectorstate::RunVectorised(g.wide, [&]() __attribute__((always_inline)) { processBandRows(band, g, region, y0, y1); });
}

}  // namespace

bool BinarisedBilateral::WidePathAvailable()
{
    return SHAPEBENCH_HAVE_AVX2 && vectorstate::HasAvx2();
}

void BinarisedBilateral::Apply(cv::Mat& region)
{
    CV_Assert(region.type() == CV_8UC1);
    const Tables& t = tables();
    const int width = region.cols;
    const int height = region.rows;
    m_stats = Stats{};
    m_stats.pixels = width * height;
    if (width == 0 || height == 0)
        return;

    // The picture as the filter sees it: replicated 8 pixels beyond every edge.
    cv::copyMakeBorder(region, m_padded, kRadius, kRadius, kRadius, kRadius, cv::BORDER_REPLICATE);

    Geometry g;
    g.padded = &m_padded;
    g.width = width;
    g.height = height;
    g.step = static_cast<std::ptrdiff_t>(m_padded.step);
    for (int k = 0; k < t.taps; ++k)
        g.offsets[k] = static_cast<int>(t.dy[k] * g.step + t.dx[k]);
    g.wide = m_path == Path::Best && WidePathAvailable();

    // Bands of rows, one per OpenCV thread; each starts its rolling extremes afresh.
    constexpr int kMinBandRows = 48;
    const int bands = std::max(1, std::min(cv::getNumThreads(), height / kMinBandRows));
    if (static_cast<int>(m_bands.size()) < bands)
        m_bands.resize(bands);
    auto bandStart = [&](int b) { return static_cast<int>(static_cast<long long>(height) * b / bands); };
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            processBand(m_bands[b], g, region, bandStart(b), bandStart(b + 1));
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
            cv::bilateralFilter(inner(cv::Rect(a, y, e - a, 1)), m_exactOut, kDiameter, kSigma, kSigma, cv::BORDER_REPLICATE);
            std::uint8_t* out = region.ptr<std::uint8_t>(y);
            const std::uint8_t* filtered = m_exactOut.ptr<std::uint8_t>(0);
            for (; i < exact.size() && exact[i] / width == y && exact[i] % width < e; ++i) {
                const int x = exact[i] % width;
                out[x] = filtered[x - a] > kThreshold ? 255 : 0;
            }
        }
    }
}
