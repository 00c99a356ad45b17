// The magnifier panel in the real window: the pointer moved over the picture area gives the
// read-out lines and the magnified view of that point, pointer moves are taken in one refresh
// however many come, the panel stays on the last point and follows the commands run there, and
// the zoom follows the wheel and the number box.
#include "window_support.h"

#include "camera/Camerathread.h"
#include "platform/widgets/PictureWidget.h"
#include "vision/PixelProbe.h"
#include "window/Magnifier.h"

#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

using namespace wintest;

namespace {

class WindowMagnifier : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        panel = form->MagnifierPanel();
        ASSERT_NE(panel, nullptr);
        area = control<platform::PictureWidget>("Image1");
        ASSERT_NE(area, nullptr);
        // Scene() is 400 x 300: centred at (120, 90).
        loadThroughDialog(writePicture("scene.png", Scene()));
    }
    // Lets the panel take what is due.
    void settle()
    {
        for (int i = 0; i < 100 && panel->RefreshPending(); ++i)
            QTest::qWait(5);
        ASSERT_FALSE(panel->RefreshPending());
    }
    void pointAt(QPoint p)
    {
        // Qt drops a move to where the pointer already is: come from a pixel away.
        QTest::mouseMove(area, p + QPoint(1, 1));
        QTest::mouseMove(area, p);
        settle();
    }
    // The lines the panel should show at a point off the overlay.
    static QStringList linesAt(QPoint p, int shown, bool inPicture)
    {
        return {QStringLiteral("x %1, y %2").arg(p.x()).arg(p.y()),
                inPicture ? QStringLiteral("Grey %1").arg(shown) : QStringLiteral("Grey - (outside the picture)"),
                QStringLiteral("B %1, G %1, R %1").arg(shown)};
    }
    void sendWheel(int delta)
    {
        const QPointF at(60, 60);
        QWheelEvent wheel(at, panel->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(panel, &wheel);
    }

    const QPoint origin{120, 90};
    Magnifier* panel = nullptr;
    platform::PictureWidget* area = nullptr;
};

TEST_F(WindowMagnifier, PointerOverThePictureGivesTheReadOut)
{
    const cv::Mat scene = Scene();
    const struct {
        QPoint point;
        bool inPicture;
    } cases[] = {
        {{200, 150}, true},   // the gradient
        {{210, 180}, true},   // inside the disc
        {{120, 90}, true},    // the picture's top-left pixel
        {{519, 389}, true},   // its bottom-right pixel
        {{119, 90}, false},   // just left of it
        {{300, 390}, false},  // just below it
        {{600, 30}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("(%1, %2)").arg(c.point.x()).arg(c.point.y()).toStdString());
        pointAt(c.point);
        const int shown = c.inPicture ? scene.at<uchar>(c.point.y() - origin.y(), c.point.x() - origin.x()) : 100;
        EXPECT_EQ(panel->Lines(), linesAt(c.point, shown, c.inPicture));
        EXPECT_EQ(panel->accessibleDescription(), panel->Lines().join(QLatin1Char('\n')));
    }
}

