// The Stages window: Ctrl+E opens it over the last command's trace (stages and candidates), a
// thumbnail shows its stage large and pixel-exact, a selected candidate is outlined on the screen
// only, Ctrl+click on the picture asks why nothing was found there, a reason leads to its setting
// and a change of it runs the command again with the table following; the engine traces only
// while the window is open.
#include "window_support.h"

#include "fixtures.h"
#include "platform/widgets/PictureWidget.h"
#include "results/Results.h"
#include "vision/WhyNot.h"
#include "window/StagesWindow.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <opencv2/imgproc.hpp>

#include <set>
#include <string>

using namespace wintest;

namespace {

class StagesWindowTest : public WindowTest {
protected:
    // Ctrl+E on the main window, as a user presses it.
    StagesWindow* open()
    {
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_E, Qt::ControlModifier);
        StagesWindow* window = form->StagesDialog();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }
    template <class W>
    W* part(StagesWindow* window, const char* name)
    {
        W* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTableWidget* table(StagesWindow* window) { return part<QTableWidget>(window, "TableCandidates"); }
    // The rows of the table, each as the candidate it shows, checked against the trace.
    void expectTableShows(StagesWindow* window, const trace::Trace& t)
    {
        QTableWidget* rows = table(window);
        ASSERT_EQ(rows->rowCount(), static_cast<int>(t.candidates.size()));
        std::set<int> seen;
        for (int row = 0; row < rows->rowCount(); ++row) {
            const int i = window->CandidateOfRow(row);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, static_cast<int>(t.candidates.size()));
            seen.insert(i);
            const trace::Candidate& c = t.candidates[static_cast<std::size_t>(i)];
            EXPECT_EQ(rows->item(row, 0)->text().toStdString(), trace::KindName(c.kind));
            EXPECT_EQ(rows->item(row, 1)->text().toInt(), c.number);
            EXPECT_EQ(rows->item(row, 3)->text().toStdString(), trace::Number(c.x));
            EXPECT_EQ(rows->item(row, 4)->text().toStdString(), trace::Number(c.y));
            EXPECT_EQ(rows->item(row, 7)->text(), c.kept ? QStringLiteral("kept") : QStringLiteral("dropped"));
            EXPECT_EQ(rows->item(row, 8)->text().toStdString(), c.reason);
        }
        EXPECT_EQ(seen.size(), t.candidates.size());
    }
    // The trace the window shows is the engine's last one, stage for stage.
    void expectShowsLastTrace(StagesWindow* window)
    {
        const trace::Trace& engineTrace = engine().LastTrace();
        const trace::Trace& shown = window->CurrentTrace();
        EXPECT_EQ(shown.command, engineTrace.command);
        ASSERT_EQ(shown.stages.size(), engineTrace.stages.size());
        auto* list = part<QListWidget>(window, "StageList");
        ASSERT_EQ(list->count(), static_cast<int>(engineTrace.stages.size()));
        for (std::size_t i = 0; i < engineTrace.stages.size(); ++i) {
            EXPECT_EQ(list->item(static_cast<int>(i))->text().toStdString(), engineTrace.stages[i].name);
            EXPECT_TRUE(Same(shown.stages[i].picture, engineTrace.stages[i].picture)) << engineTrace.stages[i].name;
        }
        ASSERT_EQ(shown.candidates.size(), engineTrace.candidates.size());
        for (std::size_t i = 0; i < engineTrace.candidates.size(); ++i)
            EXPECT_EQ(trace::Describe(shown.candidates[i]), trace::Describe(engineTrace.candidates[i]));
        expectTableShows(window, engineTrace);
    }
    int rowOf(StagesWindow* window, int candidate)
    {
        for (int row = 0; row < table(window)->rowCount(); ++row)
            if (window->CandidateOfRow(row) == candidate)
                return row;
        return -1;
    }
    void clickRow(StagesWindow* window, int row)
    {
        QTableWidget* t = table(window);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, t->visualItemRect(t->item(row, 0)).center());
    }
    // The picture area as the screen shows it, layers over it included.
    QImage screen()
    {
        return control<platform::PictureWidget>("Image1")->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static int count(const QImage& image, QRgb colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == colour;
        return n;
    }
    // The pixels the window's outline of these candidates must cover, as its drawing gives them.
    static cv::Mat expectedOutline(const trace::Candidate& c)
    {
        cv::Mat layer(480, 640, CV_8UC4, cv::Scalar::all(0));
        StagesWindow::DrawCandidate(layer, c);
        std::vector<cv::Mat> channels;
        cv::split(layer, channels);
        return channels[3];
    }
    void settle()
    {
        for (int i = 0; i < 100 && form->SettingsPending(); ++i)
            QTest::qWait(10);
        EXPECT_FALSE(form->SettingsPending());
    }
    // The pointer moved over a point of a widget, wherever it is scrolled to.
    static void pointAt(QWidget* w, const QPoint& at)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    // A disc for the circle finder, and its centre.
    static cv::Mat disc() { return fixtures::MakeDisc(400, 300, {200, 150}, 36); }
};

