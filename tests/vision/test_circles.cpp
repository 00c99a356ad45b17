// The circle finder on discs drawn in code: positions, result lines, radius range, retries.
#include "engine_test.h"
#include "fixtures.h"
#include "vision/Commands.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace enginetest;

namespace {

// A disc in the picture's own coordinates, before the engine centres the picture in its 640 x 480
// image.
struct Disc {
    cv::Point centre;
    int radius;
};

cv::Mat Discs(int w, int h, const std::vector<Disc>& discs)
{
    cv::Mat m = fixtures::MakeBlank(w, h);
    for (const Disc& d : discs)
        cv::circle(m, d.centre, d.radius, cv::Scalar(0), cv::FILLED, cv::LINE_8);
    return m;
}

// What the finder should see and find, with plain OpenCV on the picture alone: binarised,
// blurred 15 x 15, then up to three more 11 x 11 blurs while the transform finds nothing.
struct Expected {
    std::vector<cv::Vec3f> circles;
    cv::Mat working;  // the picture as the finder leaves it
    // How often the transform ran, from 1 to 4; the number of blurs is the same.
    int transforms = 0;
};

// Takes radii, not the diameters given to SetObjectSize, so callers pass half of each size. The
// picture is left unchanged, since all filtering happens in e.working.
Expected PlainFinder(const cv::Mat& picture, int rMin, int rMax)
{
    Expected e;
    // Grey values above 120 become 255 and the rest 0, so a shape of grey 30 counts as black.
    cv::threshold(picture, e.working, 120.0, 255.0, cv::THRESH_BINARY);
    cv::GaussianBlur(e.working, e.working, cv::Size(15, 15), 0.0, 0.0, cv::BORDER_REPLICATE);
    for (;;) {
        // rMax is used twice: as the least distance between two centres and as the largest radius.
        cv::HoughCircles(e.working, e.circles, cv::HOUGH_GRADIENT, 1.0, rMax, 5.0, 35.0, rMin, rMax);
        ++e.transforms;
        // Tested before the next blur, so the image returned is the very one the last transform
        // saw.
        if (!e.circles.empty() || e.transforms == 4)
            break;
        cv::GaussianBlur(e.working, e.working, cv::Size(11, 11), 0.0, 0.0, cv::BORDER_REPLICATE);
    }
    return e;
}

// Builds the expected result list in the transform's own order, numbered from 1. The shift is
// added after rounding: a centre at 99.5 with a shift of 161 is listed as 261.
std::vector<std::string> Lines(const std::vector<cv::Vec3f>& circles, cv::Point shift)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < circles.size(); ++i) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "Circle Found %d (%d,%d)", static_cast<int>(i + 1),
                      RoundHalfAway(circles[i][0]) + shift.x, RoundHalfAway(circles[i][1]) + shift.y);
        lines.push_back(buf);
    }
    return lines;
}

}  // namespace

// Runs the finder as a whole command, so that the window and the shown lines are filled as well.
// Tests that look at the state between two steps call the engine's methods themselves.
class CircleTest : public EngineTest {
protected:
    // The finder's command: ToDisplay, FindCircles, Present, DrawOverlay.
    int FindCircle() { return commands::Run(engine, commands::Command::FindCircle); }
};

