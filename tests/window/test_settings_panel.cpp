// The Settings window as a panel beside the picture: where it opens on a 1024 x 768 and on a
// 1280 x 800 screen, which group it shows first, the logarithmic sliders and the tooltips.
#include "window_support.h"

#include "window/PanelPlacement.h"
#include "window/SliderScale.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTextDocumentFragment>

#include <cmath>

using namespace wintest;

namespace {

// Gives null when no screen carries that name. The tests use the result unchecked after openOn,
// which is sound because openOn has already looked up the same name and returned null if it was
// missing, ending the test at its ASSERT_NE.
QScreen* screenNamed(const char* name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == QLatin1String(name))
            return s;
    return nullptr;
}

// Tests start from openOn, which returns null on failure, so they assert on the window before
// touching it. Rectangles here are in global screen coordinates, so the panel, picture area and
// screen can be compared directly.
class SettingsPanel : public WindowTest {
protected:
    /** The main window's frame at the top left of the screen, then "Settings". */
    SettingsWindow* openOn(const char* screenName)
    {
        QScreen* screen = screenNamed(screenName);
        EXPECT_NE(screen, nullptr) << screenName << ": the test's main describes two screens";
        // An ASSERT macro returns without a value and so can't be used in a function that returns
        // one. The null goes back by hand and the caller asserts on it.
        if (!screen)
            return nullptr;
        // The main window must be in place before the button is clicked, because where the panel
        // opens depends on the main window's frame and screen.
        form->move(screen->geometry().topLeft());
        // Lets the window system deliver the move, so that screen() below reports the new screen.
        QTest::qWait(10);
        EXPECT_EQ(form->screen(), screen);
        click("BtnSettings");
        SettingsWindow* window = form->SettingsDialog();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }
    QRect pictureOnScreen()
    {
        QWidget* picture = control<QWidget>("Image1");
        // A child widget's own geometry is relative to its parent, so the corner is mapped to
        // global coordinates to match frameGeometry() and availableGeometry().
        return QRect(picture->mapToGlobal(QPoint(0, 0)), picture->size());
    }
};

}  // namespace

TEST_F(SettingsPanel, OnA1024By768ScreenThePanelAndThePictureAreaAreBothWhollyInView)
{
    SettingsWindow* window = openOn("small");
    ASSERT_NE(window, nullptr);
    const QRect screen = screenNamed("small")->availableGeometry();
    // The frame, title bar and borders included, and not just the client area, has to fit on the
    // screen.
    const QRect panel = window->frameGeometry();
    const QRect picture = pictureOnScreen();
    EXPECT_TRUE(screen.contains(panel)) << panel.x() << "," << panel.y() << " " << panel.width() << "x"
                                        << panel.height();
    EXPECT_TRUE(screen.contains(picture));
    EXPECT_FALSE(panel.intersects(picture)) << "the panel covers the picture from x " << panel.x();
    // The old two-column window was 902 x 801: taller than the screen and as wide as it.
    EXPECT_LE(panel.width(), screen.width() - picture.width());
    // Its buttons are where they were, and in view.
    for (const char* name : {"BtnDefaults", "BtnLoadSettings", "BtnSaveSettings"}) {
        auto* button = window->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisible()) << name;
        // isVisible() stays true for a button that lies beyond the screen's edge, so its rectangle
        // is checked as well.
        EXPECT_TRUE(screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))) << name;
    }
}

TEST_F(SettingsPanel, OnA1280By800ScreenItStandsBesideTheMainWindow)
{
    SettingsWindow* window = openOn("wide");
    ASSERT_NE(window, nullptr);
    const QRect screen = screenNamed("wide")->availableGeometry();
    const QRect panel = window->frameGeometry();
    EXPECT_TRUE(screen.contains(panel));
    EXPECT_FALSE(panel.intersects(form->frameGeometry())) << "nothing of the main window is covered";
    // QRect::right() is the last column inside the frame, x + width - 1, so a greater x means the
    // two share no column.
    EXPECT_GT(panel.x(), form->frameGeometry().right());
}

TEST_F(SettingsPanel, ItShowsTheGroupOfTheLastCommandAndFollowsTheCommands)
{
    loadThroughDialog(writePicture("scene.png", Scene()));
    click("BtnFindSquare");
    SettingsWindow* window = openOn("small");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ShownGroup(), QStringLiteral("Find Square"));
    // Ready for a value typed in: the group's first setting has the keyboard.
    EXPECT_EQ(QApplication::focusWidget(), window->findChild<QWidget*>(QStringLiteral("square.canny-low")));
    struct Case {
        const char* button;
        const char* group;
    };
    // The order matters, since one window stays open throughout. Up to "Find Line" a row expects a
    // different group from the row before it, so a window that failed to follow would be caught;
    // the last row holds because "Find Line" was run just before it.
    const Case cases[] = {
        {"BtnSmooth1", "Gaussian blur"},
        {"BtnSmooth2", "Bilateral filter"},
        {"BtnEdge", "Egde"},
        {"BtnFindCircle", "Find Circle"},
        {"BtnFindTriangle", "Find Triangle"},
        {"BtnFindLine", "Find Line"},
        // "Invert Color" has no settings: the group stays.
        {"BtnInvertColor", "Find Line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        click(c.button);
        EXPECT_EQ(window->ShownGroup(), QString::fromLatin1(c.group));
    }
    // The list offers every group, and choosing one shows it.
    auto* groups = window->findChild<QComboBox*>(QStringLiteral("SettingsGroup"));
    ASSERT_NE(groups, nullptr);
    groups->setCurrentIndex(groups->findText(QStringLiteral("Load")));
    EXPECT_TRUE(window->findChild<QCheckBox*>(QStringLiteral("load.fit"))->isVisible());
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("line.votes"))->isVisible());
}

