// CircleTransform against cv::HoughCircles and SegmentTransform against cv::HoughLinesP, byte for
// byte: sample pictures, random pictures and pictures built for ties and borders, at a table of
// settings, on both vector units and with several thread counts.
#include "pictures.h"
#include "vector_units.h"
#include "vision/kernels/CircleTransform.h"
#include "vision/kernels/OpenCvBuild.h"
#include "vision/kernels/SegmentTransform.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <sstream>
#include <thread>

using shortcuts::Picture;

namespace {

// ---------------------------------------------------------------- circles

struct CircleSettings {
    const char* why;
    double dp;
    double minDist;
    double param1;
    double param2;
    int minRadius;
    int maxRadius;
};

// The finder's settings first, then others that reach OpenCV's special rules: dp below 1
// counted as 1, a radius range starting at 0, maxRadius at or below minRadius (minRadius + 2),
// thresholds that round (half to even) to 0 and swap, a minimum distance that keeps all.
const CircleSettings kCircleSettings[] = {
    {"the finder's", 1.0, 45.0, 5.0, 35.0, 15, 45},
    {"smaller radii, lower threshold", 1.0, 10.0, 5.0, 20.0, 5, 30},
    {"dp below 1", 0.5, 45.0, 5.0, 35.0, 15, 45},
    {"radius from 0", 1.0, 1.0, 30.0, 10.0, 0, 20},
    {"large radii, strong edges", 1.0, 100.0, 100.0, 50.0, 20, 80},
    {"thresholds rounding to 0, maxRadius at minRadius", 1.0, 20.0, 0.4, 0.5, 10, 10},
    {"minRadius above maxRadius", 1.0, 45.0, 5.0, 35.0, 40, 20},
    {"tiny minimum distance", 1.0, 0.001, 12.0, 15.0, 3, 60},
    {"halves", 1.0, 45.5, 2.5, 34.5, 15, 45},
};

std::string describe(const CircleSettings& s)
{
    std::ostringstream out;
    out << s.why << " (dp " << s.dp << ", minDist " << s.minDist << ", " << s.param1 << ", " << s.param2 << ", radii "
        << s.minRadius << ".." << s.maxRadius << ")";
    return out.str();
}

::testing::AssertionResult sameCircles(const std::vector<cv::Vec3f>& expected, const std::vector<cv::Vec3f>& actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << expected.size() << " circles expected, " << actual.size() << " found";
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::memcmp(&expected[i], &actual[i], sizeof(cv::Vec3f)) != 0)
            return ::testing::AssertionFailure()
                   << "circle " << i << ": expected " << expected[i] << ", found " << actual[i];
    return ::testing::AssertionSuccess();
}

// The transform against OpenCV's on one picture at one setting. The settings above are all ones
// the transform reproduces itself.
void expectSameCircles(CircleTransform& transform, const cv::Mat& picture, const CircleSettings& s,
                       const std::string& name, bool reproduced = true)
{
    SCOPED_TRACE(name + ", " + describe(s));
    std::vector<cv::Vec3f> expected;
    cv::HoughCircles(picture, expected, cv::HOUGH_GRADIENT, s.dp, s.minDist, s.param1, s.param2, s.minRadius,
                     s.maxRadius);
    const std::vector<cv::Vec3f> actual =
        transform.Apply(picture, s.dp, s.minDist, s.param1, s.param2, s.minRadius, s.maxRadius);
    EXPECT_EQ(transform.LastCalledOpenCv(), !reproduced);
    EXPECT_TRUE(sameCircles(expected, actual));
}

// A picture as the circle finder hands it over: binarised, blurred 15 x 15, and then blurred
// 11 x 11 as many more times as asked.
cv::Mat asTheFinderBlurs(const cv::Mat& grey, int retries)
{
    cv::Mat out;
    cv::threshold(grey, out, 120.0, 255.0, cv::THRESH_BINARY);
    cv::GaussianBlur(out, out, cv::Size(15, 15), 0.0, 0.0, cv::BORDER_REPLICATE);
    for (int i = 0; i < retries; ++i)
        cv::GaussianBlur(out, out, cv::Size(11, 11), 0.0, 0.0, cv::BORDER_REPLICATE);
    return out;
}

// Identical discs at whole-pixel offsets from each other: their cells get identical counts and
// their circles identical radii, so OpenCV's tie rules (by index for centres, by x then y for
// circles) decide the order.
cv::Mat gridOfDiscs(int width, int height, int columns, int rows, int radius)
{
    cv::Mat m(height, width, CV_8UC1, cv::Scalar(230));
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i)
            cv::circle(m, cv::Point((i + 1) * width / (columns + 1), (j + 1) * height / (rows + 1)), radius,
                       cv::Scalar(20), cv::FILLED, cv::LINE_8);
    return m;
}

// Identical discs in a row, spacing apart: their centres are found exactly spacing apart, so a
// minimum distance of spacing tests OpenCV's strict comparison.
cv::Mat discsInARow(int spacing)
{
    cv::Mat m(200, 400, CV_8UC1, cv::Scalar(220));
    for (int i = 0; i < 5; ++i)
        cv::circle(m, cv::Point(80 + i * spacing, 100), 20, cv::Scalar(30), cv::FILLED);
    return m;
}

