// A picture larger than the picture area in the window: the line under the picture says so,
// the Settings window's "Load" group chooses the part or the whole reduced (the file is loaded
// again at once), and the Results window and its exports say which, as the batch command does.
#include "window_support.h"

#include "paths.h"
#include "results/Results.h"
#include "text.h"
#include "vision/SettingsFile.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QTest>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>

using namespace wintest;
namespace fs = std::filesystem;

namespace {

// 1603 x 1001: grey noise (so that a part one pixel off differs), a black square of 251 pixels
// a side right of the centre and a triangle at the top left, outside the centre part.
cv::Mat largePicture()
{
    cv::Mat m(1001, 1603, CV_8UC1);
    cv::RNG(3).fill(m, cv::RNG::UNIFORM, 200, 256);
    cv::rectangle(m, cv::Rect(820, 420, 251, 251), cv::Scalar(0), cv::FILLED);
    const std::vector<std::vector<cv::Point>> triangle{{{60, 300}, {360, 300}, {210, 40}}};
    cv::fillPoly(m, triangle, cv::Scalar(0), cv::LINE_8);
    return m;
}

class LargePictures : public WindowTest {
protected:
    QString note() { return control<QLabel>("PictureNote")->text(); }
    SettingsWindow* settings()
    {
        click("BtnSettings");
        SettingsWindow* window = form->SettingsDialog();
        EXPECT_NE(window, nullptr);
        return window;
    }
    void settle()
    {
        for (int i = 0; i < 100 && form->SettingsPending(); ++i)
            QTest::qWait(10);
        EXPECT_FALSE(form->SettingsPending());
    }
    std::string batch(const std::string& options, const std::string& picture, const std::string& word)
    {
        const std::string out = (fs::path(dir) / "batch.out").string();
        const std::string cmd = ShellQuoted(testpaths::BatchCommand()) + " " + options + " " + ShellQuoted(picture) +
                                " " + word + " >" + ShellQuoted(out) + " 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return testtext::Slurp(out);
    }
};

}  // namespace

TEST_F(LargePictures, TheWindowSaysWhichPartIsShownAndTheSettingsChooseIt)
{
    const cv::Mat picture = largePicture();
    const std::string path = writePicture("large.png", picture);
    // A picture that fits says nothing.
    loadThroughDialog(writePicture("small.png", Scene()));
    EXPECT_TRUE(note().isEmpty()) << note().toStdString();

    loadThroughDialog(path);
    EXPECT_EQ(note(), QStringLiteral("Picture 1603 \u00d7 1001, its centre part 640 \u00d7 480 at (482, 261) is shown "
                                     "(Settings, \"Load\": another part, or all reduced)."));
    EXPECT_TRUE(Same(engine().Region(), picture(cv::Rect(482, 261, 640, 480))));

    // Another part: the file is loaded again at once, with nothing run on it.
    click("BtnInvertColor");
    SettingsWindow* window = settings();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->ShowGroup(QStringLiteral("Load")));
    auto* across = window->findChild<QDoubleSpinBox*>(QStringLiteral("load.part-x"));
    ASSERT_NE(across, nullptr);
    across->setValue(0.0);
    settle();
    EXPECT_TRUE(Same(engine().Region(), picture(cv::Rect(0, 261, 640, 480))));
    EXPECT_EQ(note(), QStringLiteral("Picture 1603 \u00d7 1001, its part 640 \u00d7 480 at (0, 261) is shown "
                                     "(Settings, \"Load\": another part, or all reduced)."));

    // The whole, reduced to fit.
    auto* fit = window->findChild<QCheckBox*>(QStringLiteral("load.fit"));
    ASSERT_NE(fit, nullptr);
    fit->click();
    settle();
    cv::Mat reduced;
    cv::resize(picture, reduced, cv::Size(640, 400), 0.0, 0.0, cv::INTER_AREA);
    EXPECT_EQ(engine().WorkingRegion(), cv::Rect(0, 40, 640, 400));
    EXPECT_TRUE(Same(engine().Region(), reduced));
    const QString reducedNote = QStringLiteral("Picture 1603 \u00d7 1001, reduced to 640 \u00d7 400 (scale 0.399251)");
    EXPECT_TRUE(note().startsWith(reducedNote)) << note().toStdString();
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(LargePictures, ResultsAndExportsSayHowThePictureWasTakenAsTheBatchCommandDoes)
{
    const std::string path = writePicture("large.png", largePicture());
    struct Case {
        const char* name;
        bool fit;
        const char* summary;  // the Results window's second line
        const char* cells;    // the table's last three cells
    };
    const Case cases[] = {
        {"centre part", false,
         "(1603 \u00d7 1001, its centre part 640 \u00d7 480 at (482, 261); positions are in the "
         "picture area)",
         "1603x1001,640x480+482+261,1"},
        {"reduced", true,
         "(1603 \u00d7 1001, reduced to 640 \u00d7 400 (scale 0.399251); positions are in the picture area)",
         "1603x1001,1603x1001+0+0,0.399251"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.loadFit = c.fit ? 1 : 0;
        const std::string file = (fs::path(dir) / "load.json").string();
        std::string reason;
        ASSERT_TRUE(settingsfile::Write(file, s, reason)) << reason;
        SettingsWindow* window = settings();
        ASSERT_NE(window, nullptr);
        window->SetSettings(s);
        settle();
        loadThroughDialog(path);
        click("BtnFindSquare");
        const results::Found& found = form->CurrentResults();
        ASSERT_FALSE(found.shapes.empty()) << "the square lies in the centre part and in the reduced picture";
        EXPECT_EQ(results::Csv(found), batch("--csv --settings " + ShellQuoted(file), path, "find-square"));
        EXPECT_EQ(results::Json(found), batch("--json --settings " + ShellQuoted(file), path, "find-square"));
        // The square's centre, (945, 545) in the file, where the picture area shows it.
        const double scale = c.fit ? 640.0 / 1603 : 1.0;
        const cv::Point2d at = c.fit ? cv::Point2d(945 * scale, 545 * scale + 40) : cv::Point2d(945 - 482, 545 - 261);
        for (const Detection& d : found.shapes)
            EXPECT_LE(cv::norm(cv::Point2d(d.centre) - at), 3.0) << d.centre;
        const std::string csv = results::Csv(found);
        EXPECT_EQ(csv.substr(csv.size() - std::string(c.cells).size() - 1), std::string(c.cells) + "\n");

        click("BtnResults");
        ResultsWindow* results = form->ResultsDialog();
        ASSERT_NE(results, nullptr);
        const QString summary = results->findChild<QLabel*>(QStringLiteral("LabelResults"))->text();
        EXPECT_TRUE(summary.endsWith(QStringLiteral("\n") + QString::fromUtf8(c.summary))) << summary.toStdString();
    }
}
