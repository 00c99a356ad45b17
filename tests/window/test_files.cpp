// "Load Image", "Reload" and "Save Image" through the window, with the file dialogs and the
// message box answered by a script.
#include "window_support.h"

#include "BadInputs.h"
#include "common/Common.h"
#include "fixtures.h"
#include "platform/Canvas.h"
#include "text.h"
#include "vision/Commands.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace wintest;
using platform::PixelOf;

namespace {

// Where the fixed overlay may draw: the crosshair, a band around the target circle in the box
// (128, 48)-(512, 432), and the corner with the scale texts and bars.
bool OnOverlay(int x, int y)
{
    if (x == 320 || y == 240)
        return true;
    const double r = std::hypot(x + 0.5 - 320.0, y + 0.5 - 240.0);
    if (r > 186.0 && r < 197.0)
        return true;
    return x < 160 && y >= 420 && y < 475;
}

std::set<std::string> Listing(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// What a save writes of a four-channel picture: the same, with the fourth channel 255.
cv::Mat Opaque(const cv::Mat& bgra)
{
    cv::Mat out = bgra.clone();
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            out.at<cv::Vec4b>(y, x)[3] = 255;
    return out;
}

}  // namespace

using WindowFiles = WindowTest;

TEST_F(WindowFiles, LoadShowsThePictureCentredOnGreyUnderTheOverlay)
{
    const cv::Mat picture = fixtures::MakeNoise(320, 240, 7);
    loadThroughDialog(writePicture("noise.png", picture));
    EXPECT_TRUE(dialogs.messages.empty());

    platform::Surface& s = engine().WindowBitmap();
    int wrongPicture = 0, wrongOverlay = 0, red = 0, lime = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool inPicture = x >= 160 && x < 480 && y >= 120 && y < 360;
            // The display image's fourth byte is 255 over the picture and 0 on the background.
            const std::uint32_t base =
                inPicture ? 0xFF000000u | 0x010101u * picture.at<uchar>(y - 120, x - 160) : 0x00646464u;
            const std::uint32_t v = s.pixel(x, y);
            if (!OnOverlay(x, y)) {
                wrongPicture += v != base;
            } else if (v != base) {
                red += v == PixelOf(common::kRed);
                lime += v == PixelOf(common::kLime);
                wrongOverlay += v != PixelOf(common::kRed) && v != PixelOf(common::kLime) &&
                                v != PixelOf(common::kSilver) && v != PixelOf(common::kBlue);
            }
        }
    EXPECT_EQ(wrongPicture, 0);
    EXPECT_EQ(wrongOverlay, 0) << "overlay pixels in colours the overlay does not use";
    // Dotted red crosshair (lines of 640 and 480 pixels, gaps left undrawn), dotted lime circle
    // of radius 192 (a circumference of about 1200 pixels).
    EXPECT_GT(red, 300);
    EXPECT_LT(red, 1120);
    EXPECT_GT(lime, 300);
    for (int x = 70; x < 110; ++x)
        EXPECT_EQ(s.pixel(x, 436), PixelOf(common::kLime)) << "40-pixel bar at x " << x;
    for (int x = 70; x < 150; ++x)
        EXPECT_EQ(s.pixel(x, 456), PixelOf(common::kLime)) << "80-pixel bar at x " << x;

    // The same as a second engine computes for the same file.
    ReferenceEngine ref;
    commands::LoadPicture(ref.engine, dir + "/noise.png");
    EXPECT_TRUE(Same(windowSurface(), SurfaceMat(ref.engine.WindowBitmap())));
}

