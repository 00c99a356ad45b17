// "Load Image", "Reload" and "Save Image" through the window, with the file dialogs and the
// message box answered by a script.
#include "window_support.h"

#include "Canvas.h"
#include "Commands.h"
#include "Common.h"
#include "fixtures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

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

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
            const std::uint32_t base = inPicture ? 0xFF000000u | 0x010101u * picture.at<uchar>(y - 120, x - 160) : 0x00646464u;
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
// not what the window shows, and no message.
TEST_F(WindowFiles, LoadThatBringsNoPictureKeepsTheCurrentWork)
{
    struct Case {
        const char* name;
        const char* answer;  // null: the dialog is cancelled; else a file in the folder
        const char* content; // written to that file first; null: no such file
    } const cases[] = {
        {"cancelled", nullptr, nullptr},
        {"not a picture", "notes.png", "this is text, not a picture"},
        {"empty file", "empty.bmp", ""},
        {"missing file", "gone.jpg", nullptr},
    };
    const std::string scene = writePicture("scene.png", Scene());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadThroughDialog(scene);
        click("BtnSmooth1");
        const cv::Mat working = engine().WorkingImage().clone();
        const cv::Rect region = engine().WorkingRegion();
        const cv::Mat backup = engine().BackupImage().clone();
        const cv::Mat display = engine().GetDisplayImage().clone();
        const cv::Mat shown = windowSurface();

        std::string answer;
        if (c.answer) {
            answer = dir + "/" + c.answer;
            if (c.content)
                std::ofstream(answer, std::ios::binary) << c.content;
        }
        dialogs.answers.push_back(QString::fromStdString(answer));
        click("BtnLoadImage");

        EXPECT_TRUE(Same(engine().WorkingImage(), working));
        EXPECT_EQ(engine().WorkingRegion(), region);
        EXPECT_TRUE(Same(engine().BackupImage(), backup));
        EXPECT_TRUE(Same(engine().GetDisplayImage(), display));
        EXPECT_TRUE(Same(windowSurface(), shown));
        EXPECT_TRUE(dialogs.messages.empty());
    }
    // Cancelling did not forget the file last chosen: the dialog opens on it.
    dialogs.answers.push_back(QString());
    click("BtnLoadImage");
    EXPECT_EQ(dialogs.requests.back().fileName.toStdString(), dir + "/gone.jpg");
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
    EXPECT_TRUE(Same(engine().GetDisplayImage()(cv::Rect(120, 90, 400, 300)), loadedDisplay(cv::Rect(120, 90, 400, 300))));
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

    const cv::Mat picture = fixtures::MakeTriangle(160, 120, {10, 110}, {150, 110}, {80, 10});
    ASSERT_TRUE(fixtures::WritePicture(path, picture));
    click("BtnReload");
    EXPECT_EQ(dialogs.requests.size(), 1u) << "Reload showed the dialog although a file was chosen";
    ASSERT_TRUE(engine().HasBackup());
    EXPECT_EQ(engine().WorkingRegion(), cv::Rect(240, 180, 160, 120));
    EXPECT_TRUE(Same(engine().WorkingImage()(engine().WorkingRegion()), picture));
}

TEST_F(WindowFiles, SavedPngIsTheDisplayImageWithItsFourthChannel)
{
    const cv::Mat picture = Scene();
    loadThroughDialog(writePicture("scene.png", picture));
    click("BtnFindSquare");
    const std::string out = dir + "/saved.png";
    dialogs.answers.push_back(QString::fromStdString(out));
    click("BtnSave");
    EXPECT_TRUE(dialogs.messages.empty());

    const cv::Mat saved = cv::imread(out, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(saved.type(), CV_8UC4);
    EXPECT_TRUE(Same(saved, engine().GetDisplayImage()));

    // Opaque exactly where the grey picture shows; transparent on the background and on
    // every drawn shape, whose colours all have 0 in the fourth place.
    const cv::Rect region(120, 90, 400, 300);
    int opaqueWrong = 0, clearWrong = 0, drawnInside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const cv::Vec4b p = saved.at<cv::Vec4b>(y, x);
            if (p[3] == 255) {
                const bool grey = region.contains({x, y}) && p[0] == p[1] && p[1] == p[2] &&
                                  p[0] == picture.at<uchar>(y - region.y, x - region.x);
                opaqueWrong += !grey;
            } else {
                const bool known = p == cv::Vec4b(100, 100, 100, 0) || p == cv::Vec4b(255, 0, 0, 0) ||
                                   p == cv::Vec4b(0, 255, 0, 0);
                clearWrong += !known || p[3] != 0;
                drawnInside += region.contains({x, y});
            }
        }
    EXPECT_EQ(opaqueWrong, 0);
    EXPECT_EQ(clearWrong, 0);
    EXPECT_GT(drawnInside, 100) << "the square finder drew nothing to check";
    // Nothing of the overlay is saved: the crosshair's row is picture, background or shape.
    for (int x = 0; x < 640; ++x)
        EXPECT_NE(saved.at<cv::Vec4b>(240, x), cv::Vec4b(0, 0, 255, 0)) << x;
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
    EXPECT_EQ(ReadBytes(out).substr(0, 2), "BM");
}

TEST_F(WindowFiles, SaveCancelledWritesNothingEvenAfterAnEarlierSave)
{
    loadThroughDialog(writePicture("scene.png", Scene()));
    const std::string out = dir + "/first.png";
    dialogs.answers.push_back(QString::fromStdString(out));
    click("BtnSave");
    const std::string first = ReadBytes(out);
    ASSERT_FALSE(first.empty());
    const auto before = Listing(dir);

    click("BtnInvertColor");  // the display image differs now: a save would change the file
    dialogs.answers.push_back(QString());
    click("BtnSave");
    EXPECT_EQ(Listing(dir), before);
    EXPECT_EQ(ReadBytes(out), first);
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
    EXPECT_TRUE(Same(cv::imread(out, cv::IMREAD_UNCHANGED), engine().GetDisplayImage()));
}

TEST_F(WindowFiles, FailedSaveTellsWhyAndWritesNothing)
{
    struct Case {
        const char* name;
        const char* target;  // inside the temporary folder
    } const cases[] = {
        {"folder that does not exist", "no such folder/picture.png"},
        {"unknown extension", "picture.xyz"},
    };
    loadThroughDialog(writePicture("scene.png", Scene()));
    const auto before = Listing(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        dialogs.answers.push_back(QString::fromStdString(dir + "/" + c.target));
        click("BtnSave");
        ASSERT_EQ(dialogs.messages.size(), 1u);
        const QString message = dialogs.messages[0];
        const QString head = QStringLiteral("Error - SaveImage()\n");
        EXPECT_TRUE(message.startsWith(head)) << message.toStdString();
        EXPECT_GT(message.size(), head.size()) << "no reason given";
        EXPECT_EQ(Listing(dir), before);
    }
}
