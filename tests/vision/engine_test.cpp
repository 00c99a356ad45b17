/*
 * Holds what the engine tests share: a byte-wise image comparison, a matrix view of a surface, a
 * rounding rule and the fixture. The fixture makes a temporary folder and sets the size range
 * before each test. Load writes a picture there and has the engine read it back from the file, and
 * the destructor removes the folder.
 */
#include "engine_test.h"

#include "vision/Commands.h"

#include "fixtures.h"
#include "paths.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <sstream>

namespace enginetest {

::testing::AssertionResult SameImage(const cv::Mat& actual, const cv::Mat& expected)
{
    // Must come first: the loop indexes both images with the size of actual.
    if (actual.size() != expected.size() || actual.type() != expected.type())
        return ::testing::AssertionFailure()
               << "size or type differs: " << actual.cols << "x" << actual.rows << " type " << actual.type()
               << " against " << expected.cols << "x" << expected.rows << " type " << expected.type();
    // Rows are fetched one by one through ptr, so regions of larger images, whose rows are not
    // adjacent, compare correctly.
    const size_t rowBytes = actual.cols * actual.elemSize();
    int differing = 0;
    std::ostringstream first;
    for (int y = 0; y < actual.rows; ++y) {
        const uchar* a = actual.ptr(y);
        const uchar* e = expected.ptr(y);
        for (size_t i = 0; i < rowBytes; ++i)
            if (a[i] != e[i]) {
                // Bytes are counted, not pixels. In a 4-channel row, byte 10 is reported as x = 2,
                // byte 2.
                if (differing++ == 0)
                    first << "first at (" << i / actual.elemSize() << ", " << y << ") byte " << i % actual.elemSize()
                          << ": " << int(a[i]) << " instead of " << int(e[i]);
            }
    }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " bytes differ, " << first.str();
}

cv::Mat SurfaceMat(platform::Surface& surface)
{
    // The header borrows the surface's memory and must not outlive it.
    return cv::Mat(surface.height(), surface.width(), CV_8UC4, surface.row(0), static_cast<size_t>(surface.stride()));
}

int RoundHalfAway(double v)
{
    // 2.5 becomes 3 and -2.5 becomes -3; a plain floor(v + 0.5) would give -2.
    return static_cast<int>(v >= 0.0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5));
}

EngineTest::EngineTest() : dir(testpaths::MakeTempDir("vision"))
{
    engine.SetObjectSize(30, 10);
    engine.SetObjectSize(30, 90);
}

EngineTest::~EngineTest()
{
    // The name is empty when no folder could be made. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

std::string EngineTest::WriteFile(const cv::Mat& image, const std::string& name)
{
    const std::string path = (std::filesystem::path(dir) / name).string();
    EXPECT_TRUE(fixtures::WritePicture(path, image)) << path;
    return path;
}

int EngineTest::Load(const cv::Mat& image, int colourMode)
{
    // The counter gives each load its own file, picture1.png, picture2.png and so on. PNG is
    // lossless, so the engine reads the exact pixels drawn.
    return engine.LoadImage(WriteFile(image, "picture" + std::to_string(++m_files) + ".png"), colourMode);
}

void EngineTest::Refresh()
{
    commands::Refresh(engine);
}

}  // namespace enginetest