// Discs cut by every side and corner, and rings touching them: edge pixels on the picture's
// border, votes leaving the accumulator at every side.
cv::Mat discsOnTheBorder(int width, int height)
{
    cv::Mat m(height, width, CV_8UC1, cv::Scalar(200));
    const cv::Point centres[] = {{0, 0},           {width - 1, 0},    {0, height - 1},         {width - 1, height - 1},
                                 {width / 2, -10}, {-12, height / 2}, {width + 5, height / 3}, {width / 3, height + 8}};
    for (const cv::Point& c : centres)
        cv::circle(m, c, 30, cv::Scalar(10), cv::FILLED);
    cv::circle(m, cv::Point(width / 2, 22), 22, cv::Scalar(60), 3);
    cv::circle(m, cv::Point(22, height / 2 + 40), 22, cv::Scalar(60), 3);
    cv::rectangle(m, cv::Rect(0, 0, width, height), cv::Scalar(0), 1);
    return m;
}

// OpenCV's vote loop (dp 1) written out plainly: every edge pixel with a gradient votes along
// it both ways, from minRadius to maxRadius, up to the first step outside the accumulator.
// Returns the counts of the cells the transform's trace shows (rows x cols of them).
cv::Mat votesAsOpenCvCasts(const cv::Mat& picture, const CircleSettings& s)
{
    const int canny = cvRound(s.param1);
    cv::Mat edges;
    cv::Mat dx;
    cv::Mat dy;
    cv::Canny(picture, edges, std::max(1, canny / 2), canny, 3);
    cv::Sobel(picture, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(picture, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    const int minRadius = std::max(0, s.minRadius);
    const int maxRadius = s.maxRadius <= minRadius ? minRadius + 2 : s.maxRadius;
    const int rows = picture.rows;
    const int cols = picture.cols;
    cv::Mat counts = cv::Mat::zeros(rows + 2, cols + 2, CV_32S);
    constexpr int kShift = 10;
    constexpr int kOne = 1 << kShift;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const float vx = dx.at<short>(y, x);
            const float vy = dy.at<short>(y, x);
            if (!edges.at<std::uint8_t>(y, x) || (vx == 0 && vy == 0))
                continue;
            const float mag = std::sqrt(vx * vx + vy * vy);
            int sx = cvRound(vx * kOne / mag);
            int sy = cvRound(vy * kOne / mag);
            for (int way = 0; way < 2; ++way, sx = -sx, sy = -sy) {
                int x1 = x * kOne + minRadius * sx;
                int y1 = y * kOne + minRadius * sy;
                for (int r = minRadius; r <= maxRadius; ++r, x1 += sx, y1 += sy) {
                    const int x2 = x1 >> kShift;
                    const int y2 = y1 >> kShift;
                    if (static_cast<unsigned>(x2) >= static_cast<unsigned>(cols) ||
                        static_cast<unsigned>(y2) >= static_cast<unsigned>(rows))
                        break;
                    ++counts.at<int>(y2, x2);
                }
            }
        }
    return counts(cv::Rect(0, 0, cols, rows)).clone();
}

class CircleTransformUnits : public shortcuts::EachUnit {};

// ---------------------------------------------------------------- segments

struct SegmentSettings {
    const char* why;
    double rho;
    double theta;
    int threshold;
    double minLineLength;
    double maxLineGap;
};

// The finder's settings first; then finer and coarser steps, an angle step that does not divide
// pi, lengths that round, a threshold of 1 (every unclaimed point starts a walk), a rho so small
// that counts are bounded by the number of points only, only three angles, and 181 angles (the
// votes go eight angles a step: 181 leaves the last five to a shorter step, 180 four, 63 seven,
// 90 two, 360 none; three angles are all in it).
const SegmentSettings kSegmentSettings[] = {
    {"the finder's", 1.0, CV_PI / 180.0, 50, 25.0, 10.0},
    {"short segments", 1.0, CV_PI / 180.0, 10, 5.0, 3.0},
    {"fine steps", 0.5, CV_PI / 360.0, 30, 15.0, 5.0},
    {"coarse steps", 2.0, CV_PI / 90.0, 80, 40.0, 20.0},
    {"theta not dividing pi, lengths that round", 3.7, 0.05, 20, 10.4, 2.6},
    {"threshold 1, no gaps", 1.0, CV_PI / 180.0, 1, 0.0, 0.0},
    {"small rho", 0.3, CV_PI / 180.0, 50, 25.0, 10.0},
    {"three angles", 1.0, 1.0, 5, 3.0, 1.0},
    {"181 angles", 1.0, CV_PI / 181.0, 20, 10.0, 2.0},
};

std::string describe(const SegmentSettings& s)
{
    std::ostringstream out;
    out << s.why << " (rho " << s.rho << ", theta " << s.theta << ", " << s.threshold << ", " << s.minLineLength << ", "
        << s.maxLineGap << ")";
    return out.str();
}

void expectSameSegments(SegmentTransform& transform, const cv::Mat& edges, const SegmentSettings& s,
                        const std::string& name, bool reproduced = true)
{
    SCOPED_TRACE(name + ", " + describe(s));
    std::vector<cv::Vec4i> expected;
    cv::HoughLinesP(edges, expected, s.rho, s.theta, s.threshold, s.minLineLength, s.maxLineGap);
    const std::vector<cv::Vec4i> actual =
        transform.Apply(edges, s.rho, s.theta, s.threshold, s.minLineLength, s.maxLineGap);
    EXPECT_EQ(transform.LastCalledOpenCv(), !reproduced);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "segment " << i;
}

// The line finder's edges: Canny 50 / 200, aperture 3.
cv::Mat edgesOf(const cv::Mat& grey)
{
    cv::Mat edges;
    cv::Canny(grey, edges, 50.0, 200.0, 3);
    return edges;
}

// Lines along all four sides of the picture, crossing lines whose points vote equally for two
// angles (the first angle wins), a star through one point and a dashed line with gaps around
// the gap limits.
cv::Mat builtLines(int width, int height)
{
    cv::Mat m = cv::Mat::zeros(height, width, CV_8UC1);
    const cv::Scalar on(255);
    cv::line(m, {0, 0}, {width - 1, 0}, on);
    cv::line(m, {width - 1, 0}, {width - 1, height - 1}, on);
    cv::line(m, {0, height - 1}, {width / 2, height - 1}, on);
    cv::line(m, {0, 5}, {0, height - 5}, on);
    cv::line(m, {40, 40}, {40 + 100, 40}, on);
    cv::line(m, {40, 40}, {40, 40 + 100}, on);
    const cv::Point hub(width / 2, height / 2);
    for (int a = 0; a < 12; ++a) {
        const double angle = a * CV_PI / 12.0;
        const cv::Point d(cvRound(std::cos(angle) * 90), cvRound(std::sin(angle) * 90));
        cv::line(m, hub - d, hub + d, on);
    }
    for (int x = 20, gap = 1; x < width - 20; x += 12 + gap, gap = gap % 14 + 1)
        cv::line(m, {x, height - 30}, {std::min(x + 11, width - 1), height - 30 - (x % 3 == 0)}, on);
    return m;
}

class SegmentTransformUnits : public shortcuts::EachUnit {};

}  // namespace

