// The tables of the bilateral shortcut's tests for one binarise threshold: OpenCV's weights,
// the bins of the histogram, and bounds worked out in double precision, each rounded so that
// it can only leave a pixel undecided, never decide it wrongly.
#include "vision/kernels/BilateralKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bilateral {

namespace {

// The filter the shortcut is made for: colour and space sigma 17.
constexpr double kSigma = 17.0;

// Each weight is a product of two floats rounded once; these factors cover that rounding.
constexpr double kUp = 1.0 + 1e-6;
constexpr double kDown = 1.0 - 1e-6;

// The weights as OpenCV's bilateral filter computes them, with the same expressions, so that
// every weight is the same float. The same for every threshold: computed once.
struct Weights {
    float colour[256];  // of a grey difference
    int taps = 0;
    int dy[kMaxTaps];
    int dx[kMaxTaps];
    float space[kMaxTaps];  // of each tap
    float minSpace = 1.0f;
    double otherSpace = 0.0;  // the sum over the taps but the centre

    Weights()
    {
        const double coeff = -0.5 / (kSigma * kSigma);
        for (int i = 0; i < 256; ++i)
            colour[i] = static_cast<float>(std::exp(i * i * coeff));
        for (int i = -kRadius; i <= kRadius; ++i)
            for (int j = -kRadius; j <= kRadius; ++j) {
                const double r = std::sqrt(static_cast<double>(i) * i + static_cast<double>(j) * j);
                if (r > kRadius)
                    continue;
                const int k = taps++;
                dy[k] = i;
                dx[k] = j;
                space[k] = static_cast<float>(std::exp(r * r * coeff));
                minSpace = std::min(minSpace, space[k]);
                if (i != 0 || j != 0)
                    otherSpace += space[k];
            }
    }
};

const Weights& weights()
{
    static const Weights w;
    return w;
}

// Widths of the histogram's bins outward from the threshold on either side, one grey level
// next to it and each about 15% wider than the one before further out.
constexpr int kBinWidths[] = {1, 1,  1,  2,  2,  2,  2,  3,  3,  4,  4,  5,  5,  6,  7, 8,
                              9, 10, 12, 14, 16, 18, 21, 24, 28, 32, 37, 42, 49, 56, 64};

// Bins a side of that many grey levels fills when it follows kBinWidths to its end.
int binsToCover(int levels)
{
    int bins = 0;
    for (int covered = 0; covered < levels; covered += kBinWidths[bins])
        ++bins;
    return bins;
}

// The 32 bins for threshold t: below it (levels 0 .. t) and above it (t + 1 .. 255) 16 each,
// 15 of them following kBinWidths away from t + 0.5 and the last holding every level left; a
// side that fills fewer leaves the rest to the other. At the default threshold 120 the bins
// are 0-72, 73-79, 80-85, ..., 118, 119, 120 | 121, 122, 123, 124-125, ..., 162-168, 169-255.
// Bins nothing is left for (at thresholds near 255) are empty.
void binEdges(int t, int edges[kBins + 1])
{
    const int below = t + 1;
    const int above = 255 - t;
    const int wantBelow = binsToCover(below);
    const int wantAbove = binsToCover(above);
    int nBelow = std::min(wantBelow, kBins / 2);
    int nAbove = std::min(wantAbove, kBins / 2);
    const int more = std::min(kBins - nBelow - nAbove, wantBelow - nBelow);
    nBelow += more;
    nAbove += std::min(kBins - nBelow - nAbove, wantAbove - nAbove);
    // Below: from t + 1 down, then in ascending order.
    int cut = t + 1;
    edges[nBelow] = cut;
    for (int i = 0; i < nBelow; ++i) {
        cut = i + 1 == nBelow ? 0 : std::max(0, cut - kBinWidths[i]);
        edges[nBelow - 1 - i] = cut;
    }
    cut = t + 1;
    for (int i = 0; i < nAbove; ++i) {
        cut = i + 1 == nAbove ? 256 : std::min(256, cut + kBinWidths[i]);
        edges[nBelow + 1 + i] = cut;
    }
    for (int b = nBelow + nAbove + 1; b <= kBins; ++b)
        edges[b] = 256;
}

// Test 1, the range of values that can change sides at all: the centre's weight is exactly 1.
// For c <= t every tap at or below t pulls the mean down, and every other tap (at most all of
// them) adds at most its space weight times the largest colour-weighted excess a value above
// t can have; c is undecided when even 255 could carry it across. Likewise upwards.
void undecidedRange(const Weights& w, Tables& t)
{
    const int threshold = t.threshold;
    t.lowestUndecided = 255;
    t.highestUndecided = 0;
    for (int c = 0; c < 256; ++c) {
        double worst = 0.0;
        bool undecided = false;
        if (c <= threshold) {
            for (int top = threshold + 1; top < 256 && !undecided; ++top) {
                worst = std::max(worst, w.colour[top - c] * (top - t.lowTarget));
                undecided = (c - t.lowTarget) + kUp * w.otherSpace * worst >= 0.0;
            }
        } else {
            for (int bottom = threshold; bottom >= 0 && !undecided; --bottom) {
                worst = std::max(worst, w.colour[c - bottom] * (t.highTarget - bottom));
                undecided = (c - t.highTarget) - kUp * w.otherSpace * worst <= 0.0;
            }
        }
        if (undecided) {
            t.lowestUndecided = std::min(t.lowestUndecided, c);
            t.highestUndecided = std::max(t.highestUndecided, c);
        }
    }
}

// The largest n with n * worst * kUp < room, and no more taps than there are.
std::uint8_t sideLimit(const Weights& w, double worst, double room)
{
    int limit = 255;
    if (worst > 0.0 && kUp * w.otherSpace * worst >= room) {
        const double n = room / (kUp * worst);
        limit = std::clamp(static_cast<int>(std::ceil(n)) - 1, 0, 255);
        while (limit > 0 && limit * kUp * worst >= room)
            --limit;
    }
    return static_cast<std::uint8_t>(limit);
}

// Test 1 sharpened: the same bound with the count of taps across the threshold in place of
// all of them; each of those taps weighs at most 1 in space. For c <= t, e is the window's
// maximum and the worst tap any value in t + 1 .. e; for c > t, e is its minimum and the
// worst tap any value in e .. t. The worst is a running maximum as e moves away from t.
void sideLimits(const Weights& w, Tables& t)
{
    const int threshold = t.threshold;
    for (int c = 0; c < 256; ++c) {
        double worst = 0.0;
        if (c <= threshold) {
            const double room = t.lowTarget - c;
            for (int e = 0; e < 256; ++e) {
                if (e > threshold)
                    worst = std::max(worst, w.colour[e - c] * (e - t.lowTarget));
                t.sideLimit[c][e] = sideLimit(w, worst, room);
            }
        } else {
            const double room = c - t.highTarget;
            for (int e = 255; e >= 0; --e) {
                if (e <= threshold)
                    worst = std::max(worst, w.colour[c - e] * (t.highTarget - e));
                t.sideLimit[c][e] = sideLimit(w, worst, room);
            }
        }
    }
}

// Test 2's bounds for a tap (not the centre) of a value in [from, to) around a centre of value
// c: a tap's weight lies between minSpace * colour and colour (rounding aside), so its term
// w * (v - lowTarget) is at most upper and its term w * (v - highTarget) at least lower, in
// 1/128 of a grey level rounded outwards. An empty bin counts nothing.
void binTerms(const Weights& w, const Tables& t, int c, int from, int to, std::int16_t& upper, std::int16_t& lower)
{
    if (from >= to) {
        upper = lower = 0;
        return;
    }
    double most = -1e30;
    double least = 1e30;
    for (int v = from; v < to; ++v) {
        const double cw = w.colour[std::abs(v - c)];
        const double up = v - t.lowTarget;
        most = std::max(most, up > 0 ? cw * up * kUp : w.minSpace * cw * up * kDown);
        const double down = v - t.highTarget;
        least = std::min(least, down > 0 ? w.minSpace * cw * down * kDown : cw * down * kUp);
    }
    upper = static_cast<std::int16_t>(std::ceil(most * kBoundScale));
    lower = static_cast<std::int16_t>(std::floor(least * kBoundScale));
}

void histogramBounds(const Weights& w, Tables& t)
{
    std::memset(t.oneHot, 0, sizeof t.oneHot);
    for (int b = 0; b < kBins; ++b) {
        for (int v = t.binEdges[b]; v < t.binEdges[b + 1]; ++v) {
            t.oneHot[v][b] = 1;
            t.binOf[v] = static_cast<std::uint8_t>(b);
        }
        for (int c = 0; c < 256; ++c)
            binTerms(w, t, c, t.binEdges[b], t.binEdges[b + 1], t.upper[c][b], t.lower[c][b]);
    }
    // The centre's own terms (its weight is exactly 1), rounded outwards, less what its bin
    // adds for it as a tap.
    for (int c = 0; c < 256; ++c) {
        const int own = t.binOf[c];
        t.upperCentre[c] = static_cast<int>(std::ceil((c - t.lowTarget) * kBoundScale)) - t.upper[c][own];
        t.lowerCentre[c] = static_cast<int>(std::floor((c - t.highTarget) * kBoundScale)) - t.lower[c][own];
    }
}

}  // namespace

void BuildTables(int threshold, Tables& t)
{
    const Weights& w = weights();
    t.threshold = std::clamp(threshold, 0, 255);
    const double margin = MarginAt(t.threshold);
    t.lowTarget = t.threshold + 0.5 - margin;
    t.highTarget = t.threshold + 0.5 + margin;
    binEdges(t.threshold, t.binEdges);
    t.taps = w.taps;
    for (int d = -255; d <= 255; ++d)
        t.colourAround[255 + d] = w.colour[std::abs(d)];
    undecidedRange(w, t);
    sideLimits(w, t);
    histogramBounds(w, t);
    std::memset(t.spaceRow, 0, sizeof t.spaceRow);
    for (int k = 0; k < w.taps; ++k) {
        if (w.dx[k] == kRadius)
            t.spaceEast = w.space[k];
        else
            t.spaceRow[w.dy[k] + kRadius][w.dx[k] + kRadius] = w.space[k];
    }
}

}  // namespace bilateral
