// The window's additions: a dropped picture file loads as "Load Image" loads it, and the
// keyboard shortcuts click their buttons.
#include "common/Common.h"
#include "fixtures.h"
#include "paths.h"
#include "platform/Dialogs.h"
#include "platform/PictureControl.h"
#include "vision/Commands.h"
#include "vision/Vision.h"
#include "window/Unit1.h"

#include <gtest/gtest.h>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <filesystem>
#include <memory>

namespace {

// Answers file dialogs from a script and records every request.
class ScriptedDialogs : public platform::DialogProvider {
public:
    ScriptedDialogs() { platform::SetDialogProvider(this); }
    ~ScriptedDialogs() override { platform::SetDialogProvider(nullptr); }
    void showMessage(const QString& text) override { messages.push_back(text); }
    QString chooseFile(const platform::FileDialogRequest& request) override
    {
        requests.push_back(request);
        return answer;
    }
    QString answer;  // empty: cancel
    std::vector<platform::FileDialogRequest> requests;
    std::vector<QString> messages;
};

// The window surface's pixels as a comparable picture.
cv::Mat surfacePixels(platform::Surface& s)
{
    return cv::Mat(s.height(), s.width(), CV_8UC4, s.row(0), static_cast<size_t>(s.stride())).clone();
}

class WindowExtras : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("window-extras");
        // A 320 x 240 picture, so the load's centring shows in the region.
        disc = QString::fromStdString(dir + "/disc.png");
        ASSERT_TRUE(fixtures::WritePicture(disc.toStdString(), fixtures::MakeDisc(320, 240, {160, 120}, 40)));
        form = std::make_unique<TForm1>();
    }
    void TearDown() override
    {
        form.reset();
        std::filesystem::remove_all(dir);
    }

    // What "Load Image" shows for a file, computed by a separate engine of the same size.
    cv::Mat loadedAsLoadImage(const QString& file)
    {
        platform::PictureControl control(common::kPictureWidth, common::kPictureHeight);
        CVision reference(control, kBackgroundGrey);
        commands::LoadPicture(reference, file.toStdString());
        return surfacePixels(reference.WindowBitmap());
    }

    bool sameWindow(const cv::Mat& expected)
    {
        return cv::norm(surfacePixels(form->Engine().WindowBitmap()), expected, cv::NORM_INF) == 0.0;
    }

    static std::unique_ptr<QMimeData> files(const QList<QUrl>& urls)
    {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        return data;
    }

    // Drags the data over the window to a point (window coordinates) and drops it there, as
    // the system does: through the window, which hands the drag to the widget under the
    // point or the nearest parent of it that takes drops. True when the drop was taken.
    bool drop(const QMimeData* data, QPoint at = QPoint(5, 5))
    {
        form->show();
        QWindow* window = form->windowHandle();
        if (!window)
            return false;
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &dropped);
        return dropped.isAccepted();
    }

    std::string dir;
    QString disc;
    std::unique_ptr<TForm1> form;
    ScriptedDialogs dialogs;
};

TEST_F(WindowExtras, DroppedFileLoadsAsLoadImageAndTheDialogRemembersIt)
{
    const auto data = files({QUrl::fromLocalFile(disc)});
    ASSERT_TRUE(drop(data.get()));

    EXPECT_TRUE(dialogs.requests.empty()) << "a drop must not open the file dialog";
    EXPECT_EQ(form->Engine().WorkingRegion(), cv::Rect(160, 120, 320, 240));
    EXPECT_TRUE(sameWindow(loadedAsLoadImage(disc)));
    EXPECT_EQ(form->OpenDialog1.FileName, disc);

    // "Load Image" then starts from the dropped file; cancelling keeps the picture.
    form->Engine().InvertColor();
    form->BtnLoadImageClick();
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].fileName, disc);
    EXPECT_EQ(form->Engine().WorkingImage().at<uchar>(240, 320), 255) << "the inverted disc centre";
}

TEST_F(WindowExtras, DropsOntoChildControlsReachTheWindow)
{
    for (const char* name : {"Image1", "EditSizeMin", "EditSizeMax", "BtnFindCircle", "Label1", "TrackBar2"}) {
        SCOPED_TRACE(name);
        form = std::make_unique<TForm1>();
        QWidget* child = form->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(child, nullptr);
        const auto data = files({QUrl::fromLocalFile(disc)});
        EXPECT_TRUE(drop(data.get(), child->mapTo(form.get(), child->rect().center())));
        EXPECT_EQ(form->Engine().WorkingRegion(), cv::Rect(160, 120, 320, 240));
        EXPECT_EQ(form->OpenDialog1.FileName, disc);
    }
}