SHORTCUTS_ON_EACH_UNIT(CircleTransformUnits);
SHORTCUTS_ON_EACH_UNIT(SegmentTransformUnits);

TEST(HoughBuild, TheOpenCvHereIsTheOneReproduced)
{
    // Otherwise every test below would compare OpenCV with itself.
    EXPECT_TRUE(opencvbuild::HoughTransformsReproduced());
}

TEST(HoughBuild, OnlyTheBuildReproducedIsTaken)
{
    const std::string debian =
        "  Platform:\n    Host:                         x86_64\n"
        "  CPU/HW features:\n    Baseline:                    SSE SSE2\n"
        "      requested:                 SSE2\n"
        "  Other third-party libraries:\n    Custom HAL:                  NO\n";
    struct Case {
        const char* what;
        int major;
        int minor;
        std::string info;
        bool reproduced;
    };
    const Case cases[] = {
        {"Debian's 4.6", 4, 6, debian, true},
        {"another release", 4, 7, debian, false},
        {"a baseline with fused multiply-add", 4, 6,
         "    Host:       x86_64\n    Baseline:   SSE SSE2 SSE3 SSSE3 SSE4_1 POPCNT SSE4_2 FP16 FMA3 AVX AVX2\n",
         false},
        {"a baseline with SSE3 only", 4, 6, "    Host:       x86_64\n    Baseline:   SSE SSE2 SSE3\n", false},
        {"with IPP", 4, 6, debian + "    Intel IPP:                   2020.0.0 Gold [2020.0.0]\n", false},
        {"IPP named but off", 4, 6, debian + "    Intel IPP:                   NO\n", true},
        {"a custom HAL", 4, 6,
         "    Host:     x86_64\n    Baseline:   SSE SSE2\n    Custom HAL:                  YES (carotene (ver "
         "0.0.1))\n",
         false},
        {"another processor", 4, 6, "    Host:     aarch64\n    Baseline:   NEON FP16\n", false},
        {"no baseline given", 4, 6, "    Host:     x86_64\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(opencvbuild::HoughTransformsReproducedBy(c.major, c.minor, c.info), c.reproduced) << c.what;
}

TEST_P(CircleTransformUnits, SamplePicturesAsTheFinderBlursThemAtEverySetting)
{
    const std::vector<Picture> samples = shortcuts::SamplePictures();
    ASSERT_FALSE(samples.empty());
    CircleTransform transform;
    for (const Picture& p : samples) {
        const cv::Mat frame = shortcuts::AsFrame(p.grey);
        for (int retries : {0, 3}) {
            const cv::Mat picture = asTheFinderBlurs(frame, retries);
            for (const CircleSettings& s : kCircleSettings)
                expectSameCircles(transform, picture, s, p.name + " blurred, retries " + std::to_string(retries));
        }
        // The grey picture itself, at its own size: many more edges and centres.
        expectSameCircles(transform, p.grey, kCircleSettings[0], p.name + " as read");
        expectSameCircles(transform, p.grey, kCircleSettings[4], p.name + " as read");
    }
}

TEST_P(CircleTransformUnits, RandomPicturesOfSeveralSizes)
{
    CircleTransform transform;
    unsigned seed = 900;
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(301, 207), cv::Size(97, 211), cv::Size(12, 9)}) {
        for (const Picture& r : shortcuts::RandomPictures(size.width, size.height, seed++)) {
            const std::string name = r.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
            expectSameCircles(transform, asTheFinderBlurs(r.grey, 0), kCircleSettings[0], name + " blurred");
            expectSameCircles(transform, asTheFinderBlurs(r.grey, 1), kCircleSettings[1], name + " blurred");
            // The raw pictures: noise gives tens of thousands of edge pixels, so 32-bit counts.
            if (size.width * size.height <= 301 * 207)
                for (const CircleSettings& s : {kCircleSettings[0], kCircleSettings[3], kCircleSettings[5]})
                    expectSameCircles(transform, r.grey, s, name);
        }
    }
}

