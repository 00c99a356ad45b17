#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

/** The kinds of shape the finders find (Detection::Kind is this type). */
enum class ShapeKind { Circle, Square, Triangle, Line };

/**
 * What the last filter or finder command did, step by step, as the engine keeps it when asked
 * (CVision::SetTracing): the pictures of its stages, taken from the buffers the command itself
 * computed, and every candidate its tests examined with the verdict they gave. Coordinates are
 * those of the picture area (the region's offset added), as the finders list them.
 */
namespace trace {

/** One picture a command computed, as it stood after that step. */
struct Stage {
    /** A short name, fit for a file name: "input" (the region as the command found it),
     *  "binarise", "blur", "edges", "votes", "dilated", "gaussian", "bilateral",
     *  "bilateral-binarise", "invert"; a circle retry's stages end in "-2", "-3", ... */
    std::string name;
    /** The working region after the step (8-bit grey), or for "votes" the circle transform's
     *  accumulator (32-bit counts, cell (x, y) the votes for the centre (x + 0.5, y + 0.5) of
     *  the region). */
    cv::Mat picture;
    /** "votes": a centre needs more votes than this (circle.votes); -1 elsewhere. */
    double threshold = -1.0;
};

/** One thing a finder's tests looked at: a centre of the circle transform, a contour of the
 *  polygon finders or a segment, and what became of it. */
struct Candidate {
    ShapeKind kind = ShapeKind::Circle;
    /** Contours: their number in the list the contour search gave (1, 2, ...); centres: their
     *  number in the order the transform ranked them; segments: as numbered. */
    int number = 0;
    /** Circles: the centre as the transform gave it (before the finder rounds it and moves it
     *  one pixel right and down); polygons: the mean of the polygon's corners; segments: the
     *  midpoint. */
    double x = 0.0;
    double y = 0.0;
    /** Circles: the radius chosen (0 when none was); polygons: the contour's length;
     *  segments: their length. */
    double size = 0.0;
    int votes = -1;      // circles: the accumulator's votes at the centre
    int support = -1;    // circles: the edge pixels in the chosen band of radii
    double area = -1.0;  // polygons: the approximated polygon's area
    /** Kept candidates are the finder's shapes, in the order it lists them. */
    bool kept = false;
    /** The shape's number as listed when kept, else 0. */
    int shape = 0;
    /** Circles: which try found it, 0 for the first and 1, 2, ... for the retries. */
    int attempt = 0;
    /** Why it was dropped, with its numbers ("31 votes, not above 35"); for a kept one,
     *  anything worth knowing (a repeat of an earlier shape), else empty. */
    std::string reason;
    /** The settings-file name of the setting whose test decided ("circle.votes"); empty when
     *  kept, or when no setting decides (a polygon that is not convex). */
    std::string setting;
    /** Polygons: the approximated polygon; segments: the two ends. */
    std::vector<cv::Point> polygon;
    /** Polygons: the contour it was approximated from. */
    std::vector<cv::Point> contour;
};

struct Trace {
    /** The command's batch word ("find-circle", "smooth-1", "edge", ...; "binarise" and
     *  "smooth-box" for the engine call no button runs alone); empty when
     *  nothing has been traced. */
    std::string command;
    std::vector<Stage> stages;
    std::vector<Candidate> candidates;
    /** A note on what could not be traced ("the transform ran OpenCV's own call: ..."). */
    std::string note;
};

/** "circle", "square", "triangle" or "segment". */
const char* KindName(ShapeKind kind);

/** A candidate as one line of text: "contour 3 at (312,240), area 812: dropped: area 812 <=
 *  1000 (square.min-area)". */
std::string Describe(const Candidate& candidate);

/** The stage of that name, or null. */
const Stage* FindStage(const Trace& trace, const std::string& name);

/** The shortest fixed-point text (no exponent) that reads back as the same single-precision
 *  value: "37.85", "3489", "-0.5". */
std::string Number(double value);

}  // namespace trace
