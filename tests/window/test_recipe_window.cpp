// Recipes in the window: the steps recorded, saved through the dialog and run by the batch
// command (the same picture and list), the command line copied and run by a shell, recipes
// opened and refused, undo after each command, and what the window remembers between starts.
#include "window_support.h"

#include "paths.h"
#include "text.h"
#include "vision/Recipe.h"
#include "vision/SettingsFile.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace wintest;
using commands::Command;
namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& s)
{
    return recipe::ShellQuote(s);
}

struct Ran {
    int status = -1;
    std::vector<std::string> lines;
    std::string err;
};

// Runs a command line in sh, with the batch command's folder first in PATH.
Ran runShell(const std::string& line, const std::string& dir)
{
    const std::string out = dir + "/sh.out", err = dir + "/sh.err";
    const std::string folder = fs::path(testpaths::BatchCommand()).parent_path().string();
    const std::string script = "PATH=" + quoted(folder) + ":\"$PATH\"; " + line;
    const std::string cmd = "sh -c " + quoted(script) + " >" + quoted(out) + " 2>" + quoted(err);
    const int raw = std::system(cmd.c_str());
    Ran r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.lines = testtext::Lines(testtext::Slurp(out));
    r.err = testtext::Slurp(err);
    return r;
}

// The window's picture area as the batch command's --save-window writes it (B, G, R).
cv::Mat windowPicture(const cv::Mat& surface)
{
    cv::Mat bgr;
    cv::cvtColor(surface, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

// The scene, and a disc whose diameter (40) lies within the tuned size range of 20 to 50.
cv::Mat recipeScene()
{
    cv::Mat m = Scene();
    cv::circle(m, {335, 60}, 20, cv::Scalar(15), cv::FILLED, cv::LINE_8);
    return m;
}

class WindowRecipe : public WindowTest {
protected:
    void settle()
    {
        for (int i = 0; i < 100 && form->SettingsPending(); ++i)
            QTest::qWait(10);
        ASSERT_FALSE(form->SettingsPending());
    }
    // Sliders at 20 and 50, a binarise threshold of 100 and a Gaussian of 7.
    void tune()
    {
        form->findChild<QSlider*>(QStringLiteral("TrackBar1"))->setValue(20);
        form->findChild<QSlider*>(QStringLiteral("TrackBar2"))->setValue(50);
        Settings s;
        s.binariseThreshold = 100;
        s.gaussianSize = 7;
        form->SettingsChanged(s);
        settle();
    }
    std::vector<Command> recorded() { return form->CurrentRecipe().commands; }
};

}  // namespace

TEST_F(WindowRecipe, RecordsTheCommandsSinceTheLastLoadAndListsThem)
{
    const std::string picture = writePicture("scene.png", recipeScene());
    loadThroughDialog(picture);
    tune();
    click("BtnSmooth1");
    click("BtnInvertColor");
    click("BtnFindCircle");
    EXPECT_EQ(recorded(), (std::vector<Command>{Command::Smooth1, Command::InvertColor, Command::FindCircle}));
    // A change of settings runs "Find Circle" again: it stays one step.
    Settings s = engine().CurrentSettings();
    s.circleVotes = 30;
    form->SettingsChanged(s);
    settle();
    const recipe::Recipe r = form->CurrentRecipe();
    EXPECT_EQ(r.commands.size(), 3u);
    EXPECT_EQ(r.sizeMin, 20);
    EXPECT_EQ(r.sizeMax, 50);
    EXPECT_EQ(r.settings, s);

    // Ctrl+K opens the Recipe window: a line a step, the settings that differ from the defaults.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_NE(form->RecipeDialog(), nullptr);
    EXPECT_EQ(form->RecipeDialog()->windowTitle(), QStringLiteral("Recipe"));
    const std::vector<std::string> expected = {
        "Object size 20 to 50",
        "Setting Binarise / Threshold (binarise.threshold) = 100",
        "Setting Gaussian blur / Kernel size (gaussian.size) = 7",
        "Setting Find Circle / Accumulator threshold (circle.votes) = 30",
        "1. Smooth 1 (smooth-1)",
        "2. Invert Color (invert-color)",
        "3. Find Circle (find-circle)",
    };
    EXPECT_EQ(form->RecipeDialog()->Lines(), expected);
    // A slider moved after "Find Circle": the picture no longer follows from the recipe, and a
    // note says so until the slider is back.
    auto* note = form->RecipeDialog()->findChild<QLabel*>(QStringLiteral("LabelRecipeNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isHidden());
    form->findChild<QSlider*>(QStringLiteral("TrackBar1"))->setValue(22);
    EXPECT_FALSE(note->isHidden());
    form->findChild<QSlider*>(QStringLiteral("TrackBar1"))->setValue(20);
    EXPECT_TRUE(note->isHidden());
    // So does a change of a setting "Smooth 1" used, though "Find Circle" ran again with it.
    s.gaussianSize = 9;
    form->SettingsChanged(s);
    settle();
    EXPECT_FALSE(note->isHidden());

    // "Reload" empties the list, and so does a load; the window follows.
    click("BtnReload");
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(form->RecipeDialog()->Lines().back(), "No command yet");
    click("BtnFindSquare");
    EXPECT_EQ(recorded(), std::vector<Command>{Command::FindSquare});
    loadThroughDialog(picture);
    EXPECT_TRUE(recorded().empty());
}

TEST_F(WindowRecipe, SavedRecipeRunByTheBatchCommandGivesTheWindowsPictureAndList)
{
    const std::string picture = writePicture("scene.png", recipeScene());
    loadThroughDialog(picture);
    tune();
    struct Case {
        const char* name;
        std::vector<const char*> buttons;
    };
    const Case cases[] = {
        {"circle", {"BtnSmooth1", "BtnInvertColor", "BtnFindCircle"}},
        {"square", {"BtnSmooth2", "BtnFindSquare"}},
        {"triangle", {"BtnEdge", "BtnInvertColor", "BtnFindTriangle"}},
        {"line", {"BtnSmooth1", "BtnFindLine"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click("BtnReload");
        for (const char* b : c.buttons)
            click(b);
        const std::string file = dir + "/" + c.name + ".json";
        dialogs.answers.push_back(QString::fromStdString(file));
        form->BtnSaveRecipeClick();
        ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().toStdString();
        const std::string saved = dir + "/" + c.name + "-window.png";
        const Ran ran = runShell(
            "shapebench-batch --recipe " + quoted(file) + " --save-window " + quoted(saved) + " " + quoted(picture),
            dir);
        ASSERT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.lines, engine().ShownResultLines());
        // The finders that list shapes list some here.
        EXPECT_EQ(ran.lines.empty(), std::string(c.name) == "line");
        const cv::Mat batch = cv::imread(saved, cv::IMREAD_COLOR);
        EXPECT_TRUE(Same(batch, windowPicture(windowSurface())));
        // The same picture, not one that happens to be empty.
        EXPECT_GT(cv::countNonZero(batch.reshape(1)), 0);
    }
}

TEST_F(WindowRecipe, CopiedCommandRunInAShellGivesTheWindowsPictureAndList)
{
    // A name a shell would split, expand and end a quote at.
    const std::string picture = writePicture("it's a $HOME `pic`.png", recipeScene());
    loadThroughDialog(picture);
    tune();
    click("BtnSmooth1");
    click("BtnInvertColor");
    click("BtnFindCircle");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QApplication::clipboard()->clear();
    QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const std::string line = QApplication::clipboard()->text().toStdString();
    ASSERT_EQ(line.rfind("shapebench-batch --size 20,50 --set binarise.threshold=100 --set gaussian.size=7 ", 0), 0u)
        << line;
    EXPECT_NE(line.find(" smooth-1 invert-color find-circle"), std::string::npos) << line;
    const std::string saved = dir + "/copied.png";
    const Ran ran = runShell(line + " --save-window " + quoted(saved), dir);
    ASSERT_EQ(ran.status, 0) << line << "\n" << ran.err;
    ASSERT_FALSE(engine().ShownResultLines().empty());
    EXPECT_EQ(ran.lines, engine().ShownResultLines());
    EXPECT_TRUE(Same(cv::imread(saved, cv::IMREAD_COLOR), windowPicture(windowSurface())));

    // Without a picture file behind the picture there is no command: a message says why.
    auto fresh = std::make_unique<TForm1>();
    fresh->CopyAsCommandClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages.front().startsWith(QStringLiteral("Error - CopyCommand()")))
        << dialogs.messages.front().toStdString();
}

TEST_F(WindowRecipe, OpenedRecipeSetsTheSlidersAndSettingsAndRunsItsCommands)
{
    const std::string picture = writePicture("scene.png", recipeScene());
    recipe::Recipe r;
    r.sizeMin = 24;
    r.sizeMax = 60;
    r.settings.binariseThreshold = 110;
    r.commands = {Command::Smooth1, Command::InvertColor, Command::FindCircle};
    const std::string file = dir + "/r.json";
    std::string reason;
    ASSERT_TRUE(recipe::Write(file, r, reason)) << reason;

    // The picture after a command the recipe does not have: the recipe starts from the load.
    loadThroughDialog(picture);
    click("BtnEdge");
    dialogs.answers.push_back(QString::fromStdString(file));
    form->BtnOpenRecipeClick();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form->CurrentRecipe(), r);
    EXPECT_EQ(form->findChild<QSlider*>(QStringLiteral("TrackBar1"))->value(), 24);
    EXPECT_EQ(engine().ObjectSizeMin(), 24);
    EXPECT_EQ(engine().ObjectSizeMax(), 60);
    EXPECT_EQ(engine().CurrentSettings(), r.settings);

    // What the window then shows is what the same clicks show.
    ReferenceEngine ref;
    ref.engine.SetObjectSize(24, 60);
    ref.engine.SetSettings(r.settings);
    ASSERT_TRUE(commands::LoadPicture(ref.engine, picture));
    for (Command c : r.commands)
        commands::Run(ref.engine, c);
    EXPECT_TRUE(Same(windowSurface(), SurfaceMat(ref.engine.WindowBitmap())));
    EXPECT_EQ(engine().ShownResultLines(), ref.engine.ShownResultLines());

    // The Settings window's "Load..." takes a recipe too, for its settings alone.
    recipe::Recipe other = r;
    other.settings.binariseThreshold = 95;
    other.commands = {Command::FindLine};
    const std::string otherFile = dir + "/other.json";
    ASSERT_TRUE(recipe::Write(otherFile, other, reason)) << reason;
    form->BtnSettingsClick();
    dialogs.answers.push_back(QString::fromStdString(otherFile));
    form->SettingsDialog()->BtnLoadClick();
    settle();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(engine().CurrentSettings(), other.settings);
    EXPECT_EQ(form->CurrentRecipe().commands, r.commands);
}

TEST_F(WindowRecipe, RefusedRecipeFilesChangeNothingAndSayWhichKey)
{
    const std::string picture = writePicture("scene.png", recipeScene());
    loadThroughDialog(picture);
    tune();
    click("BtnSmooth1");
    click("BtnFindSquare");
    const cv::Mat before = windowSurface();
    const recipe::Recipe recipeBefore = form->CurrentRecipe();
    struct Case {
        const char* document;
        const char* message;
    };
    const Case cases[] = {
        {R"({"size": [20, 50], "steps": []})", "unknown key \"steps\""},
        {R"({"size": [20, 50], "size": [20, 60]})", "duplicate key \"size\""},
        {R"({"commands": ["smooth-1", "find-star"]})", "\"commands\": unknown command word \"find-star\""},
        {R"({"size": [9, 50]})", "\"size\": MIN must be a whole number from 10 to 100"},
        {R"({"size": [20, 201]})", "\"size\": MAX must be a whole number from 10 to 200"},
        {R"({"size": "20,50"})", "\"size\" must be a list of two whole numbers"},
        {R"({"commands": "find-circle"})", "\"commands\" must be a list of command words, not a string"},
        {R"({"settings": {"binarise.threshold": "90"}})", "\"settings\": binarise.threshold must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const std::string file = dir + "/bad.json";
        std::ofstream(file, std::ios::trunc) << c.document;
        dialogs.messages.clear();
        dialogs.answers.push_back(QString::fromStdString(file));
        form->BtnOpenRecipeClick();
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_TRUE(dialogs.messages.front().startsWith(QStringLiteral("Error - OpenRecipe()\n")));
        EXPECT_NE(dialogs.messages.front().toStdString().find(c.message), std::string::npos)
            << dialogs.messages.front().toStdString();
        EXPECT_TRUE(Same(windowSurface(), before));
        EXPECT_EQ(form->CurrentRecipe(), recipeBefore);
    }
}

TEST_F(WindowRecipe, UndoAfterEachCommandPutsBackTheStateBeforeIt)
{
    const std::string picture = writePicture("scene.png", recipeScene());
    loadThroughDialog(picture);
    struct State {
        cv::Mat surface, working, display;
        cv::Rect region;
        std::vector<std::string> lines;
        std::size_t shapes;
        results::Found results;
    };
    auto state = [&] {
        return State{windowSurface(),          engine().WorkingImage().clone(), engine().GetDisplayImage().clone(),
                     engine().WorkingRegion(), engine().ShownResultLines(),     engine().LastDetections().size(),
                     form->CurrentResults()};
    };
    auto same = [](const State& a, const State& b) {
        EXPECT_TRUE(Same(a.surface, b.surface));
        EXPECT_TRUE(Same(a.working, b.working));
        EXPECT_TRUE(Same(a.display, b.display));
        EXPECT_EQ(a.region, b.region);
        EXPECT_EQ(a.lines, b.lines);
        EXPECT_EQ(a.shapes, b.shapes);
        EXPECT_TRUE(a.results == b.results);
    };
    const State loaded = state();
    // Each command after a finder that drew and listed shapes, so that an undo that forgot the
    // list or the drawing shows.
    const char* const buttons[] = {"BtnSmooth1",    "BtnSmooth2",    "BtnInvertColor",  "BtnEdge",
                                   "BtnFindCircle", "BtnFindSquare", "BtnFindTriangle", "BtnFindLine"};
    click("BtnFindSquare");
    ASSERT_FALSE(engine().ShownResultLines().empty());
    for (const char* b : buttons) {
        SCOPED_TRACE(b);
        const State before = state();
        click(b);
        ASSERT_EQ(recorded().size(), 2u);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
        same(state(), before);
        EXPECT_EQ(recorded(), std::vector<Command>{Command::FindSquare});
        // What the picture then does is what it did from there before.
        click(b);
        form->UndoClick();
    }
    // Back to the load, step by step; one more changes nothing.
    click("BtnSmooth1");
    click("BtnFindCircle");
    for (int i = 0; i < 4; ++i)
        form->UndoClick();
    same(state(), loaded);
    EXPECT_TRUE(recorded().empty());

    // After an undo, a change of settings runs the command that is now the last again.
    click("BtnSmooth1");
    click("BtnFindTriangle");
    click("BtnInvertColor");
    form->UndoClick();
    Settings s;
    s.binariseThreshold = 90;
    form->SettingsChanged(s);
    settle();
    ReferenceEngine ref;
    ref.engine.SetSettings(s);
    ASSERT_TRUE(commands::LoadPicture(ref.engine, picture));
    commands::Run(ref.engine, Command::Smooth1);
    commands::Run(ref.engine, Command::FindTriangle);
    EXPECT_TRUE(Same(windowSurface(), SurfaceMat(ref.engine.WindowBitmap())));
}

TEST_F(WindowRecipe, TheWindowRemembersBetweenStartsAndIgnoresAConfigurationItCannotTake)
{
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir + "/config"));
    const std::string file = TForm1::ConfigurationFile().toStdString();
    EXPECT_EQ(file, dir + "/config/shapebench/shapebench.conf");

    form = std::make_unique<TForm1>();
    form->RememberBetweenStarts();
    EXPECT_TRUE(dialogs.messages.empty());
    tune();
    const Settings tuned = engine().CurrentSettings();
    const std::string picture = writePicture("scene.png", recipeScene());
    loadThroughDialog(picture);
    form.reset();

    form = std::make_unique<TForm1>();
    form->RememberBetweenStarts();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(engine().CurrentSettings(), tuned);
    EXPECT_EQ(engine().ObjectSizeMin(), 20);
    EXPECT_EQ(form->findChild<QSlider*>(QStringLiteral("TrackBar2"))->value(), 50);
    EXPECT_EQ(form->OpenDialog1.Folder.toStdString(), dir);
    // The Settings window starts with them; "Defaults" puts the defaults back, and they are
    // what is remembered next.
    form->BtnSettingsClick();
    EXPECT_EQ(form->SettingsDialog()->CurrentSettings(), tuned);
    form->SettingsDialog()->BtnDefaultsClick();
    settle();
    form.reset();
    form = std::make_unique<TForm1>();
    form->RememberBetweenStarts();
    EXPECT_EQ(engine().CurrentSettings(), Settings());
    form.reset();

    // What cannot be taken is ignored whole, with one message naming the file.
    struct Case {
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {"[size]\nmin=5\nmax=50\n", "size/min"},
        {"[size]\nmin=20\nmax=fifty\n", "size/max"},
        {"[settings]\njson=\"{\\\"binarise.threshold\\\": 999}\"\n[size]\nmin=20\n", "binarise.threshold"},
        {"[settings]\njson=\"{not json\"\n", "settings/json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(file, std::ios::trunc) << c.text;
        dialogs.messages.clear();
        form = std::make_unique<TForm1>();
        form->RememberBetweenStarts();
        ASSERT_EQ(dialogs.messages.size(), 1u);
        const std::string message = dialogs.messages.front().toStdString();
        EXPECT_NE(message.find(file), std::string::npos) << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
        EXPECT_EQ(engine().CurrentSettings(), Settings());
        EXPECT_EQ(engine().ObjectSizeMin(), common::kObjectSizeMin);
        EXPECT_EQ(engine().ObjectSizeMax(), common::kObjectSizeMax);
        form.reset();
    }
    // A folder where the file should be: ignored too, and the window starts.
    fs::remove(file);
    fs::create_directories(file);
    dialogs.messages.clear();
    form = std::make_unique<TForm1>();
    form->RememberBetweenStarts();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages.front().toStdString().find(file + " is ignored: it is not a regular file"),
              std::string::npos)
        << dialogs.messages.front().toStdString();
    form.reset();
    fs::remove(file);
    // A window that does not remember writes nothing.
    form = std::make_unique<TForm1>();
    form.reset();
    EXPECT_FALSE(fs::exists(file));

    if (hadConfig)
        qputenv("XDG_CONFIG_HOME", oldConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
    form = std::make_unique<TForm1>();
}
