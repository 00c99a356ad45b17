// The Results window: Ctrl+R opens it over the shapes the last finder drew, commands refill or
// empty it, its columns sort as numbers, a selected row is outlined on the screen only, and its
// exports are the batch command's output, written whole or not at all.
#include "window_support.h"

#include "fixtures.h"
#include "fulldisk.h"
#include "paths.h"
#include "platform/widgets/PictureWidget.h"
#include "text.h"
#include "window/ResultsWindow.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace wintest;
namespace fs = std::filesystem;

namespace {

class ResultsWindowTest : public WindowTest {
protected:
    // Ctrl+R on the main window, as a user presses it.
    ResultsWindow* open()
    {
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_R, Qt::ControlModifier);
        ResultsWindow* window = form->ResultsDialog();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }
    QTableWidget* table(ResultsWindow* window)
    {
        return window->findChild<QTableWidget*>(QStringLiteral("TableResults"));
    }
    // The cells of a table row as text.
    std::vector<std::string> rowText(QTableWidget* t, int row)
    {
        std::vector<std::string> cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells.push_back(t->item(row, c)->text().toStdString());
        return cells;
    }
    // The table as the window's results say it must be, row by row in found order.
    void expectTableShows(ResultsWindow* window, const results::Found& found)
    {
        QTableWidget* t = table(window);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->rowCount(), static_cast<int>(found.shapes.size()));
        for (int row = 0; row < t->rowCount(); ++row)
            EXPECT_EQ(rowText(t, row), results::ShapeCells(found, static_cast<std::size_t>(window->ShapeOfRow(row))));
    }
    // The picture area as the screen shows it, layers over it included.
    QImage screen()
    {
        return control<platform::PictureWidget>("Image1")->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    static bool isOutline(QRgb p) { return p == qRgb(255, 0, 255); }
    int outlinePixels(const QImage& image)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += isOutline(image.pixel(x, y));
        return n;
    }
    // The picture the tests list shapes of: the sample with a square, triangles and segments.
    std::string sample()
    {
        const std::string path = (fs::path(dir) / "pic6.png").string();
        fs::copy_file(testpaths::Image("pic6.png"), path);
        return path;
    }
    // What shapebench-batch prints for the picture and command with the option.
    std::string batchOutput(const std::string& option, const std::string& picture, const std::string& word)
    {
        const std::string out = (fs::path(dir) / "batch.out").string();
        const std::string cmd = ShellQuoted(testpaths::BatchCommand()) + " " + option + " " + ShellQuoted(picture) +
                                " " + word + " >" + ShellQuoted(out) + " 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return testtext::Slurp(out);
    }
};

