// SegmentPainter against cv::line drawing the same segments one after the other, byte for byte.
#include "pictures.h"
#include "vision/kernels/SegmentPainter.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A picture of four channels whose every byte differs from its neighbours', so that a pixel
// set to the colour, or left alone, shows in every channel.
cv::Mat noisyPicture(cv::Size size, unsigned seed)
{
    cv::Mat picture(size, CV_8UC4);
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    return picture;
}

// Segments of every kind over a picture of the given size: long and short ones crossing each
// other, single points, along the four edges, running out of the picture and wholly outside
// it, and many over the same pixels.
std::vector<cv::Vec4i> segmentsOver(cv::Size size, int count, unsigned seed)
{
    std::vector<cv::Vec4i> segments;
    const int w = size.width;
    const int h = size.height;
    const cv::Vec4i fixed[] = {{0, 0, w - 1, 0},
                               {w - 1, 0, w - 1, h - 1},
                               {0, h - 1, w - 1, h - 1},
                               {0, 0, 0, h - 1},
                               {0, 0, w - 1, h - 1},
                               {w / 2, h / 2, w / 2, h / 2},
                               {-20, h / 3, w + 20, h / 2},
                               {w + 5, h + 5, w + 40, h + 9},
                               {w / 3, -7, w / 3, 3},
                               {1, 1, w - 2, 1},
                               {1, 1, w - 2, 1},
                               {w - 1, h - 1, w - 1, h - 1}};
    cv::RNG rng(seed);
    for (int n = 0; n < count; ++n) {
        if (n < static_cast<int>(std::size(fixed))) {
            segments.push_back(fixed[n]);
            continue;
        }
        const int x = rng.uniform(-3, w + 3);
        const int y = rng.uniform(-3, h + 3);
        const int reach = n % 4 == 0 ? std::max(w, h) : 12;
        segments.push_back({x, y, x + rng.uniform(-reach, reach + 1), y + rng.uniform(-reach, reach + 1)});
    }
    return segments;
}

}  // namespace

TEST(SegmentPainter, SetsThePixelsCvLineSetsWithEveryColourThicknessAndOffset)
{
    // Few segments (drawn straight) and many (through the mask), on pictures large and tiny, a
    // view into a larger picture, offsets that move them out of it or keep them off its edges
    // (the box the mask is painted in), each thickness up to a thick
    // one, both line types it takes and the one it leaves to cv::line (LINE_AA), and colours
    // with every channel set, none and beyond a byte. The same painter throughout, so that each
    // call also shows that the one before left nothing in the mask.
    struct Case {
        const char* what;
        cv::Size size;
        cv::Size area;  // where the segments lie before the offset; none: the picture's size
        int segments;
        cv::Point offset;
        cv::Scalar colour;
        int thickness;
        int lineType;
        bool throughMask;
    };
    const int bound = SegmentPainter::kMinSegments;
    const cv::Scalar red(0, 0, 255, 0);
    const Case cases[] = {
        {"the finder's: many, red, 2, 8-connected", {640, 480}, {}, 700, {0, 0}, red, 2, cv::LINE_8, true},
        {"just below the mask's bound", {640, 480}, {}, bound - 1, {0, 0}, red, 2, cv::LINE_8, false},
        {"at the mask's bound", {640, 480}, {}, bound, {0, 0}, red, 2, cv::LINE_8, true},
        {"offset into the picture", {640, 480}, {}, 300, {35, 21}, red, 2, cv::LINE_8, true},
        {"offset out of it", {640, 480}, {}, 300, {-300, 200}, {10, 20, 30, 40}, 2, cv::LINE_8, true},
        {"in the middle, away from the edges", {640, 480}, {100, 80}, 300, {200, 150}, red, 2, cv::LINE_8, true},
        {"in the middle, thickness 9", {640, 480}, {100, 80}, 300, {200, 150}, red, 9, cv::LINE_8, true},
        {"thickness 1", {640, 480}, {}, 300, {0, 0}, {255, 255, 255, 255}, 1, cv::LINE_8, true},
        {"thickness 3, 4-connected", {320, 240}, {}, 300, {0, 0}, {1, 2, 3, 4}, 3, cv::LINE_4, true},
        {"thickness 9", {320, 240}, {}, 200, {0, 0}, {0, 0, 0, 0}, 9, cv::LINE_8, true},
        {"colour beyond a byte and below zero",
         {320, 240},
         {},
         200,
         {0, 0},
         {300, -5, 127.6, 1e9},
         2,
         cv::LINE_8,
         true},
        {"a tiny picture", {7, 5}, {}, 100, {0, 0}, red, 2, cv::LINE_8, true},
        {"one row", {50, 1}, {}, 100, {0, 0}, red, 2, cv::LINE_4, true},
        {"blended, left to cv::line", {320, 240}, {}, 200, {0, 0}, red, 2, cv::LINE_AA, false},
    };
    SegmentPainter painter;
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool view : {false, true}) {
            SCOPED_TRACE(view ? "a view into a larger picture" : "a picture of its own");
            const std::vector<cv::Vec4i> segments = segmentsOver(c.area.empty() ? c.size : c.area, c.segments, seed);
            cv::Mat whole = noisyPicture(c.size + cv::Size(view ? 13 : 0, view ? 6 : 0), seed++);
            const cv::Rect inside(view ? cv::Point(9, 4) : cv::Point(0, 0), c.size);
            cv::Mat expected = whole.clone();
            for (const cv::Vec4i& s : segments)
                cv::line(expected(inside), cv::Point(s[0], s[1]) + c.offset, cv::Point(s[2], s[3]) + c.offset, c.colour,
                         c.thickness, c.lineType);
            cv::Mat actual = whole.clone();
            cv::Mat target = actual(inside);
            painter.Draw(target, segments, c.offset, c.colour, c.thickness, c.lineType);
            EXPECT_EQ(painter.LastUsedMask(), c.throughMask);
            EXPECT_TRUE(shortcuts::SameBytes(expected.reshape(1), actual.reshape(1)));
        }
    }
}

