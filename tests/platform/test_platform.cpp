// The platform layer: surfaces, the canvas's pixels and state, blocking UI calls and the worker thread.
#include "platform/Canvas.h"
#include "platform/Surface.h"
#include "platform/Thread.h"
#include "platform/UiCalls.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;

// A pixel's value has blue in its low byte. On a little-endian machine 0x00112233 is therefore
// stored as 33 22 11 00, and image() must read the same bytes as blue 0x33.
TEST(Surface, StartsAllZeroAndRowsAreTopDown)
{
    Surface s(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(s.pixel(x, y), 0u);
    s.row(0)[0] = 0x00112233;
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.row(0));
    EXPECT_EQ(bytes[0], 0x33);  // B first in memory
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x11);
    EXPECT_EQ(bytes[3], 0x00);
    EXPECT_EQ(s.image().pixelColor(0, 0).blue(), 0x33);
}

// The line from x = 2 to x = 10 covers 2 to 9, eight pixels. The mask drops the top byte, so only
// the colour bytes are compared.
TEST(Canvas, HorizontalLineExcludesItsEndPointAndKeepsColourBytes)
{
    Surface s(20, 5);
    Canvas c(s);
    c.setPenColour(common::kRed);
    c.moveTo(2, 2);
    c.lineTo(10, 2);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(s.pixel(x, 2) & 0xFFFFFFu, (x >= 2 && x < 10) ? PixelOf(common::kRed) : 0u) << "x=" << x;
}

TEST(Canvas, EllipseStaysInsideItsBoxAndTouchesEachSide)
{
    Surface s(40, 40);
    Canvas c(s);
    c.setPenColour(common::kLime);
    c.setBrushStyle(BrushStyle::Clear);
    c.ellipse(5, 6, 25, 30);
    // These start values lie outside the surface's 0 to 39, so the first drawn pixel replaces
    // them. If nothing is drawn they stay as they are and the checks below fail.
    int minX = 99, maxX = -1, minY = 99, maxY = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (s.pixel(x, y) & 0xFFFFFFu) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    // The box's right and bottom sides are exclusive: 25 and 30 give a last column of 24 and a
    // last row of 29.
    EXPECT_EQ(minX, 5);
    EXPECT_EQ(maxX, 24);
    EXPECT_EQ(minY, 6);
    EXPECT_EQ(maxY, 29);
    EXPECT_EQ(s.pixel(15, 18), 0u) << "a clear brush leaves the inside undrawn";
}

TEST(Canvas, TextSitsOnABoxOfTheBrushColourInTheFontColour)
{
    Surface s(120, 30);
    Canvas c(s);
    c.setBrushColour(common::kSilver);
    c.setFontColour(common::kBlue);
    c.textOut(4, 3, QStringLiteral("Length 40 :"));
    int silver = 0, blue = 0, other = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x) {
            const auto v = s.pixel(x, y) & 0xFFFFFFu;
            if (v == PixelOf(common::kSilver))
                ++silver;
            else if (v == PixelOf(common::kBlue))
                ++blue;
            else if (v != 0)
                ++other;
        }
    EXPECT_GT(silver, 100);
    EXPECT_GT(blue, 10);
    EXPECT_EQ(other, 0) << "no blended pixels: text is not antialiased";
    // The text starts at x = 4, so the pixel just left of it shows that the box does not spill
    // over.
    EXPECT_EQ(s.pixel(3, 3), 0u);
}

namespace {

// Hands its increments to the UI side through Synchronize until told to stop. The destructor joins
// here because calls and this Execute must still exist while the worker runs; the base destructor
// would be too late.
class CountingThread : public Thread {
public:
    CountingThread() : Thread(true) {}
    ~CountingThread() override { StopAndJoin(); }
    std::atomic<int> calls{0};

protected:
    void Execute() override
    {
        while (!Terminated())
            Synchronize([this] { calls.fetch_add(1); });
    }
};

}  // namespace

TEST(Thread, WaitForRunsPendingUiCallsSoABlockedWorkerCanEnd)
{
    CountingThread t;
    t.Resume();
    // The worker waits inside Synchronize, so this loop has to serve the calls itself or the count
    // would never reach 3.
    while (t.calls.load() < 3)
        ProcessUiCalls();
    t.Terminate();
    t.WaitFor();  // would never return if the pending Synchronize were not serviced
    EXPECT_TRUE(t.Finished());
}

// Without Resume the worker never enters Execute, so WaitFor has nothing to wait for and must not
// hang.
TEST(Thread, SuspendedThreadNeverRunsAndWaitsAtOnce)
{
    CountingThread t;
    t.Terminate();
    t.WaitFor();
    EXPECT_FALSE(t.Started());
    EXPECT_EQ(t.calls.load(), 0);
}
