// The pure steps of the finders, from an isolated region to shapes: the contours and polygons of
// the square and triangle finders (with what their trace records), and the parameters and calls
// of the two Hough transforms. Drawing and listing what they find is in Finders.cpp.
#include "vision/Vision.h"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Contours of the dilated edges of a binarised region: every one of them (inner ones too), or
// the outermost only, as the parameters ask.
std::vector<std::vector<cv::Point>> edgeContours(const cv::Mat& region, const PolygonParams& params,
                                                 CornerScratch* scratch, trace::Trace* trace)
{
    CornerScratch local;
    CornerScratch& s = scratch ? *scratch : local;
    cv::Mat& edges = s.edges;
    // Canny on a binarised picture, which is flat nearly everywhere.
    s.canny.Apply(region, edges, params.cannyLow, params.cannyHigh, params.aperture);
    if (trace)
        trace->stages.push_back({"edges", edges.clone()});
    // Dilation closes small gaps between edge segments so that outlines become contours.
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), params.dilations, cv::BORDER_REPLICATE);
    if (trace)
        trace->stages.push_back({"dilated", edges.clone()});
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
    return {static_cast<double>(s.squareCannyLow),
            static_cast<double>(s.squareCannyHigh),
            s.squareAperture,
            s.squareDilation,
            s.squareTolerance,
            static_cast<double>(s.squareMinArea),
            s.squareMaxCosine,
            retrievalOf(s.squareContours)};
}

PolygonParams TriangleParams(const Settings& s)
{
    return {static_cast<double>(s.triangleCannyLow),
            static_cast<double>(s.triangleCannyHigh),
            s.triangleAperture,
            s.triangleDilation,
            s.triangleTolerance,
            static_cast<double>(s.triangleMinArea),
            0.0,
            retrievalOf(s.triangleContours)};
}

// ---------------------------------------------------------------- traces of the polygon finders

