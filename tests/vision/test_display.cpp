// Display pipeline and overlay: what ToDisplay, Present and DrawOverlay put where.
#include "engine_test.h"
#include "fixtures.h"
#include "vision/Commands.h"

#include <QFontMetrics>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>

using namespace enginetest;
using platform::PixelOf;

namespace {

// Colours in the form ColourAt returns, without the fourth byte, so that the two compare directly.
constexpr std::uint32_t kRedPx = PixelOf(common::kRed);
constexpr std::uint32_t kLimePx = PixelOf(common::kLime);
constexpr std::uint32_t kBluePx = PixelOf(common::kBlue);
constexpr std::uint32_t kSilverPx = PixelOf(common::kSilver);
constexpr std::uint32_t kWhitePx = PixelOf(common::kWhite);

// Collects the bounding box and the number of the pixels added to it.
struct Box {
    // The box starts inside out, with minima above and maxima below any coordinate used here, so
    // the first add sets all four. A box that stays empty fails checks such as minX <= 2 instead
    // of passing by chance.
    int minX = 1 << 20, minY = 1 << 20, maxX = -1, maxY = -1;
    int count = 0;
    void add(int x, int y)
    {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
        ++count;
    }
};

// A picture whose grey values vary from pixel to pixel, so that any misplaced copy shows.
cv::Mat Noise(int w, int h)
{
    // The fixed seed makes every run see the same picture.
    return fixtures::MakeNoise(w, h, 7);
}

}  // namespace

using DisplayTest = EngineTest;

// Compares each pixel of the display: inside the region with the working image, outside with a
// copy taken before the call.
TEST_F(DisplayTest, ToDisplayRewritesOnlyTheRegionAsOpaqueGrey)
{
    ASSERT_EQ(Load(Noise(320, 240)), 1);
    const cv::Rect region = engine.WorkingRegion();
    ASSERT_EQ(region, cv::Rect(160, 120, 320, 240));

    // Something a finder drew outside the picture's rectangle stays until the next load.
    cv::Mat& display = engine.GetDisplayImage();
    // The first ring lies wholly outside the region. The second is centred on the region's corner,
    // so ToDisplay must wipe one quarter of it and leave the rest.
    cv::circle(display, cv::Point(60, 60), 30, cv::Scalar(255, 0, 0, 0), 2);
    cv::circle(display, cv::Point(160, 120), 40, cv::Scalar(0, 255, 0, 0), 2);
    // A plain assignment would share the pixels and change along with the display.
    const cv::Mat before = display.clone();

    engine.ToDisplay();

    const cv::Mat working = engine.WorkingImage();
    int outsideChecked = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const cv::Vec4b got = display.at<cv::Vec4b>(y, x);
            if (region.contains(cv::Point(x, y))) {
                const uchar v = working.at<uchar>(y, x);
                ASSERT_EQ(got, Bgra(v, v, v, 255)) << "at " << x << "," << y;
            } else {
                ASSERT_EQ(got, before.at<cv::Vec4b>(y, x)) << "at " << x << "," << y;
                ++outsideChecked;
            }
        }
    // 307200 - 76800 = 230400 pixels; this proves that the loop really took the outside branch for
    // all of them.
    EXPECT_EQ(outsideChecked, kW * kH - 320 * 240);
    // Row 60, column 90 is the rightmost point of the first ring, 60 + 30.
    EXPECT_EQ(before.at<cv::Vec4b>(60, 90), Bgra(255, 0, 0, 0)) << "the ring outside the region is really there";
}

TEST_F(DisplayTest, PresentCopiesEveryByteAndAsksForARepaint)
{
    // Counted rather than flagged, so that a second repaint request for one Present would fail
    // too.
    int repaints = 0;
    picture.setRepaintHandler([&] { ++repaints; });
    // Random bytes in all four channels, the fourth included.
    cv::Mat& display = engine.GetDisplayImage();
    cv::RNG rng(11);
    rng.fill(display, cv::RNG::UNIFORM, 0, 256);

    engine.Present();

    // Window() is a 4-channel header, so the fourth byte is compared as well.
    EXPECT_TRUE(SameImage(Window(), display));
    EXPECT_EQ(repaints, 1);
}