const QRgb kMagenta = qRgb(255, 0, 255);

TEST_F(StagesWindowTest, CtrlEOpensItOverTheLastCommandsTraceAndClosingStopsTracing)
{
    loadThroughDialog(writePicture("scene.png", Scene()));
    click("BtnFindCircle");
    EXPECT_FALSE(engine().Tracing());
    const cv::Mat shownBefore = windowSurface();
    const std::vector<std::string> linesBefore = engine().ShownResultLines();
    EXPECT_EQ(control<QPushButton>("BtnStages")->toolTip(), QStringLiteral("Stages (Ctrl+E)"));

    StagesWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Stages"));
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->isModal());
    EXPECT_TRUE(engine().Tracing());
    // The command ran again, traced, from the picture before it: the same picture and lines.
    EXPECT_EQ(engine().LastTrace().command, "find-circle");
    EXPECT_TRUE(Same(windowSurface(), shownBefore));
    EXPECT_EQ(engine().ShownResultLines(), linesBefore);
    ASSERT_NE(trace::FindStage(engine().LastTrace(), "votes"), nullptr);
    ASSERT_FALSE(engine().LastTrace().candidates.empty());
    expectShowsLastTrace(window);

    // Every command after it: its trace.
    for (const char* button : {"BtnFindSquare", "BtnSmooth1", "BtnFindTriangle", "BtnReload", "BtnFindLine"}) {
        SCOPED_TRACE(button);
        click(button);
        expectShowsLastTrace(window);
    }

    // Closed, the engine traces no more and holds no trace; opened again, it traces.
    window->close();
    EXPECT_FALSE(engine().Tracing());
    click("BtnFindSquare");
    EXPECT_TRUE(engine().LastTrace().command.empty());
    EXPECT_TRUE(engine().LastTrace().stages.empty());
    EXPECT_EQ(open(), window);
    EXPECT_TRUE(engine().Tracing());
    EXPECT_EQ(engine().LastTrace().command, "find-square");
    expectShowsLastTrace(window);
}

