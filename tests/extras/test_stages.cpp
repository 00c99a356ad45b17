// shapebench-batch --stages and --explain: the files and the lines hold the engine's own trace
// of each command, and the results around them stay as they were.
#include "minijson.h"
#include "paths.h"
#include "platform/PictureControl.h"
#include "run.h"
#include "text.h"
#include "vision/Commands.h"
#include "vision/Vision.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using extras::RunBatch;
using minijson::Value;
using testtext::Lines;

// The traces of a run, taken by an engine of the test's own.
std::vector<trace::Trace> TracesOf(const std::string& picture, const std::vector<commands::Command>& run)
{
    // The traces are compared exactly with those of the batch run, so the size, background and
    // object sizes given here have to agree with the ones the batch uses.
    platform::PictureControl control(640, 480);
    CVision engine(control, kBackgroundGrey);
    engine.SetObjectSize(30, 90);
    // Tracing goes on before any command runs, because the traces are read back from the engine
    // after each one.
    engine.SetTracing(true);
    std::vector<trace::Trace> traces;
    // A picture that does not load gives an empty list. The callers catch that by checking the
    // count or that there is something to compare.
    if (!commands::LoadPicture(engine, picture))
        return traces;
    // One engine runs the whole list, so a command works on what the earlier ones left, and the
    // order must be the one given to the batch. The trace is copied out before the next command
    // runs.
    for (commands::Command c : run) {
        commands::Run(engine, c);
        traces.push_back(engine.LastTrace());
    }
    return traces;
}

std::string FileName(size_t order, const std::string& command, const std::string& stage)
{
    char number[24];
    // The order is padded to two digits: 1, "edge" and "x" give "01-edge-x.png". The 24 bytes hold
    // the 20 digits of the largest 64-bit size_t and the terminator.
    std::snprintf(number, sizeof number, "%02zu", order);
    return std::string(number) + "-" + command + "-" + stage + ".png";
}

// The lines of a pretty document that hold a shape (candidates have no centre).
std::vector<std::string> ShapeLines(const std::string& document)
{
    // This relies on the document keeping a shape's "centre" key on one line with the values to
    // compare.
    std::vector<std::string> out;
    for (const std::string& line : Lines(document))
        if (line.find("\"centre\"") != std::string::npos)
            out.push_back(line);
    return out;
}

// These words are both the batch's arguments and the source of the engine's commands, so one index
// finds the trace, the JSON entry and the file name of a command.
const std::vector<std::string> kWords = {"find-circle", "smooth-1", "find-square", "edge", "find-line"};

std::vector<commands::Command> Commands()
{
    // FromWord's result is dereferenced unchecked, so a word added to the list must be one it
    // knows.
    std::vector<commands::Command> run;
    for (const std::string& w : kWords)
        run.push_back(*commands::FromWord(w));
    return run;
}

