// What the window's Results window lists and exports, computed without a window: after a finder
// run by the engine, its CSV and JSON equal, byte for byte, what shapebench-batch prints for the
// same picture and commands; filters, Reload and loads empty the table; and a selected shape's
// outline is drawn where the shape is.
#include "common/Common.h"
#include "paths.h"
#include "platform/PictureControl.h"
#include "results/Results.h"
#include "results/Table.h"
#include "run.h"
#include "vision/Commands.h"
#include "vision/Vision.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using commands::Command;
namespace fs = std::filesystem;

// An engine as the batch command sets one up.
struct Engine {
    Engine() { engine.SetObjectSize(common::kObjectSizeMin, common::kObjectSizeMax); }
    platform::PictureControl picture{640, 480};
    CVision engine{picture, kBackgroundGrey};
};

// Runs the commands from the loaded picture, as the window's buttons do, and returns what the
// Results window lists after the last.
results::Found runCommands(Engine& e, const std::string& picture, const std::vector<Command>& run)
{
    results::Found found;
    if (commands::LoadPicture(e.engine, picture) != 1) {
        ADD_FAILURE() << "cannot load " << picture;
        return found;
    }
    for (Command c : run) {
        commands::Run(e.engine, c);
        found = results::AfterCommand(picture, c, e.engine.LastDetections(), e.engine.LastPlacement());
    }
    return found;
}

Detection shape(Detection::Kind kind, int number, cv::Point centre, int radius, std::vector<cv::Point> points)
{
    Detection d;
    d.kind = kind;
    d.number = number;
    d.centre = centre;
    d.radius = radius;
    d.points = std::move(points);
    return d;
}

std::vector<std::string> words(const std::vector<Command>& run)
{
    std::vector<std::string> out;
    for (Command c : run)
        out.push_back(commands::Word(c));
    return out;
}