TEST(SegmentPainter, NoSegmentsAndPicturesItLeavesToCvLine)
{
    // Nothing to draw changes nothing; a picture of another type is drawn by cv::line itself,
    // and a thickness cv::line refuses is refused as it refuses it.
    SegmentPainter painter;
    const cv::Mat before = noisyPicture({64, 48}, 9);
    cv::Mat picture = before.clone();
    painter.Draw(picture, {}, {0, 0}, {0, 0, 255, 0}, 2, cv::LINE_8);
    EXPECT_TRUE(shortcuts::SameBytes(before.reshape(1), picture.reshape(1)));

    const std::vector<cv::Vec4i> segments = segmentsOver({64, 48}, 100, 10);
    for (const int type : {CV_8UC1, CV_8UC3, CV_16UC4}) {
        SCOPED_TRACE("type " + std::to_string(type));
        cv::Mat expected(48, 64, type, cv::Scalar(7, 8, 9, 10));
        cv::Mat actual = expected.clone();
        for (const cv::Vec4i& s : segments)
            cv::line(expected, {s[0], s[1]}, {s[2], s[3]}, {0, 0, 255, 0}, 2, cv::LINE_8);
        painter.Draw(actual, segments, {0, 0}, {0, 0, 255, 0}, 2, cv::LINE_8);
        EXPECT_FALSE(painter.LastUsedMask());
        EXPECT_EQ(cv::norm(expected, actual, cv::NORM_INF), 0.0);
    }
    EXPECT_THROW(painter.Draw(picture, segments, {0, 0}, {0, 0, 255, 0}, 0, cv::LINE_8), cv::Exception);
    // And the mask is still clean for the next call.
    cv::Mat expected = before.clone();
    for (const cv::Vec4i& s : segments)
        cv::line(expected, {s[0], s[1]}, {s[2], s[3]}, {0, 0, 255, 0}, 2, cv::LINE_8);
    picture = before.clone();
    painter.Draw(picture, segments, {0, 0}, {0, 0, 255, 0}, 2, cv::LINE_8);
    EXPECT_TRUE(painter.LastUsedMask());
    EXPECT_TRUE(shortcuts::SameBytes(expected.reshape(1), picture.reshape(1)));
}
