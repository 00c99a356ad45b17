// The window as it starts: every control at its place with its caption, the sliders, the
// edits, the camera list, the tab order and the settings of the two file dialogs.
#include "window_support.h"

#include "platform/widgets/PictureWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolTip>

using namespace wintest;

namespace {

// One expected control. The position is relative to the form, in pixels, and the class name is
// spelled as Qt's meta-object reports it, with its namespace where it has one.
struct Place {
    const char* name;
    const char* kind;  // Qt class the control must be
    int left, top, width, height;
    const char* caption;  // button or label text; null where the control has none
};

constexpr Place kLayout[] = {
    {"ComboBox1", "QComboBox", 16, 19, 137, 21, nullptr},
    {"BtnCamStart", "QPushButton", 168, 17, 75, 25, "Cam Start"},
    {"BtnCamStop", "QPushButton", 257, 17, 75, 25, "Cam Stop"},
    {"BtnLoadImage", "QPushButton", 348, 17, 75, 25, "Load Image"},
    {"BtnReload", "QPushButton", 437, 17, 75, 25, "Reload"},
    {"BtnSave", "QPushButton", 557, 17, 75, 25, "Save Image"},
    {"Image1", "platform::PictureWidget", 16, 64, 640, 480, nullptr},
    {"Label1", "QLabel", 672, 16, 58, 13, "Object Min :"},
    {"Label2", "QLabel", 668, 43, 62, 13, "Object Max :"},
    {"EditSizeMin", "QLineEdit", 736, 11, 35, 21, nullptr},
    {"EditSizeMax", "QLineEdit", 736, 40, 35, 21, nullptr},
    {"TrackBar1", "QSlider", 777, 9, 83, 30, nullptr},
    {"TrackBar2", "QSlider", 777, 38, 83, 30, nullptr},
    {"BtnCapture", "QPushButton", 785, 84, 75, 25, "Capture"},
    {"BtnInvertColor", "QPushButton", 785, 121, 75, 25, "Invert Color"},
    {"BtnEdge", "QPushButton", 689, 121, 75, 25, "Egde"},
    {"BtnSmooth1", "QPushButton", 785, 152, 75, 25, "Smooth 1"},
    {"BtnFindLine", "QPushButton", 689, 152, 75, 25, "Find Line"},
    {"BtnSmooth2", "QPushButton", 785, 183, 75, 25, "Smooth 2"},
    {"BtnFindCircle", "QPushButton", 785, 228, 75, 25, "Find Circle"},
    {"BtnCamCircle", "QPushButton", 689, 228, 75, 25, "Cam Circle"},
    {"BtnFindSquare", "QPushButton", 785, 259, 75, 25, "Find Square"},
    {"BtnCamSquare", "QPushButton", 689, 259, 75, 25, "Cam Square"},
    {"BtnFindTriangle", "QPushButton", 785, 290, 75, 25, "Find Triangle"},
    // The controls added since, in the empty part of the right-hand column.
    {"BtnSettings", "QPushButton", 785, 335, 75, 25, "Settings"},
    // Beside it, the Results window's button.
    {"BtnResults", "QPushButton", 689, 335, 75, 25, "Results"},
    // Beside "Find Triangle", the folder-run window's button.
    {"BtnRunFolder", "QPushButton", 672, 290, 92, 25, "Run on folder..."},
    // The Recipe window's button, beside "Smooth 2".
    {"BtnRecipe", "QPushButton", 689, 183, 75, 25, "Recipe"},
    // Beside "Capture", the Stages window's button.
    {"BtnStages", "QPushButton", 689, 84, 75, 25, "Stages"},
    // The magnifier panel below the buttons (x 668..862, y 372..548).
    {"Magnifier", "Magnifier", 672, 372, 188, 172, nullptr},
    // Under the picture area, the line about a picture larger than it (blank until one loads).
    {"PictureNote", "PictureNote", 16, 545, 640, 15, ""},
};

// Gives the text of a button or a label and an empty string for any other widget.
QString captionOf(QWidget* w)
{
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    return {};
}

}  // namespace

using WindowLayout = WindowTest;