TEST_F(DisplayTest, LoadFillsTheDisplayWithTheBackgroundAndToDisplayCentresThePicture)
{
    // Grey 200 differs from the background's 100, so each pixel tells which of the two it belongs
    // to.
    ASSERT_EQ(Load(fixtures::MakeBlank(320, 240, 200)), 1);
    const cv::Mat& display = engine.GetDisplayImage();
    // Load alone leaves only background on the display; the picture's pixels arrive with
    // ToDisplay.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(display.at<cv::Vec4b>(y, x), Bgra(100, 100, 100, 0)) << "at " << x << "," << y;
    engine.ToDisplay();
    // The region covers columns 160 to 479 and rows 120 to 359. The four probes sit just outside
    // and just inside two opposite corners, with the row given first.
    EXPECT_EQ(display.at<cv::Vec4b>(119, 159), Bgra(100, 100, 100, 0));
    EXPECT_EQ(display.at<cv::Vec4b>(120, 160), Bgra(200, 200, 200, 255));
    EXPECT_EQ(display.at<cv::Vec4b>(359, 479), Bgra(200, 200, 200, 255));
    EXPECT_EQ(display.at<cv::Vec4b>(360, 480), Bgra(100, 100, 100, 0));
}

// The fixed overlay on an all-zero window surface: every non-zero pixel afterwards is overlay.
class FixedOverlayTest : public EngineTest {
protected:
    // Runs before each test of this fixture: one overlay pass on a black window, then every
    // non-black pixel is sorted into a box for its colour. No finder has run, so no result list is
    // mixed in.
    void SetUp() override
    {
        engine.Present();  // the display image is all zero before any load
        engine.DrawOverlay();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const std::uint32_t v = ColourAt(engine.WindowBitmap(), x, y);
                if (v != 0)
                    colours[v].add(x, y);
            }
    }
    // Takes x before y, unlike cv::Mat::at.
    std::uint32_t at(int x, int y) { return ColourAt(engine.WindowBitmap(), x, y); }
    std::map<std::uint32_t, Box> colours;
};

TEST_F(FixedOverlayTest, UsesOnlyTheOverlayColours)
{
    // The map holds only colours that were seen, so a single stray or blended pixel adds an entry
    // and fails here.
    for (const auto& [colour, box] : colours)
        EXPECT_TRUE(colour == kRedPx || colour == kLimePx || colour == kBluePx || colour == kSilverPx)
            << std::hex << colour << " at " << std::dec << box.minX << "," << box.minY;
}

// Checks position, density and extent separately, since the exact dot pattern is left open.
TEST_F(FixedOverlayTest, CrosshairIsDottedAlongTheCentreRowAndColumn)
{
    int onRow = 0, onColumn = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (at(x, y) == kRedPx) {
                // The centre lines are x = 640 / 2 and y = 480 / 2. A red pixel where they cross
                // counts for both.
                ASSERT_TRUE(y == 240 || x == 320) << "red off the crosshair at " << x << "," << y;
                onRow += y == 240;
                onColumn += x == 320;
            }
    // Dotted: a good part of each line is drawn and a good part is left out, over its whole length.
    EXPECT_GT(onRow, kW / 5);
    // For the row this means between 128 and 512 pixels drawn out of 640, for the column between
    // 96 and 384 out of 480.
    EXPECT_LT(onRow, kW * 4 / 5);
    EXPECT_GT(onColumn, kH / 5);
    EXPECT_LT(onColumn, kH * 4 / 5);
    // One box spans both lines, so its edges show that they run across the whole window. The two
    // pixels of slack allow for a line that begins or ends in a gap.
    const Box& red = colours[kRedPx];
    EXPECT_LE(red.minX, 2);
    EXPECT_GE(red.maxX, kW - 3);
    EXPECT_LE(red.minY, 2);
    EXPECT_GE(red.maxY, kH - 3);
}

