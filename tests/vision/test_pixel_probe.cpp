// The magnifier's read-out and magnified view, computed without a window: the values at a
// table of points of a loaded picture (inside, its border pixels, outside it, on the overlay),
// how they follow filters, the lines the panel shows, and the magnified view pixel for pixel
// against OpenCV's nearest-neighbour scaling, up to the edges of the picture area.
#include "engine_test.h"

#include "common/Common.h"
#include "platform/Canvas.h"
#include "vision/Commands.h"
#include "vision/PixelProbe.h"

#include <opencv2/imgproc.hpp>

using namespace enginetest;
using commands::Command;

namespace {

// A 321 x 241 picture (odd, so that the centring rounds) of steep, uneven ramps: neighbours
// differ, so that smoothing changes every pixel.
cv::Mat PositionPicture()
{
    cv::Mat m(241, 321, CV_8UC1);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<uchar>(y, x) = static_cast<uchar>((x * 7 + y * y) % 251);
    return m;
}

class PixelProbe : public EngineTest {
protected:
    // Where the load places the picture: centred, rounded down.
    const cv::Point origin{(kW - 321) / 2, (kH - 241) / 2};  // (159, 119)

    probe::PixelReadout at(cv::Point p) { return probe::Inspect(engine, p, 8, {112, 112}, cv::Scalar::all(0)).readout; }
};

TEST_F(PixelProbe, ReadsTheWorkingImageAndTheWindowPictureAtATableOfPoints)
{
    const cv::Mat source = PositionPicture();
    ASSERT_EQ(Load(source), 1);
    Refresh();
    ASSERT_EQ(origin, cv::Point(159, 119));
    struct Case {
        const char* what;
        cv::Point point;
        bool inPicture;
    } const cases[] = {
        {"inside", {200, 150}, true},
        {"the picture's top-left pixel", {159, 119}, true},
        {"its top-right pixel", {479, 119}, true},
        {"its bottom-left pixel", {159, 359}, true},
        {"its bottom-right pixel", {479, 359}, true},
        {"left of it", {158, 200}, false},
        {"right of it", {480, 200}, false},
        {"above it", {200, 118}, false},
        {"below it", {200, 360}, false},
        {"the area's top-left corner", {0, 0}, false},
        {"the area's bottom-right corner", {639, 479}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const probe::PixelReadout r = at(c.point);
        EXPECT_EQ(r.position, c.point);
        EXPECT_EQ(r.inPicture, c.inPicture);
        // Off the overlay the window shows the picture as grey, or the background around it.
        const int shown = c.inPicture ? source.at<uchar>(c.point - origin) : 100;
        if (c.inPicture) {
            EXPECT_EQ(r.grey, source.at<uchar>(c.point - origin));
        }
        EXPECT_EQ(r.blue, shown);
        EXPECT_EQ(r.green, shown);
        EXPECT_EQ(r.red, shown);
    }
}

TEST_F(PixelProbe, OnTheCrosshairTheWindowIsRedWhileTheWorkingImageKeepsThePicture)
{
    const cv::Mat source = PositionPicture();
    ASSERT_EQ(Load(source), 1);
    Refresh();
    // A red dot of the dotted vertical line, inside the picture.
    cv::Point red(-1, -1);
    for (int y = origin.y; y < origin.y + 241 && red.x < 0; ++y)
        if (ColourAt(engine.WindowBitmap(), 320, y) == platform::PixelOf(common::kRed))
            red = {320, y};
    ASSERT_GE(red.x, 0) << "no red crosshair pixel inside the picture";
    const probe::PixelReadout r = at(red);
    EXPECT_TRUE(r.inPicture);
    EXPECT_EQ(r.grey, source.at<uchar>(red - origin));
    EXPECT_EQ(r.blue, 0);
    EXPECT_EQ(r.green, 0);
    EXPECT_EQ(r.red, 255);
}

TEST_F(PixelProbe, FiltersChangeTheValuesInsideAndLeaveTheOutside)
{
    const cv::Mat source = PositionPicture();
    ASSERT_EQ(Load(source), 1);
    Refresh();
    const cv::Point inside(250, 180), outside(100, 180);
    cv::Mat expected = source.clone();

    struct Step {
        Command command;
        std::function<void(cv::Mat&)> onPicture;
    } const steps[] = {
        {Command::InvertColor, [](cv::Mat& m) { cv::bitwise_not(m, m); }},
        {Command::Smooth1,
         [](cv::Mat& m) {
             cv::GaussianBlur(m, m, {5, 5}, 0.0, 0.0, cv::BORDER_REPLICATE);
         }},
        {Command::Reload, [&](cv::Mat& m) { m = source.clone(); }},
    };
    int before = at(inside).grey;
    for (const Step& s : steps) {
        SCOPED_TRACE(commands::Word(s.command));
        commands::Run(engine, s.command);
        s.onPicture(expected);
        const probe::PixelReadout r = at(inside);
        ASSERT_TRUE(r.inPicture);
        const int value = expected.at<uchar>(inside - origin);
        EXPECT_NE(value, before) << "the step would prove nothing at this point";
        EXPECT_EQ(r.grey, value);
        EXPECT_EQ(r.blue, value);
        before = value;
        const probe::PixelReadout o = at(outside);
        EXPECT_FALSE(o.inPicture);
        EXPECT_EQ(o.blue, 100);
        EXPECT_EQ(o.red, 100);
    }
}

TEST_F(PixelProbe, PositionsBeyondTheAreaComeToItsNearestPixel)
{
    ASSERT_EQ(Load(PositionPicture()), 1);
    Refresh();
    const struct {
        cv::Point asked, read;
    } cases[] = {{{-5, 700}, {0, 479}}, {{640, -1}, {639, 0}}, {{9999, 240}, {639, 240}}};
    for (const auto& c : cases)
        EXPECT_EQ(at(c.asked).position, c.read) << c.asked;
}

TEST(PixelReadout, TheRegionDecidesWhatThePictureCovers)
{
    // A grabbed frame sits at the top left, 100 x 50 here; the rest of the working image holds
    // older pixels that are no part of it.
    cv::Mat working(480, 640, CV_8UC1, cv::Scalar(7));
    cv::Mat window(480, 640, CV_8UC4, cv::Scalar(1, 2, 3, 0));
    const cv::Rect frame(0, 0, 100, 50);
    working(frame).setTo(42);
    const struct {
        cv::Rect region;
        cv::Point point;
        bool inPicture;
    } cases[] = {
        {frame, {0, 0}, true},
        {frame, {99, 49}, true},
        {frame, {100, 49}, false},
        {frame, {99, 50}, false},
        {frame, {639, 479}, false},
        // A region reaching beyond the image covers only the image.
        {{600, 400, 100, 100}, {639, 479}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.region << " " << c.point);
        const probe::PixelReadout r = probe::ReadPixel(working, c.region, window, c.point);
        EXPECT_EQ(r.inPicture, c.inPicture);
        if (c.inPicture) {
            EXPECT_EQ(r.grey, working.at<uchar>(c.point));
        }
        EXPECT_EQ(r.blue, 1);
        EXPECT_EQ(r.green, 2);
        EXPECT_EQ(r.red, 3);
    }
}

TEST(PixelReadout, LinesTellPositionGreyAndColour)
{
    probe::PixelReadout r;
    r.position = {320, 7};
    r.inPicture = true;
    r.grey = 87;
    r.blue = 0;
    r.green = 10;
    r.red = 255;
    EXPECT_EQ(probe::ReadoutLines(r), (std::vector<std::string>{"x 320, y 7", "Grey 87", "B 0, G 10, R 255"}));
    r.inPicture = false;
    EXPECT_EQ(probe::ReadoutLines(r)[1], "Grey - (outside the picture)");
}

TEST(Magnify, SmallSourceByHand)
{
    const cv::Mat source = (cv::Mat_<uchar>(2, 3) << 10, 20, 30, 40, 50, 60);
    cv::Mat view;
    // The centre cell of a 6 x 4 view at zoom 2 is (2, 1, 2, 2); it shows the source's (1, 0).
    probe::Magnify(source, {1, 0}, 2, {6, 4}, cv::Scalar(0), view);
    const cv::Mat expected = (cv::Mat_<uchar>(4, 6) << 0, 0, 0, 0, 0, 0,  //
                              10, 10, 20, 20, 30, 30,                     //
                              10, 10, 20, 20, 30, 30,                     //
                              40, 40, 50, 50, 60, 60);
    EXPECT_TRUE(SameImage(view, expected));
}

TEST(Magnify, CentreCellSitsInTheMiddle)
{
    const struct {
        cv::Size view;
        int zoom;
        cv::Rect cell;
    } cases[] = {
        {{112, 112}, 16, {48, 48, 16, 16}},
        {{112, 112}, 8, {52, 52, 8, 8}},
        {{112, 112}, 3, {55, 55, 3, 3}},
        {{112, 112}, 2, {55, 55, 2, 2}},
        {{113, 97}, 5, {54, 46, 5, 5}},
        // Out of range zooms are clamped.
        {{112, 112}, 1, {55, 55, 2, 2}},
        {{112, 112}, 40, {48, 48, 16, 16}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe::CentreCell(c.view, c.zoom), c.cell) << c.view << " zoom " << c.zoom;
}

// Nearest-neighbour scaling by OpenCV of the source padded all round, cropped so that the
// position's pixel lands on the centre cell.
cv::Mat ExpectedView(const cv::Mat& source, cv::Point p, int zoom, cv::Size viewSize, const cv::Scalar& padding)
{
    const int k = std::max(viewSize.width, viewSize.height) / zoom + 2;
    cv::Mat padded;
    cv::copyMakeBorder(source, padded, k, k, k, k, cv::BORDER_CONSTANT, padding);
    const cv::Mat patch = padded(cv::Rect(p.x, p.y, 2 * k + 1, 2 * k + 1));  // p at (k, k)
    cv::Mat scaled;
    cv::resize(patch, scaled, cv::Size(), zoom, zoom, cv::INTER_NEAREST);
    const cv::Point cell = probe::CentreCell(viewSize, zoom).tl();
    return scaled(cv::Rect(k * zoom - cell.x, k * zoom - cell.y, viewSize.width, viewSize.height)).clone();
}

TEST(Magnify, PixelExactAgainstNearestNeighbourScalingUpToTheAreaEdges)
{
    cv::Mat source(480, 640, CV_8UC4);
    cv::RNG(16).fill(source, cv::RNG::UNIFORM, 0, 256);
    const cv::Scalar padding(240, 240, 240, 0);
    const cv::Point points[] = {{300, 200}, {0, 0}, {639, 479}, {0, 479}, {639, 0}, {5, 2}, {636, 240}};
    const cv::Size views[] = {{112, 112}, {113, 97}};
    for (int zoom : {2, 3, 8, 16})
        for (const cv::Size& size : views)
            for (const cv::Point& p : points) {
                SCOPED_TRACE(::testing::Message() << "zoom " << zoom << " view " << size << " at " << p);
                cv::Mat view;
                probe::Magnify(source, p, zoom, size, padding, view);
                ASSERT_TRUE(SameImage(view, ExpectedView(source, p, zoom, size, padding)));
                // The centre cell is the position's pixel, whole.
                const cv::Mat cell = view(probe::CentreCell(size, zoom));
                const cv::Vec4b pixel = source.at<cv::Vec4b>(p);
                EXPECT_EQ(cv::countNonZero(cell.reshape(1) != cv::Mat(cell.size(), CV_8UC4, pixel).reshape(1)), 0);
            }
}

TEST(Magnify, AtTheAreaCornerEverythingLeftAndAboveIsPadding)
{
    const cv::Mat source(480, 640, CV_8UC4, cv::Scalar(9, 9, 9, 255));
    cv::Mat view;
    probe::Magnify(source, {0, 0}, 16, {112, 112}, cv::Scalar(200, 201, 202, 0), view);
    // The centre cell starts at (48, 48): above and left of it nothing of the picture.
    for (const cv::Rect& r : {cv::Rect(0, 0, 112, 48), cv::Rect(0, 0, 48, 112)})
        EXPECT_TRUE(SameImage(view(r), cv::Mat(r.size(), CV_8UC4, cv::Scalar(200, 201, 202, 0))));
    EXPECT_TRUE(SameImage(view(cv::Rect(48, 48, 64, 64)), cv::Mat(64, 64, CV_8UC4, cv::Scalar(9, 9, 9, 255))));
}

TEST_F(PixelProbe, InspectMagnifiesTheWindowPicture)
{
    ASSERT_EQ(Load(PositionPicture()), 1);
    Refresh();
    const cv::Point p(159, 119);  // the picture's corner: background above and left of it
    const probe::Inspection seen = probe::Inspect(engine, p, 4, {112, 112}, cv::Scalar::all(0));
    EXPECT_TRUE(SameImage(seen.view, ExpectedView(Window(), p, 4, {112, 112}, cv::Scalar::all(0))));
}

}  // namespace
