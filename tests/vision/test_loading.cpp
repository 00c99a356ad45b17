// Loading a picture (placement, cropping, failures) and restoring the backup.
#include "engine_test.h"
#include "fixtures.h"
#include "paths.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>

using namespace enginetest;

namespace {

// Pictures whose grey value tells where the pixel came from: the column (x mod 256) or the
// row (y mod 256). No misplacement in this table is a multiple of 256 pixels.
cv::Mat ColumnCoded(int w, int h)
{
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<uchar>(y, x) = static_cast<uchar>(x % 256);
    return m;
}

cv::Mat RowCoded(int w, int h)
{
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<uchar>(y, x) = static_cast<uchar>(y % 256);
    return m;
}

// Both regions of a case have the same size because nothing is scaled here: pixel (x, y) of one
// belongs to pixel (x, y) of the other.
struct PlacementCase {
    const char* name;
    int width, height;
    cv::Rect pictureRegion;  // the part of the picture that is shown
    cv::Rect workingRegion;  // where it lands in the 640 x 480 working image
};

// Half of the difference goes to the left and top, and an odd one is split unevenly. A width of
// 801 is 161 too many, so 81 columns go at the left and 80 at the right. A width of 321 leaves 319
// free, so 159 background columns lie at the left and 160 at the right.
const PlacementCase kPlacements[] = {
    {"smaller, centred", 320, 240, {0, 0, 320, 240}, {160, 120, 320, 240}},
    {"exactly the picture area", 640, 480, {0, 0, 640, 480}, {0, 0, 640, 480}},
    {"larger, cropped on all sides", 800, 600, {80, 60, 640, 480}, {0, 0, 640, 480}},
    {"one column too wide: the left one goes", 641, 480, {1, 0, 640, 480}, {0, 0, 640, 480}},
    {"wide and short", 1000, 300, {180, 0, 640, 300}, {0, 90, 640, 300}},
    {"narrow and tall", 300, 1000, {0, 260, 300, 480}, {170, 0, 300, 480}},
    {"one short each way: background at the right and bottom", 639, 479, {0, 0, 639, 479}, {0, 0, 639, 479}},
    {"odd excess: one more dropped left and top", 801, 601, {81, 61, 640, 480}, {0, 0, 640, 480}},
    {"odd and smaller: one more background column right", 321, 241, {0, 0, 321, 241}, {159, 119, 321, 241}},
    {"a single pixel", 1, 1, {0, 0, 1, 1}, {319, 239, 1, 1}},
};

// Working, region, backup and display, to show that something changed nothing.
struct Snapshot {
    cv::Mat working, backup, display;
    cv::Rect region, backupRegion;
    bool hasBackup = false;

    // Clones the three images, since copied cv::Mat headers would share the engine's pixels and
    // expectSame would then compare the images with themselves.
    explicit Snapshot(CVision& e)
        : working(e.WorkingImage().clone()),
          backup(e.BackupImage().clone()),
          display(e.GetDisplayImage().clone()),
          region(e.WorkingRegion()),
          backupRegion(e.BackupRegion()),
          hasBackup(e.HasBackup())
    {
    }
    // Uses EXPECT throughout, so that one run reports each part that changed and not just the
    // first.
    void expectSame(CVision& e) const
    {
        EXPECT_TRUE(SameImage(e.WorkingImage(), working)) << "working image";
        EXPECT_EQ(e.WorkingRegion(), region);
        EXPECT_EQ(e.HasBackup(), hasBackup);
        EXPECT_TRUE(SameImage(e.BackupImage(), backup)) << "backup";
        EXPECT_EQ(e.BackupRegion(), backupRegion);
        EXPECT_TRUE(SameImage(e.GetDisplayImage(), display)) << "display image";
    }
};

}  // namespace

using LoadTest = EngineTest;