TEST_F(WindowMagnifier, ViewShowsTheWindowPictureMagnifiedWithTheCentreFramed)
{
    const QPoint p(121, 91);  // next to the picture's corner: background and picture in view
    pointAt(p);
    ASSERT_EQ(panel->Zoom(), Magnifier::kDefaultZoom);
    const QColor pad = panel->palette().color(QPalette::Window);
    cv::Mat expected;
    probe::Magnify(windowSurface(), {p.x(), p.y()}, 8, {112, 112}, cv::Scalar(pad.blue(), pad.green(), pad.red(), 0),
                   expected);
    const QImage& view = panel->View();
    ASSERT_EQ(view.size(), QSize(112, 112));
    const cv::Mat viewMat(112, 112, CV_8UC4, const_cast<uchar*>(view.constBits()),
                          static_cast<size_t>(view.bytesPerLine()));
    // Only colour bytes count: Qt sets the fourth byte of an opaque image.
    cv::Mat a, b;
    cv::cvtColor(viewMat, a, cv::COLOR_BGRA2BGR);
    cv::cvtColor(expected, b, cv::COLOR_BGRA2BGR);
    EXPECT_TRUE(Same(a, b));

    // On screen: the view unscaled at its place, the centre pixel's cell untouched and framed
    // one pixel outside it.
    const QImage shown = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect place = Magnifier::ViewRect();
    const QRect cell = panel->CentreCellRect();
    EXPECT_EQ(cell, QRect(place.x() + 52, place.y() + 52, 8, 8));
    const QRect frame = cell.adjusted(-1, -1, 1, 1);
    int wrong = 0, framePixels = 0;
    const QRgb mark = shown.pixel(frame.topLeft());
    for (int y = 0; y < 112; ++y)
        for (int x = 0; x < 112; ++x) {
            const QPoint at = place.topLeft() + QPoint(x, y);
            const bool onFrame = frame.contains(at) && !cell.contains(at);
            if (onFrame) {
                ++framePixels;
                wrong += shown.pixel(at) != mark;
            } else {
                wrong += (shown.pixel(at) & 0xFFFFFFu) != (view.pixel(x, y) & 0xFFFFFFu);
            }
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(framePixels, 4 * 8 + 4);
    // The picture's grey is light there: a black frame.
    EXPECT_EQ(mark & 0xFFFFFFu, 0u);
}

TEST_F(WindowMagnifier, ManyMovesMakeOneRefreshWithTheLastPoint)
{
    pointAt({200, 150});
    const int before = panel->Refreshes();
    // Moves as fast as a pointer can send them, with no turn of the event loop between them.
    for (int i = 0; i < 200; ++i) {
        const QPointF at(150 + i, 100 + i / 2);
        QMouseEvent move(QEvent::MouseMove, at, area->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(area, &move);
    }
    EXPECT_EQ(panel->Refreshes(), before);
    EXPECT_TRUE(panel->RefreshPending());
    settle();
    EXPECT_EQ(panel->Refreshes(), before + 1);
    EXPECT_EQ(panel->Lines().first(), QStringLiteral("x 349, y 199"));
}

TEST_F(WindowMagnifier, StaysOnTheLastPointAndFollowsTheCommandsRunThere)
{
    const cv::Mat scene = Scene();
    const QPoint p(200, 150);
    pointAt(p);
    const int value = scene.at<uchar>(p.y() - origin.y(), p.x() - origin.x());
    // The pointer leaves the picture area for the button column.
    QTest::mouseMove(control<QWidget>("BtnInvertColor"));
    click("BtnInvertColor");
    settle();
    EXPECT_EQ(panel->Point(), p);
    EXPECT_EQ(panel->Lines(), linesAt(p, 255 - value, true));
    click("BtnReload");
    settle();
    EXPECT_EQ(panel->Lines(), linesAt(p, value, true));
}

TEST_F(WindowMagnifier, WheelAndNumberBoxSetTheZoomFromTwoToSixteen)
{
    pointAt({300, 200});
    auto* box = panel->findChild<QSpinBox*>(QStringLiteral("MagnifierZoom"));
    ASSERT_NE(box, nullptr);
    struct Step {
        int delta;  // wheel movement, in eighths of a degree (120 a notch)
        int zoom;
    } const steps[] = {
        {120, 9},       {-360, 6},      {60, 6}, {60, 7},  // half notches add up
        {120 * 20, 16}, {-120 * 30, 2},                    // clamped at both ends
    };
    for (const Step& s : steps) {
        sendWheel(s.delta);
        EXPECT_EQ(panel->Zoom(), s.zoom) << s.delta;
        EXPECT_EQ(box->value(), s.zoom);
    }
    settle();
    EXPECT_EQ(panel->CentreCellRect().size(), QSize(2, 2));

    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QStringLiteral("16"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(panel->Zoom(), 16);
    settle();
    // At 16 a view of 112 holds 7 pixels across: the centre one at 48..63.
    EXPECT_EQ(panel->CentreCellRect(), QRect(Magnifier::ViewRect().x() + 48, Magnifier::ViewRect().y() + 48, 16, 16));
    const QImage& view = panel->View();
    const platform::Surface& surface = engine().WindowBitmap();
    EXPECT_EQ(view.pixel(48, 48) & 0xFFFFFFu, surface.pixel(300, 200) & 0xFFFFFFu);
    EXPECT_EQ(view.pixel(47, 63) & 0xFFFFFFu, surface.pixel(299, 200) & 0xFFFFFFu);
    EXPECT_EQ(view.pixel(64, 64) & 0xFFFFFFu, surface.pixel(301, 201) & 0xFFFFFFu);
}

}  // namespace

// A video of frames smaller than the picture area, after a picture with the rings "Find Circle"
// drew: the panel reads the frame's pixels where the frame shows, and the background beside it,
// which is what the window shows there.
TEST_F(WindowMagnifier, OverASmallVideoFrameItReadsWhatIsShown)
{
    click("BtnFindCircle");
    const std::string video = dir + "/small.avi";
    const cv::Size size(160, 120);
    {
        cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, size);
        ASSERT_TRUE(writer.isOpened());
        for (int n = 0; n < 3; ++n) {
            cv::Mat frame(size, CV_8UC3, cv::Scalar(200, 200, 200));
            cv::circle(frame, {80, 60}, 30, cv::Scalar(10, 10, 10), cv::FILLED);
            writer.write(frame);
        }
    }
    ASSERT_TRUE(form->PlayVideo(QString::fromStdString(video)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Worker() && form->Worker()->Finished(); }, 20000));
    cv::Mat frame;
    {
        const CVision::Hold lock = form->Engine().Lock();
        frame = form->Engine().WorkingImage()(cv::Rect(cv::Point(), size)).clone();
    }
    const struct {
        QPoint point;
        bool inFrame;
    } cases[] = {{{80, 60}, true}, {{5, 5}, true}, {{159, 110}, true}, {{200, 100}, false}, {{420, 300}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        pointAt(c.point);
        const int grey = c.inFrame ? frame.at<uchar>(c.point.y(), c.point.x()) : 100;
        EXPECT_EQ(panel->Lines(), linesAt(c.point, grey, c.inFrame));
    }
}
