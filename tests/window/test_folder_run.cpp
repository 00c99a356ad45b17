// "Run on folder...": the folder-run window over folders and files made in the test, against the
// batch command run as a child process on the same pictures: the exports and saved pictures
// byte for byte, failures listed, Cancel, and the main window's engine working all along.
#include "window_support.h"

#include "fixtures.h"
#include "paths.h"
#include "text.h"
#include "vision/SettingsFile.h"
#include "window/FolderRunWindow.h"

#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace wintest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class FolderRun : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        pictures = dir + "/pictures";
        fs::create_directories(pictures + "/inner");
    }

    // What shapebench-batch prints on stdout (and stderr into err) for these arguments.
    std::string batch(const std::string& args, std::string* err = nullptr)
    {
        const std::string out = dir + "/batch.out", errFile = dir + "/batch.err";
        const std::string cmd = ShellQuoted(testpaths::BatchCommand()) + " " + args + " >" + ShellQuoted(out) + " 2>" +
                                ShellQuoted(errFile);
        const int status = std::system(cmd.c_str());
        EXPECT_NE(status, -1) << cmd;
        if (err)
            *err = testtext::Slurp(errFile);
        return testtext::Slurp(out);
    }

    // The window opened by the main window's button, after a command on the main window.
    FolderRunWindow* openFromMainWindow()
    {
        click("BtnRunFolder");
        auto* window = form->findChild<FolderRunWindow*>(QStringLiteral("FolderRunWindow"));
        EXPECT_NE(window, nullptr);
        return window;
    }

    bool waitForTheEnd(FolderRunWindow* window)
    {
        if (!window->Running())
            return true;
        QSignalSpy ended(window, &FolderRunWindow::runEnded);
        return ended.wait(120000);
    }

    // count pictures with one disc each, of sizes that differ.
    void discs(int count)
    {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "disc%04d.png", i);
            ASSERT_TRUE(
                fixtures::WritePicture(pictures + "/" + name, fixtures::MakeDisc(160, 120, {80, 60}, 20 + i % 15)));
        }
    }

    std::string pictures;
};