TEST_F(FixedOverlayTest, TargetCircleFillsItsBoxAndIsDotted)
{
    // A solid outline of the same box, drawn with the same canvas, for comparison.
    platform::Surface solid(kW, kH);
    platform::Canvas canvas(solid);
    canvas.setPenColour(common::kLime);
    canvas.setBrushStyle(platform::BrushStyle::Clear);
    // Right and bottom are exclusive: the box from 128 to 512 covers columns 128 to 511, as the
    // limits below expect.
    canvas.ellipse(128, 48, 512, 432);
    int solidCount = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            solidCount += ColourAt(solid, x, y) != 0;

    // Lime is also the scale bars' colour; those stand below y = 432.
    Box circle;
    for (int y = 0; y < 433; ++y)
        for (int x = 0; x < kW; ++x)
            if (at(x, y) == kLimePx) {
                circle.add(x, y);
                // The centre is (128 + 511) / 2 = 319.5 across and (48 + 431) / 2 = 239.5 down,
                // the radius (511 - 128) / 2 = 191.5. The tolerance takes up the rounding to whole
                // pixels.
                ASSERT_NEAR(std::hypot(x - 319.5, y - 239.5), 191.5, 1.5) << "lime off the circle at " << x << "," << y;
                // Each dot must also be a pixel of the solid outline, so the dotted pen may leave
                // pixels out but not move them.
                ASSERT_NE(ColourAt(solid, x, y), 0u) << "a dot beside the outline at " << x << "," << y;
            }
    EXPECT_EQ(circle.minX, 128);
    EXPECT_EQ(circle.maxX, 511);
    EXPECT_EQ(circle.minY, 48);
    EXPECT_EQ(circle.maxY, 431);
    // The solid count is the yardstick, so the limits do not depend on how many pixels the painter
    // uses for a full outline.
    EXPECT_LT(circle.count, solidCount * 4 / 5) << "dotted leaves gaps";
    EXPECT_GT(circle.count, solidCount / 5);
    // A point well inside the circle and off both crosshair lines.
    EXPECT_EQ(at(300, 200), 0u) << "the clear brush leaves the inside undrawn";
}

TEST_F(FixedOverlayTest, ScaleBarsAreFortyAndEightyPixelsLong)
{
    // Columns 70 to 109 make 40 pixels; a line stops before its end point, so 110 must stay free.
    for (int x = 70; x < 110; ++x)
        EXPECT_EQ(at(x, 436), kLimePx) << "x=" << x;
    EXPECT_NE(at(110, 436), kLimePx) << "the end point is not drawn";
    for (int x = 70; x < 150; ++x)
        EXPECT_EQ(at(x, 456), kLimePx) << "x=" << x;
    EXPECT_NE(at(150, 456), kLimePx);
    // x = 90 lies on both bars, so the rows directly above and below each one show its thickness.
    for (int y : {435, 437, 455, 457})
        EXPECT_NE(at(90, y), kLimePx) << "one pixel wide, y=" << y;
}

TEST_F(FixedOverlayTest, ScaleTextsAreBlueOnSilverAtTheirPlaces)
{
    // Measured with the overlay canvas's own font, so the expected box follows whatever font the
    // machine provides.
    const QFontMetrics fm(engine.OverlayCanvas().font());
    struct Text {
        const char* text;
        int y;
    };
    for (const Text& t : {Text{"Length 40 :", 430}, Text{"Length 80 :", 450}}) {
        SCOPED_TRACE(t.text);
        const int width = fm.horizontalAdvance(QString::fromLatin1(t.text));
        Box silver, blue;
        // The search reaches 5 pixels beyond the expected box above, below and to the right, and
        // to the window's edge on the left, so a box that starts too early shows in the minima.
        for (int y = t.y - 5; y < t.y + fm.height() + 5; ++y)
            for (int x = 0; x < 10 + width + 5; ++x) {
                if (at(x, y) == kSilverPx)
                    silver.add(x, y);
                if (at(x, y) == kBluePx)
                    blue.add(x, y);
            }
        EXPECT_EQ(silver.minX, 10);
        EXPECT_EQ(silver.minY, t.y);
        EXPECT_GT(blue.count, 20) << "the text itself";
        // Strictly greater: the box's first column is background, and the letters begin after it.
        EXPECT_GT(blue.minX, 10);
        EXPECT_GE(blue.minY, t.y);
        EXPECT_LT(blue.maxY, t.y + fm.height());
        EXPECT_EQ(at(10, t.y), kSilverPx);
    }
}

