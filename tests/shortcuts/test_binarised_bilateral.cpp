// BinarisedBilateral against the plain bilateral filter followed by the threshold, and the
// claim behind skipping the filter on binarised pictures.
#include "pictures.h"
#include "vector_units.h"
#include "vision/Vision.h"
#include "vision/kernels/BinarisedBilateral.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using shortcuts::Picture;

namespace {

// The default binarise threshold first, then thresholds across the whole range: next to 0 and
// 255, around the default, and the ends themselves.
const int kThresholds[] = {120, 0, 1, 37, 100, 121, 200, 254, 255};

cv::Mat bilateral(const cv::Mat& picture)
{
    cv::Mat filtered;
    cv::bilateralFilter(picture, filtered, 17, 17.0, 17.0, cv::BORDER_REPLICATE);
    return filtered;
}

cv::Mat thresholded(const cv::Mat& filtered, int threshold)
{
    cv::Mat out;
    cv::threshold(filtered, out, threshold, 255.0, cv::THRESH_BINARY);
    return out;
}

cv::Mat filterThenThreshold(const cv::Mat& picture, int threshold = 120)
{
    return thresholded(bilateral(picture), threshold);
}

struct Totals {
    long bounded = 0;
    long evaluated = 0;
    long exact = 0;
    void add(const BinarisedBilateral::Stats& s)
    {
        bounded += s.bounded;
        evaluated += s.evaluated;
        exact += s.exact;
    }
};

// The shortcut at every threshold given against the filter (run once) and the threshold.
void expectSameAsPlain(BinarisedBilateral& shortcut, const cv::Mat& picture, Totals& totals,
                       std::initializer_list<int> thresholds = {120})
{
    const cv::Mat filtered = bilateral(picture);
    for (int t : thresholds) {
        SCOPED_TRACE("threshold " + std::to_string(t));
        cv::Mat result = picture.clone();
        shortcut.Apply(result, t);
        EXPECT_TRUE(shortcuts::SameBytes(thresholded(filtered, t), result));
        totals.add(shortcut.LastStats());
    }
}

class BinarisedBilateralPaths : public shortcuts::EachUnit {};

}  // namespace

SHORTCUTS_ON_EACH_UNIT(BinarisedBilateralPaths);

TEST_P(BinarisedBilateralPaths, SamplePicturesGiveTheFilteredThresholdAtEveryThreshold)
{
    const std::vector<Picture> samples = shortcuts::SamplePictures();
    ASSERT_FALSE(samples.empty());
    BinarisedBilateral shortcut;
    for (int t : kThresholds) {
        SCOPED_TRACE("threshold " + std::to_string(t));
        Totals totals;
        for (const Picture& p : samples) {
            SCOPED_TRACE(p.name);
            expectSameAsPlain(shortcut, p.grey, totals, {t});
            cv::Mat inverted;
            cv::bitwise_not(p.grey, inverted);
            expectSameAsPlain(shortcut, inverted, totals, {t});
        }
        // The real pictures go past the cheap tests (the histogram bound and the evaluated
        // mean) wherever some of their greys lie on both sides of the threshold.
        if (t > 0 && t < 254) {
            EXPECT_GT(totals.bounded, 0);
            EXPECT_GT(totals.evaluated, 0);
        }
    }
    // The camera frames of the samples, at the default threshold.
    Totals totals;
    for (const Picture& p : samples)
        expectSameAsPlain(shortcut, shortcuts::AsFrame(p.grey), totals);
}