TEST_P(CircleTransformUnits, PicturesOfAnotherShapeWithAsManyCells)
{
    // The accumulator is kept from call to call and only its dirtied rows are cleared: a picture
    // as wide as the last one was high (240 x 320 after 320 x 240, as a turned photo is) has as
    // many cells in rows of another width, and must not find the last picture's votes. The
    // samples at half size, upside down then turned a quarter, in every order, as the finder
    // blurs them (or not at all: the most edges).
    const std::vector<Picture> samples = shortcuts::SamplePictures();
    ASSERT_FALSE(samples.empty());
    CircleTransform transform;
    for (const Picture& p : samples) {
        cv::Mat half;
        cv::resize(shortcuts::AsFrame(p.grey), half, cv::Size(320, 240), 0.0, 0.0, cv::INTER_AREA);
        cv::Mat upsideDown;
        cv::Mat turned;
        cv::rotate(half, upsideDown, cv::ROTATE_180);
        cv::rotate(half, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        for (int retries : {-1, 0, 3})
            for (const cv::Mat* picture : {&upsideDown, &turned, &upsideDown}) {
                const cv::Mat blurred = retries < 0 ? *picture : asTheFinderBlurs(*picture, retries);
                const std::string shape = std::to_string(picture->cols) + "x" + std::to_string(picture->rows);
                for (const CircleSettings& s : {kCircleSettings[0], kCircleSettings[1], kCircleSettings[3]})
                    expectSameCircles(transform, blurred, s,
                                      p.name + " " + shape + ", retries " + std::to_string(retries));
            }
    }
}

TEST_P(CircleTransformUnits, TiesAndBordersBuiltForThem)
{
    struct Case {
        const char* name;
        cv::Mat picture;
    };
    const Case cases[] = {
        {"grid of identical discs", gridOfDiscs(640, 480, 5, 4, 30)},
        {"dense grid of small discs", gridOfDiscs(400, 300, 9, 7, 12)},
        {"discs and rings on the border", discsOnTheBorder(640, 480)},
        {"a small picture on the border", discsOnTheBorder(90, 70)},
        {"one disc filling the picture", gridOfDiscs(61, 61, 1, 1, 30)},
        {"discs exactly the minimum distance apart", discsInARow(45)},
    };
    CircleTransform transform;
    for (const Case& c : cases) {
        for (const CircleSettings& s : kCircleSettings) {
            expectSameCircles(transform, c.picture, s, std::string(c.name) + " sharp");
            expectSameCircles(transform, asTheFinderBlurs(c.picture, 0), s, std::string(c.name) + " blurred");
        }
    }
}

TEST_P(CircleTransformUnits, SameCirclesWithOneOrSeveralThreads)
{
    // The edge list, the votes and the radii are shared out by bands of rows, by runs of pixels
    // and by centres; the result may not depend on it.
    const int threads = cv::getNumThreads();
    CircleTransform transform;
    std::vector<cv::Mat> pictures;
    for (const Picture& p : shortcuts::SamplePictures())
        pictures.push_back(asTheFinderBlurs(shortcuts::AsFrame(p.grey), 0));
    pictures.push_back(gridOfDiscs(640, 480, 5, 4, 30));
    pictures.push_back(shortcuts::RandomPictures(301, 207, 5)[0].grey);
    // The shares split the edge pixels' rows: a bar across the picture puts most of them into
    // two rows, so that several shares start on the same row and some have none of their own.
    cv::Mat bar(480, 640, CV_8UC1, cv::Scalar(0));
    bar.rowRange(200, 204).setTo(255);
    cv::circle(bar, {320, 330}, 30, cv::Scalar(255), cv::FILLED);
    pictures.push_back(asTheFinderBlurs(bar, 0));
    // Votes only near the top, then only near the bottom: the rows the first call left must be
    // cleared, whichever share voted for them.
    for (const int y : {60, 420}) {
        cv::Mat disc(480, 640, CV_8UC1, cv::Scalar(0));
        cv::circle(disc, {200, y}, 30, cv::Scalar(255), cv::FILLED);
        cv::circle(disc, {450, y}, 40, cv::Scalar(255), cv::FILLED);
        pictures.push_back(asTheFinderBlurs(disc, 0));
    }
    // Noise as it is: tens of thousands of edge pixels and 32-bit counts.
    pictures.push_back(shortcuts::RandomPictures(640, 480, 6)[0].grey);
    // The edge pixels are listed in bands of rows and laid end to end: discs across the line
    // between two bands (rows 64 and 65 of 128), and edges on the first and last rows.
    cv::Mat across(128, 640, CV_8UC1, cv::Scalar(0));
    for (int x = 60; x < 640; x += 110)
        cv::circle(across, {x, 64 + (x / 110) % 3 - 1}, 25 + (x / 110) % 4 * 5, cv::Scalar(255), cv::FILLED);
    across.row(0).colRange(0, 200).setTo(255);
    across.row(127).colRange(400, 640).setTo(255);
    pictures.push_back(asTheFinderBlurs(across, 0));
    pictures.push_back(across);
    // Back to one thread last: it votes straight into the accumulator the shares left.
    for (int n : {1, 2, 3, 8, 1}) {
        cv::setNumThreads(n);
        for (size_t i = 0; i < pictures.size(); ++i)
            for (const CircleSettings& s : {kCircleSettings[0], kCircleSettings[1]})
                expectSameCircles(transform, pictures[i], s,
                                  "picture " + std::to_string(i) + ", threads " + std::to_string(n));
    }
    cv::setNumThreads(threads);
}

TEST_P(CircleTransformUnits, VotesAreOpenCvsCellForCell)
{
    // The circles show only the peaks and their counts; the trace shows every cell. Pictures
    // whose rays leave the accumulator at every side (and corners: rays cut by both edges),
    // radius ranges from 0, of one radius (minRadius + 2), upside down, and longer than the
    // picture, noise for 32-bit counts, and a flat picture without an edge pixel.
    struct Case {
        const char* name;
        cv::Mat picture;
        CircleSettings settings;
    };
    const cv::Mat border = asTheFinderBlurs(discsOnTheBorder(640, 480), 0);
    const cv::Mat small = discsOnTheBorder(90, 70);
    const Case cases[] = {
        {"discs on the border, the finder's radii", border, kCircleSettings[0]},
        {"discs on the border, radii from 0", border, kCircleSettings[3]},
        {"discs on the border, one radius", border, kCircleSettings[5]},
        {"discs on the border, minRadius above maxRadius", border, kCircleSettings[6]},
        {"small picture, radii beyond its sides", small, {"long rays", 1.0, 10.0, 30.0, 10.0, 1, 300}},
        {"small picture, radii starting beyond its sides", small, {"far rays", 1.0, 10.0, 30.0, 10.0, 80, 200}},
        {"noise: 32-bit counts", shortcuts::RandomPictures(301, 207, 7)[0].grey, kCircleSettings[0]},
        {"a grid of discs", asTheFinderBlurs(gridOfDiscs(640, 480, 5, 4, 30), 0), kCircleSettings[1]},
        {"flat: no edge pixel", cv::Mat(120, 160, CV_8UC1, cv::Scalar(77)), kCircleSettings[0]},
    };
    const int threads = cv::getNumThreads();
    CircleTransform transform;
    CircleTransform::Trace trace;
    transform.SetTrace(&trace);
    for (int n : {1, 2, 3, 8, 1}) {
        cv::setNumThreads(n);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(n));
            const CircleSettings& s = c.settings;
            transform.Apply(c.picture, s.dp, s.minDist, s.param1, s.param2, s.minRadius, s.maxRadius);
            ASSERT_FALSE(trace.calledOpenCv);
            const cv::Mat expected = votesAsOpenCvCasts(c.picture, s);
            ASSERT_EQ(trace.votes.size(), expected.size());
            EXPECT_EQ(cv::countNonZero(trace.votes != expected), 0);
            if (std::string(c.name).rfind("flat", 0) != 0) {
                EXPECT_GT(cv::countNonZero(expected), 0) << "the case must vote";
            }
        }
    }
    cv::setNumThreads(threads);
    transform.SetTrace(nullptr);
}