// A load that brings nothing changes nothing: not the picture, not the processing done on it,
// not the shapes a finder drew nor its result list, not what the window shows. A file that was
// chosen but cannot be read says so, with the reason on a second line.
TEST_F(WindowFiles, LoadThatBringsNoPictureKeepsTheCurrentWorkAndSaysWhy)
{
    fs::create_directory(dir + "/folder.png");
    ASSERT_EQ(::mkfifo((dir + "/pipe.png").c_str(), 0600), 0);
    std::ofstream(dir + "/lying.jpg", std::ios::binary) << badinputs::JpegLyingHeader(30000, 30000);
    std::ofstream(dir + "/cut.png", std::ios::binary) << badinputs::Cut(badinputs::Encode(".png", Scene()), 0.5);
    struct Case {
        const char* name;
        const char* answer;   // null: the dialog is cancelled; else a file in the folder
        const char* content;  // written to that file first; null: leave it as it is
        const char* reason;   // the message's second line; null: no message
    } const cases[] = {
        {"cancelled", nullptr, nullptr, nullptr},
        {"not a picture", "notes.png", "this is text, not a picture", "not a picture this program reads"},
        {"empty file", "empty.bmp", "", "not a picture this program reads (the file is empty)"},
        {"missing file", "gone.jpg", nullptr, "the file does not exist"},
        {"folder", "folder.png", nullptr, "not a regular file (a folder)"},
        {"named pipe", "pipe.png", nullptr, "not a regular file (a named pipe)"},
        {"broken picture", "cut.png", nullptr, "the picture is broken or cut off"},
        {"picture too large to decode", "lying.jpg", nullptr,
         "the picture is too large: 30000 x 30000 pixels would take 1719 MiB to read, more than 1024 MiB"},
    };
    const std::string scene = writePicture("scene.png", Scene());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadThroughDialog(scene);
        click("BtnSmooth1");
        click("BtnFindCircle");
        ASSERT_FALSE(engine().ShownResultLines().empty()) << "the finder found nothing to keep";
        const cv::Mat working = engine().WorkingImage().clone();
        const cv::Rect region = engine().WorkingRegion();
        const cv::Mat backup = engine().BackupImage().clone();
        const cv::Mat display = engine().GetDisplayImage().clone();
        const cv::Mat shown = windowSurface();
        const std::vector<std::string> lines = engine().ShownResultLines();

        std::string answer;
        if (c.answer) {
            answer = dir + "/" + c.answer;
            if (c.content)
                std::ofstream(answer, std::ios::binary) << c.content;
        }
        dialogs.messages.clear();
        dialogs.answers.push_back(QString::fromStdString(answer));
        click("BtnLoadImage");

        EXPECT_TRUE(Same(engine().WorkingImage(), working));
        EXPECT_EQ(engine().WorkingRegion(), region);
        EXPECT_TRUE(Same(engine().BackupImage(), backup));
        EXPECT_TRUE(Same(engine().GetDisplayImage(), display));
        EXPECT_TRUE(Same(windowSurface(), shown)) << "the rings and the list on screen are gone";
        EXPECT_EQ(engine().ShownResultLines(), lines);
        if (c.reason) {
            EXPECT_EQ(dialogs.messages, std::vector<QString>{QStringLiteral("Error - LoadImage() file not found\n") +
                                                             QString::fromUtf8(c.reason)});
        } else {
            EXPECT_TRUE(dialogs.messages.empty());
        }
    }
    EXPECT_TRUE(fs::is_fifo(dir + "/pipe.png"));
    // Cancelling did not forget the file last chosen: the dialog opens on it.
    dialogs.answers.push_back(QString());
    click("BtnLoadImage");
    EXPECT_EQ(dialogs.requests.back().fileName.toStdString(), dir + "/lying.jpg");
}

TEST_F(WindowFiles, LoadsAPictureWhosePathHasSpacesAndAccents)
{
    const cv::Mat picture = fixtures::MakeSquare(200, 100, {50, 20}, 60);
    const fs::path folder = fs::path(dir) / "Bilder für Tests";
    fs::create_directory(folder);
    const std::string path = (folder / "Quadrat grün.png").string();
    ASSERT_TRUE(fixtures::WritePicture(path, picture));
    loadThroughDialog(path);
    ASSERT_TRUE(engine().HasBackup());
    EXPECT_EQ(engine().WorkingRegion(), cv::Rect(220, 190, 200, 100));
    EXPECT_TRUE(Same(engine().WorkingImage()(engine().WorkingRegion()), picture));
}

TEST_F(WindowFiles, ReloadAfterFiltersRestoresWithoutReadingTheFile)
{
    const cv::Mat picture = Scene();
    const std::string path = writePicture("scene.png", picture);
    loadThroughDialog(path);
    const cv::Mat loadedSurface = windowSurface();
    const cv::Mat loadedDisplay = engine().GetDisplayImage().clone();
    fs::remove(path);

    click("BtnSmooth1");
    click("BtnInvertColor");
    click("BtnFindSquare");
    ASSERT_FALSE(Same(engine().WorkingImage()(engine().WorkingRegion()), picture));
    click("BtnReload");

    EXPECT_EQ(dialogs.requests.size(), 1u) << "Reload asked for a file";
    EXPECT_EQ(engine().WorkingRegion(), cv::Rect(120, 90, 400, 300));
    EXPECT_TRUE(Same(engine().WorkingImage()(engine().WorkingRegion()), picture));
    // The square drawn on the background by the finder is gone again only inside the picture;
    // inside it the display is the loaded picture again, and the window shows it as after loading.
    EXPECT_TRUE(
        Same(engine().GetDisplayImage()(cv::Rect(120, 90, 400, 300)), loadedDisplay(cv::Rect(120, 90, 400, 300))));
    EXPECT_TRUE(Same(windowSurface()(cv::Rect(120, 90, 400, 300)), loadedSurface(cv::Rect(120, 90, 400, 300))));
    // A second Reload gives the same again.
    click("BtnReload");
    EXPECT_TRUE(Same(engine().WorkingImage()(engine().WorkingRegion()), picture));
}

