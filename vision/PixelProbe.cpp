/*
 * Samples one point of the engine's images and builds an enlarged picture of its surroundings.
 * Inspect is the entry that ties it together: it wraps the window surface, brings the point inside
 * it, then passes the same point to ReadPixel for the values and to Magnify for the view. Magnify
 * places its cells from CentreCell, so a marker drawn from that rectangle matches the enlarged
 * pixel. No state is kept between calls.
 */
#include "vision/PixelProbe.h"

#include "vision/Vision.h"

#include <algorithm>
#include <cstring>

namespace probe {

namespace {

// Division rounding toward minus infinity: view pixels left of the centre cell belong to
// cells -1, -2, ... even where they are not a whole cell away.
int floorDiv(int a, int b)
{
    const int q = a / b;
    // C++ division truncates toward zero, so an inexact quotient with differing signs is one too
    // high: -1 / 4 gives 0 and becomes -1, while -4 / 4 is exact and stays -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

int ClampZoom(int zoom)
{
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

PixelReadout ReadPixel(const cv::Mat& working, const cv::Rect& region, const cv::Mat& window, cv::Point position)
{
    CV_Assert(working.type() == CV_8UC1 && window.type() == CV_8UC4);
    CV_Assert(cv::Rect(0, 0, window.cols, window.rows).contains(position));
    PixelReadout r;
    r.position = position;
    // The region is cut to the image's bounds, so a position that passes the test below is also a
    // valid index for at().
    const cv::Rect covered = region & cv::Rect(0, 0, working.cols, working.rows);
    r.inPicture = covered.contains(position);
    // Outside the picture grey stays 0, which is also a real black; inPicture is what tells them
    // apart.
    if (r.inPicture)
        r.grey = working.at<uchar>(position);
    const cv::Vec4b shown = window.at<cv::Vec4b>(position);
    r.blue = shown[0];
    r.green = shown[1];
    r.red = shown[2];
    return r;
}

std::vector<std::string> ReadoutLines(const PixelReadout& r)
{
    auto number = [](int v) { return std::to_string(v); };
    return {
        "x " + number(r.position.x) + ", y " + number(r.position.y),
        r.inPicture ? "Grey " + number(r.grey) : std::string("Grey - (outside the picture)"),
        "B " + number(r.blue) + ", G " + number(r.green) + ", R " + number(r.red),
    };
}

cv::Rect CentreCell(cv::Size viewSize, int zoom)
{
    zoom = ClampZoom(zoom);
    return {viewSize.width / 2 - zoom / 2, viewSize.height / 2 - zoom / 2, zoom, zoom};
}

void Magnify(const cv::Mat& source, cv::Point position, int zoom, cv::Size viewSize, const cv::Scalar& padding,
             cv::Mat& view)
{
    CV_Assert(source.depth() == CV_8U && source.channels() >= 1 && source.channels() <= 4);
    zoom = ClampZoom(zoom);
    view.create(viewSize, source.type());
    // Padding goes in first because the loops below simply skip whatever lies beyond the source.
    view.setTo(padding);
    const cv::Point origin = CentreCell(viewSize, zoom).tl();
    // The source column of every view column, -1 beyond the source.
    std::vector<int> columns(static_cast<size_t>(viewSize.width));
    // With width 9 and zoom 4 the origin is 2: u 2 to 5 show position.x, u 1 its left neighbour, u
    // 6 its right one.
    for (int u = 0; u < viewSize.width; ++u) {
        const int x = position.x + floorDiv(u - origin.x, zoom);
        columns[static_cast<size_t>(u)] = (x >= 0 && x < source.cols) ? x : -1;
    }
    const size_t pixelBytes = source.elemSize();
    for (int v = 0; v < viewSize.height; ++v) {
        const int y = position.y + floorDiv(v - origin.y, zoom);
        if (y < 0 || y >= source.rows)
            continue;
        const uchar* from = source.ptr<uchar>(y);
        uchar* to = view.ptr<uchar>(v);
        for (int u = 0; u < viewSize.width; ++u) {
            const int x = columns[static_cast<size_t>(u)];
            if (x >= 0)
                std::memcpy(to + static_cast<size_t>(u) * pixelBytes, from + static_cast<size_t>(x) * pixelBytes,
                            pixelBytes);
        }
    }
}

Inspection Inspect(CVision& engine, cv::Point position, int zoom, cv::Size viewSize, const cv::Scalar& padding)
{
    platform::Surface& surface = engine.WindowBitmap();
    // A header over the window surface's pixels: read in place, never copied whole.
    const cv::Mat window(surface.height(), surface.width(), CV_8UC4, surface.row(0),
                         static_cast<size_t>(surface.stride()));
    // Clamping comes before both calls, since ReadPixel asserts that the position is inside the
    // window; the read-out then reports the clamped position.
    position.x = std::clamp(position.x, 0, window.cols - 1);
    position.y = std::clamp(position.y, 0, window.rows - 1);
    Inspection result;
    result.readout = ReadPixel(engine.WorkingImage(), engine.WorkingRegion(), window, position);
    Magnify(window, position, zoom, viewSize, padding, result.view);
    return result;
}

}  // namespace probe