TEST_F(DisplayTest, OnlyDrawnOverlayPixelsReachTheWindowWithAFourthByteOfZero)
{
    ASSERT_EQ(Load(Noise(kW, kH)), 1);
    engine.ToDisplay();
    engine.Present();
    const cv::Mat before = Window().clone();

    // Black on the overlay is "nothing drawn", whatever the painter writes into the fourth byte.
    platform::Canvas& c = engine.OverlayCanvas();
    // Set explicitly so that both lines are unbroken and each pixel in the ranges checked below is
    // really drawn.
    c.setPenStyle(platform::PenStyle::Solid);
    // The black line is drawn on the overlay but must not reach the window; the white one shows
    // that lines drawn this way do arrive.
    c.setPenColour(common::kBlack);
    c.moveTo(0, 100);
    c.lineTo(kW, 100);
    c.setPenColour(common::kWhite);
    c.moveTo(0, 200);
    c.lineTo(100, 200);
    engine.DrawOverlay();

    const cv::Mat after = Window();
    // Row 100 meets the target circle at x = 189 and 451 and the crosshair at 320.
    for (int x = 0; x < 180; ++x)
        ASSERT_EQ(after.at<cv::Vec4b>(100, x), before.at<cv::Vec4b>(100, x)) << "black composited at x=" << x;
    // Row 200 meets the target circle only near x = 132, so these pixels hold nothing but the
    // white line.
    for (int x = 0; x < 100; ++x)
        ASSERT_EQ(after.at<cv::Vec4b>(200, x), Bgra(255, 255, 255, 0)) << "x=" << x;

    int changed = 0, kept = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const cv::Vec4b a = after.at<cv::Vec4b>(y, x);
            // The picture's fourth byte is 255 and a composited one is 0, so an overlay pixel
            // counts as changed even where its colour equals the picture's.
            if (a == before.at<cv::Vec4b>(y, x)) {
                ++kept;
                continue;
            }
            ++changed;
            ASSERT_EQ(a[3], 0) << "composited pixel at " << x << "," << y;
        }
    EXPECT_GT(changed, 1000);
    // At least nine tenths of 307200 pixels, that is more than 276480, must be untouched.
    EXPECT_GT(kept, kW * kH * 9 / 10) << "the picture shows through everything not drawn";
    // The crosshair's gaps show the picture, with the picture's own fourth byte.
    int gaps = 0;
    // The second condition makes sure that the kept pixels are picture pixels and not ones that
    // had a fourth byte of 0 before.
    for (int x = 0; x < kW; ++x)
        gaps += after.at<cv::Vec4b>(240, x) == before.at<cv::Vec4b>(240, x) && before.at<cv::Vec4b>(240, x)[3] == 255;
    EXPECT_GT(gaps, kW / 5);
}

TEST_F(DisplayTest, OverlayIsAllZeroAfterEachPass)
{
    engine.OverlayCanvas().setFontColour(common::kWhite);
    // Text placed where the result list goes, drawn ahead of the pass, so the clearing must cover
    // more than the fixed overlay.
    engine.OverlayCanvas().textOut(490, 10, QStringLiteral("leftover"));
    engine.DrawOverlay();
    const platform::Surface& overlay = engine.Overlay();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(overlay.pixel(x, y), 0u) << "at " << x << "," << y;
}

