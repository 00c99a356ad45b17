// SparseCanny against cv::Canny, byte for byte.
#include "pictures.h"
#include "vector_units.h"
#include "vision/kernels/SparseCanny.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <functional>

using shortcuts::Picture;

namespace {

struct Thresholds {
    double low;
    double high;
};

// The thresholds the engine uses, one more pair, and a swapped pair (Canny swaps them back).
const Thresholds kThresholds[] = {{0.0, 50.0}, {50.0, 200.0}, {10.5, 80.9}, {90.0, 30.0}};

void expectSameAsCanny(SparseCanny& sparse, const cv::Mat& picture, const std::string& name)
{
    for (int aperture : {3, 5}) {
        for (const Thresholds& t : kThresholds) {
            SCOPED_TRACE(name + " aperture " + std::to_string(aperture) + " thresholds " + std::to_string(t.low) + "/" +
                         std::to_string(t.high));
            cv::Mat expected;
            cv::Canny(picture, expected, t.low, t.high, aperture);
            cv::Mat actual;
            sparse.Apply(picture, actual, t.low, t.high, aperture);
            ASSERT_EQ(actual.size(), expected.size());
            EXPECT_EQ(cv::countNonZero(expected != actual), 0);
        }
    }
}

// A picture as the square and triangle finders hand it over: binarised, then blurred 5 x 5.
cv::Mat binarisedAndBlurred(const cv::Mat& grey)
{
    cv::Mat out;
    cv::threshold(grey, out, 120.0, 255.0, cv::THRESH_BINARY);
    cv::GaussianBlur(out, out, cv::Size(5, 5), 0.0, 0.0, cv::BORDER_REPLICATE);
    return out;
}

// Each test runs on both vector units of the first two phases.
class SparseCannyUnits : public shortcuts::EachUnit {};

}  // namespace

SHORTCUTS_ON_EACH_UNIT(SparseCannyUnits);

TEST_P(SparseCannyUnits, SamplePicturesRawAndBinarised)
{
    const std::vector<Picture> samples = shortcuts::SamplePictures();
    ASSERT_FALSE(samples.empty());
    SparseCanny sparse;
    for (const Picture& p : samples) {
        expectSameAsCanny(sparse, p.grey, p.name);
        expectSameAsCanny(sparse, binarisedAndBlurred(shortcuts::AsFrame(p.grey)), p.name + " binarised");
    }
}

TEST_P(SparseCannyUnits, RandomPicturesOfManySizes)
{
    SparseCanny sparse;
    unsigned seed = 300;
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 9), cv::Size(9, 2), cv::Size(31, 33), cv::Size(32, 32),
                                cv::Size(33, 17), cv::Size(200, 150), cv::Size(640, 480)}) {
        for (const Picture& p : shortcuts::RandomPictures(size.width, size.height, seed++)) {
            const std::string name = p.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
            expectSameAsCanny(sparse, p.grey, name);
            expectSameAsCanny(sparse, binarisedAndBlurred(p.grey), name + " binarised");
        }
    }
}

TEST_P(SparseCannyUnits, InPlaceAndOnAViewLikeCanny)
{
    const cv::Mat whole = binarisedAndBlurred(shortcuts::RandomPictures(300, 200, 8)[3].grey);
    SparseCanny sparse;

    cv::Mat expected;
    cv::Canny(whole, expected, 0.0, 50.0, 5);
    cv::Mat inPlace = whole.clone();
    sparse.Apply(inPlace, inPlace, 0.0, 50.0, 5);
    EXPECT_EQ(cv::countNonZero(expected != inPlace), 0);

    // A view is a picture of its own: its edge is replicated, as cv::Canny does.
    const cv::Rect inner(40, 30, 150, 100);
    cv::Mat viewExpected;
    cv::Canny(whole(inner), viewExpected, 0.0, 50.0, 3);
    cv::Mat viewActual;
    sparse.Apply(whole(inner), viewActual, 0.0, 50.0, 3);
    EXPECT_EQ(cv::countNonZero(viewExpected != viewActual), 0);
}

TEST_P(SparseCannyUnits, SameEdgesWithOneOrSeveralThreads)
{
    // Bands of rows meet where an edge may cross from one to the next.
    const int threads = cv::getNumThreads();
    SparseCanny sparse;
    for (const Picture& p : shortcuts::RandomPictures(640, 480, 55)) {
        const cv::Mat picture = binarisedAndBlurred(p.grey);
        cv::Mat expected;
        cv::Canny(picture, expected, 0.0, 50.0, 5);
        for (int n : {1, 3, 8}) {
            SCOPED_TRACE(p.name + ", threads " + std::to_string(n));
            cv::setNumThreads(n);
            cv::Mat actual;
            sparse.Apply(picture, actual, 0.0, 50.0, 5);
            EXPECT_EQ(cv::countNonZero(expected != actual), 0);
        }
    }
    cv::setNumThreads(threads);
}

