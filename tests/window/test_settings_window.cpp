// The Settings window: how it opens, what a change of value does to the picture (the last
// filter or finder runs again from the picture before it, as a second engine with those
// settings computes), and settings files shared with the batch command.
#include "window_support.h"

#include "paths.h"
#include "vision/Commands.h"
#include "vision/SettingsFile.h"

#include "window/SliderScale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QSpinBox>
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

// Drives the Settings window through its own controls and checks the result against a separate
// engine that computes the same thing directly. A test opens the window, types or slides a value,
// calls settle(), then builds a ReferenceEngine with reference() and compares with sameAs(). A
// change reaches the application's engine only after the event loop has turned, so a comparison
// made before settle() would still see the old settings.
class WindowSettings : public WindowTest {
protected:
    // Uses EXPECT rather than ASSERT because a fatal gtest check cannot be used in a function that
    // returns a value. A failed opening therefore returns null, and each caller has to check the
    // pointer itself.
    SettingsWindow* open()
    {
        click("BtnSettings");
        SettingsWindow* window = form->SettingsDialog();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }
    // Types a value into a setting's number box and presses Enter, as a user does.
    void type(SettingsWindow* window, const char* setting, const QString& text)
    {
        // Looks for the common base class because a setting's box may be a QSpinBox or a
        // QDoubleSpinBox. The widget's object name is the setting's name.
        auto* box = window->findChild<QAbstractSpinBox*>(QString::fromLatin1(setting));
        // A failed ASSERT here leaves only this helper; the calling test goes on with its next
        // line.
        ASSERT_NE(box, nullptr) << setting;
        // The setting's group first, as a user chooses it.
        ASSERT_TRUE(window->ShowGroup(QString::fromUtf8(FindSetting(setting)->group)));
        box->setFocus();
        // Ctrl+A selects the old number so that the typed keys replace it. Without the selection
        // the new digits would be added to the ones already there.
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }
    // Lets the window apply what is pending.
    void settle()
    {
        // qWait runs the event loop, which lets the pending change be applied. The loop gives up
        // after 100 waits of 10 ms, about a second, so a change that never lands fails the check
        // below instead of hanging the test.
        for (int i = 0; i < 100 && form->SettingsPending(); ++i)
            QTest::qWait(10);
        EXPECT_FALSE(form->SettingsPending());
    }
    // The reference: the picture loaded, the commands before run with the defaults, the last
    // one with the settings.
    void reference(ReferenceEngine& ref, const std::string& path, const std::vector<Command>& before, Command last,
                   const Settings& settings)
    {
        ASSERT_EQ(commands::LoadPicture(ref.engine, path), 1);
        for (Command c : before)
            commands::Run(ref.engine, c);
        // The settings go in after the earlier commands, because a change in the window repeats
        // the last command alone. With Smooth1 before FindSquare and gaussian.size 15, the
        // smoothing must keep the default size and only the square finder may see 15; setting them
        // sooner would give a different picture.
        ASSERT_TRUE(ref.engine.SetSettings(settings));
        commands::Run(ref.engine, last);
    }
    bool sameAs(ReferenceEngine& ref)
    {
        // Compares what is on screen, the display image, the working region's pixels and the
        // result lines. The working image is cropped to its region first, to match what Region()
        // gives for the reference.
        return Same(windowSurface(), SurfaceMat(ref.engine.WindowBitmap())) &&
               Same(engine().GetDisplayImage(), ref.engine.GetDisplayImage()) &&
               Same(engine().WorkingImage()(engine().WorkingRegion()), ref.engine.Region()) &&
               engine().ShownResultLines() == ref.engine.ShownResultLines();
    }
};

// Has no default label, so a compiler that warns about unhandled enumerators can point out a new
// Command. A command used in a test's case table needs its button listed here.
const char* buttonOf(Command c)
{
    switch (c) {
    case Command::Smooth1:
        return "BtnSmooth1";
    case Command::Smooth2:
        return "BtnSmooth2";
    case Command::InvertColor:
        return "BtnInvertColor";
    case Command::Edge:
        return "BtnEdge";
    case Command::FindCircle:
        return "BtnFindCircle";
    case Command::FindSquare:
        return "BtnFindSquare";
    case Command::FindTriangle:
        return "BtnFindTriangle";
    case Command::FindLine:
        return "BtnFindLine";
    case Command::Reload:
        return "BtnReload";
    }
    return "";
}

}  // namespace