TEST_F(LoadTest, PlacesEachPictureCentredAndCropped)
{
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.name);
        // Each coding shows displacement along one axis only: a column-coded picture looks the
        // same when moved up or down, a row-coded one when moved sideways. Both are needed to pin
        // the position.
        for (bool columns : {true, false}) {
            SCOPED_TRACE(columns ? "column-coded" : "row-coded");
            const cv::Mat pic = columns ? ColumnCoded(c.width, c.height) : RowCoded(c.width, c.height);
            ASSERT_EQ(Load(pic), 1);
            ASSERT_EQ(engine.WorkingRegion(), c.workingRegion);

            // Each working pixel holds the picture pixel the table's two regions pair it with.
            const cv::Rect w = c.workingRegion;
            // Built from the table alone. In the 1000 x 300 case the picture region starts at
            // column 180, so column 0 of the region must hold 180 and column 76 must hold 256 %
            // 256 = 0.
            cv::Mat expected(w.height, w.width, CV_8UC1);
            for (int y = 0; y < w.height; ++y)
                for (int x = 0; x < w.width; ++x)
                    expected.at<uchar>(y, x) =
                        static_cast<uchar>((columns ? x + c.pictureRegion.x : y + c.pictureRegion.y) % 256);
            ASSERT_TRUE(SameImage(engine.Region(), expected));

            // The backup is the working image with its region, right after the load.
            EXPECT_TRUE(SameImage(engine.BackupImage(), engine.WorkingImage()));
            EXPECT_EQ(engine.BackupRegion(), c.workingRegion);

            // The display: picture in the region, background all around.
            engine.ToDisplay();
            const cv::Mat& display = engine.GetDisplayImage();
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const cv::Vec4b got = display.at<cv::Vec4b>(y, x);
                    // cv::Rect::contains leaves out the right and bottom borders, so a region at x
                    // 159 of width 321 ends with column 479, and column 480 is already background.
                    if (w.contains(cv::Point(x, y))) {
                        const uchar v = engine.WorkingImage().at<uchar>(y, x);
                        ASSERT_EQ(got, Bgra(v, v, v, 255)) << x << "," << y;
                    } else {
                        // Background differs from the picture in alpha too: 0 here against 255
                        // there, so a grey value of 100 inside the picture can't pass for it.
                        ASSERT_EQ(got, Bgra(100, 100, 100, 0)) << x << "," << y;
                    }
                }
        }
    }
}

