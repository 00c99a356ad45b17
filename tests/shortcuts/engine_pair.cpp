/*
 * Feeds the same frame, settings and commands to the engine and to the reference, then checks that
 * both end up alike. A command's return values are compared first, then the state, from working
 * region through images and surfaces to canvas attributes. State comparison stops at the first
 * mismatch and its message says where it lies.
 */
#include "engine_pair.h"

#include <cstring>

namespace shortcuts {

void Pair::setFrame(const cv::Mat& frame)
{
    // Copies the pixels instead of sharing the buffer, so work on the engine's image leaves the
    // caller's frame alone.
    frame.copyTo(engine.WorkingImage());
    engine.SetWorkingRegion(cv::Rect(0, 0, frame.cols, frame.rows));
    plain.SetFrame(frame);
}

bool Pair::setSettings(const Settings& settings)
{
    plain.SetSettings(settings);
    return engine.SetSettings(settings);
}

::testing::AssertionResult SameMat(const char* what, const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return ::testing::AssertionFailure() << what << ": size or type differs";
    // Rows are compared one by one because a matrix may have padding after each row; a 640-pixel,
    // three-byte row compares 1920 bytes.
    const size_t rowBytes = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0) {
            int x = 0;
            // Needs no bound on x: the row comparison has already found a differing byte, so some
            // pixel before the row's end must stop it.
            while (std::memcmp(a.ptr(y) + x * a.elemSize(), b.ptr(y) + x * a.elemSize(), a.elemSize()) == 0)
                ++x;
            return ::testing::AssertionFailure() << what << " differs first at (" << x << ", " << y << ")";
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameSurface(const char* what, platform::Surface& a, platform::Surface& b)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.row(y)[x] != b.row(y)[x])
                return ::testing::AssertionFailure() << what << " differs first at (" << x << ", " << y << "): engine "
                                                     << std::hex << a.row(y)[x] << ", reference " << b.row(y)[x];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameState(Pair& p)
{
    CVision& e = p.engine;
    reference::StraightforwardEngine& r = p.plain;
    if (e.WorkingRegion() != r.Region())
        return ::testing::AssertionFailure() << "working region differs";
    if (auto res = SameMat("working image", e.WorkingImage(), r.Working()); !res)
        return res;
    if (auto res = SameMat("display image", e.GetDisplayImage(), r.Display()); !res)
        return res;
    if (auto res = SameSurface("window surface", e.WindowBitmap(), r.Window()); !res)
        return res;
    if (auto res = SameSurface("overlay", e.Overlay(), r.Overlay()); !res)
        return res;
    if (e.ShownResultLines() != r.ShownLines())
        return ::testing::AssertionFailure() << "result lines differ";
    const platform::Canvas& a = e.OverlayCanvas();
    const platform::Canvas& b = r.OverlayCanvas();
    if (a.penColour() != b.penColour() || a.penStyle() != b.penStyle() || a.brushColour() != b.brushColour() ||
        a.brushStyle() != b.brushStyle() || a.fontColour() != b.fontColour())
        return ::testing::AssertionFailure() << "overlay canvas state differs";
    return ::testing::AssertionSuccess();
}

void RunBoth(Pair& p, commands::Command c)
{
    // Adds the command's word to every failure reported below.
    SCOPED_TRACE(commands::Word(c));
    const int product = commands::Run(p.engine, c);
    const int plain = p.plain.Run(c);
    // EXPECT rather than ASSERT, so the states are still compared when the return values differ.
    EXPECT_EQ(product, plain);
    EXPECT_TRUE(SameState(p));
}

}  // namespace shortcuts
