// The line finder: segments of the edge image, shifted by the region offset, drawn in red.
#include "engine_test.h"
#include "fixtures.h"
#include "vision/Commands.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

using namespace enginetest;

namespace {

// Black bars, 12 pixels high, along one row: their top and bottom edges are collinear pieces
// of two horizontal lines; their short sides are too short to count.
cv::Mat Bars(int w, int h, int y, const std::vector<std::pair<int, int>>& spans)
{
    cv::Mat m = fixtures::MakeBlank(w, h);
    for (const auto& [x0, x1] : spans)
        cv::rectangle(m, cv::Point(x0, y), cv::Point(x1, y + 11), cv::Scalar(0), cv::FILLED);
    return m;
}

// n pieces of the given length, gap apart, from x0.
std::vector<std::pair<int, int>> Pieces(int x0, int n, int length, int gap)
{
    std::vector<std::pair<int, int>> spans;
    for (int i = 0; i < n; ++i)
        spans.push_back({x0 + i * (length + gap), x0 + i * (length + gap) + length - 1});
    return spans;
}

// The transform's segments with plain OpenCV on the edges of the picture alone.
std::vector<cv::Vec4i> PlainSegments(const cv::Mat& picture, cv::Mat* edges = nullptr)
{
    cv::Mat e;
    cv::Canny(picture, e, 50.0, 200.0, 3);
    std::vector<cv::Vec4i> segments;
    cv::HoughLinesP(e, segments, 1.0, CV_PI / 180.0, 50, 25.0, 10.0);
    if (edges)
        *edges = e;
    return segments;
}

std::vector<std::vector<cv::Point>> Shifted(const std::vector<cv::Vec4i>& segments, cv::Point by)
{
    std::vector<std::vector<cv::Point>> out;
    for (const cv::Vec4i& s : segments)
        out.push_back({cv::Point(s[0], s[1]) + by, cv::Point(s[2], s[3]) + by});
    return out;
}

std::vector<std::vector<cv::Point>> Found(const CVision& e)
{
    std::vector<std::vector<cv::Point>> out;
    for (const Detection& d : e.LastDetections())
        out.push_back(d.points);
    return out;
}

}  // namespace

class LineTest : public EngineTest {
protected:
    int FindLine() { return commands::Run(engine, commands::Command::FindLine); }
};

// The bars' bottom edge is traced on their last dark row, over their full width, so a gap of
// g pixels between bars is a gap of g pixels in that edge; the top edge lies on the white row
// above and loses a pixel at each corner.
TEST_F(LineTest, SegmentsFollowTheDrawnEdgesShiftedByTheRegion)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> spans;
        int longest;  // the longest segment's extent along x; 0 when there is none
    };
    const Case cases[] = {
        {"one bar 240 long", Pieces(40, 1, 240, 0), 239},
        {"gaps of 8 are joined on both edges", Pieces(20, 5, 40, 8), 5 * 40 + 4 * 8 - 1},
        {"gaps of 10 are joined on the bottom edge", Pieces(20, 5, 40, 10), 5 * 40 + 4 * 10 - 1},
        {"gaps of 12 are not joined", Pieces(20, 5, 40, 12), 39},
        {"pieces shorter than 25 are dropped though the line has votes enough", Pieces(10, 8, 20, 16), 0},
        {"one short bar", Pieces(100, 1, 22, 0), 0},
    };
    const cv::Point offset(160, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat pic = Bars(320, 240, 110, c.spans);
        ASSERT_EQ(Load(pic), 1);
        const int n = FindLine();
        EXPECT_EQ(n, static_cast<int>(engine.LastDetections().size()));
        EXPECT_EQ(Found(engine), Shifted(PlainSegments(pic), offset));

        int longest = 0;
        for (const Detection& d : engine.LastDetections()) {
            const cv::Point a = d.points[0] - offset, b = d.points[1] - offset;
            // Along the bars' top (y 109) or bottom (y 121) edge, within their span.
            EXPECT_LE(std::abs(a.y - b.y), 1);
            EXPECT_TRUE(std::abs(a.y - 109) <= 1 || std::abs(a.y - 121) <= 1) << a;
            EXPECT_GE(std::min(a.x, b.x), c.spans.front().first - 1);
            EXPECT_LE(std::max(a.x, b.x), c.spans.back().second + 1);
            longest = std::max(longest, std::abs(a.x - b.x));
        }
        EXPECT_NEAR(longest, c.longest, 2);
        if (c.longest == 0) {
            EXPECT_EQ(n, 0);
        }
    }
}