// The table, the CSV and the JSON Lines equal what the batch command prints for the same folder
// (or files), commands, settings and size; the saved pictures equal its --save's; the picture
// that does not load is listed with the batch command's reason and the run goes on.
TEST_F(FolderRun, ExportsAndSavesEqualTheBatchCommandsByteForByte)
{
    ASSERT_TRUE(fixtures::WritePicture(pictures + "/a disc.png", fixtures::MakeDisc(300, 200, {150, 100}, 35)));
    ASSERT_TRUE(fixtures::WritePicture(pictures + "/b.png", Scene()));
    std::ofstream(pictures + "/c broken.png") << "no picture at all";
    ASSERT_TRUE(fixtures::WritePicture(pictures + "/d.bmp",
                                       fixtures::MakeTriangle(300, 240, {40, 200}, {260, 200}, {150, 30})));
    ASSERT_TRUE(fixtures::WritePicture(pictures + "/inner/e.png", Scene()));  // not walked into
    std::ofstream(pictures + "/notes.txt") << "not a picture's name";

    Settings settings;
    settings.binariseThreshold = 150;
    const std::string settingsFile = dir + "/settings.json";
    std::ofstream(settingsFile) << settingsfile::ToJson(settings);
    const char* const words = "find-circle smooth-1 find-square find-triangle find-line";

    // The window's own settings, size range and last command, as the button hands them over.
    form->SettingsChanged(settings);
    QTRY_VERIFY(!form->SettingsPending());
    loadThroughDialog(writePicture("main.png", Scene()));
    control<QSlider>("TrackBar1")->setValue(20);
    control<QSlider>("TrackBar2")->setValue(100);
    click("BtnFindLine");
    FolderRunWindow* window = openFromMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(settingsfile::ToJson(window->CurrentRequest().settings), settingsfile::ToJson(settings));
    EXPECT_EQ(window->CurrentRequest().sizeMin, 20);
    EXPECT_EQ(window->CurrentRequest().sizeMax, 100);
    ASSERT_EQ(window->CurrentRequest().commands, std::vector<commands::Command>{commands::Command::FindLine});

    runs::Request request = window->CurrentRequest();
    request.commands.clear();
    std::istringstream wordList(words);
    for (std::string w; wordList >> w;)
        request.commands.push_back(*commands::FromWord(w));
    window->SetRequest(request);

    // Run after run in the same window, on the engines the run before kept: one that saves
    // nothing (its engines only list) between two that save.
    struct Case {
        const char* name;
        bool folder;
        bool save;
    } const cases[] = {
        {"the folder", true, true}, {"the folder, nothing saved", true, false}, {"files chosen", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string given;  // the pictures as the batch command is given them
        const std::string saved = c.save ? dir + "/saved-" + (c.folder ? "folder" : "files") : std::string();
        const std::string savedByBatch =
            dir + "/saved-" + (c.folder ? "folder" : "files") + "-batch-" + (c.save ? "1" : "0");
        window->SetSaveFolder(QString::fromStdString(saved));
        if (c.folder) {
            given = ShellQuoted(pictures);
            dialogs.answers.push_back(QString::fromStdString(pictures));
            QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("BtnChooseFolder")), Qt::LeftButton);
        } else {
            QStringList files;
            for (const char* f : {"/d.bmp", "/c broken.png", "/a disc.png"}) {
                files << QString::fromStdString(pictures + f);
                given += " " + ShellQuoted(pictures + f);
            }
            dialogs.manyAnswers.push_back(files);
            QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("BtnChooseFiles")), Qt::LeftButton);
        }
        ASSERT_TRUE(window->Running());
        ASSERT_TRUE(waitForTheEnd(window));

        const std::string options = std::string(" --settings ") + ShellQuoted(settingsFile) + " --size 20,100 " + words;
        std::string err;
        const std::string csv = batch(given + options + " --csv --save " + ShellQuoted(savedByBatch), &err);
        const std::string json = batch(given + options + " --json");
        ASSERT_GT(linesOf(csv).size(), 4u) << "shapes of every kind";
        EXPECT_EQ(window->Csv(), csv);
        EXPECT_EQ(window->JsonLines(), json);

        // Exported through the dialogs, byte for byte.
        dialogs.answers.push_back(QString::fromStdString(dir + "/export.csv"));
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("BtnExportCsv")), Qt::LeftButton);
        EXPECT_EQ(testtext::Slurp(dir + "/export.csv"), csv);
        dialogs.answers.push_back(QString::fromStdString(dir + "/export.jsonl"));
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("BtnExportJson")), Qt::LeftButton);
        EXPECT_EQ(testtext::Slurp(dir + "/export.jsonl"), json);

        // The table: a row a shape, picture first, in the CSV's order until sorted (the sort of
        // the run before is gone).
        auto* table = window->findChild<QTableView*>(QStringLiteral("TableShapes"));
        ASSERT_NE(table, nullptr);
        QAbstractItemModel* model = table->model();
        const std::vector<std::string> rows = linesOf(csv);
        ASSERT_EQ(model->rowCount(), static_cast<int>(rows.size()) - 1);
        EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("picture"));
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int col = 0; col < model->columnCount(); ++col)
                cells << model->index(r, col).data().toString();
            // No cell of these pictures needs quoting.
            EXPECT_EQ(rows[static_cast<std::size_t>(r) + 1], cells.join(QLatin1Char(',')).toStdString());
        }

        // Sorted by x as numbers, then back in the other order.
        table->sortByColumn(4, Qt::AscendingOrder);
        for (int r = 1; r < model->rowCount(); ++r)
            ASSERT_LE(model->index(r - 1, 4).data().toInt(), model->index(r, 4).data().toInt());
        table->sortByColumn(4, Qt::DescendingOrder);
        for (int r = 1; r < model->rowCount(); ++r)
            ASSERT_GE(model->index(r - 1, 4).data().toInt(), model->index(r, 4).data().toInt());
        EXPECT_EQ(window->Csv(), csv) << "the exports keep the run's order";

        // The broken picture, listed as the batch command says it, between the others.
        const QStringList failures = window->Failures();
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures[0].startsWith(QString::fromStdString(pictures + "/c broken.png: Error - LoadImage()")))
            << failures[0].toStdString();
        EXPECT_NE(err.find("shapebench-batch: " + failures[0].toStdString() + "\n"), std::string::npos) << err;
        EXPECT_EQ(window->PicturesDone(), c.folder ? 4u : 3u);

        // The annotated pictures, named and made as --save makes them.
        if (!c.save)
            continue;
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(savedByBatch)) {
            const fs::path mine = saved / fs::relative(e.path(), savedByBatch);
            SCOPED_TRACE(mine.string());
            ASSERT_TRUE(fs::exists(mine));
            EXPECT_EQ(testtext::Slurp(mine), testtext::Slurp(e.path()));
            ++files;
        }
        EXPECT_EQ(files, c.folder ? 3u : 2u);
    }
}

// Saves the batch command refuses are refused before any work: nothing runs, and a message box
// says why.
TEST_F(FolderRun, ASaveFolderThatWouldMixWithThePicturesIsRefused)
{
    discs(3);
    FolderRunWindow* window = openFromMainWindow();
    ASSERT_NE(window, nullptr);
    struct Case {
        std::string folder;
        const char* says;
    } const cases[] = {
        {pictures, "is the folder the pictures come from"},
        {dir, "a folder the pictures come from"},
        {pictures + "/disc0000.png", "not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        dialogs.messages.clear();
        window->SetSaveFolder(QString::fromStdString(c.folder));
        EXPECT_FALSE(window->RunFolder(pictures));
        EXPECT_FALSE(window->Running());
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_TRUE(dialogs.messages[0].contains(QString::fromStdString(c.says))) << dialogs.messages[0].toStdString();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(pictures), fs::directory_iterator()), 4) << "3 pictures and inner/";
}