TEST_F(ResultsWindowTest, CtrlROpensOneWindowThatFollowsEveryCommand)
{
    const std::string picture = sample();
    loadThroughDialog(picture);
    click("BtnFindLine");
    ResultsWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Results"));
    EXPECT_EQ(form->CurrentResults().command, "find-line");
    EXPECT_EQ(form->CurrentResults().picture, picture);
    ASSERT_FALSE(form->CurrentResults().shapes.empty());
    expectTableShows(window, form->CurrentResults());

    // Each command changes what the table shows: a finder fills it with its shapes, anything
    // else empties it.
    struct Step {
        const char* button;
        const char* command;  // the finder whose shapes are listed; null: none
    } const steps[] = {
        {"BtnSmooth1", nullptr},      {"BtnFindSquare", "find-square"},
        {"BtnReload", nullptr},       {"BtnFindTriangle", "find-triangle"},
        {"BtnInvertColor", nullptr},  {"BtnFindCircle", "find-circle"},
        {"BtnFindLine", "find-line"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        click(s.button);
        const results::Found& found = form->CurrentResults();
        EXPECT_EQ(found.picture, picture);
        if (s.command) {
            EXPECT_EQ(found.command, s.command);
            EXPECT_EQ(found.shapes.size(), engine().LastDetections().size());
        } else {
            EXPECT_EQ(found.command, "");
            EXPECT_TRUE(found.shapes.empty());
        }
        expectTableShows(window, found);
    }

    // A load empties it too and names the new picture; Ctrl+R again brings the same window back.
    const std::string other = writePicture("scene.png", Scene());
    loadThroughDialog(other);
    EXPECT_EQ(form->CurrentResults().picture, other);
    EXPECT_EQ(table(window)->rowCount(), 0);
    window->close();
    EXPECT_FALSE(window->isVisible());
    click("BtnFindSquare");
    EXPECT_EQ(open(), window);
    EXPECT_TRUE(window->isVisible());
    expectTableShows(window, form->CurrentResults());
    EXPECT_EQ(control<QPushButton>("BtnResults")->toolTip(), QStringLiteral("Results (Ctrl+R)"));
}

TEST_F(ResultsWindowTest, HeaderClicksSortByThatColumnAsNumbers)
{
    loadThroughDialog(sample());
    click("BtnFindLine");
    ResultsWindow* window = open();
    ASSERT_NE(window, nullptr);
    QTableWidget* t = table(window);
    const int rows = t->rowCount();
    // Enough segments for numbers of one and two digits, and centres of two and three.
    ASSERT_GE(rows, 10);

    const auto column = [&](int c) {
        std::vector<int> values;
        for (int row = 0; row < rows; ++row)
            values.push_back(t->item(row, c)->text().toInt());
        return values;
    };
    const auto clickHeader = [&](int c) {
        QHeaderView* header = t->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(c) + header->sectionSize(c) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    // As found: numbered 1, 2, 3, ...
    std::vector<int> numbers = column(1);
    for (int row = 0; row < rows; ++row)
        EXPECT_EQ(numbers[static_cast<std::size_t>(row)], row + 1);

    // "number" is the sorted column: a click turns it round, as numbers (as text, 9 would
    // come before 13).
    clickHeader(1);
    numbers = column(1);
    for (int row = 0; row < rows; ++row)
        EXPECT_EQ(numbers[static_cast<std::size_t>(row)], rows - row);

    // "x" (2): ascending, and each row still the shape its number says.
    clickHeader(2);
    const std::vector<int> xs = column(2);
    EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
    EXPECT_NE(column(1), numbers);
    expectTableShows(window, form->CurrentResults());
    for (int row = 0; row < rows; ++row)
        EXPECT_EQ(t->item(row, 1)->text().toInt(),
                  form->CurrentResults().shapes[static_cast<std::size_t>(window->ShapeOfRow(row))].number);
}

// The transform's own numbers have decimals: they sort as numbers too, and show as written.
TEST_F(ResultsWindowTest, DecimalColumnsSortAsNumbers)
{
    // Centres left and right of x = 100 and above and below y = 100, squares of areas of four
    // and five digits: as text, "310.5" would come before "95.5" and "14400" before "3600".
    cv::Mat circles = fixtures::MakeBlank(640, 480);
    for (const cv::Point& c : {cv::Point(60, 60), cv::Point(320, 240), cv::Point(540, 400), cv::Point(80, 380)})
        cv::circle(circles, c, 30, cv::Scalar(0), cv::FILLED);
    cv::Mat squares = fixtures::MakeBlank(640, 480);
    cv::rectangle(squares, cv::Rect(40, 40, 60, 60), cv::Scalar(0), cv::FILLED);
    cv::rectangle(squares, cv::Rect(300, 200, 130, 130), cv::Scalar(0), cv::FILLED);
    cv::rectangle(squares, cv::Rect(480, 60, 90, 90), cv::Scalar(0), cv::FILLED);
    struct Case {
        const char* column;
        const char* button;
        const cv::Mat& picture;
    } const cases[] = {
        {"exact_x", "BtnFindCircle", circles},
        {"exact_y", "BtnFindCircle", circles},
        {"exact_radius", "BtnFindCircle", circles},
        {"area", "BtnFindSquare", squares},
    };
    ResultsWindow* window = open();
    ASSERT_NE(window, nullptr);
    QTableWidget* t = table(window);
    const std::vector<std::string> columns = results::ShapeColumns();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        loadThroughDialog(writePicture(std::string(c.button) + ".png", c.picture));
        click(c.button);
        ASSERT_GE(t->rowCount(), 3);
        const int column = static_cast<int>(std::find(columns.begin(), columns.end(), c.column) - columns.begin());
        ASSERT_LT(column, t->columnCount());
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            t->sortByColumn(column, order);
            std::vector<double> values;
            for (int row = 0; row < t->rowCount(); ++row) {
                bool ok = false;
                values.push_back(t->item(row, column)->text().toDouble(&ok));
                EXPECT_TRUE(ok) << t->item(row, column)->text().toStdString();
            }
            if (order == Qt::DescendingOrder)
                std::reverse(values.begin(), values.end());
            EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
            // Shown as the table's cells have them, each row still its own shape.
            expectTableShows(window, form->CurrentResults());
        }
    }
}

