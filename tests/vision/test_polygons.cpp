// Square and triangle finders: which polygons pass, where their corners and centres land.
#include "engine_test.h"
#include "fixtures.h"
#include "vision/Commands.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>

using namespace enginetest;

namespace {

using Poly = std::vector<cv::Point>;

// A binarised picture as the finders prepare it: the polygon black on white.
cv::Mat Filled(int w, int h, const Poly& corners)
{
    return fixtures::MakePolygon(w, h, corners);
}

// An axis-aligned rectangle covering the pixels x0..x1, y0..y1 (both ends included).
Poly Rect(int x0, int y0, int x1, int y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

Poly Shifted(const Poly& p, cv::Point by)
{
    Poly out;
    for (const cv::Point& q : p)
        out.push_back(q + by);
    return out;
}

// Splits a flat corner list into shapes of n corners.
std::vector<Poly> Shapes(const std::vector<cv::Point>& corners, size_t n)
{
    std::vector<Poly> out;
    for (size_t i = 0; i + n <= corners.size(); i += n)
        out.emplace_back(corners.begin() + i, corners.begin() + i + n);
    return out;
}

// True when every corner of the shape lies within tol of some corner of the drawing and
// every corner of the drawing is matched.
bool NearCorners(const Poly& found, const Poly& drawn, double tol)
{
    if (found.size() != drawn.size())
        return false;
    for (const Poly* pair : {&found, &drawn}) {
        const Poly& other = pair == &found ? drawn : found;
        for (const cv::Point& p : *pair) {
            bool near = false;
            for (const cv::Point& q : other)
                near = near || cv::norm(p - q) <= tol;
            if (!near)
                return false;
        }
    }
    return true;
}

std::string Print(const Poly& p)
{
    std::string s;
    for (const cv::Point& q : p)
        s += "(" + std::to_string(q.x) + "," + std::to_string(q.y) + ")";
    return s;
}

std::string Line(const char* kind, int n, cv::Point c)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s Found %d (%d,%d)", kind, n, c.x, c.y);
    return buf;
}

// A right trapezoid, 100 high, whose slanted side makes 60 and 120 degrees. rightAnglesRight
// puts the two right angles on the right-hand side, else on the left.
Poly RightTrapezoid(bool rightAnglesRight)
{
    const int slant = 58;  // 100 / tan(60 degrees), rounded
    if (rightAnglesRight)
        return {{50 + slant, 100}, {200, 100}, {200, 200}, {50, 200}};
    return {{100, 100}, {250 - slant, 100}, {250, 200}, {100, 200}};
}

}  // namespace