TEST_F(StagesWindowTest, AThumbnailShowsItsStageLargePixelForPixel)
{
    loadThroughDialog(writePicture("scene.png", Scene()));
    click("BtnFindCircle");
    StagesWindow* window = open();
    ASSERT_NE(window, nullptr);
    auto* list = part<QListWidget>(window, "StageList");
    const trace::Trace& t = window->CurrentTrace();
    int binarise = -1;
    int votes = -1;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == QStringLiteral("binarise"))
            binarise = i;
        if (list->item(i)->text() == QStringLiteral("votes"))
            votes = i;
    }
    ASSERT_GE(binarise, 0);
    ASSERT_GE(votes, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(binarise)).center());
    ASSERT_EQ(window->CurrentStage(), binarise);
    StageView* view = window->View();
    const cv::Mat& grey = t.stages[static_cast<std::size_t>(binarise)].picture;
    const cv::Point offset = engine().WorkingRegion().tl();

    // At 1x, 3x (two clicks on "+") and 4x (a notch of the wheel): every pixel a square of
    // zoom x zoom of exactly its grey.
    auto* zoomIn = part<QPushButton>(window, "BtnZoomIn");
    for (int zoom : {1, 3, 4}) {
        SCOPED_TRACE(zoom);
        if (zoom == 3) {
            QTest::mouseClick(zoomIn, Qt::LeftButton);
            QTest::mouseClick(zoomIn, Qt::LeftButton);
        } else if (zoom == 4) {
            QWheelEvent wheel(QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
        }
        ASSERT_EQ(view->Zoom(), zoom);
        EXPECT_EQ(part<QLabel>(window, "LabelZoom")->text(), QStringLiteral("%1\u00d7").arg(zoom));
        ASSERT_EQ(view->size(), QSize(grey.cols * zoom, grey.rows * zoom));
        const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), view->size());
        int wrong = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const int g = grey.at<uchar>(y / zoom, x / zoom);
                wrong += shown.pixel(x, y) != qRgb(g, g, g);
            }
        EXPECT_EQ(wrong, 0);
    }
    // The read-out under the pointer: the pixel in picture-area coordinates and its grey.
    const QPoint pixel(58, 90);  // on the disc's edge in the scene
    pointAt(view, QPoint(pixel.x() * 4 + 2, pixel.y() * 4 + 1));
    EXPECT_EQ(part<QLabel>(window, "LabelReadout")->text(), QStringLiteral("x %1, y %2: %3")
                                                                .arg(pixel.x() + offset.x)
                                                                .arg(pixel.y() + offset.y)
                                                                .arg(grey.at<uchar>(pixel.y(), pixel.x())));

    // The votes: a heat map, blue up to the threshold and orange above it, read out as votes.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(votes)).center());
    ASSERT_EQ(window->CurrentStage(), votes);
    const trace::Stage& v = t.stages[static_cast<std::size_t>(votes)];
    double most = 0.0;
    cv::Point top;
    cv::minMaxLoc(v.picture, nullptr, &most, nullptr, &top);
    ASSERT_GT(most, v.threshold);
    const QImage heat = view->Picture();
    int above = 0;
    int below = 0;
    for (int y = 0; y < v.picture.rows; ++y)
        for (int x = 0; x < v.picture.cols; ++x) {
            const int n = v.picture.at<int>(y, x);
            const QRgb c = heat.pixel(x, y);
            if (n > v.threshold) {
                ++above;
                EXPECT_TRUE(qRed(c) == 255 && qBlue(c) == 0) << x << "," << y;
            } else if (n > 0) {
                ++below;
                EXPECT_TRUE(qBlue(c) > qRed(c) && qRed(c) < 255) << x << "," << y;
            } else {
                EXPECT_EQ(c, qRgb(0, 0, 0));
            }
        }
    EXPECT_GT(above, 0);
    EXPECT_GT(below, 0);
    pointAt(view, QPoint(top.x * view->Zoom() + 1, top.y * view->Zoom() + 1));
    EXPECT_EQ(part<QLabel>(window, "LabelReadout")->text(),
              QStringLiteral("centre (%1, %2): %3 votes, the threshold %4")
                  .arg(QString::fromStdString(trace::Number(top.x + 0.5 + offset.x)),
                       QString::fromStdString(trace::Number(top.y + 0.5 + offset.y)))
                  .arg(static_cast<int>(most))
                  .arg(QString::fromStdString(trace::Number(v.threshold))));
}