// The result list of one finder is shown by its own command and gone in the next.
TEST_F(DisplayTest, ResultTextNeverSurvivesIntoTheNextCommand)
{
    ASSERT_EQ(Load(fixtures::MakeDisc(320, 240, cv::Point(150, 110), 30)), 1);
    ASSERT_EQ(commands::Run(engine, commands::Command::FindCircle), 1);
    ASSERT_EQ(engine.ShownResultLines().size(), 1u);
    int white = 0;
    // The area of the first result line, which starts at (490, 10). White there proves that the
    // text was visible before the next command runs.
    for (int y = 10; y < 30; ++y)
        for (int x = 490; x < kW; ++x)
            white += ColourAt(engine.WindowBitmap(), x, y) == kWhitePx;
    ASSERT_GT(white, 20);

    ASSERT_EQ(commands::Run(engine, commands::Command::Reload), 1);
    EXPECT_TRUE(engine.ShownResultLines().empty());
    const cv::Mat window = Window();
    const cv::Mat& display = engine.GetDisplayImage();
    // The target circle and the crosshair do not reach this corner, so the window must equal the
    // display exactly; any remnant of the list's text or background would differ.
    for (int y = 0; y < 60; ++y)
        for (int x = 480; x < kW; ++x)
            ASSERT_EQ(window.at<cv::Vec4b>(y, x), display.at<cv::Vec4b>(y, x)) << "at " << x << "," << y;
}

// The overlay canvas keeps its brush and font from one pass to the next: a finder run before
// the first pass writes on the canvas's initial white brush, later ones on the scale texts'
// silver.
TEST_F(DisplayTest, ResultLinesAreWhiteOnWhiteBeforeTheFirstPassAndWhiteOnSilverAfter)
{
    const std::string file = WriteFile(fixtures::MakeDisc(320, 240, cv::Point(150, 110), 30), "disc.png");
    ASSERT_EQ(engine.LoadImage(file, kLoadGrey), 1);

    const QFontMetrics fm(engine.OverlayCanvas().font());
    // Counts the colours within the first line's text box, clipped at the window's right edge.
    auto countBox = [&](std::map<std::uint32_t, int>& counts) {
        const std::string& line = engine.ShownResultLines().at(0);
        const int right = std::min(kW, 490 + fm.horizontalAdvance(QString::fromStdString(line)));
        for (int y = 10; y < 10 + fm.height(); ++y)
            for (int x = 490; x < right; ++x)
                ++counts[ColourAt(engine.WindowBitmap(), x, y)];
    };

    ASSERT_EQ(commands::Run(engine, commands::Command::FindCircle), 1);
    std::map<std::uint32_t, int> first;
    countBox(first);
    // White text on a white brush leaves a single colour, which also means that no picture pixel
    // shows through the box.
    EXPECT_EQ(first.size(), 1u) << "only one colour in the box";
    EXPECT_GT(first[kWhitePx], 100);

    // The first run left the working image filtered; the second needs the picture back to find the
    // disc again.
    engine.RestoreImage();
    ASSERT_EQ(commands::Run(engine, commands::Command::FindCircle), 1);
    std::map<std::uint32_t, int> second;
    countBox(second);
    // Exactly silver and white: blended edge pixels around the letters would add further colours.
    EXPECT_EQ(second.size(), 2u);
    EXPECT_GT(second[kSilverPx], 100);
    EXPECT_GT(second[kWhitePx], 20);
}

TEST_F(DisplayTest, ResultLinesStandAtXMinus150EveryTwentyPixels)
{
    cv::Mat pic = fixtures::MakeDisc(320, 240, cv::Point(80, 120), 25);
    // The second disc gives the list its second line.
    cv::circle(pic, cv::Point(230, 110), 35, cv::Scalar(0), cv::FILLED);
    ASSERT_EQ(Load(pic), 1);
    Refresh();  // a first pass, so that the result boxes are silver
    ASSERT_EQ(commands::Run(engine, commands::Command::FindCircle), 2);
    // Lines start at y = 10 + 20 * i, so two circles fill 10 and 30, and 50 stays free. The column
    // is 640 - 150 = 490.
    for (int y : {10, 30}) {
        EXPECT_EQ(ColourAt(engine.WindowBitmap(), 490, y), kSilverPx) << "y=" << y;
        EXPECT_NE(ColourAt(engine.WindowBitmap(), 489, y), kSilverPx) << "y=" << y;
        // For the second line this looks at y = 29, so it also shows that the first box ends
        // before the second begins.
        EXPECT_NE(ColourAt(engine.WindowBitmap(), 490, y - 1), kSilverPx) << "y=" << y;
    }
    EXPECT_NE(ColourAt(engine.WindowBitmap(), 490, 50), kSilverPx) << "no third line";
}
