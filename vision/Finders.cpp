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
std::vector<std::vector<cv::Point>> edgeContours(const cv::Mat& region, const PolygonParams& params, CornerScratch* scratch,
                                                 trace::Trace* trace)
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
        drop(c, "area " + trace::Number(c.area) + " <= " + trace::Number(params.minArea) + " (" +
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

// The words of a circle candidate's verdict.
namespace {

void describeCentre(trace::Candidate& c, const CircleTransform::Trace& t, const CircleTransform::Trace::Centre& centre)
{
    using Verdict = CircleTransform::Trace::Centre::Verdict;
    char buf[200];
    switch (centre.verdict) {
    case Verdict::Kept:
        return;
    case Verdict::FewVotes:
        std::snprintf(buf, sizeof buf, "%d votes, not above %d", centre.votes, t.voteThreshold);
        c.setting = "circle.votes";
        break;
    case Verdict::NoRadius:
        if (centre.radius > 0.0f)
            std::snprintf(buf, sizeof buf,
                          "no radius from %d to %d has enough support: the best, %s, has %d edge pixels, not above %d",
                          t.minRadius, t.maxRadius, trace::Number(centre.radius).c_str(), centre.support,
                          t.voteThreshold);
        else
            std::snprintf(buf, sizeof buf,
                          "no radius from %d to %d has enough support: %d edge pixels at all of them, not above %d",
                          t.minRadius, t.maxRadius, centre.support, t.voteThreshold);
        c.setting = "circle.votes";
        break;
    case Verdict::TooClose:
        std::snprintf(buf, sizeof buf, "%.1f px from circle %d, which ranks before it (more support), < %.1f",
                      centre.distance, centre.closeTo + 1, t.minDistance);
        c.setting = "circle.min-distance";
        break;
    }
    c.reason = buf + (" (" + c.setting + ")");
}

}  // namespace

std::vector<Circle> CVision::houghCircles(const cv::Mat& region, const CircleHoughParams& params, int attempt)
{
    if (!m_traceOpen)
        return HoughCirclesInRegion(region, params, &m_circleTransform);
    CircleTransform::Trace t;
    m_circleTransform.SetTrace(&t);
    std::vector<Circle> circles = HoughCirclesInRegion(region, params, &m_circleTransform);
    m_circleTransform.SetTrace(nullptr);

    const std::string suffix = attempt == 0 ? std::string() : "-" + std::to_string(attempt + 1);
    if (t.calledOpenCv) {
        m_trace.note = "the circle transform ran OpenCV's own call (see CircleTransform.h), which shows neither "
                       "its edges, its votes nor the centres it dropped";
        for (size_t i = 0; i < circles.size(); ++i) {
            trace::Candidate c;
            c.kind = ShapeKind::Circle;
            c.number = static_cast<int>(i) + 1;
            c.x = circles[i][0] + m_region.x;
            c.y = circles[i][1] + m_region.y;
            c.size = circles[i][2];
            c.attempt = attempt;
            c.kept = true;
            c.shape = c.number;
            m_trace.candidates.push_back(std::move(c));
        }
        return circles;
    }
    traceStage("edges" + suffix, t.edges);
    traceStage("votes" + suffix, t.votes, t.voteThreshold);
    int shape = 0;
    for (size_t i = 0; i < t.centres.size(); ++i) {
        const CircleTransform::Trace::Centre& centre = t.centres[i];
        trace::Candidate c;
        c.kind = ShapeKind::Circle;
        c.number = static_cast<int>(i) + 1;
        c.x = centre.x + m_region.x;
        c.y = centre.y + m_region.y;
        c.size = centre.radius;
        c.votes = centre.votes;
        c.support = centre.verdict == CircleTransform::Trace::Centre::Verdict::FewVotes ? -1 : centre.support;
        c.attempt = attempt;
        c.kept = centre.verdict == CircleTransform::Trace::Centre::Verdict::Kept;
        c.shape = c.kept ? ++shape : 0;
        describeCentre(c, t, centre);
        m_trace.candidates.push_back(std::move(c));
    }
    return circles;
}

int CVision::FindCircles()
{
    const Settings& s = m_settings;
    const TraceScope scope(*this, "find-circle");
    m_detections.clear();
    Binarise();
    cv::Mat region = Region();
    // A binarised picture is often flat over large parts: the blur computes only where it is
    // not, and one flat grey has no edges, so the transform finds nothing there.
    vectordispatch::ClearUpperHalves();
    const bool flat = !m_gaussian.Apply(region, s.circleBlurSize);
    traceStage("blur", region);
    const CircleHoughParams params = CircleParams(s, m_objectSizeMin, m_objectSizeMax);
    std::vector<Circle> circles;
    if (!flat)
        circles = houghCircles(region, params, 0);
    // Retries while nothing is found, each on a picture blurred once more.
    for (int tries = 0; tries < s.circleRetries && circles.empty() && !flat; ++tries) {
        m_gaussian.Apply(region, s.circleRetryBlurSize);
        if (m_traceOpen)
            traceStage("blur-" + std::to_string(tries + 2), region);
        circles = houghCircles(region, params, tries + 1);
    }
    if (flat && m_traceOpen)
        m_trace.note = "the blurred region is flat: it has no edges, and the transform did not run";

    startResultList();
    const std::vector<CircleTransform::Score>& scores = m_circleTransform.LastScores();
    const bool scored = !flat && scores.size() == circles.size();
    int number = 0;
    for (size_t i = 0; i < circles.size(); ++i) {
        const Circle& c = circles[i];
        // One pixel more than the region offset, right and down: where circles have always been
        // drawn and listed (the other finders add the offset alone; tests/vision/test_circles.cpp
        // pins it).
        const cv::Point centre(roundHalfAway(c[0]) + m_region.x + 1, roundHalfAway(c[1]) + m_region.y + 1);
        Detection shape{Detection::Kind::Circle, ++number, centre, roundHalfAway(c[2]), {}};
        shape.exactCentre = cv::Point2f(c[0] + static_cast<float>(m_region.x), c[1] + static_cast<float>(m_region.y));
        shape.exactRadius = c[2];
        if (scored) {
            shape.votes = scores[i].votes;
            shape.support = scores[i].support;
        }
        reportShape(shape);
    }
    return static_cast<int>(circles.size());
}

int CVision::FindSquares()
{
    const TraceScope scope(*this, "find-square");
    m_detections.clear();
    cv::Mat region = Region();
    bilateralThenBinarise(region);
    Smooth(kSmoothGaussian);
    m_areas.clear();
    const std::vector<cv::Point> corners = FindSquareCorners(region, m_region.tl(), SquareParams(m_settings), &m_corners,
                                                             &m_areas, m_traceOpen ? &m_trace : nullptr);

    startResultList();
    int count = 0;
    for (size_t i = 0; i + 4 <= corners.size(); i += 4) {
        const cv::Point* p = &corners[i];
        // Floored, as an arithmetic shift floors, not rounded like a triangle's: corners from
        // (100, 100) to (201, 201) give (150, 150) (test_polygons.cpp, SquareCentreIsFloored).
        const cv::Point centre((p[0].x + p[1].x + p[2].x + p[3].x) >> 2, (p[0].y + p[1].y + p[2].y + p[3].y) >> 2);
        Detection shape{Detection::Kind::Square, ++count, centre, 0, {p, p + 4}};
        shape.area = m_areas[i / 4];
        reportShape(shape);
    }
    return count;
}

int CVision::FindTriangles()
{
    const TraceScope scope(*this, "find-triangle");
    m_detections.clear();
    Binarise();
    // The bilateral smoothing comes next, but on a picture of only 0 and 255 it changes
    // nothing as long as the colour weight of a difference of 255 is exactly zero in single
    // precision (the default sigma and any smaller one): every pixel's mean is then taken over
    // pixels of its own value.
    if (!BilateralKeepsBinaryPictures(m_settings.bilateralSigmaColour))
        Smooth(kSmoothBilateral);
    Smooth(kSmoothGaussian);
    m_areas.clear();
    const std::vector<cv::Point> corners = FindTriangleCorners(Region(), m_region.tl(), TriangleParams(m_settings),
                                                               &m_corners, &m_areas, m_traceOpen ? &m_trace : nullptr);

    startResultList();
    int count = 0;
    for (size_t i = 0; i + 3 <= corners.size(); i += 3) {
        const cv::Point* p = &corners[i];
        // The mean of the three corners, rounded to the nearest integer (truncating x / 3 + 0.5
        // rounds because the corners are never negative).
        const cv::Point centre(static_cast<int>((p[0].x + p[1].x + p[2].x) * (1.0 / 3.0) + 0.5),
                               static_cast<int>((p[0].y + p[1].y + p[2].y) * (1.0 / 3.0) + 0.5));
        Detection shape{Detection::Kind::Triangle, ++count, centre, 0, {p, p + 3}};
        shape.area = m_areas[i / 3];
        reportShape(shape);
    }
    return count;
}

int CVision::FindLines()
{
    const TraceScope scope(*this, "find-line");
    m_detections.clear();
    // Unlike the other finders it shows the picture itself before edge-detecting, although its
    // command has just run ToDisplay too: the second copy is the same and costs little, and
    // FindLines keeps working the same when called on its own.
    ToDisplay();
    Present();
    const Settings& s = m_settings;
    cv::Mat region = Region();
    m_canny.Apply(region, region, s.lineCannyLow, s.lineCannyHigh, s.lineAperture);
    traceStage("edges", region);
    const std::vector<cv::Vec4i> segments = HoughSegmentsInRegion(region, SegmentParams(s), &m_segmentTransform);
    const cv::Point offset = m_region.tl();
    int number = 0;
    for (const cv::Vec4i& segment : segments) {
        const cv::Point a = cv::Point(segment[0], segment[1]) + offset;
        const cv::Point b = cv::Point(segment[2], segment[3]) + offset;
        reportShape({Detection::Kind::Line, ++number, (a + b) / 2, 0, {a, b}});
        if (m_traceOpen) {
            trace::Candidate c;
            c.kind = ShapeKind::Line;
            c.number = number;
            c.x = (a.x + b.x) / 2.0;
            c.y = (a.y + b.y) / 2.0;
            c.size = cv::norm(b - a);
            c.kept = true;
            c.shape = number;
            c.polygon = {a, b};
            m_trace.candidates.push_back(std::move(c));
        }
    }
    if (m_traceOpen)
        m_trace.note = "the segment transform reports only the segments it keeps";
    return static_cast<int>(segments.size());
}