TEST_F(WindowExtras, DropsWithoutALocalFileAreRefused)
{
    form->FormDropFile(disc);
    const cv::Mat before = surfacePixels(form->Engine().WindowBitmap());
    struct Case {
        const char* name;
        std::unique_ptr<QMimeData> data;
    };
    Case cases[] = {
        {"web address", files({QUrl(QStringLiteral("https://example.org/pic.png"))})},
        {"no urls", files({})},
        {"text only", std::make_unique<QMimeData>()},
    };
    cases[2].data->setText(disc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(drop(c.data.get()));
        EXPECT_TRUE(sameWindow(before));
        EXPECT_EQ(form->OpenDialog1.FileName, disc);
    }

    // Several files: the first local one loads.
    const QString other = QString::fromStdString(dir + "/square.png");
    ASSERT_TRUE(fixtures::WritePicture(other.toStdString(), fixtures::MakeSquare(200, 100, {50, 20}, 40)));
    const auto several = files(
        {QUrl(QStringLiteral("https://example.org/a.png")), QUrl::fromLocalFile(other), QUrl::fromLocalFile(disc)});
    EXPECT_TRUE(drop(several.get()));
    EXPECT_EQ(form->OpenDialog1.FileName, other);
    EXPECT_EQ(form->Engine().WorkingRegion(), cv::Rect(220, 190, 200, 100));

    // A file that is no picture behaves as it does through "Load Image": nothing on screen
    // changes, and the message says why.
    const QString text = QString::fromStdString(dir + "/notes.txt");
    {
        std::FILE* f = std::fopen(text.toStdString().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("hello", f);
        std::fclose(f);
    }
    const cv::Mat shown = surfacePixels(form->Engine().WindowBitmap());
    const auto notes = files({QUrl::fromLocalFile(text)});
    EXPECT_TRUE(drop(notes.get()));
    EXPECT_EQ(form->Engine().WorkingRegion(), cv::Rect(220, 190, 200, 100));
    EXPECT_TRUE(sameWindow(shown));
    EXPECT_EQ(
        dialogs.messages,
        std::vector<QString>{QStringLiteral("Error - LoadImage() file not found\nnot a picture this program reads")});
}

TEST_F(WindowExtras, ShortcutsClickTheirButtonsAndTheTooltipsSaySo)
{
    struct Case {
        const char* button;
        const char* caption;
        QKeySequence keys;
    };
    const Case cases[] = {
        {"BtnLoadImage", "Load Image", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"BtnSave", "Save Image", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"BtnReload", "Reload", QKeySequence(Qt::Key_F5)},
    };
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        auto* button = form->findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromLatin1(c.caption));
        EXPECT_TRUE(button->toolTip().contains(c.keys.toString(QKeySequence::NativeText)))
            << button->toolTip().toStdString();
        EXPECT_TRUE(button->toolTip().startsWith(QString::fromLatin1(c.caption)));

        int clicks = 0;
        const auto connection = QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
        dialogs.requests.clear();
        QTest::keySequence(form.get(), c.keys);
        QObject::disconnect(connection);
        EXPECT_EQ(clicks, 1);
    }
}

TEST_F(WindowExtras, ShortcutsRunTheFileCommands)
{
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    // Ctrl+O: the open dialog, then the chosen picture.
    dialogs.answer = disc;
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].mode, platform::FileDialogRequest::Mode::Open);
    EXPECT_TRUE(sameWindow(loadedAsLoadImage(disc)));

    // F5 after a filter: the loaded picture again, without a dialog.
    form->BtnInvertColorClick();
    EXPECT_FALSE(sameWindow(loadedAsLoadImage(disc)));
    QTest::keyClick(form.get(), Qt::Key_F5);
    EXPECT_EQ(dialogs.requests.size(), 1u);
    EXPECT_TRUE(sameWindow(loadedAsLoadImage(disc)));

    // Ctrl+S: the save dialog titled "Save Image to", and the display image written.
    const QString saved = QString::fromStdString(dir + "/saved.png");
    dialogs.answer = saved;
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(dialogs.requests[1].mode, platform::FileDialogRequest::Mode::Save);
    EXPECT_EQ(dialogs.requests[1].title, QStringLiteral("Save Image to"));
    EXPECT_TRUE(std::filesystem::exists(saved.toStdString()));
}

}  // namespace