TEST_F(WindowLayout, EveryControlStandsAtItsPlaceWithItsCaption)
{
    for (const Place& p : kLayout) {
        SCOPED_TRACE(p.name);
        QWidget* w = control<QWidget>(p.name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(p.kind)) << w->metaObject()->className();
        EXPECT_EQ(w->parentWidget(), form.get());
        EXPECT_EQ(w->geometry(), QRect(p.left, p.top, p.width, p.height));
        EXPECT_TRUE(w->isVisible());
        if (p.caption) {
            EXPECT_EQ(captionOf(w), QString::fromLatin1(p.caption));
        }
        // Nothing covers the control: its centre belongs to it (or to one of its parts).
        QWidget* hit = form->childAt(QPoint(p.left + p.width / 2, p.top + p.height / 2));
        EXPECT_TRUE(hit == w || (hit && w->isAncestorOf(hit))) << (hit ? hit->objectName().toStdString() : "nothing");
    }
    // No control beyond the listed ones, and the video controls (below), shown while a video plays.
    int children = 0;
    for (QObject* o : form->children())
        if (o->isWidgetType())
            ++children;
    EXPECT_EQ(children, static_cast<int>(std::size(kLayout)) + 1);
}

// The video controls have the strip between the top row of buttons and the picture area to
// themselves: hidden until a video plays, they cover no other control, and each caption of theirs
// fits its control.
TEST_F(WindowLayout, VideoControlsHaveTheStripAboveThePictureToThemselves)
{
    auto* strip = control<QWidget>("VideoControls");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->parentWidget(), form.get());
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(strip->geometry(), QRect(16, 43, 640, 20));
    for (const Place& p : kLayout) {
        SCOPED_TRACE(p.name);
        EXPECT_FALSE(strip->geometry().intersects(QRect(p.left, p.top, p.width, p.height)));
    }
    struct Part {
        const char* name;
        const char* caption;
    };
    for (const Part& part : {Part{"BtnVideoPause", "Pause"}, Part{"BtnVideoStep", "Step"}, Part{"VideoLoop", "Loop"},
                             Part{"VideoFrame", ""}}) {
        SCOPED_TRACE(part.name);
        auto* w = strip->findChild<QWidget*>(QString::fromLatin1(part.name));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(QRect(QPoint(), strip->size()).contains(w->geometry()));
        QString caption = captionOf(w);
        if (auto* box = qobject_cast<QCheckBox*>(w))
            caption = box->text();
        EXPECT_EQ(caption, QString::fromLatin1(part.caption));
        // "Resume" is the longer of the pause button's two captions.
        const QString longest = part.caption == std::string("Pause") ? QStringLiteral("Resume") : caption;
        EXPECT_LE(w->fontMetrics().tightBoundingRect(longest).width(), w->width() - 6);
        EXPECT_LE(w->fontMetrics().height(), w->height());
    }
    // The frame line holds the longest it says.
    auto* line = strip->findChild<QLabel*>(QStringLiteral("VideoFrame"));
    ASSERT_NE(line, nullptr);
    EXPECT_LT(line->fontMetrics().horizontalAdvance(QStringLiteral("frame 1000000 / 1000000")), line->width());
}

TEST_F(WindowLayout, WindowCaptionClientSizeAndFont)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(form->size(), QSize(871, 562));
    // Minimum and maximum equal to the size keep the user from resizing the window, which the
    // fixed positions rely on.
    EXPECT_EQ(form->minimumSize(), QSize(871, 562));
    EXPECT_EQ(form->maximumSize(), QSize(871, 562));
    EXPECT_TRUE(form->isWindow());
    ASSERT_FALSE(form->font().families().isEmpty());
    // This is the family asked for, whether or not it is installed; the font actually used is what
    // fontInfo reports.
    EXPECT_EQ(form->font().families().first(), QStringLiteral("Tahoma"));
    // Font height -11: characters 11 pixels high whatever the screen's resolution.
    EXPECT_EQ(form->font().pixelSize(), 11);
}

TEST_F(WindowLayout, EveryCaptionFitsItsControl)
{
    for (const Place& p : kLayout) {
        if (!p.caption)
            continue;
        SCOPED_TRACE(p.caption);
        QWidget* w = control<QWidget>(p.name);
        ASSERT_NE(w, nullptr);
        // The ink of the caption, as drawn: a label's from its left edge, a button's centred
        // with a few pixels left for the frame.
        const QRect ink = w->fontMetrics().tightBoundingRect(captionOf(w));
        const bool isButton = qobject_cast<QPushButton*>(w) != nullptr;
        if (isButton) {
            // A button 75 pixels wide leaves at most 69 for the ink.
            EXPECT_LE(ink.width(), w->width() - 6);
        } else {
            EXPECT_GE(ink.left(), 0);
            // QRect's right() is the last column inside the rectangle, so in a label 58 pixels
            // wide the ink may reach column 57.
            EXPECT_LT(ink.right(), w->width());
        }
        // Checked on the font really in use, since a substitute for a missing family could come
        // out too small to read.
        EXPECT_GE(w->fontInfo().pixelSize(), 8) << "font " << w->fontInfo().family().toStdString();
        EXPECT_LE(w->fontMetrics().height(), w->height());
    }
}

