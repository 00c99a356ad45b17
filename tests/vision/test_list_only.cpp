// A finder that only lists (CVision::SetListOnly): the same shapes as one that draws them, and
// the display image and the overlay left as they were.
#include "engine_test.h"
#include "fixtures.h"

#include <opencv2/imgproc.hpp>

#include <functional>

using namespace enginetest;

namespace {

::testing::AssertionResult sameShapes(const std::vector<Detection>& expected, const std::vector<Detection>& actual)
{
    // The loop below indexes both lists by the size of expected, so unequal lengths have to end
    // here; a shorter actual would be read past its end.
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << expected.size() << " shapes expected, " << actual.size() << " found";
    for (size_t i = 0; i < expected.size(); ++i) {
        const Detection& e = expected[i];
        const Detection& a = actual[i];
        // Compared without tolerance: both runs search the same picture, so even the exact centres
        // and radii must be equal.
        if (e.kind != a.kind || e.number != a.number || e.centre != a.centre || e.radius != a.radius ||
            e.points != a.points || e.exactCentre != a.exactCentre || e.exactRadius != a.exactRadius ||
            e.votes != a.votes || e.support != a.support || e.area != a.area)
            return ::testing::AssertionFailure() << "shape " << i + 1 << " differs";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

class ListOnlyTest : public EngineTest {};

TEST_F(ListOnlyTest, EveryFinderListsTheShapesItWouldDrawAndDrawsNothing)
{
    struct Case {
        const char* finder;
        std::function<int(CVision&)> run;
    };
    const Case cases[] = {
        {"circles", [](CVision& e) { return e.FindCircles(); }},
        {"squares", [](CVision& e) { return e.FindSquares(); }},
        {"triangles", [](CVision& e) { return e.FindTriangles(); }},
        {"lines", [](CVision& e) { return e.FindLines(); }},
    };
    const cv::Mat shapes = fixtures::MakeEveryShape(kW, kH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finder);
        ASSERT_EQ(Load(shapes), 1);
        engine.SetListOnly(false);
        engine.ToDisplay();
        const int drawnCount = c.run(engine);
        const std::vector<Detection> drawn = engine.LastDetections();
        // Without this check a finder that found nothing would pass, since two empty lists compare
        // as equal.
        ASSERT_GT(drawnCount, 0) << "the fixture must have shapes for this finder";

        // The picture is loaded afresh because a finder can change the working image: FindLines
        // leaves the edges there, and a second run on those would find other shapes.
        ASSERT_EQ(Load(shapes), 1);
        engine.SetListOnly(true);
        // The first run's drawing must be gone from the display and the overlay before the copies
        // are taken. Drawing the same shapes over themselves would change no pixel and go
        // unnoticed.
        engine.ToDisplay();
        engine.ClearOverlay();
        // A plain cv::Mat copy shares its pixels with the engine's image and would follow each
        // change, so the comparison needs a clone.
        const cv::Mat displayBefore = engine.GetDisplayImage().clone();
        const cv::Mat overlayBefore = SurfaceMat(engine.Overlay()).clone();
        EXPECT_EQ(c.run(engine), drawnCount);
        EXPECT_TRUE(sameShapes(drawn, engine.LastDetections()));
        EXPECT_TRUE(SameImage(engine.GetDisplayImage(), displayBefore));
        EXPECT_TRUE(SameImage(SurfaceMat(engine.Overlay()), overlayBefore));
        engine.SetListOnly(false);
    }
}