TEST_P(BinarisedBilateralPaths, RandomPicturesOfManySizesGiveTheFilteredThreshold)
{
    // Sizes around the window's diameter and the 64-column spans of the last test, and
    // widths that are not a multiple of any vector width.
    const cv::Size sizes[] = {{1, 1},   {1, 40},  {40, 1},  {5, 7},    {16, 16},   {17, 17},  {18, 9},
                              {63, 20}, {64, 20}, {65, 20}, {129, 33}, {333, 100}, {640, 480}};
    BinarisedBilateral shortcut;
    Totals totals;
    unsigned seed = 1;
    for (const cv::Size& size : sizes) {
        for (const Picture& p : shortcuts::RandomPictures(size.width, size.height, seed++)) {
            SCOPED_TRACE(p.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            expectSameAsPlain(shortcut, p.grey, totals);
        }
    }
    // Every test a pixel can go through was needed somewhere; the pictures of 120 and 121
    // put filtered values within the margin, where OpenCV's own filter decides.
    EXPECT_GT(totals.bounded, 0);
    EXPECT_GT(totals.evaluated, 0);
    EXPECT_GT(totals.exact, 0);
}

TEST_P(BinarisedBilateralPaths, RandomPicturesMadeForEachThresholdGiveItsFilteredThreshold)
{
    // The same kinds of pictures, drawn around each threshold in turn: noise and blocks of
    // greys next to it, and two-level pictures of the threshold and one more, which put
    // filtered values within the margin of every threshold.
    BinarisedBilateral shortcut;
    unsigned seed = 300;
    for (int t : kThresholds) {
        SCOPED_TRACE("threshold " + std::to_string(t));
        Totals totals;
        for (const cv::Size size : {cv::Size(65, 20), cv::Size(333, 100)}) {
            for (const Picture& p : shortcuts::RandomPictures(size.width, size.height, seed++, t)) {
                SCOPED_TRACE(p.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
                // The threshold they were drawn for, and its neighbours.
                if (t == 0 || t == 255)
                    expectSameAsPlain(shortcut, p.grey, totals, {t});
                else
                    expectSameAsPlain(shortcut, p.grey, totals, {t, t - 1, t + 1});
            }
        }
        if (t < 254) {
            EXPECT_GT(totals.evaluated, 0);
            EXPECT_GT(totals.exact, 0);
        }
    }
}

TEST_P(BinarisedBilateralPaths, NoiseAroundTheThresholdGivesTheFilteredThreshold)
{
    // Noise of many strengths centred near t + 0.5, some of it blurred: plenty of windows
    // whose mean lies within a hair of t + 0.5, where single-precision sums decide the side.
    // Every one must come out as OpenCV's filter has it, at every threshold; the margin is
    // widest at the top of the range, where the sums are largest.
    cv::RNG rng(777);
    BinarisedBilateral shortcut;
    for (int t : kThresholds) {
        SCOPED_TRACE("threshold " + std::to_string(t));
        Totals totals;
        const int pictures = t == 120 ? 60 : 15;
        for (int i = 0; i < pictures; ++i) {
            cv::Mat noise(200, 300, CV_8UC1);
            rng.fill(noise, cv::RNG::NORMAL, t + 0.5 + i % 7 - 3, 1.0 + (i % 30) * 3);
            if (i % 3 == 0)
                cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1 + i % 5);
            SCOPED_TRACE("picture " + std::to_string(i));
            expectSameAsPlain(shortcut, noise, totals, {t});
        }
        // Noise clipped at 0 or 255 seldom puts a mean within the margin of 0.5 or 254.5.
        if (t > 0 && t < 254) {
            EXPECT_GT(totals.exact, 0);
        }
    }
}

TEST_P(BinarisedBilateralPaths, WindowsPushedToTheEdgeOfEachBound)
{
    // One pixel of value c whose window holds n pixels of value v across the threshold, the
    // rest c: the nearest pixels first, so their weights are as large as they can be. This is
    // the case the cheap bounds are computed for; as n grows the filtered value crosses the
    // threshold, and every bound must hand the pixel on before it does. At the default
    // threshold and at thresholds near each end and in between.
    std::vector<cv::Point> nearestFirst;
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx)
            if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= 64)
                nearestFirst.push_back({dx, dy});
    std::stable_sort(nearestFirst.begin(), nearestFirst.end(),
                     [](cv::Point a, cv::Point b) { return a.dot(a) < b.dot(b); });
    BinarisedBilateral shortcut;
    for (int t : {120, 3, 60, 190, 252}) {
        SCOPED_TRACE("threshold " + std::to_string(t));
        Totals totals;
        int crossings = 0;
        const int cStep = t == 120 ? 3 : 7;
        const int vStep = t == 120 ? 6 : 11;
        for (int c = std::max(0, t - 38); c <= std::min(255, t + 40); c += cStep) {
            for (int step = 1; step <= 80; step += vStep) {
                const int v = c <= t ? std::min(255, t + step) : std::max(0, t + 1 - step);
                cv::Mat picture(17, 17, CV_8UC1, cv::Scalar(c));
                bool crossed = false;
                for (size_t n = 0; n < nearestFirst.size(); n += 3) {
                    for (size_t k = n; k < std::min(n + 3, nearestFirst.size()); ++k)
                        picture.at<uchar>(cv::Point(8, 8) + nearestFirst[k]) = static_cast<uchar>(v);
                    SCOPED_TRACE("c " + std::to_string(c) + " v " + std::to_string(v) + " n " + std::to_string(n + 3));
                    const cv::Mat expected = filterThenThreshold(picture, t);
                    cv::Mat actual = picture.clone();
                    shortcut.Apply(actual, t);
                    ASSERT_TRUE(shortcuts::SameBytes(expected, actual));
                    totals.add(shortcut.LastStats());
                    crossed = crossed || (expected.at<uchar>(8, 8) != 0) != (c > t);
                }
                crossings += crossed;
            }
        }
        // Many of these windows do carry their centre across.
        EXPECT_GT(crossings, t == 120 ? 50 : 10);
        EXPECT_GT(totals.evaluated, 0);
    }
}