TEST_F(WindowSettings, TheButtonAndCtrlPOpenOneNonModalWindow)
{
    QPushButton* button = control<QPushButton>("BtnSettings");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Settings (Ctrl+P)"));
    // No window exists until it is first asked for, so the non-null pointer further down must come
    // from the key press.
    EXPECT_EQ(form->SettingsDialog(), nullptr);

    form->activateWindow();
    // Qt matches a shortcut only in an active window, so Ctrl+P has to wait for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
    SettingsWindow* window = form->SettingsDialog();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Settings"));
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->isModal());
    EXPECT_TRUE(window->CurrentSettings() == Settings());
    // Every number has its slider and number box, every choice its list and every switch its
    // check box, at its default.
    for (const SettingInfo& info : SettingTable()) {
        SCOPED_TRACE(info.name);
        if (info.type == SettingInfo::Type::Choice) {
            auto* list = window->findChild<QComboBox*>(QString::fromLatin1(info.name));
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->currentIndex(), info.defaultValue);
            // A choice is stored as an index from 0 to its maximum, so a maximum of 2 would mean 3
            // entries.
            EXPECT_EQ(list->count(), info.maximum + 1);
            continue;
        }
        if (info.type == SettingInfo::Type::Switch) {
            auto* check = window->findChild<QCheckBox*>(QString::fromLatin1(info.name));
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->isChecked(), info.defaultValue != 0.0);
            continue;
        }
        auto* box = window->findChild<QAbstractSpinBox*>(QString::fromLatin1(info.name));
        auto* slider = window->findChild<QSlider*>(QString::fromLatin1(info.name) + QStringLiteral("/slider"));
        ASSERT_NE(box, nullptr);
        ASSERT_NE(slider, nullptr);
        // The cast gives null for an integer box, which is then read as a QSpinBox; both kinds are
        // compared as double.
        const auto* real = qobject_cast<QDoubleSpinBox*>(box);
        EXPECT_EQ(real ? real->value() : static_cast<QSpinBox*>(box)->value(), info.defaultValue);
        // A linear slider counts steps, not values. The quotient is rounded because decimal steps
        // are inexact in binary: 0.3 / 0.1 comes out just under 3 and would be cut to 2.
        // Logarithmic settings share one fixed number of positions.
        EXPECT_EQ(slider->maximum(), info.logarithmic
                                         ? sliderscale::kLogPositions
                                         : static_cast<int>(std::llround((info.maximum - info.minimum) / info.step)));
    }

    // Non-modal: the main window's buttons still work while it is open; opening it again
    // brings back the same window.
    loadThroughDialog(writePicture("scene.png", Scene()));
    click("BtnSmooth1");
    EXPECT_TRUE(dialogs.messages.empty());
    click("BtnSettings");
    EXPECT_EQ(form->SettingsDialog(), window);
}