// Checks each picture twice: the listed lines against PlainFinder, text and order included, and
// the detections against the geometry that was drawn.
TEST_F(CircleTest, FindsDrawnDiscsWithExactLines)
{
    struct Case {
        const char* name;
        std::vector<Disc> discs;
    };
    const Case cases[] = {
        {"one disc", {{{100, 80}, 20}}},
        {"one larger disc", {{{200, 150}, 30}}},
        {"two discs", {{{80, 120}, 25}, {{230, 110}, 35}}},
        {"three discs", {{{60, 60}, 22}, {{250, 70}, 28}, {{160, 170}, 40}}},
    };
    // Loaded at (160, 120); centres are listed one more pixel right and down.
    const cv::Point shift(160 + 1, 120 + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat pic = Discs(320, 240, c.discs);
        ASSERT_EQ(Load(pic), 1);
        // A 320 x 240 picture centred in 640 x 480 starts at ((640 - 320) / 2, (480 - 240) / 2) =
        // (160, 120).
        ASSERT_EQ(engine.WorkingRegion(), cv::Rect(160, 120, 320, 240));
        // 15 and 45 are half of the fixture's size range 30..90.
        const Expected plain = PlainFinder(pic, 15, 45);

        ASSERT_EQ(FindCircle(), static_cast<int>(c.discs.size()));
        EXPECT_EQ(engine.ShownResultLines(), Lines(plain.circles, shift));

        // Every drawn disc is found once, within a pixel of where it was drawn.
        const auto& found = engine.LastDetections();
        // Equal counts, together with exactly one match for each drawn disc, rule out both stray
        // and doubled detections.
        ASSERT_EQ(found.size(), c.discs.size());
        for (const Disc& d : c.discs) {
            int matches = 0;
            for (const Detection& f : found) {
                // Taking the shift off leads back to the picture's own coordinates.
                const cv::Point at = f.centre - shift;
                if (std::abs(at.x - d.centre.x) <= 1 && std::abs(at.y - d.centre.y) <= 1) {
                    ++matches;
                    EXPECT_NEAR(f.radius, d.radius, 1);
                }
            }
            EXPECT_EQ(matches, 1) << "disc at " << d.centre;
        }
    }
}

// Probes single pixels around the detection's own centre and radius, so it holds even if the
// finder is a pixel off the drawn disc.
TEST_F(CircleTest, DrawsAGreenDotAndABlueRingAtTheListedCentre)
{
    ASSERT_EQ(Load(Discs(320, 240, {{{150, 110}, 30}})), 1);
    ASSERT_EQ(FindCircle(), 1);
    const Detection& d = engine.LastDetections().at(0);
    const cv::Mat& display = engine.GetDisplayImage();
    // Drawn marks carry a fourth byte of 0 and picture pixels 255, so the comparison also tells
    // the two apart.
    const cv::Vec4b green = Bgra(0, 255, 0, 0), blue = Bgra(255, 0, 0, 0);
    for (const cv::Point off : {cv::Point(0, 0), cv::Point(1, 0), cv::Point(0, -1)})
        EXPECT_EQ(display.at<cv::Vec4b>(d.centre + off), green) << off;
    for (const cv::Point off :
         {cv::Point(d.radius, 0), cv::Point(-d.radius, 0), cv::Point(0, d.radius), cv::Point(0, -d.radius)})
        EXPECT_EQ(display.at<cv::Vec4b>(d.centre + off), blue) << off;
    // Between dot and ring the picture stays.
    EXPECT_EQ(display.at<cv::Vec4b>(d.centre + cv::Point(d.radius / 2, 0)), Bgra(0, 0, 0, 255));
}

TEST_F(CircleTest, HonoursTheRadiusRangeOfTheSliders)
{
    // Diameters 40 and 100.
    const cv::Mat pic = Discs(320, 240, {{{80, 120}, 20}, {{220, 120}, 50}});
    struct Case {
        const char* name;
        int sizeMin, sizeMax;
        int expectedRadius;
    };
    // Halved, 30..90 allows radii 15..45, which takes in only the disc of 20; 90..120 allows
    // 45..60 and only the disc of 50.
    for (const Case& c : {Case{"start-up range 30..90", 30, 90, 20}, Case{"range 90..120", 90, 120, 50}}) {
        SCOPED_TRACE(c.name);
        engine.SetObjectSize(c.sizeMin, c.sizeMax);
        ASSERT_EQ(Load(pic), 1);
        ASSERT_EQ(FindCircle(), 1);
        EXPECT_NEAR(engine.LastDetections().at(0).radius, c.expectedRadius, 1);
        EXPECT_EQ(engine.ShownResultLines(),
                  Lines(PlainFinder(pic, c.sizeMin >> 1, c.sizeMax >> 1).circles, {161, 121}));
    }
}