TEST_F(LoadTest, ALargerPictureGivesThePartAskedForOrTheWholeReduced)
{
    // A picture of noise, so that a part one pixel off or a reduction of another kind differs.
    cv::Mat noise(1001, 1603, CV_8UC1);
    cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 256);
    struct Case {
        const char* name;
        cv::Size size;
        // The share of the excess that is cut off at the left and at the top, rounded to the
        // nearest pixel. For a width of 1603 the excess is 963: 0.25 gives 240.75, so the part
        // starts at 241, and 0.5 gives 481.5, so it starts at 482. Where a side has no excess, as
        // with height 300, the share has no effect.
        double partX, partY;
        bool fit;
        cv::Rect part;   // of the picture, taken at full size (with fit: all of it)
        cv::Size shown;  // its size in the picture area
        // With fit, the smaller of 640 / width and 480 / height, and not above 1. For 1603 x 1001
        // that is 640 / 1603, about 0.399, and the height becomes 399.65, shown as 400.
        double scale;
    };
    const Case cases[] = {
        {"the default: the centre, odd excess rounded up",
         {1603, 1001},
         0.5,
         0.5,
         false,
         {482, 261, 640, 480},
         {640, 480},
         1.0},
        {"top left", {1603, 1001}, 0.0, 0.0, false, {0, 0, 640, 480}, {640, 480}, 1.0},
        {"bottom right", {1603, 1001}, 1.0, 1.0, false, {963, 521, 640, 480}, {640, 480}, 1.0},
        {"a quarter across, three quarters down",
         {1603, 1001},
         0.25,
         0.75,
         false,
         {241, 391, 640, 480},
         {640, 480},
         1.0},
        {"wide and short: only across", {1603, 300}, 0.1, 1.0, false, {96, 0, 640, 300}, {640, 300}, 1.0},
        {"reduced to fit: width the limit", {1603, 1001}, 0.5, 0.5, true, {0, 0, 1603, 1001}, {640, 400}, 640.0 / 1603},
        {"reduced to fit: height the limit", {700, 1001}, 0.0, 0.0, true, {0, 0, 700, 1001}, {336, 480}, 480.0 / 1001},
        {"fit leaves a smaller picture as it is", {600, 400}, 0.5, 0.5, true, {0, 0, 600, 400}, {600, 400}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.loadPartX = c.partX;
        settings.loadPartY = c.partY;
        settings.loadFit = c.fit ? 1 : 0;
        // Has to come before Load, which places the picture by the settings in force at that
        // moment.
        ASSERT_TRUE(engine.SetSettings(settings));
        const cv::Mat file = noise(cv::Rect(0, 0, c.size.width, c.size.height)).clone();
        ASSERT_EQ(Load(file), 1);

        // What plain OpenCV makes of it: the part, or the whole through cv::resize's INTER_AREA.
        cv::Mat expected;
        // An exact comparison of doubles works here because the unreduced cases hold the literal
        // 1.0.
        if (c.scale != 1.0)
            cv::resize(file, expected, c.shown, 0.0, 0.0, cv::INTER_AREA);
        else
            expected = file(c.part);
        // The shown size is centred like any smaller picture: 640 x 400 lands at (0, 40) and 336 x
        // 480 at (152, 0).
        const cv::Point at((kW - c.shown.width) / 2, (kH - c.shown.height) / 2);
        EXPECT_EQ(engine.WorkingRegion(), cv::Rect(at, c.shown));
        EXPECT_TRUE(SameImage(engine.Region(), expected));
        const Placement& placement = engine.LastPlacement();
        EXPECT_EQ(placement.size, c.size);
        EXPECT_EQ(placement.part, c.part);
        EXPECT_DOUBLE_EQ(placement.scale, c.scale);
        // Reload gives the same picture back.
        engine.InvertColor();
        // The backup must hold the part or the reduced picture as it was placed. The inversion
        // just before makes sure that a restore which did nothing would be noticed.
        ASSERT_EQ(engine.RestoreImage(), 1);
        EXPECT_TRUE(SameImage(engine.Region(), expected));
    }
    // The default settings are exactly the centred crop the table above holds for every size.
    ASSERT_TRUE(engine.SetSettings(Settings()));
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Load(ColumnCoded(c.width, c.height)), 1);
        EXPECT_EQ(engine.LastPlacement().part, c.pictureRegion);
        // Too long in one direction is enough: the 1000 x 300 picture counts as partial although
        // its full height is shown.
        EXPECT_EQ(engine.LastPlacement().Partial(), c.width > kW || c.height > kH);
    }
}

TEST_F(LoadTest, ColourPictureIsConvertedToGrey)
{
    cv::Mat colour(300, 400, CV_8UC3);
    cv::RNG(5).fill(colour, cv::RNG::UNIFORM, 0, 256);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);

    ASSERT_EQ(Load(colour, 1), 1);  // read in colour: the engine converts
    EXPECT_EQ(engine.WorkingRegion(), cv::Rect(120, 90, 400, 300));
    // Equality is exact because the expected picture comes from the same three channels through
    // cvtColor.
    EXPECT_TRUE(SameImage(engine.Region(), grey));

    ASSERT_EQ(Load(colour, kLoadGrey), 1);  // read as grey by the reader
    EXPECT_EQ(engine.WorkingRegion(), cv::Rect(120, 90, 400, 300));
    // The largest difference of a single pixel may be 2 grey levels, since a reader that converts
    // by itself can round differently from cvtColor.
    EXPECT_LE(cv::norm(engine.Region(), grey, cv::NORM_INF), 2.0);
}