TEST_F(WindowSettings, AChangeRunsTheLastCommandAgainFromThePictureBeforeIt)
{
    struct Case {
        std::vector<Command> before;  // run with the defaults, not again
        Command last;
        const char* setting;
        const char* typed;
        double value;  // the value taken: typed values off the grid take the nearest on it
    };
    // The typed text and the accepted value differ where the text is off the setting's grid: 8
    // must become 9 for gaussian.size, and 1.1 must become 1.0 for line.angle.
    const Case cases[] = {
        {{}, Command::Smooth1, "gaussian.size", "11", 11},
        {{}, Command::Smooth1, "gaussian.size", "8", 9},
        {{Command::Smooth1}, Command::Smooth2, "bilateral.sigma-colour", "40", 40.0},
        {{}, Command::Edge, "binarise.threshold", "210", 210},
        {{Command::Smooth1}, Command::FindSquare, "gaussian.size", "15", 15},
        {{}, Command::FindTriangle, "binarise.threshold", "230", 230},
        {{}, Command::FindCircle, "circle.votes", "250", 250},
        {{}, Command::FindLine, "line.votes", "120", 120},
        {{}, Command::FindLine, "line.angle", "1.1", 1.0},
    };
    const std::string path = writePicture("scene.png", Scene());
    SettingsWindow* window = open();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.typed);
        // One window serves all the cases, so each starts from the defaults. Settling before the
        // load keeps a pending change from running into the newly loaded picture.
        window->BtnDefaultsClick();
        settle();
        loadThroughDialog(path);
        for (Command b : c.before)
            click(buttonOf(b));
        click(buttonOf(c.last));
        ReferenceEngine defaults;
        reference(defaults, path, c.before, c.last, Settings());
        // Establishes that both engines agree before anything is typed. The two later comparisons
        // with this reference mean something only if this one holds.
        ASSERT_TRUE(sameAs(defaults));

        type(window, c.setting, QString::fromLatin1(c.typed));
        settle();
        Settings expected;
        // Only the setting under test leaves its default, so a change that also disturbed another
        // setting fails the comparisons below.
        ASSERT_TRUE(SetValue(expected, *FindSetting(c.setting), c.value));
        EXPECT_TRUE(window->CurrentSettings() == expected);
        EXPECT_TRUE(engine().CurrentSettings() == expected);
        ReferenceEngine tuned;
        reference(tuned, path, c.before, c.last, expected);
        EXPECT_TRUE(sameAs(tuned));
        // An accepted value equal to the default cannot alter the picture, so such a case is
        // exempt. For the others, a result identical to the defaults' would let the test pass even
        // if the command had never run again.
        if (c.value != FindSetting(c.setting)->defaultValue) {
            EXPECT_FALSE(sameAs(defaults)) << "the value changes nothing on the scene: the case proves nothing";
        }
        // "Defaults" puts the picture back as the defaults give it.
        window->BtnDefaultsClick();
        settle();
        EXPECT_TRUE(sameAs(defaults));
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(WindowSettings, SliderMovesComeTogetherIntoOneRunWithTheLatestValue)
{
    const std::string path = writePicture("scene.png", Scene());
    loadThroughDialog(path);
    click("BtnFindTriangle");
    SettingsWindow* window = open();
    ASSERT_NE(window, nullptr);
    auto* slider = window->findChild<QSlider*>(QStringLiteral("binarise.threshold/slider"));
    ASSERT_NE(slider, nullptr);
    // Moves faster than the event loop turns: nothing runs until it does, then once.
    for (int position : {150, 170, 190, 230})
        slider->setValue(position);
    EXPECT_TRUE(form->SettingsPending());
    // 120 is the default, which the engine keeps until the pending change is applied.
    EXPECT_EQ(engine().CurrentSettings().binariseThreshold, 120);
    settle();
    EXPECT_EQ(engine().CurrentSettings().binariseThreshold, 230);
    auto* box = window->findChild<QSpinBox*>(QStringLiteral("binarise.threshold"));
    ASSERT_NE(box, nullptr);
    // The number box has to follow the slider although nothing was typed into it.
    EXPECT_EQ(box->value(), 230);
    ReferenceEngine ref;
    Settings expected;
    expected.binariseThreshold = 230;
    reference(ref, path, {}, Command::FindTriangle, expected);
    EXPECT_TRUE(sameAs(ref));
}

TEST_F(WindowSettings, AfterReloadOrLoadAChangeRunsNothingAgain)
{
    const std::string path = writePicture("scene.png", Scene());
    loadThroughDialog(path);
    click("BtnEdge");
    // Reloading discards the edge picture, and with it the command that a change of setting would
    // repeat.
    click("BtnReload");
    SettingsWindow* window = open();
    ASSERT_NE(window, nullptr);
    const cv::Mat shown = windowSurface();
    type(window, "binarise.threshold", QStringLiteral("200"));
    settle();
    // Shows that the value did arrive. Without this check, an unchanged picture could also mean
    // that the change was lost.
    EXPECT_EQ(engine().CurrentSettings().binariseThreshold, 200);
    EXPECT_TRUE(Same(windowSurface(), shown));
    // The next command uses the new settings.
    click("BtnEdge");
    ReferenceEngine ref;
    Settings expected;
    expected.binariseThreshold = 200;
    reference(ref, path, {}, Command::Edge, expected);
    EXPECT_TRUE(sameAs(ref));
    // The edge command has just run, so there is something to repeat until this load clears it.
    // The value 60 typed next must leave the loaded picture as it is.
    loadThroughDialog(path);
    const cv::Mat loaded = windowSurface();
    type(window, "binarise.threshold", QStringLiteral("60"));
    settle();
    EXPECT_TRUE(Same(windowSurface(), loaded));
}