// Cancel takes no more pictures: those taken finish, so what is listed and exported is the
// batch command's output for the first pictures, each whole, and nothing comes after.
TEST_F(FolderRun, CancelKeepsWholePicturesOnlyAndStops)
{
    discs(400);
    FolderRunWindow* window = openFromMainWindow();
    ASSERT_NE(window, nullptr);
    runs::Request request = window->CurrentRequest();
    request.commands = {commands::Command::Smooth2, commands::Command::FindCircle};
    window->SetRequest(request);
    // Cancel as soon as the first picture is listed.
    auto* cancel = window->findChild<QPushButton*>(QStringLiteral("BtnCancel"));
    ASSERT_NE(cancel, nullptr);
    QObject::connect(window, &FolderRunWindow::pictureDone, cancel, [cancel] {
        if (cancel->isEnabled())
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    ASSERT_TRUE(window->RunFolder(pictures));
    // The window's thread busy for a while (a slow paint, a loaded machine) before it lists the
    // first picture: the run waits for it instead of running to the end unseen, so the cancel
    // still stops it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(waitForTheEnd(window));
    EXPECT_TRUE(window->Cancelled());
    const std::size_t done = window->PicturesDone();
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, 400u) << "the run stopped before the end";
    EXPECT_TRUE(window->Failures().isEmpty());

    const std::vector<std::string> all = linesOf(batch(ShellQuoted(pictures) + " smooth-2 find-circle --csv"));
    ASSERT_EQ(all.size(), 401u) << "one circle a picture";
    const std::vector<std::string> mine = linesOf(window->Csv());
    ASSERT_EQ(mine.size(), done + 1);
    for (std::size_t i = 0; i < mine.size(); ++i)
        ASSERT_EQ(mine[i], all[i]);
    EXPECT_EQ(linesOf(window->JsonLines()).size(), done);
    EXPECT_EQ(window->findChild<QTableView*>(QStringLiteral("TableShapes"))->model()->rowCount(),
              static_cast<int>(done));
    QTest::qWait(300);
    EXPECT_EQ(window->PicturesDone(), done) << "nothing comes after the run ended";
    EXPECT_TRUE(
        window->findChild<QLabel*>(QStringLiteral("LabelProgress"))->text().contains(QStringLiteral("cancelled")));
}

// While the folder runs, the main window's commands run on its own engine and finish, and the
// progress line says where the run is. The run is long (800 pictures, three commands each) next
// to two commands on one picture, so that it still goes on when they have finished.
TEST_F(FolderRun, TheMainWindowsEngineWorksWhileTheFolderRuns)
{
    discs(800);
    loadThroughDialog(writePicture("main.png", Scene()));
    FolderRunWindow* window = openFromMainWindow();
    ASSERT_NE(window, nullptr);
    runs::Request request = window->CurrentRequest();
    request.commands = {commands::Command::Smooth2, commands::Command::FindCircle, commands::Command::FindSquare};
    window->SetRequest(request);
    ASSERT_TRUE(window->RunFolder(pictures));

    ReferenceEngine reference;
    reference.engine.LoadImage(dir + "/main.png", 0);
    for (const char* button : {"BtnFindSquare", "BtnFindCircle"}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(window->Running()) << "the folder run ended too soon to tell";
        click(button);
        ASSERT_TRUE(window->Running());
        const commands::Command c =
            std::string(button) == "BtnFindSquare" ? commands::Command::FindSquare : commands::Command::FindCircle;
        commands::Run(reference.engine, c);
        EXPECT_EQ(form->CurrentResults().shapes.size(), reference.engine.LastDetections().size());
        EXPECT_EQ(engine().ShownResultLines(), reference.engine.ShownResultLines());
    }
    // The progress line as the window's first take of pictures left it: the run cannot be at
    // its end then, as it waits for the window once 64 pictures wait to be listed.
    auto* progress = window->findChild<QLabel*>(QStringLiteral("LabelProgress"));
    QString line;
    QObject scope;  // ends the connection, and drops its calls still queued, when the test ends
    QObject::connect(
        window, &FolderRunWindow::pictureDone, &scope,
        [&line, progress] {
            if (line.isEmpty())
                line = progress->text();
        },
        Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(!line.isEmpty(), 60000);
    EXPECT_TRUE(line.contains(QStringLiteral("/800 pictures"))) << line.toStdString();
    window->Cancel();
    ASSERT_TRUE(waitForTheEnd(window));
}

}  // namespace