TEST_F(WindowLayout, SlidersAndEditsStartAtThirtyAndNinety)
{
    // Each slider is paired with the edit that shows its value. The engine's own limits are
    // compared after the loop, so all three places must agree at the start.
    struct Case {
        const char* slider;
        const char* edit;
        int minimum, maximum, value;
        const char* text;
    } const cases[] = {
        {"TrackBar1", "EditSizeMin", 10, 100, 30, "30"},
        {"TrackBar2", "EditSizeMax", 10, 200, 90, "90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slider);
        auto* slider = control<QSlider>(c.slider);
        auto* edit = control<QLineEdit>(c.edit);
        ASSERT_TRUE(slider && edit);
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
        EXPECT_EQ(slider->minimum(), c.minimum);
        EXPECT_EQ(slider->maximum(), c.maximum);
        // The Page Up step in the next test counts on this value.
        EXPECT_EQ(slider->pageStep(), 5);
        EXPECT_EQ(slider->tickInterval(), 5);
        EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
        EXPECT_EQ(slider->value(), c.value);
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.text));
        // The user cannot type a size here; the edit only displays it.
        EXPECT_TRUE(edit->isReadOnly());
    }
    EXPECT_EQ(engine().ObjectSizeMin(), 30);
    EXPECT_EQ(engine().ObjectSizeMax(), 90);
}

TEST_F(WindowLayout, SlidersSetTheRangeWithoutKeepingMinimumBelowMaximum)
{
    auto* min = control<QSlider>("TrackBar1");
    auto* max = control<QSlider>("TrackBar2");
    ASSERT_TRUE(min && max);
    // The keys a user presses on a focused slider: End to the top, Home to the bottom.
    QTest::keyClick(min, Qt::Key_End);
    EXPECT_EQ(control<QLineEdit>("EditSizeMin")->text(), QStringLiteral("100"));
    // The minimum is now 100 and the maximum still 90. Both values must reach the engine as they
    // are, with neither slider pushing the other.
    EXPECT_EQ(engine().ObjectSizeMin(), 100);
    EXPECT_EQ(engine().ObjectSizeMax(), 90);
    // Home goes to this slider's own lower end, 10, which leaves the range at 100 to 10.
    QTest::keyClick(max, Qt::Key_Home);
    EXPECT_EQ(control<QLineEdit>("EditSizeMax")->text(), QStringLiteral("10"));
    EXPECT_EQ(engine().ObjectSizeMin(), 100);
    EXPECT_EQ(engine().ObjectSizeMax(), 10);
    // One page is five.
    QTest::keyClick(max, Qt::Key_PageUp);
    // From 10, one page up gives 15.
    EXPECT_EQ(max->value(), 15);
    EXPECT_EQ(control<QLineEdit>("EditSizeMax")->text(), QStringLiteral("15"));
    EXPECT_EQ(engine().ObjectSizeMax(), 15);
}

TEST_F(WindowLayout, DraggedSliderShowsItsPositionBelowIt)
{
    auto* slider = control<QSlider>("TrackBar2");
    ASSERT_NE(slider, nullptr);
    // Press on the thumb and move it, as a drag does.
    slider->setSliderDown(true);
    // While the slider is down, a new position emits sliderMoved as a mouse drag would. 125 lies
    // within 10 to 200, so it is not clamped.
    slider->setSliderPosition(125);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("125"));
    // QToolTip gives no access to the widget it shows, so it is looked up among the top-level
    // widgets by its class name.
    QWidget* hint = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            hint = w;
    ASSERT_NE(hint, nullptr);
    // Both sides are in screen coordinates. The slider's height, taken as a local y, is the first
    // row below it.
    EXPECT_GE(hint->geometry().top(), slider->mapToGlobal(QPoint(0, slider->height())).y());
    slider->setSliderDown(false);
    EXPECT_EQ(control<QLineEdit>("EditSizeMax")->text(), QStringLiteral("125"));
    EXPECT_EQ(engine().ObjectSizeMax(), 125);
    // The tooltip belongs to the whole application and could otherwise still be showing when a
    // later test runs.
    QToolTip::hideText();
}