TEST_P(BinarisedBilateralPaths, SameResultWithOneOrSeveralThreads)
{
    const int threads = cv::getNumThreads();
    BinarisedBilateral shortcut;
    for (const Picture& p : shortcuts::RandomPictures(640, 480, 99)) {
        SCOPED_TRACE(p.name);
        cv::setNumThreads(1);
        cv::Mat one = p.grey.clone();
        shortcut.Apply(one, 120);
        cv::setNumThreads(4);
        cv::Mat several = p.grey.clone();
        shortcut.Apply(several, 120);
        EXPECT_TRUE(shortcuts::SameBytes(one, several));
        EXPECT_TRUE(shortcuts::SameBytes(filterThenThreshold(p.grey), several));
    }
    cv::setNumThreads(threads);
}

TEST_P(BinarisedBilateralPaths, ViewIntoALargerPictureUsesItsNeighboursAsTheFilterDoes)
{
    // Like the filter, the shortcut reads the pixels around a view rather than replicating
    // its edge; the engine passes headers that know no parent.
    const cv::Mat whole = shortcuts::RandomPictures(200, 150, 7)[3].grey;
    const cv::Rect inner(30, 20, 120, 90);
    cv::Mat copy = whole.clone();
    cv::Mat view = copy(inner);
    BinarisedBilateral shortcut;
    shortcut.Apply(view, 120);
    EXPECT_TRUE(shortcuts::SameBytes(filterThenThreshold(whole(inner)), view));
    // Outside the view nothing changed.
    cv::Mat outside = copy.clone();
    whole(inner).copyTo(outside(inner));
    EXPECT_TRUE(shortcuts::SameBytes(whole, outside));
}

TEST(BinarisedBilateralUnits, BothUnitsSettleEveryPixelAtTheSameTest)
{
    // The units differ only in how many lanes a vector has: every sum that decides a pixel is
    // formed in the same order, so each pixel goes exactly as far with either of them. A
    // bound that came out weaker (or wrong) at one width shows here even where the output,
    // rescued by a later test, does not.
    std::vector<cv::Mat> pictures;
    for (const Picture& p : shortcuts::SamplePictures()) {
        pictures.push_back(p.grey);
        pictures.push_back(shortcuts::AsFrame(p.grey));
    }
    for (const Picture& p : shortcuts::RandomPictures(333, 100, 11))
        pictures.push_back(p.grey);
    BinarisedBilateral shortcut;
    for (int t : {120, 40, 230}) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE("threshold " + std::to_string(t) + " picture " + std::to_string(i));
            BinarisedBilateral::Stats stats[2];
            cv::Mat results[2];
            for (int baseline = 0; baseline < 2; ++baseline) {
                vectordispatch::ForceBaseline(baseline == 1);
                results[baseline] = pictures[i].clone();
                shortcut.Apply(results[baseline], t);
                stats[baseline] = shortcut.LastStats();
            }
            vectordispatch::ForceBaseline(false);
            EXPECT_TRUE(shortcuts::SameBytes(results[1], results[0]));
            EXPECT_EQ(stats[0].bounded, stats[1].bounded);
            EXPECT_EQ(stats[0].evaluated, stats[1].evaluated);
            EXPECT_EQ(stats[0].exact, stats[1].exact);
        }
    }
}