TEST_P(SparseCannyUnits, WeakEdgesAtTheLowThresholdContinueStrongOnes)
{
    // A vertical step of s grey levels has the L1 magnitude 4 s beside it (dx alone). The step
    // is 60 in the upper half and weak in the lower half, so that the lower rows' chunks hold
    // nothing above the low threshold but the weak step, which hysteresis joins to the strong
    // one exactly when its magnitude is above low. A second weak step, as high, branches off
    // it to the right across chunk boundaries.
    for (const int weak : {11, 12, 13}) {
        cv::Mat picture(96, 130, CV_8UC1, cv::Scalar(100));
        picture(cv::Rect(40, 0, 90, 48)).setTo(160);
        picture(cv::Rect(40, 48, 90, 48)).setTo(100 + weak);
        picture(cv::Rect(41, 70, 89, 26)).setTo(100 + 2 * weak);
        for (const int low : {4 * weak - 1, 4 * weak, 4 * weak + 1}) {
            SCOPED_TRACE("step " + std::to_string(weak) + ", low " + std::to_string(low));
            cv::Mat expected;
            cv::Canny(picture, expected, low, 200.0, 3);
            SparseCanny sparse;
            cv::Mat actual;
            sparse.Apply(picture, actual, low, 200.0, 3);
            EXPECT_EQ(cv::countNonZero(expected != actual), 0);
            // The weak step is an edge just where it is above low (on its left side: of two
            // equal magnitudes along a row the suppression keeps the first).
            EXPECT_EQ(expected.at<std::uint8_t>(60, 39) != 0, 4 * weak > low);
        }
    }
}

TEST_P(SparseCannyUnits, WeakEdgesFollowedAcrossTheBandsOfEveryThreadCount)
{
    // A region of grey 112 on 100 has a weak edge along its boundary (magnitude 48 with
    // aperture 3, above the low threshold 40 and below the high 200); where a rectangle of it is
    // 160 instead, the boundary is strong. Each band traces its own rows, so the weak boundary
    // becomes an edge only where the trace is carried on from band to band: downwards, upwards,
    // both ways, and along a zigzag down and up again through the same boundaries.
    struct Case {
        const char* name;
        std::vector<cv::Point> region;
        cv::Rect strong;
    };
    const std::vector<cv::Point> rightSide = {{60, 0}, {199, 0}, {199, 479}, {60, 479}};
    const Case cases[] = {
        {"strong at the top", rightSide, {60, 0, 140, 8}},
        {"strong at the bottom", rightSide, {60, 472, 140, 8}},
        {"strong in the middle", rightSide, {60, 236, 140, 8}},
        {"zigzag",
         {{0, 479}, {20, 470}, {50, 10}, {80, 470}, {110, 10}, {140, 470}, {170, 10}, {199, 240}, {199, 479}},
         {150, 0, 50, 40}},
    };
    const int threads = cv::getNumThreads();
    SparseCanny sparse;
    for (const Case& c : cases) {
        cv::Mat inside(480, 200, CV_8UC1, cv::Scalar(0));
        cv::fillPoly(inside, std::vector<std::vector<cv::Point>>{c.region}, cv::Scalar(255));
        cv::Mat picture(480, 200, CV_8UC1, cv::Scalar(100));
        picture.setTo(112, inside);
        cv::Mat strong(480, 200, CV_8UC1, cv::Scalar(0));
        strong(c.strong).setTo(255);
        picture.setTo(160, inside & strong);
        cv::Mat expected;
        cv::Canny(picture, expected, 40.0, 200.0, 3);
        // The drawing does what it is meant to: the weak boundary is an edge far from the strong
        // stretch, at both ends of the picture.
        ASSERT_GT(cv::countNonZero(expected.rowRange(0, 40)), 0) << c.name;
        ASSERT_GT(cv::countNonZero(expected.rowRange(440, 480)), 0) << c.name;
        for (const int n : {1, 2, 3, 8, 15}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(n));
            cv::setNumThreads(n);
            cv::Mat actual;
            sparse.Apply(picture, actual, 40.0, 200.0, 3);
            EXPECT_EQ(cv::countNonZero(expected != actual), 0);
        }
    }
    cv::setNumThreads(threads);
}

