#pragma once
// What the bilateral shortcut's vector units (BinarisedBilateral.simd.hpp, compiled once per
// width) share with the rest of it: the window's shape, the tables a pixel's tests read, one
// band's buffers and the units' entry points. Plain data only, as VectorUnit.h asks.

#include <cstddef>
#include <cstdint>

namespace bilateral {

constexpr int kRadius = 8;                // of the filter's window: diameter 17
constexpr int kSide = 2 * kRadius + 1;    // 17
constexpr int kThreshold = 120;           // the binarise threshold: above it 255, else 0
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

// A pixel is decided only when its weighted mean is at least this far from 120.5. OpenCV's
// weights are the same floats as ours; it adds at most 197 single-precision products into
// its sum and 197 weights into its total, then divides: its quotient is within
// (197 + 196 + 1) * 2^-24 of the exact one, relative, which is less than 0.0029 next to 120.5
// (its output is above 120 exactly when the quotient is above 120.5). Our own mean is within
// 0.0004 (see weightedMean in BinarisedBilateral.simd.hpp); the margin covers both.
constexpr double kMargin = 0.004;
constexpr double kLowTarget = kThreshold + 0.5 - kMargin;   // below it: output 120 or less
constexpr double kHighTarget = kThreshold + 0.5 + kMargin;  // above it: output 121 or more

// The histogram of test 2: 32 bins of unequal width, one grey level wide next to the
// threshold and each about 15% wider than the one before it further out, so that the whole
// histogram is 32 bytes, one AVX2 register or two of 128 bits. A grey level more or less
// changes the bound most where it is close to the threshold.
constexpr int kBins = 32;
constexpr int kBinEdges[kBins + 1] = {0,   73,  80,  86,  91,  96,  100, 104, 107, 110, 112,
                                      114, 116, 118, 119, 120, 121, 122, 123, 124, 126, 128,
                                      130, 132, 135, 138, 142, 146, 151, 156, 162, 169, 256};
// Bounds are kept as integers in 1/128 of a grey level, rounded outwards.
constexpr double kBoundScale = 128.0;
// Sliding the histogram costs 34 updates a column, counting it afresh 197.
constexpr int kMaxSlide = 5;

/** Everything a pixel's tests look up, built once (BilateralTables.cpp). */
struct Tables {
    float colourAround[511];  // colour weight of a grey difference d at [255 + d], as OpenCV has it
    int taps;

    // Test 1. Pixels whose value lies outside [lowestUndecided, highestUndecided] keep the side
    // of their own value whatever their window holds. For the others, with n taps of the
    // window across the threshold from the pixel's value c and e the window's extreme on that
    // side (its maximum for c <= 120, its minimum for c > 120), the side can only change when
    // n > sideLimit[c][e].
    std::uint8_t sideLimit[256][256];
    int lowestUndecided;
    int highestUndecided;

    // Test 2. Each grey level's bin, as a row of 0 and 1 and as its number, and for a centre
    // value c and a tap (not the centre) in bin b: the most its term w * (v - kLowTarget) can
    // be, and the least its term w * (v - kHighTarget) can be. The centre's own exact terms,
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

/** The tables, built on first use. */
const Tables& GetTables();

/**
 * One band of rows and its buffers, all sized by the caller. Rolling slots keep the running
 * extremes and counts of the last 17 padded rows: slot (padded row % 17, width slot, kind).
 */
struct BandView {
    const std::uint8_t* padded;  // the region with an 8-pixel replicated border
    std::ptrdiff_t paddedStep;
    int width;                   // of the region
    std::uint8_t* out;           // the region's first row, written with the output
    std::ptrdiff_t outStep;
    std::size_t slotBytes;       // padded width
    std::uint8_t* extremes;      // [17][kWidthCount][max, min][slotBytes]
    std::uint8_t* counts;        // [17][kWidthCount + 1][slotBytes]
    std::uint8_t* scratch;       // slotBytes
    std::uint8_t* windowMax;     // width each
    std::uint8_t* windowMin;
    std::uint8_t* windowAbove;
    std::uint8_t* candidate;     // width + 8, the last 8 zero
    int* open;                   // width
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