TEST_F(WindowSettings, SavedFilesGiveTheBatchCommandWhatTheWindowShows)
{
    const std::string picture = testpaths::Image("pic6.png");
    ASSERT_TRUE(fs::is_regular_file(picture)) << picture;
    ASSERT_TRUE(fs::exists(testpaths::BatchCommand())) << testpaths::BatchCommand();
    loadThroughDialog(picture);
    click("BtnSmooth1");
    click("BtnFindTriangle");
    SettingsWindow* window = open();
    ASSERT_NE(window, nullptr);
    type(window, "binarise.threshold", QStringLiteral("90"));
    type(window, "triangle.tolerance", QStringLiteral("0.06"));
    // The smoothing has already run, and a change repeats only the triangle finder, so size 7 does
    // not reach the smoothed picture yet. That is why the test later loads the picture afresh and
    // clicks both commands.
    type(window, "gaussian.size", QStringLiteral("7"));
    settle();

    const std::string saved = (fs::path(dir) / "tuned").string();
    // The scripted dialog takes its answer from this list, so the answer must be queued before the
    // button is clicked.
    dialogs.answers.push_back(QString::fromStdString(saved));
    window->BtnSaveClick();
    ASSERT_EQ(dialogs.requests.back().title, QStringLiteral("Save Settings to"));
    Settings read;
    std::string error;
    // The real dialogs add ".json" to a name typed without one; the scripted one answers as given.
    ASSERT_TRUE(settingsfile::Read(saved, read, error)) << error;
    EXPECT_TRUE(read == window->CurrentSettings());

    // The file loaded into a window that starts again from the picture, and given to the batch
    // command: both run the two commands with it, and show the same picture.
    window->BtnDefaultsClick();
    settle();
    loadThroughDialog(picture);
    dialogs.answers.push_back(QString::fromStdString(saved));
    window->BtnLoadClick();
    settle();
    EXPECT_TRUE(window->CurrentSettings() == read);
    click("BtnSmooth1");
    click("BtnFindTriangle");

    const std::string out = (fs::path(dir) / "batch.png").string();
    const std::string cmd = ShellQuoted(testpaths::BatchCommand()) + " --settings " + ShellQuoted(saved) +
                            " --save-window " + ShellQuoted(out) + " " + ShellQuoted(picture) +
                            " smooth-1 find-triangle >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it is unpacked here. A command
    // killed by a signal fails the first half of the check.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    const cv::Mat batch = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_FALSE(batch.empty());
    cv::Mat shown;
    // The window surface has four channels, while imread with IMREAD_COLOR gives three, so alpha
    // is dropped before comparing.
    cv::cvtColor(windowSurface(), shown, cv::COLOR_BGRA2BGR);
    EXPECT_TRUE(Same(shown, batch));
    // And not what the defaults give.
    const std::string plain = (fs::path(dir) / "plain.png").string();
    const std::string cmd2 = ShellQuoted(testpaths::BatchCommand()) + " --save-window " + ShellQuoted(plain) + " " +
                             ShellQuoted(picture) + " smooth-1 find-triangle >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd2.c_str()), 0);
    // Guards the match above: if the settings made no difference to this picture, the two would
    // agree even with the file ignored.
    EXPECT_FALSE(Same(shown, cv::imread(plain, cv::IMREAD_COLOR)));
}

TEST_F(WindowSettings, ARefusedFileChangesNothingAndSaysWhy)
{
    const std::string path = writePicture("scene.png", Scene());
    loadThroughDialog(path);
    click("BtnFindSquare");
    SettingsWindow* window = open();
    ASSERT_NE(window, nullptr);
    // A value away from the default lets the checks tell "nothing changed" from "reset to the
    // defaults".
    type(window, "square.min-area", QStringLiteral("2000"));
    settle();
    const Settings before = window->CurrentSettings();
    const cv::Mat shown = windowSurface();
    struct Case {
        const char* document;
        const char* message;
    };
    // The first two documents put a valid threshold of 80 ahead of the entry that is refused. A
    // file must be taken whole or not at all, so a reader that applied entries as it went would
    // leave 80 behind and fail the comparison with the earlier settings.
    const Case cases[] = {
        {R"({"binarise.threshold": 80, "square.corners": 4})",
         "Error - LoadSettings()\nunknown setting \"square.corners\""},
        {R"({"binarise.threshold": 80, "square.aperture": 9})",
         "Error - LoadSettings()\nsquare.aperture must be from 3 to 7"},
        {R"({"binarise.threshold": "80"})",
         "Error - LoadSettings()\nbinarise.threshold must be a number, not a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const std::string file = (fs::path(dir) / "bad.json").string();
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the window reads it. Each case overwrites the same file.
        std::ofstream(file) << c.document;
        // Cleared for each case so that the count of one below belongs to this file alone.
        dialogs.messages.clear();
        dialogs.answers.push_back(QString::fromStdString(file));
        window->BtnLoadClick();
        settle();
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].toStdString(), c.message);
        EXPECT_TRUE(window->CurrentSettings() == before);
        EXPECT_TRUE(engine().CurrentSettings() == before);
        EXPECT_TRUE(Same(windowSurface(), shown));
    }
    // A save that cannot be written says why.
    dialogs.messages.clear();
    dialogs.answers.push_back(QString::fromStdString((fs::path(dir) / "no-such-folder" / "x.json").string()));
    window->BtnSaveClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the message begins with this text. The reason after the line break is left unchecked.
    EXPECT_EQ(dialogs.messages[0].toStdString().rfind("Error - SaveSettings()\n", 0), 0u);
}