TEST(BatchStages, EveryStageOfEveryCommandIsWrittenAsTheEngineTracedIt)
{
    const std::string picture = testpaths::Image("stuff.jpg");
    // The test does not create "made/here", so the run has to make both levels itself.
    const std::string dir = testpaths::MakeTempDir("stages") + "/made/here";
    std::vector<std::string> args = {"--json", "--stages", dir, picture};
    args.insert(args.end(), kWords.begin(), kWords.end());
    const extras::Outcome traced = RunBatch(args);
    ASSERT_EQ(traced.status, 0) << traced.err;
    // Drops arguments 1 and 2, "--stages" and its folder, which leaves "--json", the picture and
    // the same commands.
    args.erase(args.begin() + 1, args.begin() + 3);
    const extras::Outcome plain = RunBatch(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The shapes are those of a run without it.
    EXPECT_EQ(ShapeLines(traced.out), ShapeLines(plain.out));
    // Two empty lists would also be equal, so the comparison needs at least one shape to mean
    // anything.
    EXPECT_FALSE(ShapeLines(plain.out).empty());

    const std::vector<trace::Trace> traces = TracesOf(picture, Commands());
    ASSERT_EQ(traces.size(), kWords.size());
    const Value doc = minijson::Parse(traced.out);
    std::set<std::string> expected;
    for (size_t i = 0; i < traces.size(); ++i) {
        SCOPED_TRACE(kWords[i]);
        const Value& command = doc["commands"][i];
        ASSERT_EQ(command["stages"].size(), traces[i].stages.size());
        for (size_t k = 0; k < traces[i].stages.size(); ++k) {
            const trace::Stage& stage = traces[i].stages[k];
            SCOPED_TRACE(stage.name);
            // File numbers start at 1 while the index starts at 0.
            const std::string name = FileName(i + 1, kWords[i], stage.name);
            expected.insert(name);
            EXPECT_EQ(command["stages"][k]["name"].asString(), stage.name);
            EXPECT_EQ(command["stages"][k]["file"].asString(), dir + "/" + name);
            // IMREAD_UNCHANGED keeps the file's own depth and channels. The default would turn a
            // grey picture into three channels, and the type check below would fail.
            const cv::Mat read = cv::imread(dir + "/" + name, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(read.type(), CV_8UC1);
            cv::Mat want = stage.picture;
            if (want.type() == CV_32S) {
                // The votes, scaled so that the most are white.
                double most = 0.0;
                cv::minMaxLoc(want, nullptr, &most);
                // With a maximum of 510 the scale is 0.5, so 510 votes become 255 and 100 become
                // 50. A picture without votes gets scale 0 instead of a division by zero. The
                // change of type allocates new pixels, so the trace's own picture stays as it was.
                want.convertTo(want, CV_8U, most > 0.0 ? 255.0 / most : 0.0);
            }
            // The infinity norm is the largest difference of a pixel, so 0 means identical
            // pictures.
            EXPECT_EQ(cv::norm(read, want, cv::NORM_INF), 0.0);
        }
        // The candidates, in order, with their verdicts and reasons.
        ASSERT_EQ(command["candidates"].size(), traces[i].candidates.size());
        for (size_t k = 0; k < traces[i].candidates.size(); ++k) {
            const trace::Candidate& c = traces[i].candidates[k];
            const Value& v = command["candidates"][k];
            EXPECT_EQ(v["kind"].asString(), trace::KindName(c.kind));
            EXPECT_EQ(v["number"].asInt(), c.number);
            EXPECT_EQ(v["verdict"].asString(), c.kept ? "kept" : "dropped");
            EXPECT_EQ(v["reason"].asString(), c.reason);
            EXPECT_EQ(v["setting"].asString(), c.setting);
        }
    }
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        written.insert(entry.path().filename().string());
    // Comparing whole sets finds a stray file as well as a missing one.
    EXPECT_EQ(written, expected);
}

// --explain: the result lines first, as without it, then a line for each candidate; with --csv
// the table stays a table and the lines go to stderr.
TEST(BatchStages, ExplainFollowsTheResultLines)
{
    const std::string picture = testpaths::Image("pic6.png");
    const std::vector<commands::Command> run = {commands::Command::FindSquare, commands::Command::FindTriangle};
    const std::vector<trace::Trace> traces = TracesOf(picture, run);
    std::vector<std::string> explained;
    // The fixed "0" gives the two-digit order, "01" and "02" here, and holds for up to nine
    // commands.
    for (size_t i = 0; i < traces.size(); ++i)
        for (const trace::Candidate& c : traces[i].candidates)
            explained.push_back("0" + std::to_string(i + 1) + " " + commands::Word(run[i]) + ": " + trace::Describe(c));
    ASSERT_FALSE(explained.empty());

    const extras::Outcome plain = RunBatch({picture, "find-square", "find-triangle"});
    const extras::Outcome text = RunBatch({"--explain", picture, "find-square", "find-triangle"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(text.status, 0) << text.err;
    // The plain output followed by the candidates fixes the order too: a candidate line between
    // the results would fail.
    std::vector<std::string> want = Lines(plain.out);
    want.insert(want.end(), explained.begin(), explained.end());
    EXPECT_EQ(Lines(text.out), want);

    const extras::Outcome table = RunBatch({"--csv", picture, "find-square", "find-triangle"});
    const extras::Outcome explainedTable = RunBatch({"--csv", "--explain", picture, "find-square", "find-triangle"});
    ASSERT_EQ(explainedTable.status, 0) << explainedTable.err;
    EXPECT_EQ(explainedTable.out, table.out);
    // The whole of stderr is compared, so any other message there would fail as well.
    EXPECT_EQ(Lines(explainedTable.err), explained);
}

TEST(BatchStages, RefusedWhereTheyCannotWork)
{
    const std::string dir = testpaths::MakeTempDir("refused");
    const std::string file = dir + "/file.png";
    // The grey value 9 marks the file, so that the end of the test can tell whether a refused run
    // overwrote it.
    ASSERT_TRUE(cv::imwrite(file, cv::Mat(4, 4, CV_8U, cv::Scalar(9))));
    const std::string picture = testpaths::Image("pic6.png");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // The same small file serves as the list and as the path given where a folder belongs, while
    // "out" does not exist beforehand.
    const std::vector<Case> cases = {
        {"two pictures",
         {"--stages", dir + "/out", picture, picture, "find-square"},
         2,
         "--stages works on one picture"},
        {"a folder", {"--explain", testpaths::SamplesDir(), "find-square"}, 2, "--explain works on one picture"},
        {"a list", {"--explain", "--list", file, "find-square"}, 2, "--explain works on one picture"},
        {"a file for the folder", {"--stages", file, picture, "find-square"}, 2, "not a folder"},
        {"no folder", {"--stages"}, 2, "--stages needs a folder"},
        {"a camera",
         {"--camera", "0", "--frames", "1", "--stages", dir, "find-square"},
         2,
         "--stages works on pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const extras::Outcome o = RunBatch(c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        // A refusal must come before any result is printed.
        EXPECT_EQ(o.out, "");
    }
    // Nothing was written where it was refused.
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
    EXPECT_EQ(cv::imread(file, cv::IMREAD_UNCHANGED).at<uchar>(0, 0), 9);
}

}  // namespace