TEST_F(LineTest, SegmentsAreDrawnRedIntoThePictureShownBeforeEdgeDetection)
{
    const cv::Mat pic = Bars(320, 240, 110, Pieces(40, 1, 240, 0));
    ASSERT_EQ(Load(pic), 1);
    ASSERT_EQ(FindLine(), 2);
    const cv::Mat& display = engine.GetDisplayImage();
    const cv::Vec4b red = Bgra(0, 0, 255, 0);
    for (const Detection& d : engine.LastDetections()) {
        EXPECT_EQ(display.at<cv::Vec4b>(d.points[0]), red);
        EXPECT_EQ(display.at<cv::Vec4b>(d.points[1]), red);
        EXPECT_EQ(display.at<cv::Vec4b>((d.points[0] + d.points[1]) / 2), red);
    }
    // Away from the segments the loaded picture shows, not its edges.
    EXPECT_EQ(display.at<cv::Vec4b>(120 + 116, 160 + 150), Bgra(0, 0, 0, 255));
    EXPECT_EQ(display.at<cv::Vec4b>(120 + 50, 160 + 150), Bgra(255, 255, 255, 255));
    cv::Mat edges;
    PlainSegments(pic, &edges);
    EXPECT_TRUE(SameImage(engine.Region(), edges)) << "the working image keeps the edges";
}

TEST_F(LineTest, SecondRunWorksOnTheEdgeImageOfTheFirst)
{
    cv::Mat pic = fixtures::MakeBlank(320, 240);
    cv::line(pic, cv::Point(20, 30), cv::Point(290, 200), cv::Scalar(0), 5);
    cv::rectangle(pic, cv::Point(40, 150), cv::Point(150, 220), cv::Scalar(60), cv::FILLED);
    ASSERT_EQ(Load(pic), 1);
    ASSERT_GT(FindLine(), 0);

    cv::Mat edges, edgesOfEdges;
    PlainSegments(pic, &edges);
    const auto second = PlainSegments(edges, &edgesOfEdges);
    ASSERT_EQ(FindLine(), static_cast<int>(second.size()));
    EXPECT_EQ(Found(engine), Shifted(second, {160, 120}));
    EXPECT_TRUE(SameImage(engine.Region(), edgesOfEdges));

    // The second run shows the first run's edges behind its segments.
    const cv::Mat& display = engine.GetDisplayImage();
    int compared = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const cv::Vec4b got = display.at<cv::Vec4b>(120 + y, 160 + x);
            if (got == Bgra(0, 0, 255, 0))
                continue;  // a segment
            const uchar v = edges.at<uchar>(y, x);
            ASSERT_EQ(got, Bgra(v, v, v, 255)) << x << "," << y;
            ++compared;
        }
    EXPECT_GT(compared, 320 * 240 / 2);
}

TEST_F(LineTest, BeforeAnyLoadWorksOnTheWholeImageWithoutOffset)
{
    EXPECT_EQ(engine.FindLines(), 0) << "an all-zero working image";
    cv::Mat& working = engine.WorkingImage();
    Bars(kW, kH, 300, Pieces(100, 1, 300, 0)).copyTo(working);
    const cv::Mat pic = working.clone();
    ASSERT_EQ(FindLine(), 2);
    EXPECT_EQ(Found(engine), Shifted(PlainSegments(pic), {0, 0}));
}