TEST_F(CircleTest, OddSizesAreHalvedDown)
{
    const cv::Mat pic = Discs(320, 240, {{{150, 110}, 41}});
    // The disc is within reach of a largest radius of 40 but not of 39.
    ASSERT_EQ(PlainFinder(pic, 5, 40).circles.size(), 1u);
    // These two checks prove that the picture sits right on the limit; without them the cases
    // below could pass whatever the halving does.
    ASSERT_TRUE(PlainFinder(pic, 5, 39).circles.empty());

    struct Case {
        int sizeMin, sizeMax;
        int found;
    };
    // 81 and 80 both halve to 40 and reach the disc. 79 halves to 39 and misses it, where rounding
    // up would give 40 and find it.
    for (const Case& c : {Case{10, 81, 1}, Case{10, 80, 1}, Case{10, 79, 0}, Case{11, 79, 0}}) {
        SCOPED_TRACE(testing::Message() << c.sizeMin << ".." << c.sizeMax);
        engine.SetObjectSize(c.sizeMin, c.sizeMax);
        ASSERT_EQ(Load(pic), 1);
        EXPECT_EQ(FindCircle(), c.found);
    }

    // 31 and 91 search exactly as 30 and 90 do.
    const cv::Mat two = Discs(320, 240, {{{80, 120}, 25}, {{230, 110}, 35}});
    // 31 >> 1 is 15 and 91 >> 1 is 45.
    engine.SetObjectSize(31, 91);
    ASSERT_EQ(Load(two), 1);
    ASSERT_EQ(FindCircle(), 2);
    EXPECT_EQ(engine.ShownResultLines(), Lines(PlainFinder(two, 15, 45).circles, {161, 121}));
}

TEST_F(CircleTest, MinimumAboveMaximumIsPassedOnAndDoesNotFail)
{
    const cv::Mat pic = Discs(320, 240, {{{150, 110}, 51}});
    engine.SetObjectSize(100, 40);  // radii 50 and 20, as the sliders allow
    ASSERT_EQ(Load(pic), 1);
    // The reversed pair goes to the transform unchanged, so the expectation is whatever OpenCV
    // makes of it; swapping the two in the engine would limit the radius to 50.
    const Expected plain = PlainFinder(pic, 50, 20);
    ASSERT_EQ(plain.circles.size(), 1u) << "the transform searches from the minimum upwards";
    EXPECT_EQ(FindCircle(), 1);
    EXPECT_EQ(engine.ShownResultLines(), Lines(plain.circles, {161, 121}));
    EXPECT_NEAR(engine.LastDetections().at(0).radius, 51, 1);
}

TEST_F(CircleTest, NoCircleCostsFourTransformsAndLeavesThePictureBlurredFourTimes)
{
    // A rectangle and a triangle offer edges but no circle, which drives the finder through all
    // its retries.
    cv::Mat pic = fixtures::MakeBlank(320, 240);
    cv::rectangle(pic, cv::Rect(40, 50, 90, 70), cv::Scalar(0), cv::FILLED);
    cv::fillPoly(pic, std::vector<std::vector<cv::Point>>{{{200, 40}, {290, 60}, {230, 200}}}, cv::Scalar(30));
    ASSERT_EQ(Load(pic), 1);
    const Expected plain = PlainFinder(pic, 15, 45);
    ASSERT_TRUE(plain.circles.empty());
    ASSERT_EQ(plain.transforms, 4);

    // The steps are called one by one instead of through FindCircle, because the display has to be
    // compared after the finder and before Present.
    engine.ToDisplay();
    const cv::Mat shown = engine.GetDisplayImage().clone();
    EXPECT_EQ(engine.FindCircles(), 0);
    // A byte-exact match shows the number of blurs as well as their sizes: one more or one less
    // would change the edges.
    EXPECT_TRUE(SameImage(engine.Region(), plain.working));
    EXPECT_TRUE(SameImage(engine.GetDisplayImage(), shown)) << "nothing drawn";
    engine.Present();
    engine.DrawOverlay();
    EXPECT_TRUE(engine.ShownResultLines().empty());
}