TEST_P(CircleTransformUnits, VotesLeftBySeveralThreadsAreGoneForOne)
{
    // A row of discs near the top, then one near the bottom, both with several threads (enough
    // edge pixels for several shares); then quarters of the first discs with one thread, whose
    // own votes are too few for a centre. Counts left from the first picture would make some.
    auto discs = [](int y, double to) {
        cv::Mat m(480, 640, CV_8UC1, cv::Scalar(0));
        for (const int row : {y, y + 85})
            for (int x = 50; x < 640; x += 90)
                cv::ellipse(m, {x, row}, {40, 40}, 0.0, 0.0, to, cv::Scalar(255), cv::FILLED);
        return asTheFinderBlurs(m, 0);
    };
    const cv::Mat top = discs(45, 360.0);
    const cv::Mat bottom = discs(350, 360.0);
    const cv::Mat quarters = discs(45, 90.0);
    std::vector<cv::Vec3f> alone;
    cv::HoughCircles(quarters, alone, cv::HOUGH_GRADIENT, 1.0, 45.0, 5.0, 35.0, 15, 45);
    ASSERT_TRUE(alone.empty()) << "the quarters must have too few votes of their own";
    const int threads = cv::getNumThreads();
    for (int n : {2, 8}) {
        CircleTransform transform;
        cv::setNumThreads(n);
        expectSameCircles(transform, top, kCircleSettings[0], "top, threads " + std::to_string(n));
        expectSameCircles(transform, bottom, kCircleSettings[0], "bottom, threads " + std::to_string(n));
        cv::setNumThreads(1);
        expectSameCircles(transform, quarters, kCircleSettings[0], "quarters after threads " + std::to_string(n));
    }
    cv::setNumThreads(threads);
}

