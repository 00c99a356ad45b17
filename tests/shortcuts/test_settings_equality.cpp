// Each setting against the plain OpenCV calls with its value: the engine and the
// straightforward reference, given the same settings, byte for byte after every command the
// setting takes part in. The engine's shortcuts either work at the value (the bilateral
// shortcut at any threshold, the flat-area and bounding-box tests at any size and area) or
// hand the step to OpenCV's own call; either way nothing may differ.
#include "engine_pair.h"
#include "fixtures.h"
#include "paths.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

using commands::Command;
using shortcuts::Pair;
using shortcuts::SameMat;
using shortcuts::SameState;

namespace {

// The commands a setting's group takes part in. The box blur is no command's: it is
// compared through Smooth itself.
std::vector<Command> commandsOf(const SettingInfo& info)
{
    const std::string group = info.group;
    if (group == "Binarise")
        return {Command::Edge, Command::FindCircle, Command::FindSquare, Command::FindTriangle};
    if (group == "Gaussian blur")
        return {Command::Smooth1, Command::Edge, Command::FindSquare, Command::FindTriangle};
    if (group == "Bilateral filter")
        return {Command::Smooth2, Command::Edge, Command::FindSquare, Command::FindTriangle};
    if (group == "Egde")
        return {Command::Edge};
    if (group == "Find Circle")
        return {Command::FindCircle};
    if (group == "Find Square")
        return {Command::FindSquare};
    if (group == "Find Triangle")
        return {Command::FindTriangle};
    if (group == "Find Line")
        return {Command::FindLine};
    return {};
}

Settings with(const char* name, double value)
{
    Settings s;
    const SettingInfo* info = FindSetting(name);
    EXPECT_NE(info, nullptr) << name;
    if (info) {
        EXPECT_TRUE(SetValue(s, *info, value)) << name << " " << value;
    }
    return s;
}

// What the reference leaves after one command on a loaded picture, with the given settings.
struct Outcome {
    cv::Mat working;
    cv::Mat display;
    std::vector<std::string> lines;
};

struct Picture {
    const char* name;
    std::string path;
};

// Two dark discs of radius 20 whose centres lie 44 pixels apart, on white: a minimum distance
// between centres of 45 (the largest radius at the window's size range) lets the transform
// report one of them only.
std::string twoDiscs()
{
    static const std::string path = [] {
        const std::string dir = testpaths::MakeTempDir("settings");
        cv::Mat m = fixtures::MakeBlank(300, 200);
        cv::circle(m, {120, 100}, 20, cv::Scalar(0), cv::FILLED);
        cv::circle(m, {164, 100}, 20, cv::Scalar(0), cv::FILLED);
        const std::string file = dir + "/two-discs.png";
        return fixtures::WritePicture(file, m) ? file : std::string();
    }();
    return path;
}

std::vector<Picture> pictures()
{
    // Shapes of every kind (pic6), many round things (stuff), a photograph (coffee), a
    // chessboard (left01) and two discs close together: each loaded as the window loads it,
    // centred with a region offset.
    return {{"pic6.png", testpaths::Image("pic6.png")},
            {"stuff.jpg", testpaths::Image("stuff.jpg")},
            {"coffee.png", testpaths::Image("coffee.png")},
            {"left01.jpg", testpaths::Image("left01.jpg")},
            {"two discs", twoDiscs()}};
}

// Runs the command on the engine and the reference with the settings, from the picture as
// loaded, and compares them; returns what the reference left.
Outcome runWith(const Picture& picture, const Settings& settings, Command command)
{
    Pair p;
    EXPECT_EQ(p.engine.LoadImage(picture.path, kLoadGrey), 1) << picture.path;
    p.plain.CopyPicturesFrom(p.engine);
    EXPECT_TRUE(p.setSettings(settings));
    EXPECT_NO_THROW(shortcuts::RunBoth(p, command));
    return {p.plain.Working().clone(), p.plain.Display().clone(), p.plain.ShownLines()};
}

// The box blur, which no command runs: Smooth itself on both.
void boxBlurBoth(const Picture& picture, const Settings& settings, cv::Mat& result)
{
    Pair p;
    ASSERT_EQ(p.engine.LoadImage(picture.path, kLoadGrey), 1);
    p.plain.CopyPicturesFrom(p.engine);
    ASSERT_TRUE(p.setSettings(settings));
    p.engine.Smooth(kSmoothBlur);
    p.plain.Smooth(kSmoothBlur);
    EXPECT_TRUE(SameMat("working image", p.engine.WorkingImage(), p.plain.Working()));
    result = p.plain.Working().clone();
}

// What the defaults give, once per picture and command.
const Outcome& withDefaults(const Picture& picture, Command command)
{
    static std::map<std::pair<std::string, Command>, Outcome> outcomes;
    const auto key = std::make_pair(picture.path, command);
    auto it = outcomes.find(key);
    if (it == outcomes.end())
        it = outcomes.emplace(key, runWith(picture, Settings(), command)).first;
    return it->second;
}

bool differs(const Outcome& a, const Outcome& b)
{
    return a.lines != b.lines || cv::norm(a.working, b.working, cv::NORM_INF) != 0.0 ||
           cv::norm(a.display, b.display, cv::NORM_INF) != 0.0;
}

}  // namespace

