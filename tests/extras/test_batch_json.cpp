// shapebench-batch --json: the document agrees with the plain result lines of the same run,
// and its geometry is where the shapes were drawn.
#include "fixtures.h"
#include "minijson.h"
#include "paths.h"
#include "run.h"
#include "text.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using extras::RunBatch;
using minijson::Value;
using testtext::Lines;

// Separates the commands that must list shapes from those, such as smooth-1 or reload, whose shape
// list must be empty.
bool isFinderWord(const std::string& w)
{
    return w == "find-circle" || w == "find-square" || w == "find-triangle" || w == "find-line";
}

// The kind a finder word lists.
std::string kindOf(const std::string& word)
{
    if (word == "find-circle")
        return "circle";
    if (word == "find-square")
        return "square";
    if (word == "find-triangle")
        return "triangle";
    // Any other word lands here, so callers check isFinderWord first; what then remains is
    // find-line.
    return "segment";
}

// The overlay line the window lists for a shape; segments are drawn but not listed.
std::string listedLine(const Value& shape)
{
    const std::string kind = shape["kind"].asString();
    if (kind == "segment")
        return {};
    const std::string title = kind == "circle" ? "Circle" : kind == "square" ? "Square" : "Triangle";
    // Circle number 1 at (227,55) becomes "Circle Found 1 (227,55)". The text must match the plain
    // output character for character, as the lines are compared as strings.
    return title + " Found " + std::to_string(shape["number"].asInt()) + " (" +
           std::to_string(shape["centre"]["x"].asInt()) + "," + std::to_string(shape["centre"]["y"].asInt()) + ")";
}

cv::Point pointOf(const Value& v)
{
    // asInt throws on a fractional coordinate, so using this also checks that the document gives
    // whole pixels.
    return {v["x"].asInt(), v["y"].asInt()};
}

std::string need(const std::string& name)
{
    return testpaths::Image(name);
}