TEST_F(WindowFiles, ReloadBeforeAnyPictureAsksForOne)
{
    const cv::Mat picture = fixtures::MakeDisc(300, 200, {150, 100}, 40);
    const std::string path = writePicture("disc.bmp", picture);

    // Cancelled: still nothing loaded.
    dialogs.answers.push_back(QString());
    click("BtnReload");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].mode, platform::FileDialogRequest::Mode::Open);
    EXPECT_FALSE(engine().HasBackup());

    // Answered: the picture is loaded and shown.
    dialogs.answers.push_back(QString::fromStdString(path));
    click("BtnReload");
    ASSERT_EQ(dialogs.requests.size(), 2u);
    ASSERT_TRUE(engine().HasBackup());
    EXPECT_EQ(engine().WorkingRegion(), cv::Rect(170, 140, 300, 200));
    EXPECT_TRUE(Same(engine().WorkingImage()(engine().WorkingRegion()), picture));
    ReferenceEngine ref;
    commands::LoadPicture(ref.engine, path);
    EXPECT_TRUE(Same(windowSurface(), SurfaceMat(ref.engine.WindowBitmap())));
}

TEST_F(WindowFiles, ReloadWithAChosenFileButNoPictureLoadsThatFile)
{
    // The first choice could not be read, so nothing is loaded, but the name is kept.
    const std::string path = dir + "/later.png";
    std::ofstream(path) << "not yet a picture";
    loadThroughDialog(path);
    ASSERT_FALSE(engine().HasBackup());
    EXPECT_EQ(dialogs.messages.size(), 1u);
    dialogs.messages.clear();

    const cv::Mat picture = fixtures::MakeTriangle(160, 120, {10, 110}, {150, 110}, {80, 10});
    ASSERT_TRUE(fixtures::WritePicture(path, picture));
    click("BtnReload");
    EXPECT_EQ(dialogs.requests.size(), 1u) << "Reload showed the dialog although a file was chosen";
    ASSERT_TRUE(engine().HasBackup());
    EXPECT_EQ(engine().WorkingRegion(), cv::Rect(240, 180, 160, 120));
    EXPECT_TRUE(Same(engine().WorkingImage()(engine().WorkingRegion()), picture));
    EXPECT_TRUE(dialogs.messages.empty());
}

// With nothing loaded and a chosen file that cannot be read, Reload says why, as a load does.
TEST_F(WindowFiles, ReloadOfAnUnreadableChosenFileSaysWhy)
{
    std::ofstream(dir + "/broken.png") << "not a picture";
    loadThroughDialog(dir + "/broken.png");
    dialogs.messages.clear();
    click("BtnReload");
    EXPECT_EQ(dialogs.requests.size(), 1u);
    EXPECT_FALSE(engine().HasBackup());
    EXPECT_EQ(
        dialogs.messages,
        std::vector<QString>{QStringLiteral("Error - LoadImage() file not found\nnot a picture this program reads")});
}

// The saved picture is the display image, opaque: B, G, R as the display holds them and the
// fourth channel 255 everywhere, so that the background and the drawn shapes show in every
// viewer. The display image itself keeps its own fourth channel.
TEST_F(WindowFiles, SavedPngIsTheDisplayImageMadeOpaque)
{
    const cv::Mat picture = Scene();
    loadThroughDialog(writePicture("scene.png", picture));
    click("BtnFindSquare");
    const cv::Mat display = engine().GetDisplayImage().clone();
    const std::string out = dir + "/saved.png";
    dialogs.answers.push_back(QString::fromStdString(out));
    click("BtnSave");
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(Same(engine().GetDisplayImage(), display)) << "saving changed the display image";

    const cv::Mat saved = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(saved.type(), CV_8UC4);
    ASSERT_EQ(saved.size(), display.size());

    const cv::Rect region(120, 90, 400, 300);
    int colourWrong = 0, notOpaque = 0, drawn = 0, background = 0, transparentInDisplay = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const cv::Vec4b p = saved.at<cv::Vec4b>(y, x);
            const cv::Vec4b d = display.at<cv::Vec4b>(y, x);
            colourWrong += p[0] != d[0] || p[1] != d[1] || p[2] != d[2];
            notOpaque += p[3] != 255;
            transparentInDisplay += d[3] == 0;
            drawn += region.contains({x, y}) && (p == cv::Vec4b(255, 0, 0, 255) || p == cv::Vec4b(0, 255, 0, 255));
            background += !region.contains({x, y}) && p == cv::Vec4b(100, 100, 100, 255);
        }
    EXPECT_EQ(colourWrong, 0);
    EXPECT_EQ(notOpaque, 0);
    EXPECT_GT(drawn, 100) << "the square finder drew nothing to check";
    EXPECT_GT(background, 640 * 480 - 400 * 300 - 1000);
    EXPECT_GT(transparentInDisplay, 640 * 480 - 400 * 300) << "the display image lost its own fourth channel";
    // Nothing of the overlay is saved: the crosshair's row is picture, background or shape.
    for (int x = 0; x < 640; ++x)
        EXPECT_NE(saved.at<cv::Vec4b>(240, x), cv::Vec4b(0, 0, 255, 255)) << x;
}