TEST_F(SettingsPanel, EverySettingsControlsSayWhatItDoesAndWhatRaisingItDoes)
{
    SettingsWindow* window = openOn("small");
    ASSERT_NE(window, nullptr);
    // Walks the settings table itself, so a setting added there is checked too. A control is found
    // by the setting's name, its slider by that name with "/slider" added; a setting without a
    // slider is checked on its one control.
    for (const SettingInfo& info : SettingTable()) {
        SCOPED_TRACE(info.name);
        std::vector<QWidget*> controls = {window->findChild<QWidget*>(QString::fromLatin1(info.name))};
        if (auto* slider = window->findChild<QSlider*>(QString::fromLatin1(info.name) + QStringLiteral("/slider")))
            controls.push_back(slider);
        ASSERT_NE(controls[0], nullptr);
        for (QWidget* control : controls) {
            // The tooltip is read as rich text and reduced to plain text, so that tags and escaped
            // characters don't get in the way of the search for the help text and label.
            const QString tip = QTextDocumentFragment::fromHtml(control->toolTip()).toPlainText();
            EXPECT_TRUE(tip.contains(QString::fromUtf8(info.help))) << tip.toStdString();
            EXPECT_TRUE(tip.contains(QString::fromUtf8(info.label)));
        }
        if (info.type == SettingInfo::Type::Int || info.type == SettingInfo::Type::Real) {
            // The label above the controls tells it too.
            const QList<QLabel*> labels = window->findChildren<QLabel*>();
            bool found = false;
            // The label is recognised by its buddy, the control it belongs to. One label with that
            // buddy and the identical tooltip is enough.
            for (QLabel* l : labels)
                found = found || (l->buddy() == controls[0] && l->toolTip() == controls[0]->toolTip());
            EXPECT_TRUE(found);
        }
    }
}

TEST(SliderScale, LogarithmicSlidersReachBothEndsAndGiveTheSmallValuesRoom)
{
    for (const SettingInfo& info : SettingTable()) {
        if (!info.logarithmic)
            continue;
        SCOPED_TRACE(info.name);
        // This is the highest position, not the number of positions: the slider runs from 0 to
        // last inclusive, hence the <= in the loop below.
        const int last = sliderscale::Positions(info);
        EXPECT_EQ(last, sliderscale::kLogPositions);
        EXPECT_EQ(sliderscale::ValueAt(info, 0), info.minimum);
        EXPECT_EQ(sliderscale::ValueAt(info, last), info.maximum);
        EXPECT_EQ(sliderscale::PositionOf(info, info.minimum), 0);
        EXPECT_EQ(sliderscale::PositionOf(info, info.maximum), last);
        double before = info.minimum;
        for (int p = 0; p <= last; ++p) {
            const double v = sliderscale::ValueAt(info, p);
            // Allowed, in order, and shown again at a position of that same value.
            double allowed = 0.0;
            // AllowedValue writes the accepted value to its last argument. Getting v back
            // unchanged shows that the slider's value needed no adjustment.
            ASSERT_TRUE(AllowedValue(info, v, allowed)) << p;
            ASSERT_EQ(allowed, v);
            // Equal neighbours are accepted, as two positions may round to the same value.
            ASSERT_GE(v, before) << p;
            before = v;
            // The round trip compares values and not positions: where two positions share a value,
            // PositionOf can name just one of them.
            ASSERT_EQ(sliderscale::ValueAt(info, sliderscale::PositionOf(info, v)), v) << p;
        }
        // Small values sit well inside the slider, not in its first pixels (an even scale would
        // put 50 within the first 1 % of every one of these ranges).
        EXPECT_GT(sliderscale::PositionOf(info, info.minimum + 50), last / 4);
        // Any value comes back near itself: within 1 or 1 % of it.
        for (double v : {info.minimum + 1, info.minimum + 7, info.minimum + 123, info.maximum / 3, info.maximum - 1}) {
            const double back = sliderscale::ValueAt(info, sliderscale::PositionOf(info, v));
            // Up to 100 the allowance is 1, above that 1 %. With a maximum of 300000, maximum / 3
            // is 100000 and may come back up to 1000 away.
            EXPECT_LE(std::fabs(back - v), std::max(1.0, 0.01 * v)) << v;
        }
    }
}