TEST_F(LoadTest, PixelsOutsideANewRegionKeepWhatTheyHeld)
{
    // Noise over the full 640 x 480 gives the pixels outside the next, smaller region values that
    // can be recognised afterwards.
    const cv::Mat first = fixtures::MakeNoise(kW, kH, 3);
    ASSERT_EQ(Load(first), 1);
    ASSERT_EQ(Load(fixtures::MakeBlank(320, 240, 9)), 1);
    cv::Mat outside = engine.WorkingImage().clone();
    cv::Mat expected = first.clone();
    // Blanking the new region in both copies leaves only the pixels around it to compare. It is
    // done on a clone, so the engine's own image isn't touched.
    outside(cv::Rect(160, 120, 320, 240)).setTo(0);
    expected(cv::Rect(160, 120, 320, 240)).setTo(0);
    EXPECT_TRUE(SameImage(outside, expected));
}

TEST_F(LoadTest, PathWithNonAsciiCharactersLoads)
{
    const cv::Mat pic = fixtures::MakeNoise(320, 240, 4);
    // The name is spelled as UTF-8 bytes. A hex escape takes in every hex digit that follows it,
    // so the space and the dot after the escapes also serve to end them.
    const std::string path = WriteFile(pic, "Bild \xC3\xA4\xC3\xB6\xC3\xBC \xE5\x9B\xBE.png");  // "Bild äöü 图.png"
    // Separates a file that could not be written under this name from one that the engine could
    // not open.
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
    ASSERT_EQ(engine.LoadImage(path, kLoadGrey), 1) << engine.LastError();
    EXPECT_TRUE(SameImage(engine.Region(), pic));
}

