// The tables of the bilateral shortcut's tests: OpenCV's weights, and bounds worked out once
// in double precision, each rounded so that it can only leave a pixel undecided, never decide
// it wrongly.
#include "BilateralKernel.h"
#include "BinarisedBilateral.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bilateral {

namespace {

// Each weight is a product of two floats rounded once; these factors cover that rounding.
constexpr double kUp = 1.0 + 1e-6;
constexpr double kDown = 1.0 - 1e-6;

// The weights as OpenCV's bilateral filter computes them, with the same expressions, so that
// every weight is the same float.
struct Weights {
    float colour[256];  // of a grey difference
    int taps = 0;
    int dy[kMaxTaps];
    int dx[kMaxTaps];
    float space[kMaxTaps];    // of each tap
    float minSpace = 1.0f;
    double otherSpace = 0.0;  // the sum over the taps but the centre

    Weights()
    {
        const double coeff = -0.5 / (BinarisedBilateral::kSigma * BinarisedBilateral::kSigma);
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

// Test 1, the range of values that can change sides at all: the centre's weight is exactly 1.
// For c <= 120 every tap at or below 120 pulls the mean down, and every other tap (at most
// all of them) adds at most its space weight times the largest colour-weighted excess a value
// above 120 can have; c is undecided when even 255 could carry it across. Likewise upwards.
void undecidedRange(const Weights& w, Tables& t)
{
    t.lowestUndecided = 255;
    t.highestUndecided = 0;
    for (int c = 0; c < 256; ++c) {
        double worst = 0.0;
        bool undecided = false;
        if (c <= kThreshold) {
            for (int top = kThreshold + 1; top < 256 && !undecided; ++top) {
                worst = std::max(worst, w.colour[top - c] * (top - kLowTarget));
                undecided = (c - kLowTarget) + kUp * w.otherSpace * worst >= 0.0;
            }
        } else {
            for (int bottom = kThreshold; bottom >= 0 && !undecided; --bottom) {
                worst = std::max(worst, w.colour[c - bottom] * (kHighTarget - bottom));
                undecided = (c - kHighTarget) - kUp * w.otherSpace * worst <= 0.0;
            }
        }
        if (undecided) {
            t.lowestUndecided = std::min(t.lowestUndecided, c);
            t.highestUndecided = std::max(t.highestUndecided, c);
        }
    }
}

// Test 1 sharpened: the same bound with the count of taps across the threshold in place of
// all of them; each of those taps weighs at most 1 in space.
void sideLimits(const Weights& w, Tables& t)
{
    for (int c = 0; c < 256; ++c) {
        for (int e = 0; e < 256; ++e) {
            double worst = 0.0;
            double room;
            if (c <= kThreshold) {
                for (int top = kThreshold + 1; top <= e; ++top)
                    worst = std::max(worst, w.colour[top - c] * (top - kLowTarget));
                room = kLowTarget - c;
            } else {
                for (int bottom = kThreshold; bottom >= e; --bottom)
                    worst = std::max(worst, w.colour[c - bottom] * (kHighTarget - bottom));
                room = c - kHighTarget;
            }
            // The largest n with n * worst * kUp < room, and no more taps than there are.
            int limit = 255;
            if (worst > 0.0 && kUp * w.otherSpace * worst >= room) {
                const double n = room / (kUp * worst);
                limit = std::clamp(static_cast<int>(std::ceil(n)) - 1, 0, 255);
                while (limit > 0 && limit * kUp * worst >= room)
                    --limit;
            }
            t.sideLimit[c][e] = static_cast<std::uint8_t>(limit);
        }
    }
}

// Test 2's bounds for a tap (not the centre) of a value in [from, to) around a centre of value
// c: a tap's weight lies between minSpace * colour and colour (rounding aside), so its term
// w * (v - kLowTarget) is at most upper and its term w * (v - kHighTarget) at least lower, in
// 1/128 of a grey level rounded outwards.
void binTerms(const Weights& w, int c, int from, int to, std::int16_t& upper, std::int16_t& lower)
{
    double most = -1e30;
    double least = 1e30;
    for (int v = from; v < to; ++v) {
        const double cw = w.colour[std::abs(v - c)];
        const double up = v - kLowTarget;
        most = std::max(most, up > 0 ? cw * up * kUp : w.minSpace * cw * up * kDown);
        const double down = v - kHighTarget;
        least = std::min(least, down > 0 ? w.minSpace * cw * down * kDown : cw * down * kUp);
    }
    upper = static_cast<std::int16_t>(std::ceil(most * kBoundScale));
    lower = static_cast<std::int16_t>(std::floor(least * kBoundScale));
}

void histogramBounds(const Weights& w, Tables& t)
{
    std::memset(t.oneHot, 0, sizeof t.oneHot);
    for (int b = 0; b < kBins; ++b) {
        for (int v = kBinEdges[b]; v < kBinEdges[b + 1]; ++v) {
            t.oneHot[v][b] = 1;
            t.binOf[v] = static_cast<std::uint8_t>(b);
        }
        for (int c = 0; c < 256; ++c)
            binTerms(w, c, kBinEdges[b], kBinEdges[b + 1], t.upper[c][b], t.lower[c][b]);
    }
    // The centre's own terms (its weight is exactly 1), rounded outwards, less what its bin
    // adds for it as a tap.
    for (int c = 0; c < 256; ++c) {
        int own = 0;
        while (kBinEdges[own + 1] <= c)
            ++own;
        t.upperCentre[c] = static_cast<int>(std::ceil((c - kLowTarget) * kBoundScale)) - t.upper[c][own];
        t.lowerCentre[c] = static_cast<int>(std::floor((c - kHighTarget) * kBoundScale)) - t.lower[c][own];
    }
}

Tables* buildTables()
{
    const Weights w;
    auto* t = new Tables;
    t->taps = w.taps;
    for (int d = -255; d <= 255; ++d)
        t->colourAround[255 + d] = w.colour[std::abs(d)];
    undecidedRange(w, *t);
    sideLimits(w, *t);
    histogramBounds(w, *t);
    std::memset(t->spaceRow, 0, sizeof t->spaceRow);
    for (int k = 0; k < w.taps; ++k) {
        if (w.dx[k] == kRadius)
            t->spaceEast = w.space[k];
        else
            t->spaceRow[w.dy[k] + kRadius][w.dx[k] + kRadius] = w.space[k];
    }
    return t;
}

}  // namespace

const Tables& GetTables()
{
    static const Tables* t = buildTables();
    return *t;
}

}  // namespace bilateral
