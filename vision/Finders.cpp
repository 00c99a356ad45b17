// Finders of the vision engine: a pure step from region to shapes, then drawing and listing.
#include "vision/Vision.h"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const cv::Scalar kBlue(255, 0, 0, 0);
const cv::Scalar kGreen(0, 255, 0, 0);
const cv::Scalar kRed(0, 0, 255, 0);

// Halves away from zero, as the result lines have always been rounded.
int roundHalfAway(double v)
{
    return static_cast<int>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

std::string format(const char* pattern, int n, int x, int y)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, pattern, n, x, y);
    return buf;
}

// Contours of the dilated edges of a binarised region: every one of them (inner ones too), or
// the outermost only, as the parameters ask.
std::vector<std::vector<cv::Point>> edgeContours(const cv::Mat& region, const PolygonParams& params, CornerScratch* scratch)
{
    CornerScratch local;
    CornerScratch& s = scratch ? *scratch : local;
    cv::Mat& edges = s.edges;
    // Canny on a binarised picture, which is flat nearly everywhere.
    s.canny.Apply(region, edges, params.cannyLow, params.cannyHigh, params.aperture);
    // Dilation closes small gaps between edge segments so that outlines become contours.
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), params.dilations, cv::BORDER_REPLICATE);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, params.retrieval, cv::CHAIN_APPROX_SIMPLE);
    return contours;
}

// Whether a polygon made of points of the contour could have an area above the given one: its
// area is at most that of the contour's bounding box. Textured pictures give many small
// contours, which are then never approximated.
bool largerThan(const std::vector<cv::Point>& contour, double area)
{
    const cv::Rect box = cv::boundingRect(contour);
    return static_cast<double>(box.width) * box.height > area;
}

int retrievalOf(int contours)
{
    return contours == kContoursOuter ? cv::RETR_EXTERNAL : cv::RETR_LIST;
}

}  // namespace

double CosineAngle(cv::Point p1, cv::Point p2, cv::Point p0)
{
    const double dx1 = p1.x - p0.x;
    const double dy1 = p1.y - p0.y;
    const double dx2 = p2.x - p0.x;
    const double dy2 = p2.y - p0.y;
    return (dx1 * dx2 + dy1 * dy2) / std::sqrt((dx1 * dx1 + dy1 * dy1) * (dx2 * dx2 + dy2 * dy2) + 1e-10);
}

PolygonParams SquareParams(const Settings& s)
{
    return {static_cast<double>(s.squareCannyLow), static_cast<double>(s.squareCannyHigh), s.squareAperture,
            s.squareDilation, s.squareTolerance, static_cast<double>(s.squareMinArea), s.squareMaxCosine,
            retrievalOf(s.squareContours)};
}

PolygonParams TriangleParams(const Settings& s)
{
    return {static_cast<double>(s.triangleCannyLow), static_cast<double>(s.triangleCannyHigh), s.triangleAperture,
            s.triangleDilation, s.triangleTolerance, static_cast<double>(s.triangleMinArea), 0.0,
            retrievalOf(s.triangleContours)};
}

std::vector<cv::Point> FindSquareCorners(const cv::Mat& region, cv::Point offset, const PolygonParams& params,
                                         CornerScratch* scratch)
{
    std::vector<cv::Point> result;
    std::vector<cv::Point> approx;
    for (const auto& contour : edgeContours(region, params, scratch)) {
        if (!largerThan(contour, params.minArea))
            continue;
        cv::approxPolyDP(contour, approx, cv::arcLength(contour, true) * params.tolerance, true);
        if (approx.size() != 4 || std::fabs(cv::contourArea(approx)) <= params.minArea || !cv::isContourConvex(approx))
            continue;
        // Only the angles at the second and third corners are tested (at approx[i - 1] for
        // i = 2, 3), not all four. Deliberately: it is how the square finder has always
        // decided, so a right trapezoid is listed when its right angles fall on those two
        // corners and not otherwise (tests/vision/test_polygons.cpp,
        // RightTrapezoidDependsOnWhereTheRightAnglesFall). Testing all four would change which
        // shapes are listed.
        double s = 0.0;
        for (int i = 2; i <= 3; ++i)
            s = std::max(s, std::fabs(CosineAngle(approx[i], approx[i - 2], approx[i - 1])));
        if (s < params.maxCosine)
            for (const cv::Point& p : approx)
                result.push_back(p + offset);
    }
    return result;
}

