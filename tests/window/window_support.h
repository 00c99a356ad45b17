#pragma once
// Shared pieces of the window tests: a dialog provider that answers from a script, a fixture
// that owns one main window, and a second engine driven directly to compute what the
// window should show.

#include "platform/Dialogs.h"
#include "platform/PictureControl.h"
#include "vision/Vision.h"
#include "window/Unit1.h"

#include <gtest/gtest.h>
#include <QPushButton>
#include <QString>
#include <opencv2/core.hpp>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace wintest {

/** Answers file dialogs from a queue (an empty answer is Cancel; dialogs of several files from
 *  a queue of their own) and records every request
 *  and every message box. A file dialog with no answer queued fails the test. */
class ScriptedDialogs : public platform::DialogProvider {
public:
    void showMessage(const QString& text) override { messages.push_back(text); }
    QString chooseFile(const platform::FileDialogRequest& request) override;
    /** Several files: from manyAnswers. */
    QStringList chooseFiles(const platform::FileDialogRequest& request) override;

    std::deque<QString> answers;
    std::deque<QStringList> manyAnswers;
    std::vector<platform::FileDialogRequest> requests;
    std::vector<QString> messages;
};

/** An engine set up as the window sets up its own, on an off-screen picture control. */
struct ReferenceEngine {
    ReferenceEngine();
    platform::PictureControl picture{640, 480};
    CVision engine{picture, kBackgroundGrey};
};

/** A copy of a 32-bit surface as a 4-channel image (bytes B, G, R and the fourth byte). */
cv::Mat SurfaceMat(platform::Surface& surface);
/** True when both images have the same size, type and every byte equal. */
bool Same(const cv::Mat& a, const cv::Mat& b);
/** A 400 x 300 grey picture with a disc, a square, a triangle, a thick segment and a soft
 *  gradient behind them, so that every filter and finder has something to change or find. */
cv::Mat Scene();

/** One main window with the scripted dialogs installed, and a temporary folder. */
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /** A child of the window by object name; fails the test when missing. */
    template <class W>
    W* control(const char* name)
    {
        W* w = form->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    /** Clicks a button with the mouse, as a user does. */
    void click(const char* buttonName);

    /** Writes a picture into the temporary folder; returns its path. */
    std::string writePicture(const std::string& fileName, const cv::Mat& picture);
    /** Clicks "Load Image" with the dialog answering the given path. */
    void loadThroughDialog(const std::string& path);

    CVision& engine() { return form->Engine(); }
    cv::Mat windowSurface() { return SurfaceMat(form->Engine().WindowBitmap()); }

    ScriptedDialogs dialogs;
    std::string dir;
    std::unique_ptr<TForm1> form;
};

/** A word for a POSIX shell: in single quotes, each quote in it closed, escaped and reopened. */
std::string ShellQuoted(const std::string& s);

}  // namespace wintest