TEST_P(CircleTransformUnits, SettingsOpenCvTreatsApartCallOpenCv)
{
    const cv::Mat picture = asTheFinderBlurs(gridOfDiscs(320, 240, 3, 2, 25), 0);
    CircleTransform transform;
    const CircleSettings apart[] = {
        {"dp above 1", 2.0, 20.0, 5.0, 20.0, 15, 45},
        {"dp just above 1", 1.5, 20.0, 5.0, 20.0, 15, 45},
        {"maxRadius 0: unknown", 1.0, 20.0, 5.0, 35.0, 15, 0},
        {"maxRadius below 0: centres only", 1.0, 20.0, 5.0, 35.0, 15, -1},
        {"a radius beyond the bound", 1.0, 20.0, 5.0, 35.0, 15, 2000},
    };
    for (const CircleSettings& s : apart)
        expectSameCircles(transform, picture, s, "grid", false);
    // A view into a larger picture: OpenCV's derivatives read past its edge.
    const cv::Mat larger = asTheFinderBlurs(gridOfDiscs(400, 300, 4, 3, 25), 0);
    const cv::Rect part(30, 20, 300, 250);
    expectSameCircles(transform, larger(part), kCircleSettings[0], "view", false);
    // A header over the same pixels that does not know the larger picture, as the engine's
    // working region is: a picture of its own for OpenCV too, and the transform's own work.
    const cv::Mat own(part.height, part.width, CV_8UC1,
                      const_cast<std::uint8_t*>(larger.ptr<std::uint8_t>(part.y)) + part.x, larger.step);
    expectSameCircles(transform, own, kCircleSettings[0], "header of its own");
    // Settings OpenCV refuses: refused the same way.
    EXPECT_THROW(transform.Apply(picture, 1.0, 0.0, 5.0, 35.0, 15, 45), cv::Exception);
    EXPECT_THROW(transform.Apply(picture, 1.0, 45.0, 5.0, 0.0, 15, 45), cv::Exception);
    // And back to the transform's own work.
    expectSameCircles(transform, picture, kCircleSettings[0], "grid again");
}

TEST_P(SegmentTransformUnits, SamplePicturesAsTheFinderEdgesThemAtEverySetting)
{
    const std::vector<Picture> samples = shortcuts::SamplePictures();
    ASSERT_FALSE(samples.empty());
    SegmentTransform transform;
    for (const Picture& p : samples) {
        const cv::Mat frame = edgesOf(shortcuts::AsFrame(p.grey));
        for (const SegmentSettings& s : kSegmentSettings)
            expectSameSegments(transform, frame, s, p.name + " as a frame");
        expectSameSegments(transform, edgesOf(p.grey), kSegmentSettings[0], p.name + " as read");
    }
}

TEST_P(SegmentTransformUnits, RandomPicturesOfSeveralSizes)
{
    SegmentTransform transform;
    unsigned seed = 700;
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(301, 207), cv::Size(33, 517), cv::Size(1, 1)}) {
        for (const Picture& r : shortcuts::RandomPictures(size.width, size.height, seed++)) {
            const std::string name = r.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
            for (const SegmentSettings& s : {kSegmentSettings[0], kSegmentSettings[1], kSegmentSettings[4]})
                expectSameSegments(transform, edgesOf(r.grey), s, name + " edges");
            // The picture itself as the edges: every bright pixel a point. The noise gives so
            // many that with a small rho the counts need 32 bits.
            cv::Mat binary;
            cv::threshold(r.grey, binary, 120.0, 255.0, cv::THRESH_BINARY);
            for (const SegmentSettings& s : {kSegmentSettings[0], kSegmentSettings[6]})
                expectSameSegments(transform, binary, s, name + " binarised");
        }
    }
}

