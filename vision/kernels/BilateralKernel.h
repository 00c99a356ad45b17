#pragma once
// What the bilateral shortcut's vector units (BinarisedBilateral.simd.hpp, compiled once per
// width) share with the rest of it: the window's shape, the tables a pixel's tests read, one
// band's buffers and the units' entry points. Plain data only, as VectorUnit.h asks.

#include <cstddef>
#include <cstdint>

namespace bilateral {

constexpr int kRadius = 8;              // of the filter's window: diameter 17
constexpr int kSide = 2 * kRadius + 1;  // 17
constexpr int kMaxTaps = kSide * kSide;

// Half-width of the window on each row dy = -8 .. 8. OpenCV takes every offset whose distance
// from the centre is at most the radius: dx^2 + dy^2 <= 64. 197 taps in all.
constexpr int kHalfWidth[kSide] = {0, 3, 5, 6, 6, 7, 7, 7, 8, 7, 7, 7, 6, 6, 5, 3, 0};
// The half-widths above 0, in the order their running extremes are built from each other.
constexpr int kWidthCount = 5;
constexpr int kWidths[kWidthCount] = {3, 5, 6, 7, 8};

constexpr int WidthSlot(int halfWidth)
{
    for (int i = 0; i < kWidthCount; ++i)
        if (kWidths[i] == halfWidth)
            return i;
    return -1;  // half-width 0: the padded row itself
}

// With the binarise threshold t, a pixel comes out 255 when the filter's output, its rounded
// weighted mean, is above t: when the mean is above t + 0.5 (or exactly on it and rounded up).
// A pixel is decided only when its weighted mean is at least a margin from t + 0.5. OpenCV's
// weights are the same floats as ours; it adds at most 197 single-precision products into its
// sum and 197 weights into its total, then divides: all terms are positive, so its quotient is
// within (197 + 196 + 1) * 2^-24 of the exact one, relative. Our own mean is within 44 * 2^-24
// (see weightedMean in BinarisedBilateral.simd.hpp). Next to t + 0.5 the two together stay
// below 438 * 2^-24 * (t + 0.5), less than 2.62e-5 * (t + 0.5): 0.0032 at the default
// threshold 120, 0.0067 at 255. The margin is 0.004 at 120 and grows with t + 1, so it is a
// quarter more than that at every threshold (3.3e-5 * (t + 1)).
inline double MarginAt(int threshold)
{
    return 0.004 * (threshold + 1) / 121.0;
}

// The histogram of test 2: 32 bins of unequal width, one grey level wide next to the
// threshold and each about 15% wider than the one before it further out, so that the whole
// histogram is 32 bytes, one AVX2 register or two of 128 bits. A grey level more or less
// changes the bound most where it is close to the threshold. Tables::binEdges has them for
// the threshold the tables are built for (BilateralTables.cpp).
constexpr int kBins = 32;
// Bounds are kept as integers in 1/128 of a grey level, rounded outwards. The largest term is
// below 256 * 128 = 32768 in magnitude: each fits 16 bits.
constexpr double kBoundScale = 128.0;
// Sliding the histogram costs 34 updates a column, counting it afresh 197.
constexpr int kMaxSlide = 5;

/** Everything a pixel's tests look up for one threshold (BilateralTables.cpp). */
struct Tables {
    int threshold;            // the binarise threshold t: above it 255, else 0
    double lowTarget;         // t + 0.5 - margin: a mean below it gives t or less
    double highTarget;        // t + 0.5 + margin: a mean above it gives t + 1 or more
    int binEdges[kBins + 1];  // bin b holds the grey levels binEdges[b] .. binEdges[b + 1] - 1
    float colourAround[511];  // colour weight of a grey difference d at [255 + d], as OpenCV has it
    int taps;

    // Test 1. Pixels whose value lies outside [lowestUndecided, highestUndecided] keep the side
    // of their own value whatever their window holds. For the others, with n taps of the
    // window across the threshold from the pixel's value c and e the window's extreme on that
    // side (its maximum for c <= t, its minimum for c > t), the side can only change when
    // n > sideLimit[c][e].
    std::uint8_t sideLimit[256][256];
    int lowestUndecided;
    int highestUndecided;

    // Test 2. Each grey level's bin, as a row of 0 and 1 and as its number, and for a centre
    // value c and a tap (not the centre) in bin b: the most its term w * (v - lowTarget) can
    // be, and the least its term w * (v - highTarget) can be. The centre's own exact terms,
    // less what the histogram counts for it.
    alignas(32) std::uint8_t oneHot[256][kBins];
    std::uint8_t binOf[256];
    alignas(32) std::int16_t upper[256][kBins];
    alignas(32) std::int16_t lower[256][kBins];
    int upperCentre[256];
    int lowerCentre[256];

    // Test 3. The space weights of the window a row at a time, columns -8 .. 7 (zero outside
    // the disc); the tap at column +8 of the centre row is added on its own.
    alignas(32) float spaceRow[kSide][16];
    float spaceEast;
};

/** Builds the tables for a binarise threshold from 0 to 255. */
void BuildTables(int threshold, Tables& tables);

/**
 * One band of rows and its buffers, all sized by the caller. Rolling slots keep the running
 * extremes and counts of the last 17 padded rows: slot (padded row % 17, width slot, kind).
 */
struct BandView {
    const std::uint8_t* padded;  // the region with an 8-pixel replicated border
    std::ptrdiff_t paddedStep;
    int width;          // of the region
    int threshold;      // the binarise threshold, as Tables::threshold
    std::uint8_t* out;  // the region's first row, written with the output
    std::ptrdiff_t outStep;
    std::size_t slotBytes;    // padded width
    std::uint8_t* extremes;   // [17][kWidthCount][max, min][slotBytes]
    std::uint8_t* counts;     // [17][kWidthCount + 1][slotBytes]
    std::uint8_t* scratch;    // slotBytes
    std::uint8_t* windowMax;  // width each
    std::uint8_t* windowMin;
    std::uint8_t* windowAbove;
    std::uint8_t* candidate;  // width + 8, the last 8 zero
    int* open;                // width
};

/** How far the pixels of a row went. */
struct RowCounts {
    int bounded;    // reached test 2
    int evaluated;  // reached test 3
};

/** The entry points of one vector unit. */
struct Kernels {
    /** Running extremes and counts of one padded row into its slots. */
    void (*fillRow)(const BandView& band, int paddedRow);
    /** Tests 1 to 3 for row y, whose window's rows are all filled: writes the row's output
     *  and lists the columns left to test 4 in exact; returns how many. */
    int (*decideRow)(const BandView& band, const Tables& tables, int y, int* exact, RowCounts& counts);
    /** The width of the unit's vectors in bits. */
    int (*vectorBits)();
};

namespace baseline {
extern const Kernels kKernels;
}
namespace avx2 {
extern const Kernels kKernels;
}

}  // namespace bilateral