TEST(ResultsTable, ExportsEqualTheBatchCommandsOutputForTheSamePictureAndFinder)
{
    // A picture name the CSV has to quote.
    const std::string dir = testpaths::MakeTempDir("results-table");
    const std::string quoted = dir + "/pic6, \"copy\".png";
    fs::copy_file(testpaths::Image("pic6.png"), quoted);

    struct Case {
        std::string picture;
        std::vector<Command> run;
        bool sameJson;  // false where filters before the finder are listed in the batch's JSON
    };
    const std::vector<Case> cases = {
        {testpaths::Image("pic6.png"), {Command::FindSquare}, true},
        {testpaths::Image("pic6.png"), {Command::FindTriangle}, true},
        {testpaths::Image("stuff.jpg"), {Command::FindCircle}, true},
        {testpaths::Image("pic6.png"), {Command::FindLine}, true},
        {quoted, {Command::FindTriangle}, true},
        // The table holds the last finder's shapes; a filter before it lists none in the CSV.
        {testpaths::Image("pic6.png"), {Command::Smooth1, Command::FindLine}, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> cmd = words(c.run);
        SCOPED_TRACE(c.picture + " " + cmd.back());
        Engine e;
        const results::Found found = runCommands(e, c.picture, c.run);
        // Shapes, or the comparison would prove little.
        ASSERT_FALSE(found.shapes.empty());
        EXPECT_EQ(found.picture, c.picture);
        EXPECT_EQ(found.command, cmd.back());

        std::vector<std::string> args = {"--csv", c.picture};
        args.insert(args.end(), cmd.begin(), cmd.end());
        const extras::Outcome csv = extras::RunBatch(args);
        ASSERT_EQ(csv.status, 0) << csv.err;
        EXPECT_EQ(results::Csv(found), csv.out);
        // One row per shape, after the header.
        EXPECT_EQ(static_cast<std::size_t>(std::count(csv.out.begin(), csv.out.end(), '\n')), found.shapes.size() + 1);

        if (c.sameJson) {
            args[0] = "--json";
            const extras::Outcome json = extras::RunBatch(args);
            ASSERT_EQ(json.status, 0) << json.err;
            EXPECT_EQ(results::Json(found), json.out);
        }
    }
}

TEST(ResultsTable, OnlyFindersFillTheTable)
{
    const Detection circle = shape(Detection::Kind::Circle, 1, {50, 60}, 20, {});
    for (Command c : {Command::Reload, Command::Smooth1, Command::Smooth2, Command::InvertColor, Command::Edge,
                      Command::FindCircle, Command::FindSquare, Command::FindTriangle, Command::FindLine}) {
        SCOPED_TRACE(commands::Word(c));
        const results::Found found = results::AfterCommand("p.png", c, {circle}, {});
        EXPECT_EQ(found.picture, "p.png");
        if (commands::IsFinder(c)) {
            EXPECT_EQ(found.command, commands::Word(c));
            EXPECT_EQ(found.shapes.size(), 1u);
        } else {
            // The engine keeps the last finder's shapes through filters; the table does not.
            EXPECT_EQ(found.command, "");
            EXPECT_TRUE(found.shapes.empty());
            EXPECT_EQ(results::Csv(found), batchtable::Header());
            EXPECT_EQ(results::Json(found), "{\n  \"picture\": \"p.png\",\n  \"commands\": []\n}\n");
        }
    }
    EXPECT_EQ(results::CameraPicture(700), "camera 700");
}

TEST(ResultsTable, RowsHoldEachKindsGeometryUnderTheBatchColumns)
{
    EXPECT_EQ(results::ShapeColumns(),
              (std::vector<std::string>{"kind", "number", "x", "y", "radius", "x1", "y1", "x2", "y2", "x3", "y3", "x4",
                                        "y4", "exact_x", "exact_y", "exact_radius", "votes", "support", "area"}));
    Detection circle = shape(Detection::Kind::Circle, 1, {50, 60}, 20, {});
    circle.exactCentre = {48.5f, 58.5f};
    circle.exactRadius = 19.55f;
    circle.votes = 61;
    circle.support = 90;
    Detection square =
        shape(Detection::Kind::Square, 2, {150, 150}, 0, {{100, 100}, {201, 100}, {201, 201}, {100, 201}});
    square.area = 10201;
    Detection triangle = shape(Detection::Kind::Triangle, 3, {10, 20}, 0, {{0, 0}, {30, 0}, {0, 60}});
    triangle.area = 900;
    const results::Found found{"p.png",
                               "find-x",
                               {
                                   circle,
                                   square,
                                   triangle,
                                   shape(Detection::Kind::Line, 4, {5, 6}, 0, {{0, 0}, {10, 12}}),
                               },
                               {}};
    const std::vector<std::vector<std::string>> expected = {
        {"circle", "1", "50", "60", "20", "", "", "", "", "", "", "", "", "48.5", "58.5", "19.55", "61", "90", ""},
        {"square", "2", "150", "150", "", "100", "100", "201", "100", "201", "201", "100", "201", "", "", "", "", "",
         "10201"},
        {"triangle", "3", "10", "20", "", "0", "0", "30", "0", "0", "60", "", "", "", "", "", "", "", "900"},
        {"segment", "4", "5", "6", "", "0", "0", "10", "12", "", "", "", "", "", "", "", "", "", ""},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(results::ShapeCells(found, i), expected[i]) << i;
}

// The outline lies on the shape: every pixel of the shape's own line is drawn, in the outline
// colour and opaque, and nothing away from it.
TEST(ResultsTable, OutlineIsDrawnOverTheShapeAndNowhereElse)
{
    struct Case {
        const char* name;
        Detection shape;
        std::vector<cv::Point> on;   // points of the shape's line
        std::vector<cv::Point> off;  // points clear of it
    };
    const std::vector<Case> cases = {
        {"circle",
         shape(Detection::Kind::Circle, 1, {300, 200}, 40, {}),
         {{340, 200}, {300, 160}, {260, 200}},
         {{300, 200}, {345, 200}, {20, 20}}},
        {"square",
         shape(Detection::Kind::Square, 1, {150, 150}, 0, {{100, 100}, {200, 100}, {200, 200}, {100, 200}}),
         {{150, 100}, {200, 150}, {100, 150}},
         {{150, 150}, {96, 150}, {500, 400}}},
        {"triangle",
         shape(Detection::Kind::Triangle, 1, {400, 100}, 0, {{350, 150}, {450, 150}, {400, 50}}),
         {{400, 150}, {350, 150}},
         {{400, 120}, {400, 155}}},
        {"segment",
         shape(Detection::Kind::Line, 1, {320, 400}, 0, {{220, 400}, {420, 400}}),
         {{220, 400}, {320, 400}, {420, 400}},
         {{320, 396}, {425, 400}}},
    };
    const cv::Vec4b magenta(255, 0, 255, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat layer(480, 640, CV_8UC4, cv::Scalar::all(0));
        results::DrawOutline(layer, c.shape);
        for (const cv::Point& p : c.on)
            EXPECT_EQ(layer.at<cv::Vec4b>(p), magenta) << p;
        for (const cv::Point& p : c.off)
            EXPECT_EQ(layer.at<cv::Vec4b>(p), cv::Vec4b(0, 0, 0, 0)) << p;
        // Every pixel drawn is the outline colour.
        std::vector<cv::Mat> channels;
        cv::split(layer, channels);
        const cv::Mat drawn = channels[0] | channels[1] | channels[2] | channels[3];
        cv::Mat outline;
        cv::inRange(layer, cv::Scalar(255, 0, 255, 255), cv::Scalar(255, 0, 255, 255), outline);
        EXPECT_EQ(cv::countNonZero(drawn), cv::countNonZero(outline));
    }
}

}  // namespace