TEST_F(StagesWindowTest, ASelectedCandidateIsOutlinedInItsVerdictsColourOnTheScreenOnly)
{
    loadThroughDialog(writePicture("scene.png", Scene()));
    click("BtnFindCircle");
    StagesWindow* window = open();
    ASSERT_NE(window, nullptr);
    const trace::Trace& t = window->CurrentTrace();
    int kept = -1;
    int dropped = -1;
    for (std::size_t i = 0; i < t.candidates.size(); ++i)
        (t.candidates[i].kept ? kept : dropped) = static_cast<int>(i);
    ASSERT_GE(kept, 0);
    ASSERT_GE(dropped, 0) << "the scene gives the circle finder nothing to drop: the test proves nothing";
    EXPECT_EQ(count(screen(), kMagenta), 0);
    EXPECT_EQ(count(screen(), StagesWindow::DroppedColour()), 0);
    const cv::Mat surface = windowSurface();
    const cv::Mat display = engine().GetDisplayImage().clone();
    const cv::Mat working = engine().WorkingImage().clone();

    struct Case {
        const char* name;
        int candidate;
        QRgb colour;
        QRgb other;
    } const cases[] = {
        {"dropped", dropped, StagesWindow::DroppedColour(), kMagenta},
        {"kept", kept, kMagenta, StagesWindow::DroppedColour()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = rowOf(window, c.candidate);
        ASSERT_GE(row, 0);
        clickRow(window, row);
        ASSERT_EQ(window->SelectedCandidate(), c.candidate);
        const QImage shown = screen();
        const cv::Mat expected = expectedOutline(t.candidates[static_cast<std::size_t>(c.candidate)]);
        ASSERT_GT(cv::countNonZero(expected), 0);
        EXPECT_EQ(count(shown, c.colour), cv::countNonZero(expected));
        EXPECT_EQ(count(shown, c.other), 0);
        int outside = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                outside += shown.pixel(x, y) == c.colour && expected.at<uchar>(y, x) == 0;
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(part<QLabel>(window, "LabelCandidate")->text().toStdString(),
                  trace::Describe(t.candidates[static_cast<std::size_t>(c.candidate)]));
        // The screen's alone: what the engine holds, and what "Save Image" writes, are unchanged.
        EXPECT_TRUE(Same(windowSurface(), surface));
        EXPECT_TRUE(Same(engine().GetDisplayImage(), display));
        EXPECT_TRUE(Same(engine().WorkingImage(), working));
    }
    // A kept circle's outline lies on the circle the finder drew and listed.
    const Detection& circle = engine().LastDetections().at(static_cast<std::size_t>(t.candidates[kept].shape - 1));
    cv::Mat ring(480, 640, CV_8UC4, cv::Scalar::all(0));
    results::DrawOutline(ring, circle);
    std::vector<cv::Mat> channels;
    cv::split(ring, channels);
    EXPECT_TRUE(Same(channels[3], expectedOutline(t.candidates[kept])));

    // Closing the window takes the outline away.
    window->close();
    EXPECT_EQ(count(screen(), kMagenta), 0);
    EXPECT_EQ(count(screen(), StagesWindow::DroppedColour()), 0);
}

// The way a coin is tuned in: Ctrl+click on the disc the finder missed names its dropped centre
// and the setting; "Go to setting" opens the Settings window there; a lower threshold typed in
// runs the finder again, and the table and the answer follow.
TEST_F(StagesWindowTest, WhyNotHereLeadsToTheSettingAndTheTraceFollowsItsChange)
{
    const std::string path = writePicture("disc.png", disc());
    loadThroughDialog(path);
    click("BtnFindCircle");
    ASSERT_EQ(engine().LastDetections().size(), 1u);
    const int votes = engine().LastDetections()[0].votes;
    const QPoint centre = QPoint(engine().LastDetections()[0].centre.x, engine().LastDetections()[0].centre.y);
    StagesWindow* window = open();
    ASSERT_NE(window, nullptr);

    // One vote short: circle.votes at the centre's votes, through the Settings window.
    click("BtnSettings");
    SettingsWindow* settings = form->SettingsDialog();
    ASSERT_NE(settings, nullptr);
    Settings s = settings->CurrentSettings();
    s.circleVotes = votes;
    s.circleRetries = 0;
    settings->SetSettings(s);
    settle();
    ASSERT_TRUE(engine().LastDetections().empty());
    expectShowsLastTrace(window);

    // A plain click asks nothing; Ctrl+click does.
    auto* picture = control<platform::PictureWidget>("Image1");
    auto* line = part<QLabel>(window, "LabelWhyNot");
    const QString before = line->text();
    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_EQ(line->text(), before);
    QTest::mouseClick(picture, Qt::LeftButton, Qt::ControlModifier, centre);
    const trace::WhyNot why =
        trace::WhyNotHere(engine().LastTrace(), cv::Point2d(centre.x(), centre.y()), engine().WorkingRegion().tl());
    ASSERT_FALSE(why.nearest.empty());
    EXPECT_TRUE(line->text().endsWith(QString::fromStdString(why.text))) << line->text().toStdString();
    EXPECT_EQ(window->SelectedCandidate(), static_cast<int>(why.nearest[0].index));
    EXPECT_EQ(table(window)->selectionModel()->selectedRows().size(), static_cast<int>(why.nearest.size()));
    const trace::Candidate& missed = window->CurrentTrace().candidates[why.nearest[0].index];
    EXPECT_FALSE(missed.kept);
    EXPECT_EQ(missed.votes, votes);
    EXPECT_GT(count(screen(), StagesWindow::DroppedColour()), 0);

    // "Go to setting": the Settings window, its focus in that setting's box.
    auto* go = part<QPushButton>(window, "BtnGoToSetting");
    ASSERT_TRUE(go->isEnabled());
    EXPECT_EQ(go->text(), QStringLiteral("&Go to setting circle.votes"));
    settings->hide();
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_TRUE(settings->isVisible());
    auto* box = settings->findChild<QAbstractSpinBox*>(QStringLiteral("circle.votes"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(settings->focusWidget(), box);

    // One vote less typed in: the finder runs again, the circle is kept, and the window shows it.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QString::number(votes - 1));
    QTest::keyClick(box, Qt::Key_Return);
    settle();
    ASSERT_EQ(engine().CurrentSettings().circleVotes, votes - 1);
    ASSERT_EQ(engine().LastDetections().size(), 1u);
    expectShowsLastTrace(window);
    const trace::WhyNot now = window->LastWhyNot();
    ASSERT_FALSE(now.nearest.empty());
    EXPECT_TRUE(window->CurrentTrace().candidates[now.nearest[0].index].kept);
    EXPECT_TRUE(line->text().contains(QStringLiteral("kept as circle 1"))) << line->text().toStdString();
    EXPECT_GT(count(screen(), kMagenta), 0);
    EXPECT_FALSE(go->isEnabled());
}

// Ctrl+click on empty background: no candidate near, the stage named, and its setting offered.
TEST_F(StagesWindowTest, WhyNotHereOnEmptyBackgroundNamesTheStage)
{
    loadThroughDialog(writePicture("disc.png", disc()));
    click("BtnFindCircle");
    StagesWindow* window = open();
    ASSERT_NE(window, nullptr);
    const cv::Point at = engine().WorkingRegion().tl() + cv::Point(30, 30);
    QTest::mouseClick(control<platform::PictureWidget>("Image1"), Qt::LeftButton, Qt::ControlModifier,
                      QPoint(at.x, at.y));
    EXPECT_TRUE(window->LastWhyNot().nearest.empty());
    EXPECT_EQ(window->LastWhyNot().stage, "binarise");
    EXPECT_TRUE(part<QLabel>(window, "LabelWhyNot")->text().contains(QStringLiteral("the binarised picture is flat")));
    EXPECT_TRUE(table(window)->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(part<QPushButton>(window, "BtnGoToSetting")->text(), QStringLiteral("&Go to setting binarise.threshold"));
}

TEST_F(StagesWindowTest, NumberColumnsSortAsNumbers)
{
    // Centres left of x = 100 and right of it: as text, "310.5" would come before "95.5".
    cv::Mat picture = fixtures::MakeBlank(640, 480);
    for (const cv::Point& c : {cv::Point(60, 80), cv::Point(320, 240), cv::Point(540, 400), cv::Point(90, 380)})
        cv::circle(picture, c, 30, cv::Scalar(0), cv::FILLED);
    loadThroughDialog(writePicture("discs.png", picture));
    click("BtnFindCircle");
    StagesWindow* window = open();
    ASSERT_NE(window, nullptr);
    QTableWidget* t = table(window);
    ASSERT_GE(t->rowCount(), 4);
    for (int column : {3, 4}) {
        SCOPED_TRACE(column);
        t->sortByColumn(column, Qt::AscendingOrder);
        double last = -1.0;
        std::set<int> digits;
        for (int row = 0; row < t->rowCount(); ++row) {
            const QString text = t->item(row, column)->text();
            bool ok = false;
            const double value = text.toDouble(&ok);
            ASSERT_TRUE(ok) << text.toStdString();
            EXPECT_LE(last, value);
            last = value;
            digits.insert(static_cast<int>(text.indexOf(QLatin1Char('.')) < 0 ? text.size() : text.indexOf('.')));
        }
        EXPECT_GT(digits.size(), 1u) << "all of one width: text order would pass too";
    }
    expectTableShows(window, engine().LastTrace());
}

}  // namespace