TEST(SettingsMatchThePlainCalls, EachSettingChangesItsCommandsAsThePlainCallsWithItsValue)
{
    // Values inside each range that change what the sample pictures give, through every path
    // the engine has for them: the bilateral shortcut at other thresholds and OpenCV's filter
    // for other diameters and sigmas (above a colour sigma of about 17.6 the triangle finder
    // must run it, below it may leave it out), the sparse Canny for apertures 3 and 5 and
    // OpenCV's for 7, the circle finder's confined blurs at other sizes.
    struct Case {
        const char* setting;
        double value;
    };
    const Case cases[] = {
        {"binarise.threshold", 90},
        {"binarise.threshold", 160},
        {"gaussian.size", 9},
        {"box.size", 11},
        {"bilateral.diameter", 9},
        {"bilateral.sigma-colour", 40.0},
        {"bilateral.sigma-colour", 8.5},
        {"bilateral.sigma-space", 4.0},
        {"edge.canny-low", 1500},
        {"edge.canny-high", 400},
        {"edge.aperture", 3},
        {"edge.aperture", 7},
        {"circle.blur-size", 7},
        {"circle.resolution", 1.5},
        {"circle.min-distance", 0.5},
        {"circle.canny-threshold", 500},
        {"circle.votes", 15},
        {"circle.retry-blur-size", 25},
        {"circle.retries", 0},
        {"square.canny-low", 5000},
        {"square.canny-high", 5000},
        {"square.aperture", 3},
        {"square.aperture", 7},
        {"square.dilation", 0},
        {"square.dilation", 3},
        {"square.tolerance", 0.06},
        {"square.min-area", 20000},
        {"square.max-cosine", 0.6},
        {"triangle.canny-low", 1500},
        {"triangle.canny-high", 300},
        {"triangle.aperture", 5},
        {"triangle.aperture", 7},
        {"triangle.dilation", 2},
        {"triangle.tolerance", 0.015},
        {"triangle.min-area", 2500},
        {"line.canny-low", 10},
        {"line.canny-high", 100},
        {"line.aperture", 5},
        {"line.rho", 2.5},
        {"line.angle", 1.75},
        {"line.votes", 20},
        {"line.min-length", 60},
        {"line.max-gap", 2},
        {"square.contours", kContoursOuter},
        {"triangle.contours", kContoursOuter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " = " + std::to_string(c.value));
        const SettingInfo* info = FindSetting(c.setting);
        ASSERT_NE(info, nullptr);
        const Settings settings = with(c.setting, c.value);
        bool changed = false;
        for (const Picture& picture : pictures()) {
            SCOPED_TRACE(picture.name);
            if (std::string(info->group) == "Box blur") {
                cv::Mat tuned;
                cv::Mat plain;
                boxBlurBoth(picture, settings, tuned);
                boxBlurBoth(picture, Settings(), plain);
                changed = changed || cv::norm(tuned, plain, cv::NORM_INF) != 0.0;
                continue;
            }
            for (Command command : commandsOf(*info)) {
                const Outcome tuned = runWith(picture, settings, command);
                changed = changed || differs(tuned, withDefaults(picture, command));
            }
        }
        // Otherwise the comparison would prove nothing about the setting.
        EXPECT_TRUE(changed) << "the value changed nothing on any sample picture";
    }
}

TEST(SettingsMatchThePlainCalls, BothEndsOfEveryRangeRunAndMatchThePlainCalls)
{
    // No value a user can enter makes OpenCV complain, and at the ends of every range the
    // engine's shortcuts still agree with the plain calls.
    const Picture picture = pictures()[0];
    for (const SettingInfo& info : SettingTable()) {
        for (double value : {info.minimum, info.maximum}) {
            SCOPED_TRACE(std::string(info.name) + " = " + FormatValue(info, value));
            Settings settings;
            ASSERT_TRUE(SetValue(settings, info, value));
            if (std::string(info.group) == "Box blur") {
                cv::Mat result;
                boxBlurBoth(picture, settings, result);
                continue;
            }
            for (Command command : commandsOf(info))
                runWith(picture, settings, command);
        }
    }
}

TEST(SettingsMatchThePlainCalls, LiveFramesUseTheSettings)
{
    // The frame callback of live mode runs the finders with the engine's settings too.
    Settings settings;
    settings.binariseThreshold = 150;
    settings.circleVotes = 25;
    settings.squareMaxCosine = 0.5;
    const cv::Mat frame = cv::imread(testpaths::Image("pic6.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(frame.empty());
    cv::Mat scaled;
    cv::resize(frame, scaled, cv::Size(640, 480));
    Pair p;
    ASSERT_TRUE(p.setSettings(settings));
    for (int i = 0; i < 2; ++i) {
        p.setFrame(scaled);
        commands::ShowFrame(p.engine, true, true);
        p.plain.ShowFrame(true, true);
        ASSERT_TRUE(SameState(p));
    }
}
