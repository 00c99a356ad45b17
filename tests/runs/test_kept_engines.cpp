// Runs that only list the shapes and engines kept from one run to the next: both give exactly
// what a run that draws on new engines gives, text for text and saved picture for saved picture.
#include "fixtures.h"
#include "paths.h"
#include "runs/Many.h"
#include "runs/PictureRun.h"
#include "text.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

using commands::Command;

namespace {

// 30 squares in 5 rows: their result lines reach past the bottom of the picture area, where a
// drawing engine writes them all the same.
cv::Mat manySquares()
{
    cv::Mat m = fixtures::MakeBlank(640, 480);
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 6; ++column)
            cv::rectangle(m, cv::Rect(20 + 100 * column, 20 + 90 * row, 50, 50), cv::Scalar(0), cv::FILLED);
    return m;
}

class KeptAndListed : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("kept");
        ASSERT_FALSE(dir.empty());
        // Pictures of the area's size, larger (cropped, or fitted with load.fit), smaller, a file
        // that is no picture in the middle.
        write("a-every.png", fixtures::MakeEveryShape(640, 480));
        write("b-squares.png", manySquares());
        std::ofstream((fs::path(dir) / "c-broken.png").string()) << "not a picture";
        cv::Mat large = fixtures::MakeEveryShape(900, 700);
        cv::circle(large, {760, 560}, 45, cv::Scalar(0), cv::FILLED);
        write("d-large.png", large);
        write("e-small.png", fixtures::MakeDisc(200, 160, {100, 80}, 30));
        write("f-triangle.png", fixtures::MakeTriangle(300, 240, {150, 20}, {280, 220}, {20, 220}));
        std::vector<std::string> errors;
        runs::AddFolder(dir, false, pictures, errors);
        ASSERT_TRUE(errors.empty());
        ASSERT_EQ(pictures.size(), 6u);
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const cv::Mat& picture)
    {
        ASSERT_TRUE(fixtures::WritePicture((fs::path(dir) / name).string(), picture));
    }

    // The run's records, text for stdout and for stderr, picture by picture.
    std::vector<std::string> runMany(const runs::ManyRun& run)
    {
        std::vector<std::string> texts;
        runs::RunMany(
            pictures, run, [&](std::size_t, ordered::Record& r) { texts.push_back(r.out + "|" + r.err); },
            [] { return false; }, [](const ordered::Totals&) {});
        return texts;
    }

    std::string dir;
    std::vector<runs::Picture> pictures;
};

const std::vector<Command> kEveryCommand = {Command::FindCircle,  Command::FindSquare, Command::FindTriangle,
                                            Command::FindLine,    Command::Smooth1,    Command::FindCircle,
                                            Command::Reload,      Command::Smooth2,    Command::FindSquare,
                                            Command::InvertColor, Command::Edge,       Command::FindLine};

// One runner drawing and one listing, each through the same pictures in turn: the same result
// lines, shapes, placement and failures in every format, the first picture (which a drawing
// engine shows first) and the later ones alike.
TEST_F(KeptAndListed, ListingGivesWhatDrawingGives)
{
    struct Case {
        const char* what;
        std::vector<Command> commands;
        int loadFit;
        // Result lines the pictures must give, so that the lists are not equal for being empty.
        std::vector<std::string> mustList;
    };
    const Case cases[] = {
        {"every command", kEveryCommand, 0, {"b-squares.png: Square Found 30 (", "e-small.png: Circle Found 1 ("}},
        {"a finder alone", {Command::FindSquare}, 0, {"b-squares.png: Square Found 30 ("}},
        {"fitted pictures", {Command::FindCircle, Command::FindTriangle}, 1, {"f-triangle.png: Triangle Found 1 ("}},
        {"no command", {}, 0, {}},
    };
    for (const Case& c : cases) {
        for (const runs::Format format : {runs::Format::Lines, runs::Format::Json, runs::Format::Csv}) {
            SCOPED_TRACE(testing::Message() << c.what << ", format " << static_cast<int>(format));
            runs::Request request;
            request.commands = c.commands;
            request.settings.loadFit = c.loadFit;
            runs::PictureRunner drawing(request, format, runs::Display::Draw);
            runs::PictureRunner listing(request, format, runs::Display::List);
            std::string drawn, listed;
            for (const runs::Picture& p : pictures) {
                const runs::PictureResult d = drawing.Run(p, picturefile::Read(p.name, kLoadGrey), {});
                const runs::PictureResult l = listing.Run(p, picturefile::Read(p.name, kLoadGrey), {});
                EXPECT_EQ(l.loaded, d.loaded) << p.name;
                EXPECT_EQ(l.failures, d.failures) << p.name;
                EXPECT_EQ(l.lines, d.lines) << p.name;
                if (d.loaded) {
                    drawn += runs::ResultText(p.name, d, format, true);
                    listed += runs::ResultText(p.name, l, format, true);
                }
            }
            EXPECT_EQ(listed, drawn);
            if (format == runs::Format::Lines) {
                for (const std::string& line : c.mustList)
                    EXPECT_NE(drawn.find(line), std::string::npos) << line << " in\n" << drawn;
            }
        }
    }
    // The listing engine drew nothing: its display image is as a load leaves it, all background.
    runs::Request request;
    request.commands = {Command::FindCircle, Command::FindSquare};
    runs::PictureRunner listing(request, runs::Format::Lines, runs::Display::List);
    runs::PictureResult result;
    ASSERT_TRUE(listing.Load(pictures[4].name, picturefile::Read(pictures[4].name, kLoadGrey), result));
    listing.RunCommands(result);
    ASSERT_EQ(result.lines.size(), 1u);
    const cv::Mat display = listing.Engine().GetDisplayImage();
    std::vector<cv::Mat> channels;
    cv::split(display, channels);
    EXPECT_EQ(cv::countNonZero(channels[0] != kBackgroundGrey[0]), 0) << "nothing is drawn or shown";
}