TEST_P(SegmentTransformUnits, LinesOnTheBorderCrossingAndDashed)
{
    SegmentTransform transform;
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(200, 300), cv::Size(31, 17)}) {
        const cv::Mat lines = builtLines(size.width, size.height);
        for (const SegmentSettings& s : kSegmentSettings)
            expectSameSegments(transform, lines, s,
                               "built " + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    // A view into a larger picture is a picture of its own here, as for OpenCV.
    const cv::Mat lines = builtLines(640, 480);
    expectSameSegments(transform, lines(cv::Rect(35, 35, 300, 200)), kSegmentSettings[1], "view");
}

TEST_P(SegmentTransformUnits, SettingsOpenCvTreatsApartCallOpenCv)
{
    const cv::Mat lines = builtLines(200, 150);
    SegmentTransform transform;
    const SegmentSettings apart[] = {
        {"theta above 2 pi: no angle", 1.0, 7.0, 5, 3.0, 1.0},
        {"threshold INT_MIN", 1.0, CV_PI / 180.0, INT_MIN, 3.0, 1.0},
    };
    for (const SegmentSettings& s : apart)
        expectSameSegments(transform, lines, s, "built", false);
    // More than 65536 angles (on a tiny picture, where OpenCV's accumulator stays small).
    const cv::Mat dot(1, 1, CV_8UC1, cv::Scalar(255));
    expectSameSegments(transform, dot, {"many angles", 1.0, 1e-5, 1, 0.0, 0.0}, "one point", false);
    // A row of 32768 pixels: the walk's fixed point would overflow.
    cv::Mat row(1, 32768, CV_8UC1, cv::Scalar(0));
    row.colRange(100, 200).setTo(255);
    expectSameSegments(transform, row, kSegmentSettings[0], "long row", false);
    // Pictures OpenCV refuses: refused the same way.
    EXPECT_THROW(transform.Apply(cv::Mat(10, 10, CV_16UC1, cv::Scalar(1)), 1.0, 0.1, 5, 3.0, 1.0), cv::Exception);
    expectSameSegments(transform, lines, kSegmentSettings[0], "built again");
}

namespace {

// Lines of every length across the whole picture, many of them: walks all through the draws,
// the first early (the long ones), the last late (short ones that reach the threshold only once
// most of their points have voted), with points of other lines on their way.
cv::Mat manyLines(int width, int height, unsigned seed)
{
    cv::Mat m = cv::Mat::zeros(height, width, CV_8UC1);
    cv::RNG rng(seed);
    for (int n = 0; n < 120; ++n) {
        const cv::Point a(rng.uniform(0, width), rng.uniform(0, height));
        const int length = n % 3 == 0 ? rng.uniform(200, 600) : rng.uniform(8, 60);
        const double angle = rng.uniform(0.0, CV_PI);
        const cv::Point b(a.x + cvRound(std::cos(angle) * length), a.y + cvRound(std::sin(angle) * length));
        cv::line(m, a, b, cv::Scalar(255));
    }
    return m;
}

// Edges with noise over them: many points that vote and never trigger, between lines that do.
cv::Mat linesInNoise(int width, int height, unsigned seed, double share)
{
    cv::Mat m = builtLines(width, height);
    cv::Mat noise(height, width, CV_32FC1);
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    m.setTo(255, noise < share);
    return m;
}

}  // namespace

TEST_P(SegmentTransformUnits, ThresholdsAtTheEndsOfTheCountsRange)
{
    // The counts are kept biased by the threshold, a threshold beyond what a count can reach
    // clamped to it: thresholds at and around the ends of that range (the number of points,
    // the most a strip of rho can hold over the picture's side, their negatives), none and
    // negative ones, at one thread and shared over several; 16-bit and, with half the pixels
    // set and a small rho, 32-bit counts.
    struct Case {
        std::string name;
        cv::Mat picture;
        double rho;
    };
    cv::Mat binary;
    cv::threshold(shortcuts::RandomPictures(200, 200, 40)[0].grey, binary, 120.0, 255.0, cv::THRESH_BINARY);
    cv::Mat shortLine = cv::Mat::zeros(30, 40, CV_8UC1);
    cv::line(shortLine, {3, 4}, {30, 20}, cv::Scalar(255));
    const Case cases[] = {{"lines in noise", linesInNoise(320, 240, 41, 0.02), 1.0},
                          {"binarised noise, small rho", binary, 0.3},
                          {"one short line", shortLine, 1.0}};
    const int threads = cv::getNumThreads();
    for (const Case& c : cases) {
        const long long points = cv::countNonZero(c.picture);
        const long long strip = 3LL * std::max(c.picture.cols, c.picture.rows);
        std::vector<long long> thresholds = {INT_MIN + 1LL, INT_MAX, -1, 0, 1, 2};
        for (const long long bound : {points, strip})
            for (const long long t : {-bound - 1, -bound, -bound + 1, bound - 1, bound, bound + 1, bound + 2})
                thresholds.push_back(t);
        for (const int n : {1, 2, 8}) {
            cv::setNumThreads(n);
            SegmentTransform transform;
            for (const long long t : thresholds) {
                const SegmentSettings s = {"threshold", c.rho, CV_PI / 180.0, static_cast<int>(t), 10.0, 3.0};
                expectSameSegments(transform, c.picture, s,
                                   c.name + ", " + std::to_string(points) + " points, threads " + std::to_string(n));
            }
        }
    }
    cv::setNumThreads(threads);
}

TEST_P(SegmentTransformUnits, SameSegmentsWithOneOrSeveralThreads)
{
    // With several threads every thread votes a range of the angles, runs ahead of the others
    // and takes back what it voted past a point that triggered a walk: the segments may not
    // depend on it. Pictures with walks all through the draws (many lines, the samples' edges),
    // with a walk at every point (threshold 1), with none (a threshold never reached), with
    // noise, and with 32-bit counts; at every setting of the table.
    struct Case {
        std::string name;
        cv::Mat picture;
        std::vector<SegmentSettings> settings;
    };
    const std::vector<SegmentSettings> all(std::begin(kSegmentSettings), std::end(kSegmentSettings));
    const SegmentSettings finder = kSegmentSettings[0];
    const SegmentSettings never = {"a threshold never reached", 1.0, CV_PI / 180.0, 100000, 25.0, 10.0};
    const SegmentSettings high = {"a high threshold", 1.0, CV_PI / 180.0, 200, 25.0, 10.0};
    const SegmentSettings every = {"threshold 1, segments of any length", 1.0, CV_PI / 180.0, 1, 0.0, 3.0};
    std::vector<Case> cases;
    for (const Picture& p : shortcuts::SamplePictures())
        cases.push_back({p.name + " as a frame", edgesOf(shortcuts::AsFrame(p.grey)), all});
    cases.push_back({"many lines", manyLines(640, 480, 11), all});
    cases.push_back({"many lines, small", manyLines(160, 120, 12), {finder, kSegmentSettings[1], every}});
    cases.push_back({"lines in noise", linesInNoise(640, 480, 13, 0.02), {finder, kSegmentSettings[1], high, every}});
    cases.push_back({"lines in dense noise", linesInNoise(320, 240, 14, 0.3), {finder, never, every}});
    cv::Mat binary;
    cv::threshold(shortcuts::RandomPictures(640, 480, 15)[0].grey, binary, 120.0, 255.0, cv::THRESH_BINARY);
    // Half the pixels set, and a small rho: counts in 32 bits.
    cases.push_back({"binarised noise", binary, {finder, kSegmentSettings[6]}});

    const int threads = cv::getNumThreads();
    bool shared = false;
    // Last, with threads that stall at their first wait: from there one goes on alone, over
    // the rows of all.
    for (const auto& [n, spins] : {std::pair{1, 4000}, {2, 4000}, {3, 4000}, {8, 4000}, {1, 4000}, {2, 0}, {4, 0}}) {
        cv::setNumThreads(n);
        SegmentTransform::SetSpinsBeforeSleep(spins);
        SegmentTransform transform;
        for (const Case& c : cases)
            for (const SegmentSettings& s : c.settings) {
                expectSameSegments(transform, c.picture, s,
                                   c.name + ", threads " + std::to_string(n) + ", spins " + std::to_string(spins));
                if (n == 1) {
                    EXPECT_EQ(transform.LastShares(), 1);
                }
                shared = shared || transform.LastShares() > 1;
            }
    }
    SegmentTransform::SetSpinsBeforeSleep(4000);
    cv::setNumThreads(threads);
    // The threads come from OpenCV's pool and may not all start in time on a busy machine; but
    // over all these calls some must have shared the votes.
    EXPECT_TRUE(shared);
}

TEST_P(SegmentTransformUnits, SeveralTransformsAtOnceAndInsideOpenCvsOwnLoop)
{
    // Two transforms on two threads of their own at once, sharing OpenCV's pool; and two inside
    // a loop of OpenCV's, where its pool runs nested loops on the calling thread alone.
    const cv::Mat pictures[] = {manyLines(640, 480, 21),
                                edgesOf(shortcuts::AsFrame(shortcuts::SamplePictures()[0].grey)),
                                linesInNoise(640, 480, 22, 0.02)};
    std::vector<std::vector<cv::Vec4i>> expected;
    for (const cv::Mat& p : pictures) {
        expected.emplace_back();
        cv::HoughLinesP(p, expected.back(), 1.0, CV_PI / 180.0, 50, 25.0, 10.0);
    }
    const int threads = cv::getNumThreads();
    cv::setNumThreads(8);
    std::vector<int> mismatches(4, 0);
    auto run = [&](int who) {
        SegmentTransform transform;
        for (int round = 0; round < 6; ++round)
            for (size_t i = 0; i < std::size(pictures); ++i)
                if (transform.Apply(pictures[i], 1.0, CV_PI / 180.0, 50, 25.0, 10.0) != expected[i])
                    ++mismatches[who];
    };
    std::thread a(run, 0);
    std::thread b(run, 1);
    a.join();
    b.join();
    cv::parallel_for_(cv::Range(2, 4), [&](const cv::Range& r) {
        for (int who = r.start; who < r.end; ++who)
            run(who);
    });
    cv::setNumThreads(threads);
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_P(SegmentTransformUnits, AShareThatThrowsEndsTheCallWithItsException)
{
    // A thread whose buffers cannot grow throws: the threads waiting for it in an exchange must
    // leave (not wait for ever), the call must end with its exception, and the next call must
    // find the segments again. The first share or a later one, at the first round or after
    // some walks; with the exchanges' waits spinning and sleeping at once.
    const cv::Mat picture = manyLines(640, 480, 31);
    std::vector<cv::Vec4i> expected;
    cv::HoughLinesP(picture, expected, 1.0, CV_PI / 180.0, 50, 25.0, 10.0);
    struct Case {
        int threads;
        int share;
        int round;
        int spins;
    };
    const Case cases[] = {{2, 0, 0, 4000}, {2, 1, 0, 4000}, {2, 1, 3, 4000}, {3, 2, 0, 4000},
                          {3, 0, 5, 4000}, {3, 1, 0, 0},    {8, 1, 2, 4000}};
    const int threads = cv::getNumThreads();
    bool threw = false;
    for (const Case& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", share " + std::to_string(c.share) + ", round " +
                     std::to_string(c.round) + ", spins " + std::to_string(c.spins));
        cv::setNumThreads(c.threads);
        SegmentTransform::SetSpinsBeforeSleep(c.spins);
        // OpenCV's pool may not start the threads in time on a busy machine (the call then
        // votes on fewer, and the next calls of the same transform too): a few tries, each with
        // a transform of its own, until the failing share is among those that joined.
        for (int attempt = 0; attempt < 50; ++attempt) {
            SegmentTransform transform;
            SegmentTransform::FailShareForTests(c.share, c.round);
            bool thrown = false;
            std::vector<cv::Vec4i> found;
            try {
                found = transform.Apply(picture, 1.0, CV_PI / 180.0, 50, 25.0, 10.0);
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
            SegmentTransform::FailShareForTests(-1, 0);
            const bool joined = transform.LastShares() > std::max(1, c.share);
            // Where the votes were shared, a share that joined always starts its first round; a
            // later round may never come where a stall ended the sharing before it.
            if (c.round == 0 && joined) {
                EXPECT_TRUE(thrown);
            }
            if (!thrown) {
                EXPECT_EQ(found, expected);
            }
            threw = threw || thrown;
            EXPECT_EQ(transform.Apply(picture, 1.0, CV_PI / 180.0, 50, 25.0, 10.0), expected) << "the call after";
            if (thrown || (joined && c.round == 0))
                break;
        }
    }
    SegmentTransform::SetSpinsBeforeSleep(4000);
    cv::setNumThreads(threads);
    EXPECT_TRUE(threw) << "some call shared its votes and met the failing share";
}
