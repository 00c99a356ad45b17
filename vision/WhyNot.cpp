/*
 * Turns a recorded trace into one sentence about a single point. WhyNotHere rules out an empty
 * trace and a command that is no finder, then measures the candidates with DistanceTo; if one lies
 * within reach, the nearest answers. Otherwise the point is moved into the region's own
 * coordinates, checked against the input picture, and handed to explainByStages. That walks the
 * stage pictures in processing order and stops at the first that accounts for the miss, so each
 * check relies on the earlier ones having found something. The trace is only read; the answer
 * builds up in one WhyNot.
 */
#include "vision/WhyNot.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace trace {

namespace {

double distanceToSegment(cv::Point2d p, cv::Point2d a, cv::Point2d b)
{
    const cv::Point2d ab = b - a;
    const double length2 = ab.dot(ab);
    // Clamping keeps the foot of the perpendicular on the segment: from (0,0) to (10,0), the point
    // (13,4) gives t = 1.3, cut to 1, and a distance of 5. A segment of zero length would divide
    // by zero, so it counts as the point a.
    const double t = length2 > 0.0 ? std::clamp((p - a).dot(ab) / length2, 0.0, 1.0) : 0.0;
    return cv::norm(p - (a + t * ab));
}

// The last stage of that name, or of a retry of it ("edges", "edges-2", ...): the try that gave
// the result.
const Stage* lastStage(const Trace& trace, const std::string& base)
{
    const Stage* found = nullptr;
    for (const Stage& s : trace.stages) {
        if (s.name == base) {
            found = &s;
            continue;
        }
        // The name must be longer than base plus the dash, because all_of is true for an empty
        // range and would let "edges-" through. "edges-2" matches; "edges-fine" does not.
        if (s.name.size() > base.size() + 1 && s.name.compare(0, base.size() + 1, base + "-") == 0 &&
            std::all_of(s.name.begin() + static_cast<long>(base.size()) + 1, s.name.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            found = &s;
    }
    return found;
}

// What a stage picture holds within reach of a point of it (a disc around it, cut by the picture).
struct Around {
    int pixels = 0;  // inside the picture
    double least = 0.0;
    double most = 0.0;
    int nonZero = 0;
    double here = 0.0;  // at the point itself (the nearest cell to it)
};

Around around(const cv::Mat& picture, cv::Point2d at, double reach)
{
    Around a;
    // Start values that the first pixel replaces. If the disc misses the picture they stay, so
    // least and most mean something only when pixels is above 0.
    a.least = std::numeric_limits<double>::max();
    a.most = std::numeric_limits<double>::lowest();
    // floor, not a plain cast: -0.4 must become cell -1, outside the picture, where a cast would
    // give column 0.
    const int cx = static_cast<int>(std::floor(at.x));
    const int cy = static_cast<int>(std::floor(at.y));
    const int r = static_cast<int>(std::floor(reach));
    for (int y = std::max(0, cy - r); y <= std::min(picture.rows - 1, cy + r); ++y)
        for (int x = std::max(0, cx - r); x <= std::min(picture.cols - 1, cx + r); ++x) {
            const double dx = x - cx;
            const double dy = y - cy;
            // The loops cover a square; this cuts it to a disc. With reach 12, an offset of (12,0)
            // is in (144), while (9,8) is out (145).
            if (dx * dx + dy * dy > reach * reach)
                continue;
            // Pictures are read as 32-bit integers or else as single bytes, so a stage of another
            // depth must not be passed in.
            const double v = picture.depth() == CV_32S ? picture.at<int>(y, x) : picture.at<uchar>(y, x);
            ++a.pixels;
            a.least = std::min(a.least, v);
            a.most = std::max(a.most, v);
            a.nonZero += v != 0.0;
        }
    if (cx >= 0 && cy >= 0 && cx < picture.cols && cy < picture.rows)
        a.here = picture.depth() == CV_32S ? picture.at<int>(cy, cx) : picture.at<uchar>(cy, cx);
    return a;
}

std::string px(double reach)
{
    return Number(reach) + " px";
}

bool isFinder(const std::string& command)
{
    return command.rfind("find-", 0) == 0;
}

// The binarised picture's stage of a finder, whichever step made it.
const Stage* binarised(const Trace& trace)
{
    const Stage* s = lastStage(trace, "binarise");
    return s ? s : lastStage(trace, "bilateral-binarise");
}

// Where no candidate came near: the first stage that had nothing there.
void explainByStages(const Trace& trace, cv::Point2d local, double reach, WhyNot& why)
{
    const std::string none = "no candidate within " + px(reach) + ": ";
    const bool circles = trace.command == "find-circle";
    const bool lines = trace.command == "find-line";
    // The line finder skips this check and starts at the edges.
    if (const Stage* b = lines ? nullptr : binarised(trace)) {
        const Around a = around(b->picture, local, reach);
        // Equal extremes mean one value over the whole disc, hence no boundary for a later stage
        // to follow. The pixel count guards against a disc that lies off the picture.
        if (a.pixels > 0 && a.least == a.most) {
            why.stage = b->name;
            why.setting = "binarise.threshold";
            why.text = none + "the binarised picture is flat here (all " + Number(a.least) + " within " + px(reach) +
                       ") (binarise.threshold)";
            return;
        }
    }
    const Stage* edges = lastStage(trace, "edges");
    if (!edges) {
        why.text = none + (trace.note.empty() ? std::string("the trace has no edges to look at") : trace.note);
        return;
    }
    const Around e = around(edges->picture, local, reach);
    if (e.nonZero == 0) {
        why.stage = edges->name;
        if (circles) {
            why.setting = "circle.canny-threshold";
            why.text = none + "no edge pixel within " + px(reach) + " after the blur (circle.canny-threshold)";
        } else {
            why.text = none + "no edge within " + px(reach);
        }
        return;
    }
    // Edges do exist here, so no stage is named as lacking them; only the setting is given.
    if (lines) {
        why.setting = "line.votes";
        why.text = none + "edges within " + px(reach) +
                   ", but no segment was kept through here; the segment transform reports only the segments it "
                   "keeps (line.votes)";
        return;
    }
    if (!circles) {
        // The dilated picture is named if the trace has one, otherwise the edges.
        why.stage = lastStage(trace, "dilated") ? lastStage(trace, "dilated")->name : edges->name;
        why.text = none + "edges within " + px(reach) + ", but no contour passes within " + px(reach);
        return;
    }
    const Stage* votes = lastStage(trace, "votes");
    const Stage* input = FindStage(trace, "input");
    if (!votes || votes->picture.empty() || !input || input->picture.empty()) {
        why.text = none + (trace.note.empty() ? std::string("the trace has no votes to look at") : trace.note);
        return;
    }
    // Cell (x, y) of the accumulator holds the votes for the centre (x + 0.5, y + 0.5) at its
    // resolution.
    const double scale = static_cast<double>(input->picture.cols) / votes->picture.cols;
    const Around v = around(votes->picture, local / scale - cv::Point2d(0.5, 0.5), reach / scale);
    why.stage = votes->name;
    why.setting = "circle.votes";
    char buf[200];
    std::snprintf(buf, sizeof buf, "votes here %.0f (at most %.0f within %s), %s the threshold %.0f", v.here, v.most,
                  px(reach).c_str(), v.most > votes->threshold ? "above" : "below", votes->threshold);
    why.text = none + buf;
    // The peak within reach decides, not the votes at the point itself, as the best centre may lie
    // a few cells away.
    if (v.most > votes->threshold)
        why.text += ", yet no centre was taken within " + px(reach);
    why.text += " (circle.votes)";
}

}  // namespace

double DistanceTo(const Candidate& c, cv::Point2d point)
{
    switch (c.kind) {
    case ShapeKind::Circle: {
        const double d = cv::norm(point - cv::Point2d(c.x, c.y));
        // A radius of 20 and a point 25 from the centre give 5; inside the circle the difference
        // is negative and becomes 0.
        return c.size > 0.0 ? std::max(0.0, d - c.size) : d;
    }
    case ShapeKind::Square:
    case ShapeKind::Triangle: {
        const std::vector<cv::Point>& outline = c.contour.empty() ? c.polygon : c.contour;
        if (outline.empty())
            return cv::norm(point - cv::Point2d(c.x, c.y));
        if (outline.size() == 1)
            return cv::norm(point - cv::Point2d(outline[0]));
        const double signedDistance = cv::pointPolygonTest(outline, cv::Point2f(point), true);
        // pointPolygonTest is positive inside and negative outside, so the sign is turned: 3 px
        // outside gives 3, 7 px inside gives 0.
        return std::max(0.0, -signedDistance);
    }
    case ShapeKind::Line:
        if (c.polygon.size() == 2)
            return distanceToSegment(point, c.polygon[0], c.polygon[1]);
        return cv::norm(point - cv::Point2d(c.x, c.y));
    }
    return std::numeric_limits<double>::max();
}

WhyNot WhyNotHere(const Trace& trace, cv::Point2d point, cv::Point offset, double reach)
{
    WhyNot why;
    if (trace.command.empty()) {
        why.text = "nothing traced yet: run a filter or finder";
        return why;
    }
    if (!isFinder(trace.command)) {
        why.text = trace.command + " finds no shapes: there is nothing to miss here";
        return why;
    }
    for (std::size_t i = 0; i < trace.candidates.size(); ++i) {
        const double d = DistanceTo(trace.candidates[i], point);
        if (d <= reach)
            why.nearest.push_back({i, d});
    }
    // Stable, so candidates at equal distance, such as several that contain the point at 0, stay
    // in trace order.
    std::stable_sort(why.nearest.begin(), why.nearest.end(),
                     [](const NearCandidate& a, const NearCandidate& b) { return a.distance < b.distance; });
    if (!why.nearest.empty()) {
        const Candidate& c = trace.candidates[why.nearest.front().index];
        // A kept candidate was not dropped by any setting, so there is none to point to.
        why.setting = c.kept ? std::string() : c.setting;
        const std::size_t more = why.nearest.size() - 1;
        why.text = (more == 0 ? std::string("nearest")
                              : std::to_string(more + 1) + " candidates within " + px(reach) + "; the nearest") +
                   ", " + px(std::round(why.nearest.front().distance * 10.0) / 10.0) + " away: " + Describe(c);
        return why;
    }
    const Stage* input = FindStage(trace, "input");
    const cv::Point2d local = point - cv::Point2d(offset);
    // Without an input stage the region's size is unknown and the check is skipped. The far edge
    // is exclusive here, but the text names the last pixel: offset 100 and 200 columns read as 100
    // to 299.
    if (input && (local.x < 0 || local.y < 0 || local.x >= input->picture.cols || local.y >= input->picture.rows)) {
        why.stage = "input";
        why.text = "outside the working region: the command looked only from (" + std::to_string(offset.x) + "," +
                   std::to_string(offset.y) + ") to (" + std::to_string(offset.x + input->picture.cols - 1) + "," +
                   std::to_string(offset.y + input->picture.rows - 1) + ")";
        return why;
    }
    explainByStages(trace, local, reach, why);
    return why;
}

}  // namespace trace