TEST_F(ResultsWindowTest, SelectedRowIsOutlinedOnTheScreenOnlyUntilTheNextCommand)
{
    loadThroughDialog(sample());
    click("BtnFindLine");
    ResultsWindow* window = open();
    ASSERT_NE(window, nullptr);
    QTableWidget* t = table(window);
    ASSERT_GE(t->rowCount(), 2);
    EXPECT_EQ(outlinePixels(screen()), 0);
    const cv::Mat surface = windowSurface();
    const cv::Mat display = engine().GetDisplayImage().clone();
    const cv::Mat working = engine().WorkingImage().clone();

    // The last row, sorted backwards by number: the first segment found.
    t->sortByColumn(1, Qt::DescendingOrder);
    const int row = t->rowCount() - 1;
    ASSERT_EQ(window->ShapeOfRow(row), 0);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, t->visualItemRect(t->item(row, 0)).center());
    ASSERT_EQ(t->selectedItems().size(), t->columnCount());

    // The outline lies over that segment: its ends and middle, and nowhere far from it.
    const Detection& segment = form->CurrentResults().shapes[0];
    QImage shown = screen();
    for (const cv::Point& p : {segment.points[0], segment.points[1], segment.centre})
        EXPECT_TRUE(isOutline(shown.pixel(p.x, p.y))) << p;
    cv::Mat expected(480, 640, CV_8UC4, cv::Scalar::all(0));
    results::DrawOutline(expected, segment);
    std::vector<cv::Mat> channels;
    cv::split(expected, channels);
    EXPECT_EQ(outlinePixels(shown), cv::countNonZero(channels[3]));
    int outside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            outside += isOutline(shown.pixel(x, y)) && expected.at<cv::Vec4b>(y, x)[3] == 0;
    EXPECT_EQ(outside, 0);
    // The screen's alone: what the engine holds, and what "Save Image" writes, are unchanged.
    EXPECT_TRUE(Same(windowSurface(), surface));
    EXPECT_TRUE(Same(engine().GetDisplayImage(), display));
    EXPECT_TRUE(Same(engine().WorkingImage(), working));

    // Another row moves it; the next command removes it.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, t->visualItemRect(t->item(0, 0)).center());
    const Detection& last = form->CurrentResults().shapes.back();
    shown = screen();
    EXPECT_TRUE(isOutline(shown.pixel(last.centre.x, last.centre.y)));
    click("BtnSmooth1");
    EXPECT_EQ(outlinePixels(screen()), 0);
    EXPECT_TRUE(t->selectedItems().isEmpty());

    // So does closing the window.
    click("BtnFindLine");
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, t->visualItemRect(t->item(0, 0)).center());
    EXPECT_GT(outlinePixels(screen()), 0);
    window->close();
    EXPECT_EQ(outlinePixels(screen()), 0);
}

TEST_F(ResultsWindowTest, ExportsWriteWhatTheBatchCommandPrints)
{
    const std::string picture = sample();
    loadThroughDialog(picture);
    click("BtnFindTriangle");
    ResultsWindow* window = open();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(form->CurrentResults().shapes.empty());

    struct Case {
        const char* button;
        const char* option;
        const char* file;
        const char* filter;
    } const cases[] = {
        {"BtnExportCsv", "--csv", "table.csv", "CSV file|*.csv"},
        {"BtnExportJson", "--json", "table.json", "JSON file|*.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const std::string path = (fs::path(dir) / c.file).string();
        // Cancelled: nothing written.
        dialogs.answers.push_back(QString());
        QTest::mouseClick(window->findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        EXPECT_FALSE(fs::exists(path));
        dialogs.answers.push_back(QString::fromStdString(path));
        QTest::mouseClick(window->findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        ASSERT_FALSE(dialogs.requests.empty());
        EXPECT_EQ(dialogs.requests.back().mode, platform::FileDialogRequest::Mode::Save);
        EXPECT_EQ(dialogs.requests.back().filter, QString::fromLatin1(c.filter));
        EXPECT_EQ(testtext::Slurp(path), batchOutput(c.option, picture, "find-triangle"));
    }
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ResultsWindowTest, FailedExportLeavesTheFileAsItWasAndSaysWhy)
{
    loadThroughDialog(sample());
    click("BtnFindLine");
    ResultsWindow* window = open();
    ASSERT_NE(window, nullptr);
    const std::string path = (fs::path(dir) / "table.csv").string();
    const std::string before = "an earlier table\n";
    std::ofstream(path, std::ios::binary) << before;
    {
        // The table is longer than that: the write fails half-way, as on a full disk.
        fulldisk::FileSizeLimit limit(static_cast<long>(before.size()) + 8);
        ASSERT_TRUE(limit.active());
        dialogs.answers.push_back(QString::fromStdString(path));
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("BtnExportCsv")), Qt::LeftButton);
    }
    EXPECT_EQ(testtext::Slurp(path), before);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Error - ExportResults()\n")))
        << dialogs.messages[0].toStdString();
    EXPECT_GT(dialogs.messages[0].size(), QStringLiteral("Error - ExportResults()\n").size());
    // Nothing else is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pic6.png", "table.csv"}));
}

}  // namespace