TEST_F(WindowFiles, SavedBmpHoldsTheDisplayColours)
{
    loadThroughDialog(writePicture("scene.png", Scene()));
    click("BtnFindCircle");
    const std::string out = dir + "/saved.bmp";
    dialogs.answers.push_back(QString::fromStdString(out));
    click("BtnSave");
    EXPECT_TRUE(dialogs.messages.empty());
    const cv::Mat saved = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_FALSE(saved.empty());
    cv::Mat colours;
    cv::cvtColor(engine().GetDisplayImage(), colours, cv::COLOR_BGRA2BGR);
    EXPECT_TRUE(Same(saved, colours));
    EXPECT_EQ(testtext::Slurp(out).substr(0, 2), "BM");
}

TEST_F(WindowFiles, SaveCancelledWritesNothingEvenAfterAnEarlierSave)
{
    loadThroughDialog(writePicture("scene.png", Scene()));
    const std::string out = dir + "/first.png";
    dialogs.answers.push_back(QString::fromStdString(out));
    click("BtnSave");
    const std::string first = testtext::Slurp(out);
    ASSERT_FALSE(first.empty());
    const auto before = Listing(dir);

    click("BtnInvertColor");  // the display image differs now: a save would change the file
    dialogs.answers.push_back(QString());
    click("BtnSave");
    EXPECT_EQ(Listing(dir), before);
    EXPECT_EQ(testtext::Slurp(out), first);
    EXPECT_TRUE(dialogs.messages.empty());
    // Each time the dialog starts without a name.
    ASSERT_EQ(dialogs.requests.size(), 3u);
    EXPECT_TRUE(dialogs.requests[1].fileName.isEmpty());
    EXPECT_TRUE(dialogs.requests[2].fileName.isEmpty());
}

TEST_F(WindowFiles, SaveOverAnExistingFileReplacesIt)
{
    loadThroughDialog(writePicture("scene.png", Scene()));
    const std::string out = dir + "/picture.png";
    std::ofstream(out) << "old content";
    dialogs.answers.push_back(QString::fromStdString(out));
    click("BtnSave");
    EXPECT_TRUE(Same(cv::imread(out, cv::IMREAD_UNCHANGED), Opaque(engine().GetDisplayImage())));
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"picture.png", "scene.png"}));
}

// Saving over the picture that was loaded replaces it; a load of it then shows the display.
TEST_F(WindowFiles, SaveOverTheLoadedPictureReplacesIt)
{
    const std::string scene = writePicture("scene.png", Scene());
    loadThroughDialog(scene);
    click("BtnFindCircle");
    dialogs.answers.push_back(QString::fromStdString(scene));
    click("BtnSave");
    EXPECT_TRUE(dialogs.messages.empty());
    const cv::Mat saved = cv::imread(scene, cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(Same(saved, Opaque(engine().GetDisplayImage())));
    EXPECT_EQ(Listing(dir), std::set<std::string>{"scene.png"});
}

TEST_F(WindowFiles, FailedSaveTellsWhyAndWritesNothing)
{
    struct Case {
        const char* name;
        const char* target;  // inside the temporary folder
        const char* reason;
    } const cases[] = {
        {"folder that does not exist", "no such folder/picture.png", "No such file or directory"},
        {"unknown extension", "picture.xyz", "no picture format this program writes has the extension .xyz"},
        {"folder", "folder.png", "Is a directory"},
        {"named pipe", "pipe.png", "not a regular file (a named pipe)"},
    };
    loadThroughDialog(writePicture("scene.png", Scene()));
    fs::create_directory(dir + "/folder.png");
    ASSERT_EQ(::mkfifo((dir + "/pipe.png").c_str(), 0600), 0);
    const auto before = Listing(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        dialogs.answers.push_back(QString::fromStdString(dir + "/" + c.target));
        click("BtnSave");
        EXPECT_EQ(dialogs.messages,
                  std::vector<QString>{QStringLiteral("Error - SaveImage()\n") + QString::fromUtf8(c.reason)});
        EXPECT_EQ(Listing(dir), before);
    }
    EXPECT_TRUE(fs::is_fifo(dir + "/pipe.png"));
}