TEST_F(CircleTest, BeforeAnyLoadWorksOnTheWholeImage)
{
    // An image of one value has no edges, so there is nothing to find.
    EXPECT_EQ(engine.FindCircles(), 0) << "an all-zero working image";

    // A reference into the engine: drawing here changes the image the finder works on, without a
    // file or a load.
    cv::Mat& working = engine.WorkingImage();
    working.setTo(255);
    cv::circle(working, cv::Point(400, 300), 30, cv::Scalar(0), cv::FILLED);
    // Copied before the run, since the finder filters the working image in place.
    const cv::Mat pic = working.clone();
    ASSERT_EQ(FindCircle(), 1);
    // Without a loaded picture the region is the whole image, so only the one-pixel offset of the
    // listing remains.
    EXPECT_EQ(engine.ShownResultLines(), Lines(PlainFinder(pic, 15, 45).circles, {1, 1}));
    const cv::Point c = engine.LastDetections().at(0).centre;
    EXPECT_LE(std::abs(c.x - 401), 1);
    EXPECT_LE(std::abs(c.y - 301), 1);
}

TEST_F(CircleTest, ShowsThePictureAsItWasBeforeTheFinderFilteredIt)
{
    const cv::Mat pic = Discs(320, 240, {{{150, 110}, 30}});
    ASSERT_EQ(Load(pic), 1);
    ASSERT_EQ(FindCircle(), 1);
    // Away from the drawn shapes the display holds the loaded grey, not the blurred binary.
    const cv::Mat& display = engine.GetDisplayImage();
    // at() takes row before column: 5 pixels in from the region's corner at x = 160, y = 120.
    EXPECT_EQ(display.at<cv::Vec4b>(120 + 5, 160 + 5), Bgra(255, 255, 255, 255));
    // 20 pixels below the disc's centre, which lies between the dot and the ring of radius 30.
    EXPECT_EQ(display.at<cv::Vec4b>(120 + 110 + 20, 160 + 150), Bgra(0, 0, 0, 255));
    // 29 pixels below the centre is still inside the disc, where the unblurred binary would hold
    // 0.
    EXPECT_NE(engine.Region().at<uchar>(110 + 29, 150), 0) << "the working image is blurred";
}

TEST_F(CircleTest, MoreLinesThanFitRunPastTheBottomUnseen)
{
    // A grid of discs 60 pixels apart: more than the 24 lines the picture height holds.
    std::vector<Disc> discs;
    // y runs from 35 to 395 and x from 35 to 575, which makes 7 rows of 10 discs.
    for (int y = 35; y < kH - 25; y += 60)
        for (int x = 35; x < kW - 25; x += 60)
            discs.push_back({{x, y}, 20});
    const cv::Mat pic = Discs(kW, kH, discs);
    ASSERT_EQ(Load(pic), 1);
    const Expected plain = PlainFinder(pic, 15, 45);
    // The list starts at y = 10 and takes 20 pixels a line, so more than 30 lines are sure to pass
    // row 479.
    ASSERT_GT(plain.circles.size(), 30u);

    Refresh();  // a first overlay pass, so that the lines stand on silver
    EXPECT_EQ(FindCircle(), static_cast<int>(plain.circles.size()));
    // The list keeps every line, including those below the visible rows. The picture fills the
    // whole image, so the shift is again just (1, 1).
    EXPECT_EQ(engine.ShownResultLines(), Lines(plain.circles, {1, 1}));
    // The list reaches the last row; the bars and texts at the bottom left are still there.
    int silverInLastRows = 0;
    // 490 is the column where the result list starts; each comparison adds 0 or 1.
    for (int x = 490; x < kW; ++x)
        silverInLastRows += ColourAt(engine.WindowBitmap(), x, kH - 1) == platform::PixelOf(common::kSilver);
    EXPECT_GT(silverInLastRows, 0);
    // A pixel on the shorter scale bar, which runs along row 436 from x = 70.
    EXPECT_EQ(ColourAt(engine.WindowBitmap(), 90, 436), platform::PixelOf(common::kLime));
}
