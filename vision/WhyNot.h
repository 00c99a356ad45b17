#pragma once
// "Why not here?": what a traced command made of one point of the picture area. The candidates
// that came near it, with their verdicts; where none did, the first stage of the command that
// had nothing there to find (a flat binarised picture, no edge, too few votes). Reads the trace
// alone: no engine, no widgets.

#include "vision/Trace.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace trace {

/** How far from the point a candidate, an edge or a vote still counts as "here", in pixels. */
constexpr double kWhyNotReach = 12.0;

/** How far a candidate is from a point of the picture area: to the ring of a circle with a
 *  radius (0 inside it) or to its centre, to the contour of a polygon (0 inside it), to a
 *  segment. */
double DistanceTo(const Candidate& candidate, cv::Point2d point);

struct NearCandidate {
    std::size_t index = 0;  // into Trace::candidates
    double distance = 0.0;
};

struct WhyNot {
    /** One line for the user: what came near and its verdict, or which stage lost the point. */
    std::string text;
    /** The candidates within reach, nearest first. */
    std::vector<NearCandidate> nearest;
    /** Where no candidate came near: the stage whose picture has nothing there ("binarise",
     *  "edges", "votes", ...); empty otherwise. */
    std::string stage;
    /** The setting the answer points to (the nearest dropped candidate's, or the one that
     *  decides the stage named); empty when none does. */
    std::string setting;
};

/**
 * What the traced command made of a point of the picture area. offset is the top-left corner of
 * the working region the command ran on: stage pictures are the region's, candidates are in
 * picture-area coordinates.
 */
WhyNot WhyNotHere(const Trace& trace, cv::Point2d point, cv::Point offset, double reach = kWhyNotReach);

}  // namespace trace