TEST_F(LoadTest, FailedLoadChangesNothing)
{
    struct Case {
        const char* name;
        std::string path;
        int mode;
        // Most cases point into the string notFound, which therefore has to outlive the table and
        // stay unchanged.
        const char* error;
    };
    const std::string notFound = "Error - LoadImage() file not found";
    const std::string empty = (std::filesystem::path(dir) / "empty.png").string();
    std::ofstream(empty).close();
    const std::string text = (std::filesystem::path(dir) / "text.png").string();
    // The temporary stream is destroyed at the end of the statement, which writes the text out and
    // closes the file before anything reads it.
    std::ofstream(text) << "not a picture\n";
    cv::Mat rgba(50, 60, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    const std::string fourChannels = WriteFile(rgba, "rgba.png");
    // A path that gives no picture, for whatever reason, yields the same message. Only the
    // four-channel file is decoded, and it is refused afterwards because mode -1 keeps its alpha
    // channel.
    std::vector<Case> cases = {
        {"missing file", (std::filesystem::path(dir) / "missing.png").string(), kLoadGrey, notFound.c_str()},
        {"empty file", empty, kLoadGrey, notFound.c_str()},
        {"not a picture", text, kLoadGrey, notFound.c_str()},
        {"a folder", dir, kLoadGrey, notFound.c_str()},
        {"four channels read unchanged", fourChannels, -1, "Error - LoadImage() Unsupport channel (4)"},
    };
    cases.push_back({"cut-off JPEG", testpaths::Image("truncated.jpg"), kLoadGrey, notFound.c_str()});

    // The state before any load has to come first, as the loads of the second pass give the engine
    // a backup. That pass then shows that a failure keeps an existing backup and its region.
    for (bool loadedBefore : {false, true}) {
        SCOPED_TRACE(loadedBefore ? "after a load" : "before any load");
        if (loadedBefore) {
            ASSERT_EQ(Load(fixtures::MakeNoise(320, 240, 8)), 1);
            ASSERT_EQ(Load(fixtures::MakeNoise(200, 100, 9)), 1);  // a region unlike the next picture's
            engine.ToDisplay();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Taken anew for each case, so a change made by one failing load isn't reported again
            // for those after it.
            const Snapshot before(engine);
            EXPECT_EQ(engine.LoadImage(c.path, c.mode), 0);
            EXPECT_EQ(engine.LastError(), c.error);
            before.expectSame(engine);
        }
    }
}

TEST_F(LoadTest, FourChannelPictureLoadsInGreyAndInColourMode)
{
    cv::Mat rgba(50, 60, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    const std::string path = WriteFile(rgba, "rgba.png");
    // The same kind of file fails with mode -1 above; in these two modes the reader reduces it to
    // one or three channels. The matrix has 50 rows and 60 columns, hence a region 60 wide and 50
    // high at (290, 215).
    for (int mode : {kLoadGrey, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(engine.LoadImage(path, mode), 1);
        EXPECT_EQ(engine.WorkingRegion(), cv::Rect(290, 215, 60, 50));
    }
}

using RestoreTest = EngineTest;

TEST_F(RestoreTest, BeforeAnyLoadReturnsZeroAndChangesNothing)
{
    // Make the state distinctive first, so that "nothing changed" means something.
    cv::RNG(2).fill(engine.WorkingImage(), cv::RNG::UNIFORM, 0, 256);
    engine.SetWorkingRegion(cv::Rect(10, 20, 30, 40));
    engine.ToDisplay();
    const Snapshot before(engine);
    EXPECT_FALSE(engine.HasBackup());
    EXPECT_EQ(engine.RestoreImage(), 0);
    before.expectSame(engine);
}

TEST_F(RestoreTest, BringsBackPixelsAndRegionExactlyAndRepeatably)
{
    // Fills the whole working image, so the comparison with loaded also shows whether the restore
    // brings back the pixels around the smaller region.
    ASSERT_EQ(Load(fixtures::MakeNoise(kW, kH, 12)), 1);  // distinctive pixels outside the next region
    ASSERT_EQ(Load(fixtures::MakeNoise(320, 240, 13)), 1);
    const cv::Mat loaded = engine.WorkingImage().clone();
    const cv::Rect region = engine.WorkingRegion();

    // In-place changes of every kind: inside the region, outside it, and of the region itself.
    engine.InvertColor();
    engine.Smooth(kSmoothGaussian);
    // Overwrites the whole working image in place. If the backup shared its pixels, it would be
    // lost here and the restore would bring back noise.
    cv::randu(engine.WorkingImage(), 0, 256);
    engine.SetWorkingRegion(cv::Rect(0, 0, 17, 19));
    // Puts the altered picture on the display, so a restore that also refreshed the display would
    // be caught below.
    engine.ToDisplay();
    const cv::Mat display = engine.GetDisplayImage().clone();

    // The second pass restores again after the inversion at the end of the first. It would fail if
    // the first restore had used up the backup or made the working image share its pixels.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(engine.RestoreImage(), 1);
        EXPECT_TRUE(SameImage(engine.WorkingImage(), loaded));
        EXPECT_EQ(engine.WorkingRegion(), region);
        EXPECT_TRUE(SameImage(engine.GetDisplayImage(), display)) << "restore leaves the display alone";
        engine.InvertColor();
    }
}

TEST_F(RestoreTest, ALaterLoadReplacesTheBackup)
{
    ASSERT_EQ(Load(fixtures::MakeNoise(320, 240, 14)), 1);
    const cv::Mat second = fixtures::MakeNoise(400, 300, 15);
    ASSERT_EQ(Load(second), 1);
    engine.InvertColor();
    ASSERT_EQ(engine.RestoreImage(), 1);
    // The second picture's place; the first one's would be (160, 120) with 320 x 240.
    EXPECT_EQ(engine.WorkingRegion(), cv::Rect(120, 90, 400, 300));
    EXPECT_TRUE(SameImage(engine.Region(), second));
}