TEST_P(SparseCannyUnits, NoEdgeWithoutAStrongPixelAndAllOfThemFromOneFoundLate)
{
    // Edges grow only from magnitudes above the high threshold: on sensor noise, where many are
    // above the low one and none above the high one, nothing is an edge; one such pixel on the
    // first or the last rows, in one band of many, starts the trace through all the others. A
    // step of s grey levels across the whole width of a flat grey has the magnitude 4 s beside
    // it (aperture 3; the rows' ends are replicated, so no corner adds to it): a step of 51 is
    // exactly at the high threshold 204, and one above 203.
    struct Case {
        const char* name;
        cv::Mat picture;
        double low;
        double high;
        int aperture;
        bool edges;  // what cv::Canny finds, so that the picture shows what it is meant to
    };
    auto drawn = [](cv::Mat background, const std::function<void(cv::Mat&)>& draw) {
        draw(background);
        return background;
    };
    const cv::Mat noise = shortcuts::NoiseFrame();
    const cv::Mat flat(480, 640, CV_8UC1, cv::Scalar(100));
    const cv::Rect lastRows(300, 470, 340, 10);
    const cv::Rect stepRows(0, 470, 640, 10);
    const cv::Rect firstRows(0, 0, 200, 6);
    const Case cases[] = {
        {"noise", noise.clone(), 50.0, 200.0, 3, false},
        {"noise, aperture 5", noise.clone(), 100.0, 2000.0, 5, false},
        {"a step at the high threshold on the last rows",
         drawn(flat.clone(), [&](cv::Mat& m) { m(stepRows).setTo(151); }), 50.0, 204.0, 3, false},
        {"a step above it on the last rows", drawn(flat.clone(), [&](cv::Mat& m) { m(stepRows).setTo(151); }), 50.0,
         203.0, 3, true},
        {"noise and a strong step on the last rows", drawn(noise.clone(), [&](cv::Mat& m) { m(lastRows) += 80; }), 50.0,
         200.0, 3, true},
        {"noise and a strong step on the first rows", drawn(noise.clone(), [&](cv::Mat& m) { m(firstRows) += 80; }),
         50.0, 200.0, 3, true},
        // The scan's first and last rows, whose windows reach past the picture's edge.
        {"one bright pixel in the last corner", drawn(flat.clone(), [](cv::Mat& m) { m.at<uchar>(479, 639) = 255; }),
         50.0, 200.0, 3, true},
        {"one bright pixel in the last corner, aperture 5",
         drawn(flat.clone(), [](cv::Mat& m) { m.at<uchar>(479, 639) = 255; }), 50.0, 1500.0, 5, true},
        {"one bright pixel in the first corner", drawn(flat.clone(), [](cv::Mat& m) { m.at<uchar>(0, 0) = 255; }), 50.0,
         200.0, 3, true},
        // Weak everywhere (magnitude 48 with low 40) but for the last rows: the whole boundary is
        // one edge through every band, traced from the bottom.
        {"a weak boundary strong at its foot",
         drawn(noise.clone(),
               [&](cv::Mat& m) {
                   m.setTo(100);
                   m(cv::Rect(320, 0, 320, 480)).setTo(112);
                   m(cv::Rect(320, 474, 320, 6)).setTo(160);
               }),
         40.0, 200.0, 3, true},
    };
    const int threads = cv::getNumThreads();
    SparseCanny sparse;
    for (const Case& c : cases) {
        cv::Mat expected;
        cv::Canny(c.picture, expected, c.low, c.high, c.aperture);
        ASSERT_EQ(cv::countNonZero(expected) > 0, c.edges) << c.name;
        for (const int n : {1, 2, 3, 8, 15}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(n));
            cv::setNumThreads(n);
            cv::Mat actual(c.picture.size(), CV_8UC1, cv::Scalar(7));
            sparse.Apply(c.picture, actual, c.low, c.high, c.aperture);
            EXPECT_EQ(cv::countNonZero(expected != actual), 0);
            // In place, the source is read whole before a zero is written over it.
            cv::Mat inPlace = c.picture.clone();
            sparse.Apply(inPlace, inPlace, c.low, c.high, c.aperture);
            EXPECT_EQ(cv::countNonZero(expected != inPlace), 0);
        }
    }
    cv::setNumThreads(threads);
}

TEST_P(SparseCannyUnits, RowsSwitchingBetweenTexturedAndFlat)
{
    // A row after one with no flat chunk is differentiated in one pass over every column, any
    // other only where its windows are uneven; both ways must leave the same derivatives and
    // candidates. Bands of noise (every window uneven) and of flat grey, 1 to 13 rows high, the
    // noise with flat gaps inside and at the ends of its rows (on chunk boundaries and off them),
    // a strong line and a weak step crossing them all, at two sizes, one not a multiple of the
    // vectors' width.
    auto striped = [](int width, int height, unsigned seed) {
        cv::RNG rng(seed);
        cv::Mat picture(height, width, CV_8UC1, cv::Scalar(90));
        int y = 0;
        for (int band = 0; y < height; ++band) {
            const int rows = std::min(1 + (band * 5) % 13, height - y);
            if (band % 2 == 0) {
                cv::Mat noise = picture.rowRange(y, y + rows);
                rng.fill(noise, cv::RNG::UNIFORM, 40, 200);
                for (const int gap : {32, 100, width - 7})
                    if (gap < width)
                        noise.colRange(gap, std::min(width, gap + 32 + band % 9)).setTo(90);
            }
            y += rows;
        }
        cv::line(picture, {0, height / 3}, {width - 1, height - 5}, cv::Scalar(250), 2);
        picture(cv::Rect(width / 2, 0, width - width / 2, height)) += 12;
        return picture;
    };
    const int threads = cv::getNumThreads();
    SparseCanny sparse;
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(203, 97)}) {
        const cv::Mat picture = striped(size.width, size.height, 17);
        for (const int n : {1, 8}) {
            cv::setNumThreads(n);
            expectSameAsCanny(
                sparse, picture,
                std::to_string(size.width) + "x" + std::to_string(size.height) + ", threads " + std::to_string(n));
        }
    }
    cv::setNumThreads(threads);
}
