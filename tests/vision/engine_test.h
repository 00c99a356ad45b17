#pragma once
// Shared by the engine's tests: an engine on an off-screen picture control, set up as the
// window sets it up, plus small helpers to compare images and read surfaces.
#include "platform/Canvas.h"
#include "platform/PictureControl.h"
#include "vision/Vision.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace enginetest {

constexpr int kW = 640;
constexpr int kH = 480;

/** The background the window gives the engine: grey 100 with a fourth channel of 0. */
inline cv::Scalar Background()
{
    return kBackgroundGrey;
}

/** A display pixel of the given colour scalar (B, G, R, A). */
inline cv::Vec4b Bgra(int b, int g, int r, int a)
{
    return cv::Vec4b(uchar(b), uchar(g), uchar(r), uchar(a));
}

/** Equal size, type and every element; on failure names the first differing pixel. */
::testing::AssertionResult SameImage(const cv::Mat& actual, const cv::Mat& expected);

/** A 4-channel header over a surface's pixels (B, G, R, fourth byte), no copy. */
cv::Mat SurfaceMat(platform::Surface& surface);

/** The 24 colour bits of a surface pixel, as PixelOf() gives them. */
inline std::uint32_t ColourAt(const platform::Surface& s, int x, int y)
{
    return s.pixel(x, y) & 0x00FFFFFFu;
}

/** Rounds halves away from zero, as the circle finder's listed centres are rounded. */
int RoundHalfAway(double v);

/**
 * An engine on a 640 x 480 off-screen picture control with the window's background and the
 * window's start-up size range (30, 90). Pictures are handed over as files written into a
 * fresh folder of the test.
 */
class EngineTest : public ::testing::Test {
protected:
    EngineTest();
    ~EngineTest() override;

    /** Writes the picture as a PNG under name and returns its path. */
    std::string WriteFile(const cv::Mat& image, const std::string& name);
    /** Writes the picture as a PNG and loads it with the given colour mode; LoadImage's result. */
    int Load(const cv::Mat& image, int colourMode = kLoadGrey);
    /** ToDisplay, Present, DrawOverlay: the tail of most commands. */
    void Refresh();
    /** A copy of the working image's region. */
    cv::Mat RegionCopy() { return engine.Region().clone(); }
    /** The window surface as a 4-channel image (a header, no copy). */
    cv::Mat Window() { return SurfaceMat(engine.WindowBitmap()); }

    platform::PictureControl picture{kW, kH};
    CVision engine{picture, Background()};
    std::string dir;

private:
    int m_files = 0;
};

}  // namespace enginetest