TEST(BinarisedBilateralCovers, OnlyTheFilterItIsMadeFor)
{
    // OpenCV takes the diameter as a radius of d / 2: 16 and 17 are the same filter.
    EXPECT_TRUE(BinarisedBilateral::Covers(17, 17.0, 17.0));
    EXPECT_TRUE(BinarisedBilateral::Covers(16, 17.0, 17.0));
    EXPECT_FALSE(BinarisedBilateral::Covers(15, 17.0, 17.0));
    EXPECT_FALSE(BinarisedBilateral::Covers(18, 17.0, 17.0));
    EXPECT_FALSE(BinarisedBilateral::Covers(17, 16.5, 17.0));
    EXPECT_FALSE(BinarisedBilateral::Covers(17, 17.0, 17.5));
}

TEST(BilateralOnBinarisedPicture, ColourWeightOfAFullStepIsZeroInSinglePrecisionUpToAbout17Point6)
{
    // The colour weight the filter gives a grey difference d is exp(-d^2 / (2 sigma^2)),
    // stored as float: for d = 255 and sigma 17 that is about 1e-49, below the smallest float.
    const double coeff = -0.5 / (17.0 * 17.0);
    EXPECT_EQ(static_cast<float>(std::exp(255 * 255 * coeff)), 0.0f);
    EXPECT_TRUE(BilateralKeepsBinaryPictures(17.0));
    // Half the smallest float (about 7e-46) is where the rounding turns to zero: at sigma
    // 17.68 exp(-65025 / (2 sigma^2)) is about that.
    for (double sigma : {0.5, 1.0, 10.0, 17.5, 17.6})
        EXPECT_TRUE(BilateralKeepsBinaryPictures(sigma)) << sigma;
    for (double sigma : {17.7, 18.0, 40.0, 255.0})
        EXPECT_FALSE(BilateralKeepsBinaryPictures(sigma)) << sigma;
}

TEST(BilateralOnBinarisedPicture, LeavesEveryPictureOfOnlyZeroAndFullUnchangedWhereTheWeightIsZero)
{
    // So each pixel's mean is taken over pixels of its own value only, which is the value;
    // whatever the diameter and the space sigma.
    struct Filter {
        int diameter;
        double sigmaColour;
        double sigmaSpace;
    };
    const Filter filters[] = {{17, 17.0, 17.0}, {5, 17.5, 3.0}, {31, 12.0, 40.0}, {9, 0.5, 9.0}};
    cv::RNG rng(2024);
    for (const Filter& f : filters) {
        ASSERT_TRUE(BilateralKeepsBinaryPictures(f.sigmaColour));
        for (double density : {0.02, 0.3, 0.5, 0.7, 0.98}) {
            for (const cv::Size size : {cv::Size(640, 480), cv::Size(333, 101), cv::Size(17, 17)}) {
                SCOPED_TRACE("diameter " + std::to_string(f.diameter) + " sigma " + std::to_string(f.sigmaColour) +
                             " density " + std::to_string(density) + " " + std::to_string(size.width));
                cv::Mat random(size, CV_32FC1);
                rng.fill(random, cv::RNG::UNIFORM, 0.0, 1.0);
                cv::Mat binary = random < density;  // 255 where true, 0 elsewhere
                cv::Mat filtered;
                cv::bilateralFilter(binary, filtered, f.diameter, f.sigmaColour, f.sigmaSpace, cv::BORDER_REPLICATE);
                EXPECT_TRUE(shortcuts::SameBytes(binary, filtered));
            }
        }
    }
    // And the binarised sample pictures, as the triangle finder has them.
    for (const Picture& p : shortcuts::SamplePictures()) {
        SCOPED_TRACE(p.name);
        cv::Mat binary;
        cv::threshold(p.grey, binary, 120.0, 255.0, cv::THRESH_BINARY);
        cv::Mat filtered;
        cv::bilateralFilter(binary, filtered, 17, 17.0, 17.0, cv::BORDER_REPLICATE);
        EXPECT_TRUE(shortcuts::SameBytes(binary, filtered));
    }
}
