/*
 * Draws test pictures as single-channel 8-bit images and writes them to files. Apart from the
 * noise, each picture starts from MakeBlank and gets its shapes painted over it; squares and
 * triangles go through MakePolygon. Edges are drawn without anti-aliasing, so the shape pictures
 * hold only the values 0 and 255.
 */
#include "fixtures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fixtures {

cv::Mat MakeBlank(int width, int height, int background)
{
    // cv::Mat takes rows before columns, hence height first.
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(background));
}

cv::Mat MakeDisc(int width, int height, cv::Point centre, int radius)
{
    cv::Mat m = MakeBlank(width, height);
    cv::circle(m, centre, radius, cv::Scalar(0), cv::FILLED, cv::LINE_8);
    return m;
}

cv::Mat MakeEveryShape(int width, int height)
{
    cv::Mat m = MakeBlank(width, height);
    cv::circle(m, {120, 120}, 30, cv::Scalar(0), cv::FILLED);
    cv::circle(m, {260, 110}, 22, cv::Scalar(0), cv::FILLED);
    cv::rectangle(m, {380, 60}, {500, 180}, cv::Scalar(0), cv::FILLED);
    const std::vector<cv::Point> triangle = {{100, 400}, {220, 260}, {300, 420}};
    cv::fillConvexPoly(m, triangle, cv::Scalar(0));
    cv::line(m, {360, 300}, {600, 440}, cv::Scalar(0), 3);
    return m;
}

cv::Mat MakePolygon(int width, int height, const std::vector<cv::Point>& corners)
{
    cv::Mat m = MakeBlank(width, height);
    std::vector<std::vector<cv::Point>> polys{corners};
    cv::fillPoly(m, polys, cv::Scalar(0), cv::LINE_8);
    return m;
}

cv::Mat MakeSquare(int width, int height, cv::Point topLeft, int side)
{
    // The outline itself is filled too: a side of 10 covers 11 pixels each way.
    return MakePolygon(
        width, height,
        {topLeft, topLeft + cv::Point(side, 0), topLeft + cv::Point(side, side), topLeft + cv::Point(0, side)});
}

cv::Mat MakeTriangle(int width, int height, cv::Point a, cv::Point b, cv::Point c)
{
    return MakePolygon(width, height, {a, b, c});
}

cv::Mat MakeSegment(int width, int height, cv::Point a, cv::Point b, int thickness)
{
    cv::Mat m = MakeBlank(width, height);
    cv::line(m, a, b, cv::Scalar(0), thickness, cv::LINE_8);
    return m;
}

cv::Mat MakeNoise(int width, int height, unsigned seed)
{
    cv::Mat m(height, width, CV_8UC1);
    cv::RNG rng(seed);
    // The upper bound is exclusive, so values run from 0 to 255; the same seed gives the same
    // picture.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

bool WritePicture(const std::string& path, const cv::Mat& picture)
{
    try {
        return cv::imwrite(path, picture);
    } catch (const cv::Exception&) {
        // imwrite throws for an extension it has no encoder for; callers see that as the same
        // false as a failed write.
        return false;
    }
}

}  // namespace fixtures