std::vector<cv::Point> FindTriangleCorners(const cv::Mat& region, cv::Point offset, const PolygonParams& params,
                                           CornerScratch* scratch)
{
    std::vector<cv::Point> result;
    std::vector<cv::Point> approx;
    for (const auto& contour : edgeContours(region, params, scratch)) {
        if (!largerThan(contour, params.minArea))
            continue;
        cv::approxPolyDP(contour, approx, cv::arcLength(contour, true) * params.tolerance, true);
        if (approx.size() != 3 || std::fabs(cv::contourArea(approx)) <= params.minArea || !cv::isContourConvex(approx))
            continue;
        for (const cv::Point& p : approx)
            result.push_back(p + offset);
    }
    return result;
}

CircleHoughParams CircleParams(const Settings& s, int objectSizeMin, int objectSizeMax)
{
    // The sizes are diameters; odd ones are halved down.
    const int rMin = objectSizeMin >> 1;
    const int rMax = objectSizeMax >> 1;
    return {s.circleResolution, static_cast<double>(rMax) * s.circleMinDistance, static_cast<double>(s.circleCannyThreshold),
            static_cast<double>(s.circleVotes), rMin, rMax};
}

std::vector<Circle> HoughCirclesInRegion(const cv::Mat& region, const CircleHoughParams& p, CircleTransform* transform)
{
    CircleTransform local;
    return (transform ? *transform : local)
        .Apply(region, p.resolution, p.minDistance, p.cannyThreshold, p.votes, p.minRadius, p.maxRadius);
}

SegmentHoughParams SegmentParams(const Settings& s)
{
    return {s.lineRho, s.lineAngle * (CV_PI / 180.0), s.lineVotes, static_cast<double>(s.lineMinLength),
            static_cast<double>(s.lineMaxGap)};
}

std::vector<cv::Vec4i> HoughSegmentsInRegion(const cv::Mat& edges, const SegmentHoughParams& p, SegmentTransform* transform)
{
    SegmentTransform local;
    return (transform ? *transform : local).Apply(edges, p.rho, p.theta, p.votes, p.minLength, p.maxGap);
}

// ---------------------------------------------------------------- reporting

void CVision::startResultList()
{
    // White text, from the first line down, whether or not anything is found.
    m_canvas->setFontColour(common::kWhite);
}

void CVision::reportShape(const Detection& shape)
{
    const cv::Point centre = shape.centre;
    const char* pattern = nullptr;
    switch (shape.kind) {
    case Detection::Kind::Circle:
        // The centre dot first, the ring over it.
        cv::circle(m_display, centre, 1, kGreen, 2, cv::LINE_8);
        cv::circle(m_display, centre, shape.radius, kBlue, 2, cv::LINE_8);
        pattern = "Circle Found %d (%d,%d)";
        break;
    case Detection::Kind::Square:
    case Detection::Kind::Triangle: {
        // The outline first, 4-connected, the centre dot over it.
        const cv::Point* corners[] = {shape.points.data()};
        const int count[] = {static_cast<int>(shape.points.size())};
        cv::polylines(m_display, corners, count, 1, true, kBlue, 2, cv::LINE_4);
        cv::circle(m_display, centre, 1, kGreen, 2, cv::LINE_8);
        pattern = shape.kind == Detection::Kind::Square ? "Square Found %d (%d,%d)" : "Triangle Found %d (%d,%d)";
        break;
    }
    case Detection::Kind::Line:
        // Segments are drawn, not listed.
        cv::line(m_display, shape.points[0], shape.points[1], kRed, 2, cv::LINE_8);
        break;
    }
    if (pattern) {
        // Numbered from 1, one line each, 20 pixels apart from y = 10, 150 pixels from the
        // right edge; lines past the bottom are written all the same and simply not seen.
        writeResult(m_display.cols - 150, 10 + 20 * (shape.number - 1), format(pattern, shape.number, centre.x, centre.y));
    }
    m_detections.push_back(shape);
}

// ---------------------------------------------------------------- finders