TEST(CosineAngle, ExactAngles)
{
    struct Case {
        const char* name;
        cv::Point p1, p2, p0;
        double cosine;
    };
    const Case cases[] = {
        {"right angle", {10, 0}, {0, 7}, {0, 0}, 0.0},
        {"same direction", {5, 5}, {9, 9}, {1, 1}, 1.0},
        {"opposite", {-3, 0}, {8, 0}, {0, 0}, -1.0},
        {"45 degrees", {4, 0}, {3, 3}, {0, 0}, std::sqrt(0.5)},
        {"opposite, away from the origin", {110, 50}, {95, 50}, {100, 50}, -1.0},
        {"3-4-5", {3, 0}, {3, 4}, {0, 0}, 0.6},
        {"corner of a rotated square", {20, 10}, {0, 10}, {10, 0}, 0.0},
        {"zero-length side", {4, 4}, {9, 1}, {4, 4}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(CosineAngle(c.p1, c.p2, c.p0), c.cosine, 1e-9);
    }
    // 60 and 120 degrees: integer points cannot make them exact, (1000, 1732) comes close.
    EXPECT_NEAR(CosineAngle({2000, 0}, {1000, 1732}, {0, 0}), 0.5, 1e-4);
    EXPECT_NEAR(CosineAngle({-2000, 0}, {1000, 1732}, {0, 0}), -0.5, 1e-4);
}

// The corner collector on prepared black-and-white regions. The outline it traces is the outer
// border of the dilated edge, one pixel outside a drawn axis-aligned rectangle; the inner border
// of that edge is a second outline, so a shape big enough may be reported twice.
TEST(FindSquareCorners, AcceptsFourCornersWithRightAnglesAtTheSecondAndThird)
{
    struct Case {
        const char* name;
        Poly drawn;
        int minReports, maxReports;
    };
    const Case cases[] = {
        {"square", Rect(100, 100, 150, 150), 2, 2},
        {"wide rectangle 4:1", Rect(40, 80, 240, 130), 1, 2},
        {"tall rectangle 1:3", Rect(150, 30, 200, 180), 1, 2},
        {"long thin rectangle 10:1", Rect(20, 100, 280, 126), 1, 2},
        {"rotated square", {{160, 40}, {230, 110}, {160, 180}, {90, 110}}, 1, 2},
        {"rhombus 60/120", {{60, 150}, {140, 150}, {180, 81}, {100, 81}}, 0, 0},
        {"parallelogram", {{40, 160}, {200, 160}, {260, 60}, {100, 60}}, 0, 0},
        {"triangle", {{60, 200}, {260, 200}, {160, 30}}, 0, 0},
        {"regular pentagon", {{160, 40}, {236, 95}, {207, 185}, {113, 185}, {84, 95}}, 0, 0},
        {"right angles on the right: second and third corners", RightTrapezoid(true), 1, 1},
        {"right angles on the left: first and second corners", RightTrapezoid(false), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shapes = Shapes(FindSquareCorners(Filled(320, 240, c.drawn), {0, 0}), 4);
        EXPECT_GE(static_cast<int>(shapes.size()), c.minReports);
        EXPECT_LE(static_cast<int>(shapes.size()), c.maxReports);
        for (const Poly& s : shapes)
            EXPECT_TRUE(NearCorners(s, c.drawn, 4.0)) << Print(s) << " for " << Print(c.drawn);
    }
}

// The outline starts at the point farthest from the point farthest from the top-left start of
// the contour, and runs the way the border is traced: for the trapezoid with its right angles
// on the right that is bottom left, bottom right, top right, top left, so the two right angles
// are the second and third corners. Its mirror image puts them first and second (or first and
// fourth) in every outline, and is never accepted.
TEST(FindSquareCorners, RightTrapezoidDependsOnWhereTheRightAnglesFall)
{
    const Poly drawn = RightTrapezoid(true);
    const auto shapes = Shapes(FindSquareCorners(Filled(320, 240, drawn), {0, 0}), 4);
    ASSERT_EQ(shapes.size(), 1u);
    const Poly& s = shapes[0];
    const Poly order = {drawn[3], drawn[2], drawn[1], drawn[0]};  // BL, BR, TR, TL
    for (size_t i = 0; i < 4; ++i)
        EXPECT_LE(cv::norm(s[i] - order[i]), 4.0) << "corner " << i << ": " << Print(s);
    EXPECT_LT(std::fabs(CosineAngle(s[0], s[2], s[1])), 0.3);
    EXPECT_LT(std::fabs(CosineAngle(s[1], s[3], s[2])), 0.3);
    EXPECT_GT(std::fabs(CosineAngle(s[3], s[1], s[0])), 0.3) << "the first corner is not a right angle";

    EXPECT_TRUE(FindSquareCorners(Filled(320, 240, RightTrapezoid(false)), {0, 0}).empty());
}

TEST(FindSquareCorners, AreaMustExceed1000)
{
    // The traced outline is one pixel outside the drawn rectangle: pixels 100..138 across
    // give an outline 40 wide, 100..123 down one 25 high.
    const Poly atLimit = Rect(100, 100, 138, 123);  // outline 40 x 25 = 1000
    const Poly above = Rect(100, 100, 139, 123);    // outline 41 x 25 = 1025
    const Poly small = Rect(100, 100, 120, 120);    // outline 22 x 22 = 484
    EXPECT_TRUE(FindSquareCorners(Filled(320, 240, atLimit), {0, 0}).empty());
    EXPECT_TRUE(FindSquareCorners(Filled(320, 240, small), {0, 0}).empty());
    const auto shapes = Shapes(FindSquareCorners(Filled(320, 240, above), {0, 0}), 4);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_TRUE(NearCorners(shapes[0], Rect(99, 99, 140, 124), 0.0)) << Print(shapes[0]);
    EXPECT_DOUBLE_EQ(std::fabs(cv::contourArea(shapes[0])), 1025.0);
}

TEST(FindSquareCorners, ShiftsCornersByTheOffsetAndLeavesTheRegionAlone)
{
    const cv::Mat region = Filled(320, 240, Rect(60, 40, 200, 150));
    const cv::Mat before = region.clone();
    const auto plain = FindSquareCorners(region, {0, 0});
    const auto shifted = FindSquareCorners(region, {160, 120});
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(shifted.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(shifted[i], plain[i] + cv::Point(160, 120));
    EXPECT_TRUE(SameImage(region, before));
}

TEST(FindTriangleCorners, AcceptsConvexTrianglesAboveArea400)
{
    struct Case {
        const char* name;
        Poly drawn;
        int minReports, maxReports;
    };
    const Case cases[] = {
        {"right triangle", {{100, 100}, {140, 100}, {100, 141}}, 1, 2},
        {"equilateral", {{60, 200}, {260, 200}, {160, 27}}, 1, 2},
        {"obtuse", {{40, 200}, {280, 200}, {160, 110}}, 1, 2},
        {"square", Rect(100, 60, 200, 160), 0, 0},
        {"small: traced area 400", {{100, 100}, {122, 100}, {100, 131}}, 0, 0},
        {"just above: traced area 412.5", {{100, 100}, {122, 100}, {100, 132}}, 1, 1},
        {"tiny", {{100, 100}, {110, 100}, {100, 110}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shapes = Shapes(FindTriangleCorners(Filled(320, 240, c.drawn), {0, 0}), 3);
        EXPECT_GE(static_cast<int>(shapes.size()), c.minReports);
        EXPECT_LE(static_cast<int>(shapes.size()), c.maxReports);
        for (const Poly& s : shapes) {
            EXPECT_TRUE(NearCorners(s, c.drawn, 7.0)) << Print(s) << " for " << Print(c.drawn);
            EXPECT_GT(std::fabs(cv::contourArea(s)), 400.0);
        }
    }
}

TEST(FindTriangleCorners, AreaMustExceed400)
{
    // The traced outlines of these two right triangles (legs 22 and 31 or 32 pixels, drawn
    // from (100, 100)) run two pixels left of and above the right angle and one beyond each
    // far corner: (98, 100), (123, 98), (98, 132) has area exactly 400.
    const auto atLimit = FindTriangleCorners(Filled(320, 240, {{100, 100}, {122, 100}, {100, 131}}), {0, 0});
    EXPECT_TRUE(atLimit.empty()) << Print(atLimit);
    const auto above = Shapes(FindTriangleCorners(Filled(320, 240, {{100, 100}, {122, 100}, {100, 132}}), {0, 0}), 3);
    ASSERT_EQ(above.size(), 1u);
    EXPECT_TRUE(NearCorners(above[0], {{98, 100}, {123, 98}, {98, 133}}, 0.0)) << Print(above[0]);
    EXPECT_DOUBLE_EQ(std::fabs(cv::contourArea(above[0])), 412.5);
}

TEST(PolygonCorners, OuterContoursLeaveOutTheOutlinesInsideOthers)
{
    // A black frame (a shape with a white shape cut out of it) gives the edges two rings: every
    // contour finds a polygon on each side of each ring, the outermost contour only the outer
    // ring's outside.
    struct Case {
        const char* name;
        Poly outer, inner;
        size_t corners;
    };
    const Case cases[] = {
        {"square frame", Rect(60, 40, 260, 200), Rect(100, 80, 220, 160), 4},
        {"triangle frame", {{40, 210}, {280, 210}, {160, 20}}, {{110, 180}, {210, 180}, {160, 100}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame = Filled(320, 240, c.outer);
        cv::fillPoly(frame, std::vector<Poly>{c.inner}, cv::Scalar(255), cv::LINE_8);
        Settings list;
        Settings outer;
        outer.squareContours = outer.triangleContours = kContoursOuter;
        const auto find = [&](const Settings& s) {
            return Shapes(c.corners == 4 ? FindSquareCorners(frame, {0, 0}, SquareParams(s))
                                         : FindTriangleCorners(frame, {0, 0}, TriangleParams(s)),
                          c.corners);
        };
        const auto all = find(list);
        const auto outermost = find(outer);
        bool innerFound = false;
        for (const Poly& p : all)
            innerFound = innerFound || NearCorners(p, c.inner, 7.0);
        EXPECT_TRUE(innerFound) << "every contour: the cut-out is found too";
        EXPECT_GT(all.size(), outermost.size());
        ASSERT_EQ(outermost.size(), 1u);
        EXPECT_TRUE(NearCorners(outermost[0], c.outer, 7.0)) << Print(outermost[0]);
    }
}

// The drivers, on pictures loaded at (160, 120).
class PolygonTest : public EngineTest {
protected:
    int FindSquare() { return commands::Run(engine, commands::Command::FindSquare); }
    int FindTriangle() { return commands::Run(engine, commands::Command::FindTriangle); }
    // Each listed line names its shape's number and centre, and the centre is what the
    // corners give: floored for four corners, rounded for three.
    void ExpectLinesMatchCorners(const char* kind)
    {
        const auto& found = engine.LastDetections();
        ASSERT_EQ(engine.ShownResultLines().size(), found.size());
        for (size_t i = 0; i < found.size(); ++i) {
            const Poly& p = found[i].points;
            cv::Point sum;
            for (const cv::Point& q : p)
                sum += q;
            cv::Point centre;
            if (p.size() == 4)
                centre = {static_cast<int>(std::floor(sum.x / 4.0)), static_cast<int>(std::floor(sum.y / 4.0))};
            else
                centre = {static_cast<int>(std::floor(sum.x / 3.0 + 0.5)),
                          static_cast<int>(std::floor(sum.y / 3.0 + 0.5))};
            EXPECT_EQ(engine.ShownResultLines()[i], Line(kind, static_cast<int>(i + 1), centre)) << Print(p);
        }
    }
};

TEST_F(PolygonTest, SquaresAndRectanglesAreListedWithTheirCentres)
{
    struct Case {
        const char* name;
        Poly drawn;
    };
    const Case cases[] = {
        {"square", Rect(100, 60, 180, 140)},
        {"wide rectangle", Rect(30, 100, 290, 150)},
        {"tall rectangle", Rect(140, 20, 190, 220)},
        {"rotated square", {{160, 40}, {230, 110}, {160, 180}, {90, 110}}},
    };
    const cv::Point offset(160, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Load(Filled(320, 240, c.drawn)), 1);
        const int n = FindSquare();
        ASSERT_GE(n, 1);
        EXPECT_LE(n, 2);
        ExpectLinesMatchCorners("Square");
        cv::Point2d mean;
        for (const cv::Point& q : c.drawn)
            mean += cv::Point2d(q) / 4.0;
        for (const Detection& d : engine.LastDetections()) {
            // The inner outline of the smoothed edge cuts corners by up to five pixels.
            EXPECT_TRUE(NearCorners(d.points, Shifted(c.drawn, offset), 6.0)) << Print(d.points);
            EXPECT_LE(cv::norm(cv::Point2d(d.centre) - (mean + cv::Point2d(offset))), 2.5);
        }
    }
}

TEST_F(PolygonTest, NonSquaresAreNotListed)
{
    for (const Poly& drawn : {Poly{{60, 150}, {140, 150}, {180, 81}, {100, 81}}, RightTrapezoid(false),
                              Poly{{60, 200}, {260, 200}, {160, 30}}}) {
        SCOPED_TRACE(Print(drawn));
        ASSERT_EQ(Load(Filled(320, 240, drawn)), 1);
        EXPECT_EQ(FindSquare(), 0);
        EXPECT_TRUE(engine.ShownResultLines().empty());
    }
}

// The outline of a rectangle drawn over pixels 101..200 runs through (100, 100) and (201, 201):
// the corners sum to 602 across and down, a quarter of which is 150.5, listed as 150.
TEST_F(PolygonTest, SquareCentreIsFloored)
{
    struct Case {
        const char* name;
        cv::Mat picture;
        Poly corners;
        std::string line;
    };
    cv::Mat whole = fixtures::MakeBlank(kW, kH);
    cv::rectangle(whole, cv::Point(101, 101), cv::Point(200, 200), cv::Scalar(0), cv::FILLED);
    cv::Mat quarter = fixtures::MakeBlank(320, 240);
    cv::rectangle(quarter, cv::Point(101, 101), cv::Point(200, 200), cv::Scalar(0), cv::FILLED);
    cv::Mat even = fixtures::MakeBlank(320, 240);
    cv::rectangle(even, cv::Point(101, 101), cv::Point(199, 199), cv::Scalar(0), cv::FILLED);
    const Case cases[] = {
        {"whole picture area", whole, {{100, 100}, {100, 201}, {201, 201}, {201, 100}}, "(150,150)"},
        {"at (160, 120)", quarter, {{260, 220}, {260, 321}, {361, 321}, {361, 220}}, "(310,270)"},
        {"even sums at (160, 120)", even, {{260, 220}, {260, 320}, {360, 320}, {360, 220}}, "(310,270)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Load(c.picture), 1);
        FindSquare();
        ExpectLinesMatchCorners("Square");
        bool seen = false;
        for (const Detection& d : engine.LastDetections())
            if (NearCorners(d.points, c.corners, 0.0)) {
                seen = true;
                EXPECT_EQ(engine.ShownResultLines().at(d.number - 1),
                          "Square Found " + std::to_string(d.number) + " " + c.line);
            }
        EXPECT_TRUE(seen) << "no outline through " << Print(c.corners);
    }
}

TEST_F(PolygonTest, TrianglesAreListedWithRoundedCentres)
{
    struct Case {
        const char* name;
        Poly drawn;
    };
    const Case cases[] = {
        {"right triangle", {{100, 100}, {140, 100}, {100, 141}}},
        {"equilateral", {{60, 200}, {260, 200}, {160, 27}}},
        {"obtuse", {{40, 200}, {280, 200}, {160, 110}}},
        {"pointing down", {{50, 30}, {270, 40}, {140, 210}}},
    };
    const cv::Point offset(160, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Load(Filled(320, 240, c.drawn)), 1);
        const int n = FindTriangle();
        ASSERT_GE(n, 1);
        EXPECT_LE(n, 2);
        ExpectLinesMatchCorners("Triangle");
        cv::Point2d mean;
        for (const cv::Point& q : c.drawn)
            mean += cv::Point2d(q) / 3.0;
        for (const Detection& d : engine.LastDetections()) {
            // Acute tips come out a few pixels short.
            EXPECT_TRUE(NearCorners(d.points, Shifted(c.drawn, offset), 8.0)) << Print(d.points);
            EXPECT_LE(cv::norm(cv::Point2d(d.centre) - (mean + cv::Point2d(offset))), 3.0);
        }
    }
}

// Rounding and flooring part where the corner sums leave two thirds: the right triangle with
// legs of 29 pixels is traced through (98, 129), (99, 99), (129, 98), whose sums of 326 give
// 108.67, listed as 109 (flooring would say 108). Shifted by (160, 120): 268.67 and 228.67.
TEST_F(PolygonTest, TriangleCentreIsRoundedToTheNearest)
{
    ASSERT_EQ(Load(Filled(320, 240, {{100, 100}, {129, 100}, {100, 129}})), 1);
    ASSERT_EQ(FindTriangle(), 1);
    const Detection& d = engine.LastDetections().at(0);
    EXPECT_TRUE(NearCorners(d.points, {{258, 249}, {259, 219}, {289, 218}}, 0.0)) << Print(d.points);
    EXPECT_EQ(engine.ShownResultLines(), std::vector<std::string>{"Triangle Found 1 (269,229)"});
}

TEST_F(PolygonTest, SmallTrianglesAreIgnored)
{
    // Traced outlines of about 390 and 420 for legs of 27 and 28 pixels.
    // From legs of 40 the inner outline of the edge counts as well.
    struct Case {
        int leg;
        int minFound, maxFound;
    };
    for (const Case& c : {Case{20, 0, 0}, Case{27, 0, 0}, Case{28, 1, 1}, Case{40, 1, 2}}) {
        SCOPED_TRACE(c.leg);
        ASSERT_EQ(Load(Filled(320, 240, {{100, 100}, {100 + c.leg, 100}, {100, 100 + c.leg}})), 1);
        const int n = FindTriangle();
        EXPECT_GE(n, c.minFound);
        EXPECT_LE(n, c.maxFound);
    }
}

TEST_F(PolygonTest, ShapesAreDrawnBlueWithAGreenCentreDot)
{
    ASSERT_EQ(Load(Filled(320, 240, Rect(100, 60, 180, 140))), 1);
    ASSERT_GE(FindSquare(), 1);
    const cv::Mat& display = engine.GetDisplayImage();
    for (const Detection& d : engine.LastDetections()) {
        EXPECT_EQ(display.at<cv::Vec4b>(d.centre), Bgra(0, 255, 0, 0));
        for (const cv::Point& corner : d.points)
            EXPECT_EQ(display.at<cv::Vec4b>(corner), Bgra(255, 0, 0, 0)) << corner;
        const cv::Point mid = (d.points[0] + d.points[1]) / 2;
        EXPECT_EQ(display.at<cv::Vec4b>(mid), Bgra(255, 0, 0, 0)) << "side through " << mid;
    }
    // Inside the square, away from the dot, the loaded picture shows.
    EXPECT_EQ(display.at<cv::Vec4b>(120 + 80, 160 + 120), Bgra(0, 0, 0, 255));
}

// The square finder smooths before binarising, the triangle finder after; each leaves the
// working image as its filters made it.
TEST_F(PolygonTest, FiltersRunInTheirOwnOrder)
{
    cv::Mat pic = fixtures::MakeNoise(320, 240, 41);
    cv::GaussianBlur(pic, pic, cv::Size(9, 9), 0.0);
    cv::Mat bilateral, binary, expected;

    ASSERT_EQ(Load(pic), 1);
    engine.FindSquares();
    cv::bilateralFilter(pic, bilateral, 17, 17.0, 17.0, cv::BORDER_REPLICATE);
    cv::threshold(bilateral, binary, 120.0, 255.0, cv::THRESH_BINARY);
    cv::GaussianBlur(binary, expected, cv::Size(5, 5), 0.0, 0.0, cv::BORDER_REPLICATE);
    EXPECT_TRUE(SameImage(engine.Region(), expected)) << "squares: bilateral, binarise, Gaussian";

    ASSERT_EQ(Load(pic), 1);
    engine.FindTriangles();
    cv::threshold(pic, binary, 120.0, 255.0, cv::THRESH_BINARY);
    cv::bilateralFilter(binary, bilateral, 17, 17.0, 17.0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(bilateral, expected, cv::Size(5, 5), 0.0, 0.0, cv::BORDER_REPLICATE);
    EXPECT_TRUE(SameImage(engine.Region(), expected)) << "triangles: binarise, bilateral, Gaussian";
}

TEST_F(PolygonTest, BeforeAnyLoadWorksOnTheWholeImageWithoutOffset)
{
    EXPECT_EQ(engine.FindSquares(), 0);
    EXPECT_EQ(engine.FindTriangles(), 0);

    cv::Mat& working = engine.WorkingImage();
    fixtures::MakePolygon(kW, kH, Rect(300, 200, 400, 300)).copyTo(working);
    ASSERT_GE(FindSquare(), 1);
    for (const Detection& d : engine.LastDetections())
        EXPECT_TRUE(NearCorners(d.points, Rect(300, 200, 400, 300), 4.0)) << Print(d.points);

    fixtures::MakePolygon(kW, kH, {{300, 200}, {420, 200}, {300, 320}}).copyTo(working);
    ASSERT_GE(FindTriangle(), 1);
    for (const Detection& d : engine.LastDetections())
        EXPECT_TRUE(NearCorners(d.points, {{300, 200}, {420, 200}, {300, 320}}, 4.0)) << Print(d.points);
}
