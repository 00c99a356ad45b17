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

}  // namespace

// ---------------------------------------------------------------- reporting

void CVision::startResultList()
{
    // White text, from the first line down, whether or not anything is found.
    m_canvas->setFontColour(common::kWhite);
}

std::string ResultLineOf(const Detection& shape)
{
    switch (shape.kind) {
    case Detection::Kind::Circle:
        return format("Circle Found %d (%d,%d)", shape.number, shape.centre.x, shape.centre.y);
    case Detection::Kind::Square:
        return format("Square Found %d (%d,%d)", shape.number, shape.centre.x, shape.centre.y);
    case Detection::Kind::Triangle:
        return format("Triangle Found %d (%d,%d)", shape.number, shape.centre.x, shape.centre.y);
    case Detection::Kind::Line:
        break;
    }
    return std::string();
}

void CVision::reportShape(const Detection& shape)
{
    if (m_listOnly) {
        m_detections.push_back(shape);
        return;
    }
    const cv::Point centre = shape.centre;
    switch (shape.kind) {
    case Detection::Kind::Circle:
        // The centre dot first, the ring over it.
        cv::circle(m_display, centre, 1, kGreen, 2, cv::LINE_8);
        cv::circle(m_display, centre, shape.radius, kBlue, 2, cv::LINE_8);
        break;
    case Detection::Kind::Square:
    case Detection::Kind::Triangle: {
        // The outline first, 4-connected, the centre dot over it.
        const cv::Point* corners[] = {shape.points.data()};
        const int count[] = {static_cast<int>(shape.points.size())};
        cv::polylines(m_display, corners, count, 1, true, kBlue, 2, cv::LINE_4);
        cv::circle(m_display, centre, 1, kGreen, 2, cv::LINE_8);
        break;
    }
    case Detection::Kind::Line:
        // Segments are drawn, not listed.
        cv::line(m_display, shape.points[0], shape.points[1], kRed, 2, cv::LINE_8);
        break;
    }
    const std::string line = ResultLineOf(shape);
    if (!line.empty()) {
        // Numbered from 1, one line each, 20 pixels apart from y = 10, 150 pixels from the
        // right edge; lines past the bottom are written all the same and simply not seen.
        writeResult(m_display.cols - 150, 10 + 20 * (shape.number - 1), line);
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
        m_trace.note =
            "the circle transform ran OpenCV's own call (see CircleTransform.h), which shows neither "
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
    const std::vector<cv::Point> corners = FindSquareCorners(region, m_region.tl(), SquareParams(m_settings),
                                                             &m_corners, &m_areas, m_traceOpen ? &m_trace : nullptr);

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
    // FindLines keeps working the same when called on its own. (ToDisplay and Present, in one
    // pass.)
    showPicture();
    const Settings& s = m_settings;
    cv::Mat region = Region();
    m_canny.Apply(region, region, s.lineCannyLow, s.lineCannyHigh, s.lineAperture);
    traceStage("edges", region);
    const std::vector<cv::Vec4i> segments = HoughSegmentsInRegion(region, SegmentParams(s), &m_segmentTransform);
    const cv::Point offset = m_region.tl();
    // All at once, as reportShape would draw them one by one (SegmentPainter.h).
    if (!m_listOnly)
        m_segmentPainter.Draw(m_display, segments, offset, kRed, 2, cv::LINE_8);
    int number = 0;
    for (const cv::Vec4i& segment : segments) {
        const cv::Point a = cv::Point(segment[0], segment[1]) + offset;
        const cv::Point b = cv::Point(segment[2], segment[3]) + offset;
        m_detections.push_back({Detection::Kind::Line, ++number, (a + b) / 2, 0, {a, b}});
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
