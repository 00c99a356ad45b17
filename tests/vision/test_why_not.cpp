// "Why not here?" on pictures drawn in the test and traced by the engine: a click near a
// candidate names it with its verdict and setting; a click where none came near names the stage
// that had nothing there.
#include "vision/WhyNot.h"

#include "engine_test.h"
#include "fixtures.h"
#include "vision/Commands.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>

using namespace enginetest;
using commands::Command;

namespace {

class WhyNotTest : public EngineTest {
protected:
    WhyNotTest() { engine.SetTracing(true); }

    void run(const cv::Mat& image, Command command, const Settings& settings = Settings())
    {
        ASSERT_TRUE(engine.SetSettings(settings));
        ASSERT_EQ(Load(image), 1);
        commands::Run(engine, command);
        ASSERT_EQ(engine.LastTrace().command, commands::Word(command));
    }
    trace::WhyNot at(cv::Point2d point)
    {
        return trace::WhyNotHere(engine.LastTrace(), point, engine.WorkingRegion().tl());
    }
    const trace::Candidate& nearest(const trace::WhyNot& why)
    {
        return engine.LastTrace().candidates.at(why.nearest.at(0).index);
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// A disc whose centre has just as many votes as the threshold: a click on it, or a few pixels
// off, names that dropped centre and the setting that dropped it; one more vote allowed and the
// click names the circle kept.
TEST_F(WhyNotTest, AClickOnADiscOneVoteShortNamesTheDroppedCentre)
{
    Settings s;
    s.circleRetries = 0;
    const cv::Mat disc = fixtures::MakeDisc(kW, kH, {320, 240}, 30);
    run(disc, Command::FindCircle, s);
    ASSERT_EQ(engine.LastDetections().size(), 1u);
    const int votes = engine.LastDetections()[0].votes;
    ASSERT_GT(votes, s.circleVotes);

    s.circleVotes = votes;
    run(disc, Command::FindCircle, s);
    ASSERT_TRUE(engine.LastDetections().empty());
    for (const cv::Point2d click : {cv::Point2d(320, 240), cv::Point2d(326, 236), cv::Point2d(313, 245)}) {
        SCOPED_TRACE(testing::Message() << click);
        const trace::WhyNot why = at(click);
        ASSERT_FALSE(why.nearest.empty()) << why.text;
        const trace::Candidate& c = nearest(why);
        EXPECT_FALSE(c.kept);
        EXPECT_EQ(c.votes, votes);
        EXPECT_LE(why.nearest[0].distance, trace::kWhyNotReach);
        EXPECT_EQ(why.setting, "circle.votes");
        EXPECT_TRUE(why.stage.empty());
        EXPECT_TRUE(has(why.text, trace::Describe(c))) << why.text;
        EXPECT_TRUE(has(why.text, std::to_string(votes) + " votes, not above " + std::to_string(votes))) << why.text;
        for (std::size_t i = 1; i < why.nearest.size(); ++i)
            EXPECT_LE(why.nearest[i - 1].distance, why.nearest[i].distance);
    }

    s.circleVotes = votes - 1;
    run(disc, Command::FindCircle, s);
    ASSERT_EQ(engine.LastDetections().size(), 1u);
    const trace::WhyNot why = at({320, 240});
    ASSERT_FALSE(why.nearest.empty());
    EXPECT_TRUE(nearest(why).kept);
    EXPECT_TRUE(why.setting.empty());
    EXPECT_TRUE(has(why.text, "kept as circle 1")) << why.text;
}

// Where nothing came near, the answer is the first stage with nothing there.
TEST_F(WhyNotTest, WhereNoCandidateCameNearTheStageThatLostThePointIsNamed)
{
    Settings noEdges;
    noEdges.circleCannyThreshold = 1000;
    noEdges.circleRetries = 0;
    cv::Mat smallDisc = fixtures::MakeBlank(kW, kH);
    // Too small for the radii the finder looks for (15 to 45 at the start-up sizes): its edge
    // pixels vote for no centre.
    cv::circle(smallDisc, {200, 200}, 6, cv::Scalar(0), cv::FILLED);
    cv::circle(smallDisc, {450, 300}, 35, cv::Scalar(0), cv::FILLED);
    struct Case {
        const char* name;
        cv::Mat picture;
        Command command;
        Settings settings;
        cv::Point2d click;
        const char* stage;    // the stage named
        const char* setting;  // and the setting
        const char* says;
    } const cases[] = {
        {"empty background",
         fixtures::MakeDisc(kW, kH, {320, 240}, 30),
         Command::FindCircle,
         Settings(),
         {80, 80},
         "binarise",
         "binarise.threshold",
         "the binarised picture is flat here (all 255 within 12 px)"},
        {"a rim no edge survived",
         fixtures::MakeDisc(kW, kH, {320, 240}, 30),
         Command::FindCircle,
         noEdges,
         {354, 240},
         "edges",
         "circle.canny-threshold",
         "no edge pixel within 12 px after the blur"},
        {"a disc too small for the radii",
         smallDisc,
         Command::FindCircle,
         Settings(),
         {200, 200},
         "votes",
         "circle.votes",
         "below the threshold"},
        {"empty background, squares",
         fixtures::MakeSquare(kW, kH, {250, 200}, 80),
         Command::FindSquare,
         Settings(),
         {60, 420},
         "bilateral-binarise",
         "binarise.threshold",
         "the binarised picture is flat here"},
        {"empty background, triangles",
         fixtures::MakeTriangle(kW, kH, {200, 300}, {400, 300}, {300, 130}),
         Command::FindTriangle,
         Settings(),
         {560, 60},
         "binarise",
         "binarise.threshold",
         "the binarised picture is flat here"},
        {"away from every segment",
         fixtures::MakeSegment(kW, kH, {100, 100}, {500, 380}),
         Command::FindLine,
         Settings(),
         {500, 100},
         "edges",
         "",
         "no edge within 12 px"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.picture, c.command, c.settings);
        const trace::WhyNot why = at(c.click);
        EXPECT_TRUE(why.nearest.empty()) << why.text;
        EXPECT_EQ(why.stage, c.stage) << why.text;
        EXPECT_NE(trace::FindStage(engine.LastTrace(), why.stage), nullptr);
        EXPECT_EQ(why.setting, c.setting);
        EXPECT_TRUE(has(why.text, c.says)) << why.text;
    }
}

// The votes read out are the accumulator's at the point, and the most around it.
TEST_F(WhyNotTest, TheVotesNamedAreTheAccumulatorsAtThePoint)
{
    cv::Mat drawn = fixtures::MakeBlank(kW, kH);
    cv::circle(drawn, {200, 200}, 6, cv::Scalar(0), cv::FILLED);
    Settings once;
    once.circleRetries = 0;
    run(drawn, Command::FindCircle, once);
    const trace::Stage* votes = trace::FindStage(engine.LastTrace(), "votes");
    ASSERT_NE(votes, nullptr);
    // The busiest cell within 8 px of the disc's centre (the cell for the centre (x + 0.5, y + 0.5)
    // is (x, y)), and the most votes within 12 px of it.
    const cv::Point centre = cv::Point(200, 200) - engine.WorkingRegion().tl();
    double busiest = 0.0;
    cv::Point cell;
    cv::minMaxLoc(votes->picture(cv::Rect(centre.x - 8, centre.y - 8, 17, 17)), nullptr, &busiest, nullptr, &cell);
    cell += centre - cv::Point(8, 8);
    ASSERT_GT(busiest, 0.0);
    int most = 0;
    for (int y = cell.y - 12; y <= cell.y + 12; ++y)
        for (int x = cell.x - 12; x <= cell.x + 12; ++x)
            if ((x - cell.x) * (x - cell.x) + (y - cell.y) * (y - cell.y) <= 144)
                most = std::max(most, votes->picture.at<int>(y, x));
    ASSERT_LE(most, 35);
    const trace::WhyNot why = at(cv::Point2d(cell + engine.WorkingRegion().tl()) + cv::Point2d(0.5, 0.5));
    ASSERT_TRUE(why.nearest.empty()) << why.text;
    ASSERT_EQ(why.stage, "votes") << why.text;
    EXPECT_TRUE(has(why.text, "votes here " + std::to_string(static_cast<int>(busiest)) + " (at most " +
                                  std::to_string(most) + " within 12 px), below the threshold 35"))
        << why.text;
}

// A square too small for the least area: a click inside it names the contour and the setting.
TEST_F(WhyNotTest, AClickInsideADroppedSquareNamesItsContour)
{
    Settings s;
    s.squareMinArea = 20000;
    run(fixtures::MakeSquare(kW, kH, {250, 200}, 80), Command::FindSquare, s);
    ASSERT_TRUE(engine.LastDetections().empty());
    const trace::WhyNot why = at({290, 240});
    ASSERT_FALSE(why.nearest.empty()) << why.text;
    EXPECT_EQ(why.nearest[0].distance, 0.0);
    EXPECT_FALSE(nearest(why).kept);
    EXPECT_EQ(why.setting, "square.min-area");
    EXPECT_TRUE(has(why.text, "dropped: ")) << why.text;
    EXPECT_TRUE(has(why.text, "(square.min-area)")) << why.text;
}

TEST_F(WhyNotTest, OutsideTheRegionAfterAFilterAndBeforeAnything)
{
    EXPECT_TRUE(has(trace::WhyNotHere(trace::Trace(), {10, 10}, {0, 0}).text, "nothing traced yet"));
    // A picture smaller than the area: the region starts at (170, 140).
    run(fixtures::MakeDisc(300, 200, {150, 100}, 30), Command::FindCircle);
    ASSERT_EQ(engine.WorkingRegion().tl(), cv::Point(170, 140));
    trace::WhyNot why = at({20, 20});
    EXPECT_EQ(why.stage, "input");
    EXPECT_TRUE(has(why.text, "outside the working region")) << why.text;
    // Inside it, on the disc: the circle kept there, in picture-area coordinates.
    why = at({320, 240});
    ASSERT_FALSE(why.nearest.empty()) << why.text;
    EXPECT_TRUE(nearest(why).kept);
    run(fixtures::MakeDisc(kW, kH, {320, 240}, 30), Command::Smooth1);
    why = at({320, 240});
    EXPECT_TRUE(why.nearest.empty());
    EXPECT_TRUE(has(why.text, "smooth-1 finds no shapes")) << why.text;
}

TEST(WhyNotDistance, ToEachKindOfCandidate)
{
    trace::Candidate circle;
    circle.kind = ShapeKind::Circle;
    circle.x = 100;
    circle.y = 100;
    trace::Candidate ring = circle;
    ring.size = 20;
    trace::Candidate square;
    square.kind = ShapeKind::Square;
    square.contour = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
    trace::Candidate segment;
    segment.kind = ShapeKind::Line;
    segment.polygon = {{0, 0}, {100, 0}};
    struct Case {
        const char* name;
        const trace::Candidate& candidate;
        cv::Point2d point;
        double distance;
    } const cases[] = {
        {"centre without a radius", circle, {103, 104}, 5.0}, {"inside a ring", ring, {110, 100}, 0.0},
        {"outside a ring", ring, {130, 100}, 10.0},           {"inside a square", square, {30, 30}, 0.0},
        {"right of a square", square, {57, 30}, 7.0},         {"beside a segment", segment, {40, 6}, 6.0},
        {"past a segment's end", segment, {103, 4}, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(trace::DistanceTo(c.candidate, c.point), c.distance, 1e-9);
    }
}

}  // namespace
