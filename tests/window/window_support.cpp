/*
 * Drives a real TForm1 whose file dialogs take their answers from queues that the test fills
 * beforehand. SetUp installs the scripted provider before it creates the window, and TearDown
 * undoes both in the opposite order. The free functions supply a fixed picture and copy and
 * compare pixels exactly.
 */
#include "window_support.h"

#include "fixtures.h"
#include "paths.h"

#include <QTest>
#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace fs = std::filesystem;

namespace wintest {

QString ScriptedDialogs::chooseFile(const platform::FileDialogRequest& request)
{
    requests.push_back(request);
    if (answers.empty()) {
        // ADD_FAILURE does not stop the test: the caller gets an empty answer and carries on, with
        // the request already recorded.
        ADD_FAILURE() << "a file dialog was shown that the test did not expect";
        return {};
    }
    QString answer = answers.front();
    answers.pop_front();
    return answer;
}

QStringList ScriptedDialogs::chooseFiles(const platform::FileDialogRequest& request)
{
    requests.push_back(request);
    if (manyAnswers.empty()) {
        ADD_FAILURE() << "a dialog of several files was shown that the test did not expect";
        return {};
    }
    QStringList answer = manyAnswers.front();
    manyAnswers.pop_front();
    return answer;
}

ReferenceEngine::ReferenceEngine()
{
    engine.SetObjectSize(30, 90);
}

cv::Mat SurfaceMat(platform::Surface& surface)
{
    // The inner Mat only borrows the surface's pixels; the clone keeps them when the window
    // repaints.
    return cv::Mat(surface.height(), surface.width(), CV_8UC4, surface.row(0), static_cast<size_t>(surface.stride()))
        .clone();
}

bool Same(const cv::Mat& a, const cv::Mat& b)
{
    // cv::norm throws on images of different size or type, so these are compared first.
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    if (a.empty())
        return true;
    return cv::norm(a, b, cv::NORM_INF) == 0.0;
}

cv::Mat Scene()
{
    cv::Mat m(300, 400, CV_8UC1);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<uchar>(y, x) = static_cast<uchar>(200 + (x + y) % 50);
    cv::circle(m, {90, 90}, 32, cv::Scalar(20), cv::FILLED, cv::LINE_8);
    cv::rectangle(m, cv::Rect(200, 40, 70, 70), cv::Scalar(30), cv::FILLED, cv::LINE_8);
    const std::vector<std::vector<cv::Point>> triangle{{{60, 190}, {170, 190}, {115, 280}}};
    cv::fillPoly(m, triangle, cv::Scalar(40), cv::LINE_8);
    cv::line(m, {220, 160}, {380, 270}, cv::Scalar(10), 3, cv::LINE_8);
    return m;
}

void WindowTest::SetUp()
{
    platform::SetDialogProvider(&dialogs);
    dir = testpaths::MakeTempDir("window");
    ASSERT_FALSE(dir.empty());
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void WindowTest::TearDown()
{
    // The window goes first, while its dialog provider is still installed.
    form.reset();
    platform::SetDialogProvider(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void WindowTest::click(const char* buttonName)
{
    QPushButton* button = control<QPushButton>(buttonName);
    // A failed ASSERT leaves only this method; the calling test goes on.
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

std::string WindowTest::writePicture(const std::string& fileName, const cv::Mat& picture)
{
    const std::string path = (fs::path(dir) / fileName).string();
    EXPECT_TRUE(fixtures::WritePicture(path, picture)) << path;
    return path;
}

void WindowTest::loadThroughDialog(const std::string& path)
{
    // Queued before the click, since chooseFile fails the test on an empty queue.
    dialogs.answers.push_back(QString::fromStdString(path));
    click("BtnLoadImage");
}

std::string ShellQuoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace wintest
