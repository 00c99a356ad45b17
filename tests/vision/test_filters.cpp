// Filters: each works on the working region as a picture of its own, in place, cumulatively.
#include "engine_test.h"
#include "fixtures.h"

#include <opencv2/imgproc.hpp>

#include <functional>

using namespace enginetest;

namespace {

// A picture with smooth shading, hard-edged shapes (some touching the border) and mild
// noise, so that every filter has work to do right up to the edge.
cv::Mat ShapesPicture(int w, int h)
{
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<uchar>(y, x) = static_cast<uchar>(60 + (x * 120) / w + (y * 50) / h);
    cv::circle(m, cv::Point(w / 3, h / 2), h / 5, cv::Scalar(230), cv::FILLED);
    cv::rectangle(m, cv::Rect(w * 2 / 3, h / 4, w / 5, h / 3), cv::Scalar(20), cv::FILLED);
    cv::rectangle(m, cv::Rect(0, 0, w / 6, h / 8), cv::Scalar(250), cv::FILLED);   // in the corner
    cv::rectangle(m, cv::Rect(w - 30, h / 2, 30, 25), cv::Scalar(5), cv::FILLED);  // at the right edge
    cv::Mat noise(h, w, CV_8UC1);
    cv::RNG(21).fill(noise, cv::RNG::UNIFORM, 0, 24);
    cv::add(m, noise, m);
    return m;
}

// One pixel black, the next white: as unlike the region's edge as anything can be.
cv::Mat Checkerboard(int w, int h)
{
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<uchar>(y, x) = ((x + y) & 1) ? 255 : 0;
    return m;
}

// The same operations on a picture of its own, with plain OpenCV calls.
cv::Mat Gaussian5(const cv::Mat& src)
{
    cv::Mat d;
    cv::GaussianBlur(src, d, cv::Size(5, 5), 0.0, 0.0, cv::BORDER_REPLICATE);
    return d;
}
cv::Mat Box5(const cv::Mat& src)
{
    cv::Mat d;
    cv::blur(src, d, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    return d;
}
cv::Mat Bilateral17(const cv::Mat& src)
{
    cv::Mat d;
    cv::bilateralFilter(src, d, 17, 17.0, 17.0, cv::BORDER_REPLICATE);
    return d;
}
cv::Mat Threshold120(const cv::Mat& src)
{
    cv::Mat d;
    cv::threshold(src, d, 120.0, 255.0, cv::THRESH_BINARY);
    return d;
}
cv::Mat Inverted(const cv::Mat& src)
{
    return 255 - src;
}
cv::Mat Edges(const cv::Mat& src)
{
    cv::Mat d = Gaussian5(Threshold120(Bilateral17(src)));
    cv::Canny(d, d, 0.0, 50.0, 5);
    return d;
}

struct FilterCase {
    const char* name;
    std::function<void(CVision&)> run;
    std::function<cv::Mat(const cv::Mat&)> expected;
};

const FilterCase kFilters[] = {
    {"Smooth Gaussian", [](CVision& e) { EXPECT_EQ(e.Smooth(kSmoothGaussian), 1); }, Gaussian5},
    {"Smooth box", [](CVision& e) { EXPECT_EQ(e.Smooth(kSmoothBlur), 1); }, Box5},
    {"Smooth bilateral", [](CVision& e) { EXPECT_EQ(e.Smooth(kSmoothBilateral), 1); }, Bilateral17},
    {"Binarise", [](CVision& e) { e.Binarise(); }, Threshold120},
    {"InvertColor", [](CVision& e) { e.InvertColor(); }, Inverted},
    {"EdgeDetect", [](CVision& e) { e.EdgeDetect(); }, Edges},
};

}  // namespace

using FilterTest = EngineTest;

// A region surrounded by pixels that differ sharply from its edge gives exactly what the
// filter gives on the picture alone with replicated borders; nothing outside is touched.
TEST_F(FilterTest, RegionIsFilteredAsAPictureOfItsOwn)
{
    struct Place {
        const char* name;
        int w, h;
    };
    for (const Place& p : {Place{"centred 320 x 240", 320, 240}, Place{"wide 1000 x 300", 1000, 300},
                           Place{"whole picture area", kW, kH}}) {
        SCOPED_TRACE(p.name);
        const cv::Mat pic = ShapesPicture(p.w, p.h);
        for (const FilterCase& f : kFilters) {
            SCOPED_TRACE(f.name);
            ASSERT_EQ(Load(Checkerboard(kW, kH)), 1);
            ASSERT_EQ(Load(pic), 1);
            const cv::Rect region = engine.WorkingRegion();
            const cv::Mat shown = engine.Region().clone();  // the cropped part for the wide picture
            const cv::Mat before = engine.WorkingImage().clone();

            f.run(engine);

            EXPECT_TRUE(SameImage(engine.Region(), f.expected(shown)));
            EXPECT_EQ(engine.WorkingRegion(), region);
            cv::Mat outsideNow = engine.WorkingImage().clone();
            cv::Mat outsideBefore = before.clone();
            outsideNow(region).setTo(0);
            outsideBefore(region).setTo(0);
            EXPECT_TRUE(SameImage(outsideNow, outsideBefore)) << "pixels outside the region changed";
        }
    }
}

TEST_F(FilterTest, SmoothingAccumulatesAndReloadUndoesAll)
{
    const cv::Mat pic = ShapesPicture(320, 240);
    ASSERT_EQ(Load(pic), 1);
    const cv::Rect region = engine.WorkingRegion();

    engine.Smooth(kSmoothGaussian);
    const cv::Mat once = RegionCopy();
    engine.Smooth(kSmoothGaussian);
    EXPECT_FALSE(SameImage(engine.Region(), once)) << "the second smoothing works on the first's result";
    EXPECT_TRUE(SameImage(engine.Region(), Gaussian5(Gaussian5(pic))));

    engine.Smooth(kSmoothBilateral);
    engine.InvertColor();
    ASSERT_EQ(engine.RestoreImage(), 1);
    EXPECT_TRUE(SameImage(engine.Region(), pic));
    EXPECT_EQ(engine.WorkingRegion(), region);
}

TEST_F(FilterTest, InvertColorTwiceIsTheIdentity)
{
    const cv::Mat pic = fixtures::MakeNoise(320, 240, 31);
    ASSERT_EQ(Load(pic), 1);
    engine.InvertColor();
    EXPECT_EQ(engine.Region().at<uchar>(0, 0), 255 - pic.at<uchar>(0, 0));
    engine.InvertColor();
    EXPECT_TRUE(SameImage(engine.Region(), pic));
}

TEST_F(FilterTest, BinariseSplitsAbove120)
{
    cv::Mat ramp(1, 256, CV_8UC1);
    for (int x = 0; x < 256; ++x)
        ramp.at<uchar>(0, x) = static_cast<uchar>(x);
    ASSERT_EQ(Load(ramp), 1);
    engine.Binarise();
    const cv::Mat r = engine.Region();
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(r.at<uchar>(0, v), v > 120 ? 255 : 0) << "grey " << v;
}

TEST_F(FilterTest, EdgeLeavesOnlyBlackAndWhiteInsideTheRegion)
{
    ASSERT_EQ(Load(ShapesPicture(400, 300)), 1);
    engine.EdgeDetect();
    const cv::Mat r = engine.Region();
    int edges = 0;
    for (int y = 0; y < r.rows; ++y)
        for (int x = 0; x < r.cols; ++x) {
            const uchar v = r.at<uchar>(y, x);
            ASSERT_TRUE(v == 0 || v == 255) << int(v) << " at " << x << "," << y;
            edges += v == 255;
        }
    EXPECT_GT(edges, 200) << "the shapes' outlines are found";
}