// Runs each command list twice, plain and with --json, and rebuilds the plain lines from the
// document. The geometry of each shape is also checked against its own centre, which the plain
// lines alone could not show.
TEST(BatchJson, AgreesWithThePlainLinesOfTheSameRun)
{
    struct Case {
        const char* picture;
        std::vector<std::string> commands;
        int minShapes;  // at least this many shapes in the whole run, so the check has teeth
    };
    const Case cases[] = {
        {"pic6.png", {"find-square", "find-triangle", "smooth-1", "find-circle"}, 3},
        {"stuff.jpg", {"find-circle", "reload", "find-triangle"}, 2},
        {"coffee.png", {"find-triangle"}, 5},
        {"left01.jpg", {"smooth-1", "find-line", "reload", "find-square", "invert-color", "edge"}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const std::string picture = need(c.picture);
        std::vector<std::string> args = {picture};
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        const extras::Outcome plain = RunBatch(args);
        // The option goes in front of the picture and the rest of the arguments stay the same, so
        // the two runs can be compared.
        args.insert(args.begin(), "--json");
        const extras::Outcome json = RunBatch(args);
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(json.status, 0) << json.err;

        // Declared outside the assertion because the macro runs its statement in a scope of its
        // own.
        Value doc;
        ASSERT_NO_THROW(doc = minijson::Parse(json.out)) << json.out;
        EXPECT_EQ(doc["picture"].asString(), picture);
        // A reference into doc, as are the ones taken from it below, so doc must stay unchanged
        // while they are used.
        const Value& commands = doc["commands"];
        ASSERT_EQ(commands.size(), c.commands.size());

        std::vector<std::string> listed;
        int shapes = 0;
        for (size_t i = 0; i < commands.size(); ++i) {
            const std::string word = commands[i]["command"].asString();
            SCOPED_TRACE(word);
            EXPECT_EQ(word, c.commands[i]);
            const Value& found = commands[i]["shapes"];
            // A command that finds nothing by design still needs its "shapes" member, since
            // operator[] throws when the key is missing.
            if (!isFinderWord(word)) {
                EXPECT_EQ(found.size(), 0u);
                continue;
            }
            for (size_t k = 0; k < found.size(); ++k) {
                const Value& s = found[k];
                EXPECT_EQ(s["kind"].asString(), kindOf(word));
                // Numbering starts again at 1 for each command and follows the order of the list.
                EXPECT_EQ(s["number"].asInt(), static_cast<int>(k + 1));
                const cv::Point centre = pointOf(s["centre"]);
                if (word == "find-circle") {
                    EXPECT_GT(s["radius"].asInt(), 0);
                } else if (word == "find-square") {
                    // The listed centre is the floored mean of the four corners.
                    const Value& p = s["corners"];
                    ASSERT_EQ(p.size(), 4u);
                    const cv::Point sum = pointOf(p[0]) + pointOf(p[1]) + pointOf(p[2]) + pointOf(p[3]);
                    // Corner x values 449, 498, 458 and 413 add up to 1818, and 1818 >> 2 is 454,
                    // where the exact mean is 454.5.
                    EXPECT_EQ(centre, cv::Point(sum.x >> 2, sum.y >> 2));
                } else if (word == "find-triangle") {
                    // ... and of three corners, rounded.
                    const Value& p = s["corners"];
                    ASSERT_EQ(p.size(), 3u);
                    const cv::Point sum = pointOf(p[0]) + pointOf(p[1]) + pointOf(p[2]);
                    // Adding half the divisor rounds in whole numbers: (2 * sum + 3) / 6 is sum /
                    // 3 to the nearest. For x values 488, 500 and 417 the sum is 1405 and 2813 / 6
                    // gives 468; for y values 115, 226 and 174 it is 515 and 1033 / 6 gives 172.
                    EXPECT_EQ(centre, cv::Point((sum.x * 2 + 3) / 6, (sum.y * 2 + 3) / 6));
                } else {
                    const Value& e = s["ends"];
                    ASSERT_EQ(e.size(), 2u);
                    const cv::Point sum = pointOf(e[0]) + pointOf(e[1]);
                    // Comparing doubled values accepts a midpoint rounded either way: for ends at
                    // 0 and 5, both 2 and 3 are off by 1.
                    EXPECT_LE(std::abs(2 * centre.x - sum.x), 1);
                    EXPECT_LE(std::abs(2 * centre.y - sum.y), 1);
                    // A segment whose ends coincide would pass the midpoint check, so it is ruled
                    // out separately.
                    EXPECT_NE(pointOf(e[0]), pointOf(e[1]));
                }
                if (word != "find-line")
                    listed.push_back(listedLine(s));
                // Segments count here although they add no listed line, so the left01.jpg minimum
                // of 10 includes them.
                ++shapes;
            }
        }
        // Compares the whole run at once, so the order of the lines across commands must agree as
        // well as their text.
        EXPECT_EQ(listed, Lines(plain.out));
        EXPECT_GE(shapes, c.minShapes);
    }
}

// Each case runs a single finder, so the colours looked up come from the shapes of that one
// command.
TEST(BatchJson, GeometryIsWhereTheShapesWereDrawn)
{
    // The display image that --save writes holds each shape in its colour: rings and
    // outlines blue (255, 0, 0), segments red (0, 0, 255), two pixels wide.
    struct Case {
        const char* picture;
        const char* command;
    };
    const Case cases[] = {
        {"stuff.jpg", "find-circle"},
        {"pic6.png", "find-square"},
        {"coffee.png", "find-triangle"},
        {"left01.jpg", "find-line"},
    };
    const std::string dir = testpaths::MakeTempDir("json-geometry");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + " " + c.command);
        const std::string picture = need(c.picture);
        const std::string saved = dir + "/display.png";
        const extras::Outcome run = RunBatch({"--json", "--save", saved, picture, c.command});
        ASSERT_EQ(run.status, 0) << run.err;
        // IMREAD_UNCHANGED keeps the alpha channel; the default mode would convert to three
        // channels and the type check would fail.
        const cv::Mat display = cv::imread(saved, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(display.type(), CV_8UC4);
        // Must be a copy: the parsed document is a temporary that ends with this statement, and a
        // reference into it would dangle.
        const Value shapes = minijson::Parse(run.out)["commands"][0]["shapes"];
        // With an empty list the loop below would check nothing and the test would pass.
        ASSERT_GT(shapes.size(), 0u);

        // Drops the fourth channel so that a pixel can be compared with a plain colour, in
        // OpenCV's blue, green, red order.
        auto colourAt = [&](cv::Point p) {
            const cv::Vec4b px = display.at<cv::Vec4b>(p);
            return cv::Vec3b(px[0], px[1], px[2]);
        };
        const cv::Vec3b blue(255, 0, 0), red(0, 0, 255);
        for (size_t i = 0; i < shapes.size(); ++i) {
            const Value& s = shapes[i];
            const std::string kind = s["kind"].asString();
            if (kind == "circle") {
                const cv::Point centre = pointOf(s["centre"]);
                const int r = s["radius"].asInt();
                // The four points straight right, left, below and above the centre lie on the ring
                // at whole pixels. For centre (227,55) and radius 31 they are (258,55), (196,55),
                // (227,86) and (227,24).
                for (const cv::Point d : {cv::Point(r, 0), cv::Point(-r, 0), cv::Point(0, r), cv::Point(0, -r)})
                    EXPECT_EQ(colourAt(centre + d), blue) << "ring at " << centre + d;
            } else {
                const Value& pts = s[kind == "segment" ? "ends" : "corners"];
                for (size_t k = 0; k < pts.size(); ++k)
                    EXPECT_EQ(colourAt(pointOf(pts[k])), kind == "segment" ? red : blue)
                        << "shape " << i << " point " << k;
            }
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(BatchJson, DrawnDiscsAreFoundWhereTheyWereDrawn)
{
    // Discs of radius 30 (diameter 60, inside the default 30..90 range). A picture smaller than
    // the picture area is centred, so its discs move by the placement offset; the finder lists
    // centres one pixel right and down of the transform's.
    struct Case {
        const char* name;
        cv::Size size;
        cv::Point offset;
    };
    // The offset is half the unused area on each axis: (640 - 320) / 2 = 160 and (480 - 240) / 2 =
    // 120.
    const Case cases[] = {
        {"full size", {640, 480}, {0, 0}},
        {"320 x 240, centred", {320, 240}, {160, 120}},
    };
    const std::string dir = testpaths::MakeTempDir("json-discs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kRadius = 30;
        // Placed from the picture's size so that whole discs fit and stay apart in both cases; at
        // 320 x 240 they are (60,60), (250,80) and (160,180).
        const std::vector<cv::Point> centres = {
            {60, 60}, {c.size.width - 70, 80}, {c.size.width / 2, c.size.height - 60}};
        cv::Mat picture = fixtures::MakeBlank(c.size.width, c.size.height);
        for (const cv::Point& p : centres)
            cv::circle(picture, p, kRadius, cv::Scalar(0), cv::FILLED, cv::LINE_8);
        const std::string file = dir + "/discs.png";
        ASSERT_TRUE(fixtures::WritePicture(file, picture));

        const extras::Outcome run = RunBatch({"--json", file, "find-circle"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Value shapes = minijson::Parse(run.out)["commands"][0]["shapes"];
        // With equal counts, and each disc matched below, there is no room for an extra or doubled
        // circle.
        ASSERT_EQ(shapes.size(), centres.size()) << run.out;
        std::vector<bool> matched(centres.size(), false);
        for (size_t i = 0; i < shapes.size(); ++i) {
            const cv::Point found = pointOf(shapes[i]["centre"]);
            EXPECT_NEAR(shapes[i]["radius"].asInt(), kRadius, 3);
            for (size_t k = 0; k < centres.size(); ++k) {
                // The first disc of the small picture, drawn at (60,60), is expected at (60 + 160
                // + 1, 60 + 120 + 1) = (221,181).
                const cv::Point expected = centres[k] + c.offset + cv::Point(1, 1);
                // The finder may list the discs in any order, so each result is tried against all
                // of them. The discs are much further apart than the tolerance of 3, so one result
                // can match only one disc.
                if (!matched[k] && std::abs(found.x - expected.x) <= 3 && std::abs(found.y - expected.y) <= 3)
                    matched[k] = true;
            }
        }
        for (size_t k = 0; k < centres.size(); ++k)
            EXPECT_TRUE(matched[k]) << "disc at " << centres[k] << " not found: " << run.out;
    }
    std::filesystem::remove_all(dir);
}

TEST(BatchJson, PictureNameSurvivesQuotingAndFailuresPrintNoDocument)
{
    const std::string source = need("pic6.png");
    const std::string dir = testpaths::MakeTempDir("json-name");
    // The quotes and the backslash need escaping in JSON, while the two bytes of the accented
    // letter need none. No shell is involved, so the name reaches the command as written here.
    const std::string odd = dir + "/pic \"six\" \\ caf\xc3\xa9.png";
    std::filesystem::copy_file(source, odd);

    const extras::Outcome run = RunBatch({"--json", odd, "find-square"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Value doc = minijson::Parse(run.out);
    // Parsing undoes the escapes, so the comparison is with the real file name and not its quoted
    // form.
    EXPECT_EQ(doc["picture"].asString(), odd);
    EXPECT_EQ(doc["commands"][0]["shapes"].size(), 1u);

    // An unreadable picture: the usual exit status, and nothing half-written on stdout.
    const extras::Outcome missing = RunBatch({"--json", dir + "/none.png", "find-square"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    std::filesystem::remove_all(dir);
}

}  // namespace
