#pragma once
// Small pictures drawn in code, with the geometry that drew them, for exact expectations.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace fixtures {

/** A grey picture of the given size filled with background. */
cv::Mat MakeBlank(int width, int height, int background = 255);
/** A filled dark disc (value 0) on a white picture. */
cv::Mat MakeDisc(int width, int height, cv::Point centre, int radius);
/** A filled dark polygon (value 0) on a white picture, corners in drawing order. */
cv::Mat MakePolygon(int width, int height, const std::vector<cv::Point>& corners);
/** A filled axis-aligned dark square with its top-left corner and side. */
cv::Mat MakeSquare(int width, int height, cv::Point topLeft, int side);
cv::Mat MakeTriangle(int width, int height, cv::Point a, cv::Point b, cv::Point c);
/** A dark straight segment of the given thickness on a white picture. */
cv::Mat MakeSegment(int width, int height, cv::Point a, cv::Point b, int thickness = 3);
/** Two dark discs, a square, a triangle and a segment on a white picture of at least 640 x 480:
 *  something for every finder. */
cv::Mat MakeEveryShape(int width = 640, int height = 480);
/** A picture of uniform random grey values, seeded. */
cv::Mat MakeNoise(int width, int height, unsigned seed);

/** Writes a picture to a file (format by extension); true on success. */
bool WritePicture(const std::string& path, const cv::Mat& picture);

}  // namespace fixtures