namespace {

// What tells a square from a triangle, for the trace's words.
struct PolygonKind {
    ShapeKind kind;
    size_t corners;
    const char* setting;  // the settings' prefix: "square" or "triangle"
};

std::string settingOf(const PolygonKind& k, const char* name)
{
    return std::string(k.setting) + "." + name;
}

std::vector<cv::Point> shiftedBy(const std::vector<cv::Point>& points, cv::Point offset)
{
    std::vector<cv::Point> out;
    out.reserve(points.size());
    for (const cv::Point& p : points)
        out.push_back(p + offset);
    return out;
}

// A contour's candidate, with its polygon (the one the finder approximated, or for a contour
// it passed over, the one it would have) and the numbers its tests look at.
trace::Candidate& addContour(trace::Trace& t, const PolygonKind& k, int number, const std::vector<cv::Point>& contour,
                             const std::vector<cv::Point>& approx, cv::Point offset)
{
    trace::Candidate c;
    c.kind = k.kind;
    c.number = number;
    c.contour = shiftedBy(contour, offset);
    c.polygon = shiftedBy(approx, offset);
    c.size = cv::arcLength(contour, true);
    c.area = approx.empty() ? 0.0 : std::fabs(cv::contourArea(approx));
    for (const cv::Point& p : c.polygon) {
        c.x += p.x;
        c.y += p.y;
    }
    if (!c.polygon.empty()) {
        c.x /= static_cast<double>(c.polygon.size());
        c.y /= static_cast<double>(c.polygon.size());
    }
    t.candidates.push_back(std::move(c));
    return t.candidates.back();
}

void drop(trace::Candidate& c, std::string reason, std::string setting)
{
    c.kept = false;
    c.reason = std::move(reason);
    c.setting = std::move(setting);
}

// Which of the three tests a polygon failed, in the order the finder makes them.
void dropPolygon(trace::Candidate& c, const PolygonKind& k, const std::vector<cv::Point>& approx,
                 const PolygonParams& params)
{
    char buf[160];
    if (approx.size() != k.corners) {
        std::snprintf(buf, sizeof buf, "%zu corners, not %zu (%s %.3f)", approx.size(), k.corners,
                      settingOf(k, "tolerance").c_str(), params.tolerance);
        drop(c, buf, settingOf(k, "tolerance"));
    } else if (std::fabs(cv::contourArea(approx)) <= params.minArea) {
        drop(c,
             "area " + trace::Number(c.area) + " <= " + trace::Number(params.minArea) + " (" +
                 settingOf(k, "min-area") + ")",
             settingOf(k, "min-area"));
    } else {
        drop(c, "not convex", "");
    }
}

// Whether two polygons are the two outlines (inner and outer) of one dilated edge: as many
// corners, each within a few edge widths of one of the other's.
bool repeats(const std::vector<cv::Point>& a, const std::vector<cv::Point>& b, int dilations)
{
    if (a.size() != b.size())
        return false;
    const double within = 4.0 * (dilations + 1);
    for (const cv::Point& p : a) {
        bool near = false;
        for (const cv::Point& q : b)
            near = near || cv::norm(p - q) <= within;
        if (!near)
            return false;
    }
    return true;
}

void keep(trace::Trace& t, trace::Candidate& c, const PolygonKind& k, int shape, const PolygonParams& params)
{
    c.kept = true;
    c.shape = shape;
    for (const trace::Candidate& other : t.candidates)
        if (&other != &c && other.kept && other.kind == c.kind && repeats(c.polygon, other.polygon, params.dilations)) {
            c.reason = "repeats " + std::string(trace::KindName(k.kind)) + " " + std::to_string(other.shape) +
                       ": the other outline of the same edge";
            return;
        }
}

const char* cornerName(int index)
{
    static const char* const names[] = {"first", "second", "third", "fourth"};
    return index >= 0 && index < 4 ? names[index] : "?";
}

// The corner collectors: every contour of the dilated edges approximated by a polygon, kept
// when it has the kind's corners, an area above the least one, is convex and (squares) passes
// the angle test.
std::vector<cv::Point> polygonCorners(const cv::Mat& region, cv::Point offset, const PolygonParams& params,
                                      CornerScratch* scratch, std::vector<double>* areas, trace::Trace* trace,
                                      const PolygonKind& k)
{
    const bool square = k.kind == ShapeKind::Square;
    std::vector<cv::Point> result;
    std::vector<cv::Point> approx;
    int number = 0;
    int shapes = 0;
    for (const auto& contour : edgeContours(region, params, scratch, trace)) {
        ++number;
        if (!largerThan(contour, params.minArea)) {
            if (trace) {
                // Never approximated by the finder; the polygon shows what it would have been.
                cv::approxPolyDP(contour, approx, cv::arcLength(contour, true) * params.tolerance, true);
                trace::Candidate& c = addContour(*trace, k, number, contour, approx, offset);
                const cv::Rect box = cv::boundingRect(contour);
                drop(c,
                     "bounding box " + std::to_string(box.width) + " x " + std::to_string(box.height) + ", area " +
                         std::to_string(box.width * box.height) + " <= " + trace::Number(params.minArea) + " (" +
                         settingOf(k, "min-area") + ")",
                     settingOf(k, "min-area"));
            }
            continue;
        }
        cv::approxPolyDP(contour, approx, cv::arcLength(contour, true) * params.tolerance, true);
        trace::Candidate* c = trace ? &addContour(*trace, k, number, contour, approx, offset) : nullptr;
        if (approx.size() != k.corners || std::fabs(cv::contourArea(approx)) <= params.minArea ||
            !cv::isContourConvex(approx)) {
            if (c)
                dropPolygon(*c, k, approx, params);
            continue;
        }
        if (square) {
            // Only the angles at the second and third corners are tested (at approx[i - 1] for
            // i = 2, 3), not all four. Deliberately: it is how the square finder has always
            // decided, so a right trapezoid is listed when its right angles fall on those two
            // corners and not otherwise (tests/vision/test_polygons.cpp,
            // RightTrapezoidDependsOnWhereTheRightAnglesFall). Testing all four would change
            // which shapes are listed.
            double s = 0.0;
            int worst = 1;
            for (int i = 2; i <= 3; ++i) {
                const double cosine = std::fabs(CosineAngle(approx[i], approx[i - 2], approx[i - 1]));
                if (cosine > s)
                    worst = i - 1;
                s = std::max(s, cosine);
            }
            if (!(s < params.maxCosine)) {
                if (c) {
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "|cos| %.2f at the %s corner >= %.2f (square.max-cosine)", s,
                                  cornerName(worst), params.maxCosine);
                    drop(*c, buf, "square.max-cosine");
                }
                continue;
            }
        }
        for (const cv::Point& p : approx)
            result.push_back(p + offset);
        if (areas)
            areas->push_back(std::fabs(cv::contourArea(approx)));
        if (c)
            keep(*trace, *c, k, ++shapes, params);
    }
    return result;
}

}  // namespace

std::vector<cv::Point> FindSquareCorners(const cv::Mat& region, cv::Point offset, const PolygonParams& params,
                                         CornerScratch* scratch, std::vector<double>* areas, trace::Trace* trace)
{
    return polygonCorners(region, offset, params, scratch, areas, trace, {ShapeKind::Square, 4, "square"});
}

std::vector<cv::Point> FindTriangleCorners(const cv::Mat& region, cv::Point offset, const PolygonParams& params,
                                           CornerScratch* scratch, std::vector<double>* areas, trace::Trace* trace)
{
    return polygonCorners(region, offset, params, scratch, areas, trace, {ShapeKind::Triangle, 3, "triangle"});
}

CircleHoughParams CircleParams(const Settings& s, int objectSizeMin, int objectSizeMax)
{
    // The sizes are diameters; odd ones are halved down.
    const int rMin = objectSizeMin >> 1;
    const int rMax = objectSizeMax >> 1;
    return {s.circleResolution,
            static_cast<double>(rMax) * s.circleMinDistance,
            static_cast<double>(s.circleCannyThreshold),
            static_cast<double>(s.circleVotes),
            rMin,
            rMax};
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

std::vector<cv::Vec4i> HoughSegmentsInRegion(const cv::Mat& edges, const SegmentHoughParams& p,
                                             SegmentTransform* transform)
{
    if (transform)
        return transform->Apply(edges, p.rho, p.theta, p.votes, p.minLength, p.maxGap);
    SegmentTransform local;
    return local.Apply(edges, p.rho, p.theta, p.votes, p.minLength, p.maxGap);
}
