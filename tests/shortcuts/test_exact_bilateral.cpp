// ExactBilateral ("Smooth 2") against cv::bilateralFilter, byte for byte: the sample pictures,
// random and adversarial ones (flat areas, steps, noise, two-level noise whose means fall next
// to the rounding ties), sizes whose widths leave OpenCV a scalar tail, views into larger
// pictures, other diameters and sigmas, one to many threads, on each vector unit, and with
// OpenCV's own dispatch at its AVX2 build and at its baseline one.
#include "pictures.h"
#include "vision/kernels/ExactBilateral.h"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using shortcuts::Picture;

namespace {

struct Call {
    int d;
    double sigmaColour;
    double sigmaSpace;
    int border;
};

// The program's "Smooth 2" first, then others the shortcut takes: other radii (as small as 1,
// as large as the settings allow), sigmas that make every colour weight 1 or most of them 0, and
// each border it covers.
const Call kProgram{17, 17.0, 17.0, cv::BORDER_REPLICATE};
const Call kOthers[] = {
    {16, 17.0, 17.0, cv::BORDER_REPLICATE},   {3, 17.0, 17.0, cv::BORDER_REPLICATE},
    {5, 30.0, 5.0, cv::BORDER_REFLECT_101},   {9, 5.0, 40.0, cv::BORDER_REFLECT},
    {31, 255.0, 255.0, cv::BORDER_REPLICATE}, {17, 1e7, 17.0, cv::BORDER_REPLICATE},
    {17, 0.5, 17.0, cv::BORDER_REPLICATE},    {11, 0.0, 0.0, cv::BORDER_DEFAULT},
};

std::string describe(const Call& c)
{
    return "d " + std::to_string(c.d) + " sigma " + std::to_string(c.sigmaColour) + "/" + std::to_string(c.sigmaSpace) +
           " border " + std::to_string(c.border);
}

struct Totals {
    long calls = 0;
    long covered = 0;  // calls the shortcut is made for
    long shortcuts = 0;
    long flat = 0;
    long permuted = 0;
    long gathered = 0;
    long tails = 0;
    void add(const ExactBilateral::Stats& s)
    {
        ++calls;
        shortcuts += s.shortcut;
        flat += s.flat;
        permuted += s.permuted;
        gathered += s.gathered;
        tails += s.tailColumns > 0;
    }
};

void expectSame(ExactBilateral& shortcut, const cv::Mat& picture, const Call& c, Totals& totals)
{
    cv::Mat expected;
    cv::bilateralFilter(picture, expected, c.d, c.sigmaColour, c.sigmaSpace, c.border);
    cv::Mat actual;
    shortcut.Apply(picture, actual, c.d, c.sigmaColour, c.sigmaSpace, c.border);
    totals.covered += ExactBilateral::Covers(picture, actual, c.d, c.border);
    EXPECT_TRUE(shortcuts::SameBytes(expected, actual)) << describe(c);
    totals.add(shortcut.LastStats());
}

// Two-level noise: each pixel a or a + step at random. Its filtered values are spread finely
// over [a, a + step], so that among a million pixels hundreds fall within 1e-5 of a rounding
// tie, where a sum formed in another order or rounded once more comes out on the other side.
cv::Mat twoLevelNoise(int width, int height, int a, int step, unsigned seed)
{
    cv::RNG rng(seed);
    cv::Mat m(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<uchar>(y, x) = static_cast<uchar>(a + (rng.uniform(0, 2) ? step : 0));
    return m;
}

// Pictures of every kind the filter meets: flat, steps, ramps, noise, shapes on noise.
std::vector<Picture> adversarialPictures(int width, int height, unsigned seed)
{
    std::vector<Picture> pictures = shortcuts::RandomPictures(width, height, seed);
    cv::RNG rng(seed * 7 + 1);
    pictures.push_back({"flat 0", cv::Mat(height, width, CV_8UC1, cv::Scalar(0))});
    pictures.push_back({"flat 255", cv::Mat(height, width, CV_8UC1, cv::Scalar(255))});
    pictures.push_back({"flat 77", cv::Mat(height, width, CV_8UC1, cv::Scalar(77))});
    cv::Mat steps(height, width, CV_8UC1);
    cv::Mat ramp(height, width, CV_8UC1);
    cv::Mat stripes(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Steps of every size, from 1 grey level to 255, across the picture.
            steps.at<uchar>(y, x) = static_cast<uchar>((x / 9 % 2) * ((y / 13) * 37 % 256));
            ramp.at<uchar>(y, x) = static_cast<uchar>((x + 2 * y) % 256);
            stripes.at<uchar>(y, x) = static_cast<uchar>(x % 2 ? 200 + y % 3 : 10 + x % 5);
        }
    pictures.push_back({"steps", steps});
    pictures.push_back({"ramp", ramp});
    pictures.push_back({"stripes", stripes});
    cv::Mat fullRange(height, width, CV_8UC1);
    rng.fill(fullRange, cv::RNG::UNIFORM, 0, 256);
    pictures.push_back({"uniform noise", fullRange});
    for (int step : {1, 3, 9, 20, 40, 100, 255})
        pictures.push_back({"two-level noise step " + std::to_string(step),
                            twoLevelNoise(width, height, step == 255 ? 0 : 120, step, seed + step)});
    return pictures;
}

// The units: the one the dispatch picks (AVX-512 where the processor has it and VBMI), the
// AVX2 one (the AVX-512 unit held back), and the baseline one (forced with the dispatch's one
// switch). Where a unit is missing the next one down runs in its place.
enum class ExactUnit { Fastest, Avx2, Baseline };

class ExactBilateralPaths : public ::testing::TestWithParam<ExactUnit> {
protected:
    void SetUp() override
    {
        ExactBilateral::AllowAvx512(GetParam() == ExactUnit::Fastest);
        vectordispatch::ForceBaseline(GetParam() == ExactUnit::Baseline);
    }
    void TearDown() override
    {
        cv::setNumThreads(-1);
        cv::setUseOptimized(true);
        ExactBilateral::AllowAvx512(true);
        vectordispatch::ForceBaseline(false);
    }
};

void PrintTo(ExactUnit unit, std::ostream* out)
{
    *out << (unit == ExactUnit::Fastest ? "the unit the dispatch picks"
             : unit == ExactUnit::Avx2  ? "the AVX2 unit (AVX-512 held back)"
                                        : "the baseline unit");
}

std::string unitName(const ::testing::TestParamInfo<ExactUnit>& param)
{
    switch (param.param) {
    case ExactUnit::Fastest:
        return "Fastest";
    case ExactUnit::Avx2:
        return "Avx2";
    case ExactUnit::Baseline:
        break;
    }
    return "Baseline";
}

// Whether the unit under test takes the shortcut with OpenCV's dispatch as it is now (the
// baseline unit has no fused multiply-add to match OpenCV's AVX2 build).
bool shortcutExpected()
{
    if (!ExactBilateral::BuildReproduced())
        return false;
    const bool openCvFuses = cv::checkHardwareSupport(CV_CPU_AVX2);
    return !openCvFuses || ExactBilateral::VectorBits() >= 256;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(, ExactBilateralPaths,
                         ::testing::Values(ExactUnit::Fastest, ExactUnit::Avx2, ExactUnit::Baseline), unitName);

TEST(ExactBilateralUnits, EachParameterRunsTheUnitItNames)
{
    // On a processor with AVX2 (and AVX-512 VBMI) each run above takes a unit of its own.
    const bool avx2 = vectordispatch::Avx2Available() && cv::checkHardwareSupport(CV_CPU_FMA3);
    const bool avx512 = cv::checkHardwareSupport(CV_CPU_AVX512_SKX) && cv::checkHardwareSupport(CV_CPU_AVX_512VBMI);
    EXPECT_EQ(ExactBilateral::VectorBits(), avx512 ? 512 : avx2 ? 256 : 128);
    ExactBilateral::AllowAvx512(false);
    EXPECT_EQ(ExactBilateral::VectorBits(), avx2 ? 256 : 128);
    ExactBilateral::AllowAvx512(true);
    vectordispatch::ForceBaseline(true);
    EXPECT_EQ(ExactBilateral::VectorBits(), 128);
    vectordispatch::ForceBaseline(false);
}

TEST_P(ExactBilateralPaths, SamplePicturesAndTheirFramesGiveTheFilteredPicture)
{
    const std::vector<Picture> samples = shortcuts::SamplePictures();
    ASSERT_FALSE(samples.empty());
    ExactBilateral shortcut;
    Totals totals;
    for (const Picture& p : samples) {
        SCOPED_TRACE(p.name);
        expectSame(shortcut, p.grey, kProgram, totals);
        expectSame(shortcut, shortcuts::AsFrame(p.grey), kProgram, totals);
        cv::Mat inverted;
        cv::bitwise_not(p.grey, inverted);
        expectSame(shortcut, inverted, kProgram, totals);
    }
    if (shortcutExpected()) {
        EXPECT_EQ(totals.shortcuts, totals.covered);
        EXPECT_GT(totals.shortcuts, 0);
        // The real pictures have flat areas, gentle shading and edges: every way a block goes.
        EXPECT_GT(totals.flat, 0);
        EXPECT_GT(totals.gathered, 0);
        if (ExactBilateral::VectorBits() >= 256) {
            EXPECT_GT(totals.permuted, 0);
        }
    } else {
        EXPECT_EQ(totals.shortcuts, 0);
    }
}

TEST_P(ExactBilateralPaths, AdversarialPicturesOfManySizesGiveTheFilteredPicture)
{
    // Widths that leave OpenCV's vector loop every tail from 0 to 7 columns, next to the
    // shortcut's block of 32 or 16 columns, and heights down to one row.
    const cv::Size sizes[] = {{1, 1},    {7, 30},   {24, 5},   {40, 1},   {41, 17},   {47, 20}, {48, 3},
                              {49, 40},  {63, 20},  {64, 64},  {65, 9},   {66, 33},   {67, 18}, {100, 100},
                              {101, 50}, {333, 77}, {638, 40}, {639, 41}, {640, 480}, {643, 21}};
    ExactBilateral shortcut;
    Totals totals;
    unsigned seed = 1;
    for (const cv::Size& size : sizes)
        for (const Picture& p : adversarialPictures(size.width, size.height, seed++)) {
            SCOPED_TRACE(p.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            expectSame(shortcut, p.grey, kProgram, totals);
        }
    if (shortcutExpected()) {
        EXPECT_GT(totals.shortcuts, 0);
        EXPECT_GT(totals.tails, 0);
        EXPECT_GT(totals.flat, 0);
        EXPECT_GT(totals.gathered, 0);
    }
}

TEST_P(ExactBilateralPaths, OtherDiametersSigmasAndBordersGiveTheFilteredPicture)
{
    ExactBilateral shortcut;
    Totals totals;
    unsigned seed = 100;
    for (const Call& c : kOthers)
        for (const cv::Size& size : {cv::Size(640, 480), cv::Size(77, 50)})
            for (const Picture& p : adversarialPictures(size.width, size.height, seed++)) {
                SCOPED_TRACE(p.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
                expectSame(shortcut, p.grey, c, totals);
            }
    for (const Picture& p : shortcuts::SamplePictures())
        for (const Call& c : kOthers) {
            SCOPED_TRACE(p.name);
            expectSame(shortcut, shortcuts::AsFrame(p.grey), c, totals);
        }
    if (shortcutExpected()) {
        EXPECT_GT(totals.shortcuts, 0);
    }
}

TEST_P(ExactBilateralPaths, NearTiesComeOutAsOpenCvRoundsThem)
{
    // A million pixels of two-level noise at several levels: their means are spread finely
    // enough that many lie within the single-precision error of a rounding tie.
    ExactBilateral shortcut;
    Totals totals;
    for (int a : {0, 60, 120, 200, 254}) {
        const cv::Mat noise = twoLevelNoise(1024, 1024, a, 1, 1000 + a);
        SCOPED_TRACE("levels " + std::to_string(a));
        expectSame(shortcut, noise, kProgram, totals);
    }
}

TEST(ExactBilateralTies, TheAdversarialPicturesTellOpenCvsTwoBuildsApart)
{
    // The near-tie pictures are sharp enough to see the order and rounding of the sums: OpenCV's
    // AVX2 build (fused products) and its baseline build (rounded products) give different
    // bytes on them, so matching OpenCV on them under both proves the arithmetic matched.
    if (!cv::checkHardwareSupport(CV_CPU_AVX2))
        return;  // OpenCV runs its baseline build only here: there is one arithmetic to match
    long differ = 0;
    for (int a : {0, 60, 120, 200, 254}) {
        const cv::Mat noise = twoLevelNoise(1024, 1024, a, 1, 1000 + a);
        cv::Mat fused;
        cv::Mat separate;
        cv::bilateralFilter(noise, fused, 17, 17.0, 17.0, cv::BORDER_REPLICATE);
        cv::setUseOptimized(false);
        cv::bilateralFilter(noise, separate, 17, 17.0, 17.0, cv::BORDER_REPLICATE);
        cv::setUseOptimized(true);
        differ += cv::countNonZero(fused != separate);
    }
    EXPECT_GT(differ, 0);
}

TEST_P(ExactBilateralPaths, OpenCvsBaselineBuildIsReproducedToo)
{
    // With OpenCV's optimisations off its dispatch runs the baseline build (SSE2, products
    // rounded before they are added) and ours drops the AVX2 unit: the pairing of a processor
    // without AVX2. The shortcut then works in that arithmetic, on the baseline unit.
    cv::setUseOptimized(false);
    ExactBilateral shortcut;
    Totals totals;
    for (const Picture& p : shortcuts::SamplePictures())
        expectSame(shortcut, shortcuts::AsFrame(p.grey), kProgram, totals);
    for (const cv::Size& size : {cv::Size(640, 480), cv::Size(643, 30), cv::Size(66, 70)})
        for (const Picture& p : adversarialPictures(size.width, size.height, 7)) {
            SCOPED_TRACE(p.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            expectSame(shortcut, p.grey, kProgram, totals);
        }
    for (int a : {0, 120, 254})
        expectSame(shortcut, twoLevelNoise(1024, 1024, a, 1, 1000 + a), kProgram, totals);
    if (ExactBilateral::BuildReproduced()) {
        EXPECT_EQ(ExactBilateral::VectorBits(), 128);
        EXPECT_EQ(totals.shortcuts, totals.covered);
        EXPECT_GT(totals.tails, 0);
    }
    cv::setUseOptimized(true);
}

TEST_P(ExactBilateralPaths, SameBytesWithOneOrManyThreads)
{
    const int most = std::max(cv::getNumberOfCPUs(), 3);
    std::vector<Picture> pictures = adversarialPictures(640, 480, 11);
    for (const Picture& p : shortcuts::SamplePictures())
        pictures.push_back({p.name, shortcuts::AsFrame(p.grey)});
    pictures.push_back({"two-level noise", twoLevelNoise(640, 480, 120, 1, 5)});
    ExactBilateral shortcut;
    Totals totals;
    for (int threads : {1, 2, 3, most}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        cv::setNumThreads(threads);
        for (const Picture& p : pictures) {
            SCOPED_TRACE(p.name);
            expectSame(shortcut, p.grey, kProgram, totals);
        }
        expectSame(shortcut, pictures[0].grey(cv::Rect(0, 0, 643 - 640 + 600, 37)), kProgram, totals);
    }
}

TEST_P(ExactBilateralPaths, ViewIntoALargerPictureUsesItsNeighboursAsTheFilterDoes)
{
    ExactBilateral shortcut;
    Totals totals;
    for (const Picture& p : adversarialPictures(300, 200, 21)) {
        SCOPED_TRACE(p.name);
        for (const cv::Rect& r : {cv::Rect(5, 7, 200, 100), cv::Rect(0, 0, 300, 200), cv::Rect(13, 100, 287, 100),
                                  cv::Rect(50, 3, 41, 190)})
            for (int border : {cv::BORDER_REPLICATE, cv::BORDER_REFLECT_101})
                expectSame(shortcut, p.grey(r), {17, 17.0, 17.0, border}, totals);
    }
}

TEST(ExactBilateralCovers, OnlyCallsItReproduces)
{
    const cv::Mat grey(100, 100, CV_8UC1, cv::Scalar(3));
    const cv::Mat none;
    EXPECT_TRUE(ExactBilateral::Covers(grey, none, 17, cv::BORDER_REPLICATE));
    EXPECT_TRUE(ExactBilateral::Covers(grey, none, 3, cv::BORDER_REFLECT_101));
    EXPECT_FALSE(ExactBilateral::Covers(grey, none, 0, cv::BORDER_REPLICATE));    // radius from the sigma
    EXPECT_FALSE(ExactBilateral::Covers(grey, none, 103, cv::BORDER_REPLICATE));  // radius 51
    EXPECT_FALSE(ExactBilateral::Covers(grey, none, 17, cv::BORDER_CONSTANT));
    EXPECT_FALSE(ExactBilateral::Covers(grey, none, 17, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED));
    EXPECT_FALSE(ExactBilateral::Covers(grey, grey, 17, cv::BORDER_REPLICATE));  // in place
    EXPECT_FALSE(ExactBilateral::Covers(cv::Mat(100, 100, CV_8UC3), none, 17, cv::BORDER_REPLICATE));
    EXPECT_FALSE(ExactBilateral::Covers(cv::Mat(100, 100, CV_32FC1), none, 17, cv::BORDER_REPLICATE));
    EXPECT_FALSE(ExactBilateral::Covers(grey(cv::Rect(0, 0, 20, 100)), none, 17, cv::BORDER_REPLICATE));

    // What it does not cover goes to OpenCV, with OpenCV's result (and OpenCV's exceptions).
    ExactBilateral shortcut;
    cv::Mat colour(60, 70, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::Mat expected;
    cv::Mat actual;
    cv::bilateralFilter(colour, expected, 9, 20.0, 20.0);
    shortcut.Apply(colour, actual, 9, 20.0, 20.0, cv::BORDER_DEFAULT);
    EXPECT_FALSE(shortcut.LastStats().shortcut);
    EXPECT_EQ(cv::norm(expected, actual, cv::NORM_INF), 0.0);
    cv::Mat grey2(60, 70, CV_8UC1);
    cv::randu(grey2, 0, 256);
    cv::bilateralFilter(grey2, expected, 0, 20.0, 4.0, cv::BORDER_CONSTANT);
    shortcut.Apply(grey2, actual, 0, 20.0, 4.0, cv::BORDER_CONSTANT);
    EXPECT_FALSE(shortcut.LastStats().shortcut);
    EXPECT_TRUE(shortcuts::SameBytes(expected, actual));
}
