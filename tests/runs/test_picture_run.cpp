// One picture's run and runs over many on the pool, as the batch command and the window's
// folder runs make them: the plan of workers, the records handed over, failures in the middle.
#include "fixtures.h"
#include "paths.h"
#include "results/Table.h"
#include "runs/Many.h"
#include "runs/PictureRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Several workers run one thread each; a worker alone reads ahead when the engine may use more
// than one thread, and runs the engine on two where a third processor is left for them; never
// more workers than pictures.
TEST(RunPlan, WorkersAndThreadsFollowTheCountRules)
{
    struct Case {
        int jobs;
        std::size_t count;
        int engineThreads;
        int workers;
        bool readAhead;
        int threads;
    };
    const Case cases[] = {
        {4, 10, 8, 4, false, 1},  // several workers: one thread each
        {4, 2, 8, 2, false, 1},   // no more workers than pictures
        {1, 10, 8, 1, true, 2},   // one worker reads ahead, its engine on two threads
        {1, 10, 3, 1, true, 2},   // a processor for the reading, two for the engine
        {1, 10, 2, 1, true, 1},   // two processors: one for the reading, one for the engine
        {1, 10, 1, 1, false, 1},  // nothing to read ahead on
        {1, 1, 8, 1, false, 8},   // one picture: the engine's loops on every processor, up to eight
        {1, 1, 15, 1, false, 8},  // and no more than eight
        {3, 0, 2, 1, false, 2},   // no picture: still a worker to wait on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "jobs " << c.jobs << ", pictures " << c.count);
        const runs::Plan plan = runs::PlanFor(c.jobs, c.count, c.engineThreads);
        EXPECT_EQ(plan.workers, c.workers);
        EXPECT_EQ(plan.readAhead, c.readAhead);
        EXPECT_EQ(plan.engineThreads, c.threads);
    }
    EXPECT_EQ(runs::PlanFor(0, 100000, 1).workers, runs::Processors());
}

class ManyPictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("runs");
        ASSERT_FALSE(dir.empty());
        // A disc, a file that is no picture, a square: the failure is in the middle.
        write("a.png", fixtures::MakeDisc(200, 160, {100, 80}, 30));
        std::ofstream((fs::path(dir) / "b.png").string()) << "not a picture";
        write("c.png", fixtures::MakeSquare(200, 160, {60, 40}, 70));
        std::vector<std::string> errors;
        runs::AddFolder(dir, false, pictures, errors);
        ASSERT_TRUE(errors.empty());
        ASSERT_EQ(pictures.size(), 3u);
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const cv::Mat& picture)
    {
        ASSERT_TRUE(fixtures::WritePicture((fs::path(dir) / name).string(), picture));
    }

    std::string dir;
    std::vector<runs::Picture> pictures;
};

// Each record holds the picture's results as text and as shapes; a picture that does not load
// fails alone, with its reason after the prefix, and the run goes on; saves go into the folder
// under the pictures' names.
TEST_F(ManyPictures, RecordsHoldTextAndShapesAndAFailureIsThePicturesAlone)
{
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        runs::ManyRun run;
        run.request.commands = {commands::Command::FindCircle, commands::Command::Smooth1,
                                commands::Command::FindSquare};
        run.format = runs::Format::Csv;
        run.plan = runs::PlanFor(workers, pictures.size(), 2);
        run.saves.display = dir + "/saved" + std::to_string(workers);
        run.messagePrefix = "prefix: ";
        ASSERT_EQ(runs::PrepareSaveFolders(run.saves, pictures, {dir}, false).status, 0);
        std::vector<ordered::Record> records;
        const ordered::Totals totals = runs::RunMany(
            pictures, run, [&](std::size_t, ordered::Record& r) { records.push_back(r); }, [] { return false; },
            [](const ordered::Totals&) {});
        EXPECT_EQ(totals.done, 3u);
        EXPECT_EQ(totals.failed, 1u);
        ASSERT_EQ(records.size(), 3u);
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(pictures[i].name);
            const auto* result = std::any_cast<runs::PictureResult>(&records[i].result);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->loaded, i != 1);
            EXPECT_EQ(records[i].failed, i == 1);
            EXPECT_EQ(records[i].out,
                      result->loaded ? batchtable::Rows(pictures[i].name, result->found, result->placement) : "");
            EXPECT_EQ(fs::exists(runs::SavePath(run.saves.display, pictures[i])), i != 1);
        }
        const auto& disc = std::any_cast<runs::PictureResult&>(records[0].result);
        ASSERT_EQ(disc.found.size(), 3u);
        EXPECT_EQ(disc.found[0].command, "find-circle");
        ASSERT_EQ(disc.found[0].shapes.size(), 1u);
        EXPECT_TRUE(disc.found[1].shapes.empty()) << "a filter finds nothing";
        const auto& square = std::any_cast<runs::PictureResult&>(records[2].result);
        ASSERT_FALSE(square.found[2].shapes.empty());
        for (const Detection& d : square.found[2].shapes)
            EXPECT_EQ(d.kind, Detection::Kind::Square);
        EXPECT_TRUE(square.found[0].shapes.empty()) << "no circle in a square";
        EXPECT_EQ(records[1].err.rfind("prefix: " + pictures[1].name + ": Error - LoadImage()", 0), 0u)
            << records[1].err;
        EXPECT_EQ(records[1].err.back(), '\n');
    }
}

// A save folder that is the pictures' folder is refused before any work; so is one that is a file.
TEST_F(ManyPictures, SaveFoldersThatWouldMixWithThePicturesAreRefused)
{
    std::ofstream((fs::path(dir) / "file").string()) << "x";
    struct Case {
        std::string folder;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {dir, 2, "is the folder the pictures come from"},
        {dir + "/file", 2, "not a folder"},
        {dir + "/out", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const runs::Refusal refusal = runs::PrepareSaveFolders({c.folder, {}}, pictures, {dir}, false);
        EXPECT_EQ(refusal.status, c.status);
        EXPECT_NE(refusal.message.find(c.says), std::string::npos) << refusal.message;
    }
    EXPECT_TRUE(fs::is_directory(dir + "/out"));
}

}  // namespace