TEST_F(WindowLayout, CameraListHasTwelveDomainsFifteenRowsVisibleFirstChosen)
{
    const char* const entries[] = {
        "CV_CAP_ANY=0",      "CV_CAP_MIL=100",    "CV_CAP_VFW=200",    "CV_CAP_IEEE1394=300",
        "CV_CAP_STEREO=400", "CV_TYZX_RIGHT=401", "CV_TYZX_COLOR=402", "CV_TYZX_Z=403",
        "CV_CAP_QT=500",     "CV_CAP_UNICAP=600", "CV_CAP_DSHOW=700",  "CV_CAP_PVAPI=800",
    };
    auto* list = control<QComboBox>("ComboBox1");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(list->itemText(i), QString::fromLatin1(entries[i])) << i;
    EXPECT_EQ(list->maxVisibleItems(), 15);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(list->currentText(), QStringLiteral("CV_CAP_ANY=0"));
    EXPECT_FALSE(list->isEditable());
}

TEST_F(WindowLayout, TabKeyVisitsTheControlsInTheirOrder)
{
    const char* const order[] = {
        "ComboBox1",   "BtnCamStart",   "BtnCamStop",    "BtnLoadImage",   "BtnCapture",      "BtnSmooth1",
        "BtnSave",     "BtnFindCircle", "BtnSmooth2",    "TrackBar1",      "EditSizeMin",     "TrackBar2",
        "EditSizeMax", "BtnReload",     "BtnFindSquare", "BtnInvertColor", "BtnFindTriangle", "BtnEdge",
        "BtnFindLine", "BtnCamCircle",  "BtnCamSquare",  "BtnSettings",    "BtnResults",      "BtnRunFolder",
        "BtnRecipe",   "BtnStages",     "MagnifierZoom",
    };
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    control<QWidget>("ComboBox1")->setFocus(Qt::OtherFocusReason);
    // Twice round, to see the order wrap from the last control back to the first.
    for (int round = 0; round < 2; ++round)
        for (const char* expected : order) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->objectName().toStdString(), expected) << "round " << round;
            QTest::keyClick(focused, Qt::Key_Tab);
        }
}

TEST_F(WindowLayout, FileDialogsOfferTheirFormats)
{
    // Bars separate captions from pattern groups, and semicolons separate the patterns within a
    // group.
    EXPECT_EQ(form->OpenDialog1.Filter,
              QStringLiteral("Pictures|*.bmp;*.dib;*.jpg;*.jpeg;*.jpe;*.png;*.webp;*.tif;*.tiff;*.pbm;*.pgm;*.ppm;*.pnm"
                             "|BMP file|*.bmp|JPG file|*.jpg|PNG file|*.png"));
    // The two default extensions are written differently, one with a star and one with only a dot.
    // The requests below must carry each of them unchanged.
    EXPECT_EQ(form->OpenDialog1.DefaultExt, QStringLiteral("*.bmp"));
    EXPECT_EQ(form->SaveDialog1.Filter, QStringLiteral("PNG Format|*.png|BMP Format|*.bmp"));
    EXPECT_EQ(form->SaveDialog1.DefaultExt, QStringLiteral(".png"));
    EXPECT_EQ(form->SaveDialog1.Title, QStringLiteral("Save Image to"));

    // And the dialogs are shown with them.
    dialogs.answers = {QString(), QString()};
    // Both answers are empty, so both dialogs are cancelled: no picture is loaded and the save
    // dialog appears with nothing loaded. Requests are recorded in the order of the clicks, open
    // first.
    click("BtnLoadImage");
    click("BtnSave");
    ASSERT_EQ(dialogs.requests.size(), 2u);
    const auto& open = dialogs.requests[0];
    EXPECT_EQ(open.mode, platform::FileDialogRequest::Mode::Open);
    EXPECT_EQ(open.filter, form->OpenDialog1.Filter);
    EXPECT_EQ(open.defaultExt, QStringLiteral("*.bmp"));
    const auto& save = dialogs.requests[1];
    EXPECT_EQ(save.mode, platform::FileDialogRequest::Mode::Save);
    EXPECT_EQ(save.filter, form->SaveDialog1.Filter);
    EXPECT_EQ(save.defaultExt, QStringLiteral(".png"));
    EXPECT_EQ(save.title, QStringLiteral("Save Image to"));
    EXPECT_TRUE(save.fileName.isEmpty());
}

TEST_F(WindowLayout, PictureAreaShowsTheWindowSurfaceUnscaled)
{
    // Draw a pattern straight into the surface and ask for a repaint, as Present does.
    platform::Surface& surface = engine().WindowBitmap();
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x)
            surface.row(y)[x] =
                static_cast<std::uint32_t>(((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x + y) & 0xFF));
    auto* image1 = control<QWidget>("Image1");
    ASSERT_NE(image1, nullptr);
    const QImage shown = image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(640, 480));
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            wrong += (shown.pixel(x, y) & 0xFFFFFFu) != (surface.pixel(x, y) & 0xFFFFFFu);
    EXPECT_EQ(wrong, 0);
}
