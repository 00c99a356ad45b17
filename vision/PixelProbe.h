#pragma once
// What the magnifier panel shows for one point of the picture area: the read-out (position,
// grey value of the working image, B, G, R of the window picture) and the magnified view
// around it. Computed from the engine's images alone, without any window, so that it can be
// tested headless; the panel only draws the result.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

class CVision;

namespace probe {

/** The zoom factors the magnified view takes: each picture pixel becomes a square of zoom x
 *  zoom view pixels. */
constexpr int kMinZoom = 2;
constexpr int kMaxZoom = 16;

/** A zoom factor brought into kMinZoom..kMaxZoom. */
int ClampZoom(int zoom);

/** The read-out at one point of the picture area. */
struct PixelReadout {
    cv::Point position;                // picture-area coordinates, (0, 0) at the top left
    bool inPicture = false;            // the working image's region covers the position
    int grey = 0;                      // the working image there (inPicture only)
    int blue = 0, green = 0, red = 0;  // the window picture there: what is displayed
};

/** The read-out at position, which lies inside the picture area (working.size(), the size of
 *  the window picture too). working: 8-bit grey; region: the part of it that holds the
 *  picture (a load centres the picture there, a grab puts the frame at the top left); window:
 *  8-bit, 4 channels B, G, R and a fourth byte. */
PixelReadout ReadPixel(const cv::Mat& working, const cv::Rect& region, const cv::Mat& window, cv::Point position);

/** The three lines the panel shows: "x 320, y 240", then "Grey 87" or
 *  "Grey - (outside the picture)", then "B 100, G 100, R 100". */
std::vector<std::string> ReadoutLines(const PixelReadout& readout);

/** Where the centre pixel's cell lies in a view of viewSize at a zoom: a zoom x zoom square at
 *  the middle of the view (for an odd number of cells across exactly at the middle, else half a
 *  pixel towards the top left). */
cv::Rect CentreCell(cv::Size viewSize, int zoom);

/** The magnified view around position: viewSize pixels, nearest neighbour (every view pixel
 *  is one source pixel, no smoothing), the pixel at position in CentreCell and its neighbours
 *  in whole cells around it. Where the view reaches beyond the source's edges it is padding.
 *  source: 8-bit with 1 to 4 channels; view gets the same type. The zoom is clamped. */
void Magnify(const cv::Mat& source, cv::Point position, int zoom, cv::Size viewSize, const cv::Scalar& padding,
             cv::Mat& view);

/** Read-out and magnified view together, as the panel shows them. */
struct Inspection {
    PixelReadout readout;
    cv::Mat view;  // 8-bit B, G, R and a fourth byte, viewSize
};

/** The read-out at position and the magnified view of the window picture around it, from the
 *  engine's working image, its region and the window surface. The caller holds the engine
 *  (CVision::Lock): this only reads, and copies no more than the view's pixels. A position
 *  outside the picture area is brought to its nearest pixel. */
Inspection Inspect(CVision& engine, cv::Point position, int zoom, cv::Size viewSize, const cv::Scalar& padding);

}  // namespace probe