// Runs one after the other on one set of kept engines, each with other commands, settings, size
// range, format, workers or saves than the run before: each gives what it gives on new engines,
// saved pictures included, and the engines are kept (up to the number asked) for the next. How
// many more a run with more workers than kept leaves depends on when its threads start (one that
// starts late takes an engine another has given back), so that is bounded, not counted.
TEST_F(KeptAndListed, KeptEnginesGiveWhatNewOnesGiveWhateverTheRunBefore)
{
    struct Case {
        const char* what;
        std::vector<Command> commands;
        runs::Format format;
        int workers;
        int votes;
        int sizeMin, sizeMax;
        int loadFit;
        bool save;
    };
    const Case cases[] = {
        {"every command, three workers", kEveryCommand, runs::Format::Lines, 3, 35, 30, 90, 0, false},
        {"fewer votes, a larger size range", {Command::FindCircle}, runs::Format::Csv, 2, 20, 10, 150, 0, false},
        {"fitted pictures, saved",
         {Command::FindSquare, Command::FindCircle},
         runs::Format::Json,
         3,
         35,
         30,
         90,
         1,
         true},
        {"back to the defaults, one worker",
         {Command::FindCircle, Command::FindTriangle},
         runs::Format::Lines,
         1,
         35,
         30,
         90,
         0,
         false},
        {"saved after listing", {Command::Smooth1, Command::FindLine}, runs::Format::Lines, 3, 35, 30, 90, 0, true},
        {"more workers than kept", {Command::FindSquare}, runs::Format::Csv, 6, 35, 30, 90, 0, false},
        {"no command", {}, runs::Format::Json, 2, 35, 30, 90, 0, true},
    };
    runs::KeptEngines kept(4);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runs::ManyRun run;
        run.request.commands = c.commands;
        run.request.settings.circleVotes = c.votes;
        run.request.settings.loadFit = c.loadFit;
        run.request.sizeMin = c.sizeMin;
        run.request.sizeMax = c.sizeMax;
        run.format = c.format;
        run.plan = runs::PlanFor(c.workers, pictures.size(), 2);
        run.messagePrefix = "prefix: ";
        const std::string tag = std::to_string(++number);
        if (c.save)
            run.saves.window = dir + "/fresh-" + tag;
        const std::vector<std::string> fresh = runMany(run);
        run.kept = &kept;
        const std::size_t before = kept.Kept();
        if (c.save)
            run.saves.window = dir + "/kept-" + tag;
        EXPECT_EQ(runMany(run), fresh);
        EXPECT_GE(kept.Kept(), std::max<std::size_t>(before, 1)) << "every engine taken is given back";
        EXPECT_LE(kept.Kept(), 4u) << "no more kept than asked";
        if (!c.save)
            continue;
        for (const runs::Picture& p : pictures) {
            const std::string freshFile = runs::SavePath(dir + "/fresh-" + tag, p);
            ASSERT_EQ(fs::exists(freshFile), p.name.find("broken") == std::string::npos) << freshFile;
            EXPECT_TRUE(testtext::Slurp(runs::SavePath(dir + "/kept-" + tag, p)) == testtext::Slurp(freshFile))
                << p.name;
        }
    }
}

// Two runs at once take their engines from the same kept ones; each gives what it gives alone.
// Once closed, nothing is kept and runs make engines of their own.
TEST_F(KeptAndListed, TwoRunsAtOnceShareTheKeptEnginesAndClosingFreesThem)
{
    runs::KeptEngines kept(8);
    runs::ManyRun circles;
    circles.request.commands = {Command::FindCircle, Command::FindLine};
    circles.plan = runs::PlanFor(3, pictures.size(), 2);
    runs::ManyRun squares;
    squares.request.commands = {Command::Smooth2, Command::FindSquare};
    squares.format = runs::Format::Csv;
    squares.plan = runs::PlanFor(2, pictures.size(), 2);
    const std::vector<std::string> circlesAlone = runMany(circles);
    const std::vector<std::string> squaresAlone = runMany(squares);
    circles.kept = squares.kept = &kept;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> circlesBeside;
        std::thread other([&] { circlesBeside = runMany(circles); });
        EXPECT_EQ(runMany(squares), squaresAlone);
        other.join();
        EXPECT_EQ(circlesBeside, circlesAlone);
        EXPECT_GE(kept.Kept(), 3u);
        EXPECT_LE(kept.Kept(), 5u);
    }
    kept.Close();
    EXPECT_EQ(kept.Kept(), 0u);
    EXPECT_EQ(runMany(squares), squaresAlone);
    EXPECT_EQ(kept.Kept(), 0u) << "engines given back after Close are freed";
}

}  // namespace