int CVision::FindCircles()
{
    const Settings& s = m_settings;
    m_detections.clear();
    Binarise();
    cv::Mat region = Region();
    // A binarised picture is often flat over large parts: the blur computes only where it is
    // not, and one flat grey has no edges, so the transform finds nothing there.
    vectordispatch::ClearUpperHalves();
    const bool flat = !m_gaussian.Apply(region, s.circleBlurSize);
    const CircleHoughParams params = CircleParams(s, m_objectSizeMin, m_objectSizeMax);
    std::vector<Circle> circles;
    if (!flat)
        circles = HoughCirclesInRegion(region, params, &m_circleTransform);
    // Retries while nothing is found, each on a picture blurred once more.
    for (int tries = 0; tries < s.circleRetries && circles.empty() && !flat; ++tries) {
        m_gaussian.Apply(region, s.circleRetryBlurSize);
        circles = HoughCirclesInRegion(region, params, &m_circleTransform);
    }

    startResultList();
    int number = 0;
    for (const Circle& c : circles) {
        // One pixel more than the region offset, right and down: where circles have always been
        // drawn and listed (the other finders add the offset alone; tests/vision/test_circles.cpp
        // pins it).
        const cv::Point centre(roundHalfAway(c[0]) + m_region.x + 1, roundHalfAway(c[1]) + m_region.y + 1);
        reportShape({Detection::Kind::Circle, ++number, centre, roundHalfAway(c[2]), {}});
    }
    return static_cast<int>(circles.size());
}

int CVision::FindSquares()
{
    m_detections.clear();
    cv::Mat region = Region();
    bilateralThenBinarise(region);
    Smooth(kSmoothGaussian);
    const std::vector<cv::Point> corners = FindSquareCorners(region, m_region.tl(), SquareParams(m_settings), &m_corners);

    startResultList();
    int count = 0;
    for (size_t i = 0; i + 4 <= corners.size(); i += 4) {
        const cv::Point* p = &corners[i];
        // Floored, as an arithmetic shift floors, not rounded like a triangle's: corners from
        // (100, 100) to (201, 201) give (150, 150) (test_polygons.cpp, SquareCentreIsFloored).
        const cv::Point centre((p[0].x + p[1].x + p[2].x + p[3].x) >> 2, (p[0].y + p[1].y + p[2].y + p[3].y) >> 2);
        reportShape({Detection::Kind::Square, ++count, centre, 0, {p, p + 4}});
    }
    return count;
}

int CVision::FindTriangles()
{
    m_detections.clear();
    Binarise();
    // The bilateral smoothing comes next, but on a picture of only 0 and 255 it changes
    // nothing as long as the colour weight of a difference of 255 is exactly zero in single
    // precision (the default sigma and any smaller one): every pixel's mean is then taken over
    // pixels of its own value.
    if (!BilateralKeepsBinaryPictures(m_settings.bilateralSigmaColour))
        Smooth(kSmoothBilateral);
    Smooth(kSmoothGaussian);
    const std::vector<cv::Point> corners =
        FindTriangleCorners(Region(), m_region.tl(), TriangleParams(m_settings), &m_corners);

    startResultList();
    int count = 0;
    for (size_t i = 0; i + 3 <= corners.size(); i += 3) {
        const cv::Point* p = &corners[i];
        // The mean of the three corners, rounded to the nearest integer (truncating x / 3 + 0.5
        // rounds because the corners are never negative).
        const cv::Point centre(static_cast<int>((p[0].x + p[1].x + p[2].x) * (1.0 / 3.0) + 0.5),
                               static_cast<int>((p[0].y + p[1].y + p[2].y) * (1.0 / 3.0) + 0.5));
        reportShape({Detection::Kind::Triangle, ++count, centre, 0, {p, p + 3}});
    }
    return count;
}

int CVision::FindLines()
{
    m_detections.clear();
    // Unlike the other finders it shows the picture itself before edge-detecting, although its
    // command has just run ToDisplay too: the second copy is the same and costs little, and
    // FindLines keeps working the same when called on its own.
    ToDisplay();
    Present();
    const Settings& s = m_settings;
    cv::Mat region = Region();
    m_canny.Apply(region, region, s.lineCannyLow, s.lineCannyHigh, s.lineAperture);
    const std::vector<cv::Vec4i> segments = HoughSegmentsInRegion(region, SegmentParams(s), &m_segmentTransform);
    const cv::Point offset = m_region.tl();
    int number = 0;
    for (const cv::Vec4i& segment : segments) {
        const cv::Point a = cv::Point(segment[0], segment[1]) + offset;
        const cv::Point b = cv::Point(segment[2], segment[3]) + offset;
        reportShape({Detection::Kind::Line, ++number, (a + b) / 2, 0, {a, b}});
    }
    return static_cast<int>(segments.size());
}