TEST(SliderScale, EvenSlidersHaveOnePositionPerAllowedValue)
{
    const SettingInfo& gaussian = *FindSetting("gaussian.size");
    // The sizes are the odd numbers from 1 to 31, so position p stands for 1 + 2p: position 2
    // gives 5 and position 15 gives 31. The result is again the highest position, one less than
    // the count of values.
    EXPECT_EQ(sliderscale::Positions(gaussian), 15);
    EXPECT_EQ(sliderscale::ValueAt(gaussian, 0), 1);
    EXPECT_EQ(sliderscale::ValueAt(gaussian, 2), 5);
    EXPECT_EQ(sliderscale::PositionOf(gaussian, 31), 15);
    // 8 is as far from 7 as from 9, and the tie goes upwards.
    EXPECT_EQ(sliderscale::NearestAllowed(gaussian, 8), 9);
    const SettingInfo& tolerance = *FindSetting("square.tolerance");
    // Compared exactly, so the way through a position and back must yield the very same double as
    // the literal 0.035.
    EXPECT_EQ(sliderscale::ValueAt(tolerance, sliderscale::PositionOf(tolerance, 0.035)), 0.035);
}

TEST_F(SettingsPanel, TheNumberBoxTakesAnyAllowedValueOfALogarithmicSetting)
{
    SettingsWindow* window = openOn("small");
    ASSERT_NE(window, nullptr);
    // The group has to be shown first, because a box on a hidden page can't take the keyboard
    // focus.
    ASSERT_TRUE(window->ShowGroup(QStringLiteral("Find Square")));
    auto* box = window->findChild<QSpinBox*>(QStringLiteral("square.min-area"));
    auto* slider = window->findChild<QSlider*>(QStringLiteral("square.min-area/slider"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(slider, nullptr);
    // 123 457 lies between two of the slider's positions; the box keeps it exactly.
    box->setFocus();
    // Selects the old number, so that the typed digits replace it instead of being added to it.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QStringLiteral("123457"));
    QTest::keyClick(box, Qt::Key_Return);
    // The slider moves to the nearest position when the box changes, but must not send that
    // position's value back, or 123457 would be overwritten by a rounded number.
    EXPECT_EQ(window->CurrentSettings().squareMinArea, 123457);
    EXPECT_EQ(box->value(), 123457);
    EXPECT_EQ(slider->value(), sliderscale::PositionOf(*FindSetting("square.min-area"), 123457));
    // The slider's own positions give their values; the far end the range's end.
    slider->setValue(slider->maximum());
    EXPECT_EQ(window->CurrentSettings().squareMinArea, 300000);
    EXPECT_EQ(box->value(), 300000);
    // The slider stands at its maximum here, so this is a real change and emits valueChanged;
    // setting the value it already has would emit nothing.
    slider->setValue(0);
    EXPECT_EQ(window->CurrentSettings().squareMinArea, 0);
}

TEST(PanelPlacement, BesideWhereThereIsRoomElseOverTheSideAwayFromThePicture)
{
    // The main window's frame 875 x 590 with its picture area 16 + 2 pixels in, as on screen.
    const QSize panel(280, 470);
    struct Case {
        const char* name;
        QRect screen;
        QPoint main;
        QRect expected;
    };
    // The panel keeps 4 pixels from the frame. On the right, 0 + 875 + 4 = 879; on the left, 400 -
    // 4 - 280 = 116, since 1279 + 280 would pass 1280. Without room on either side it goes to a
    // screen edge: 1024 - 280 = 744 clears a picture that ends at x 657. With the main window at
    // 200 the picture spans 218 to 857, and the left edge covers 62 of its columns where the right
    // edge would cover 114.
    const Case cases[] = {
        {"room on the right", {0, 0, 1280, 800}, {0, 0}, {879, 0, 280, 470}},
        {"room on the left only", {0, 0, 1280, 800}, {400, 100}, {116, 100, 280, 470}},
        {"no room: over the buttons, against the right edge", {0, 0, 1024, 768}, {0, 0}, {744, 0, 280, 470}},
        {"no room, the window to the right: against the left edge", {0, 0, 1024, 768}, {200, 0}, {0, 0, 280, 470}},
        {"kept on the screen below", {0, 0, 1024, 768}, {0, 500}, {744, 298, 280, 470}},
        {"a second screen", {1024, 0, 1280, 800}, {1024, 0}, {1903, 0, 280, 470}},
        {"a screen lower than the panel", {0, 0, 1024, 400}, {0, 0}, {744, 0, 280, 400}},
    };
    // Vertically the panel starts level with the frame's top and is pushed up if it would run off
    // the screen: 500 + 470 passes 768, so y becomes 768 - 470 = 298. On a screen 400 high it is
    // shortened to 400. On the second screen the global offset counts: 1024 + 875 + 4 = 1903.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect mainFrame(c.main, QSize(875, 590));
        const QRect picture(c.main + QPoint(18, 90), QSize(640, 480));
        const QRect place = panelplacement::Place(c.screen, mainFrame, picture, panel);
        EXPECT_EQ(place, c.expected) << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
        EXPECT_TRUE(c.screen.contains(place));
    }
}
