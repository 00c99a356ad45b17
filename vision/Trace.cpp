/*
 * Puts the records of a traced command into words and looks up its stages. Describe builds one
 * line per candidate: what was examined, with its measurements, then the verdict; it relies on
 * Number for coordinates and sizes and on KindName for the shape's word. Nothing here changes a
 * trace.
 */
#include "vision/Trace.h"

#include <cstdio>
#include <cstdlib>

namespace trace {

const char* KindName(ShapeKind kind)
{
    switch (kind) {
    case ShapeKind::Circle:
        return "circle";
    case ShapeKind::Square:
        return "square";
    case ShapeKind::Triangle:
        return "triangle";
    case ShapeKind::Line:
        return "segment";
    }
    // Reached only by a value outside the enumeration; an empty string, unlike null, can still be
    // appended by Describe.
    return "";
}

std::string Number(double value)
{
    // Fixed-point, never an exponent: the fewest decimals that read back as the same float.
    const float target = static_cast<float>(value);
    // Room for the largest float: a sign, 39 digits, the point, nine decimals and the terminator.
    char buf[64];
    for (int decimals = 0; decimals <= 9; ++decimals) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(target));
        // For 37.85 the tries are "38", "37.8" and "37.85", and the third reads back equal. If
        // none does, the nine-decimal text stands, so a tiny value such as 1e-12 comes out as
        // zeros.
        if (std::strtof(buf, nullptr) == target)
            break;
    }
    return buf;
}

std::string Describe(const Candidate& c)
{
    std::string what;
    switch (c.kind) {
    case ShapeKind::Circle:
        what = "centre " + std::to_string(c.number) + " at (" + Number(c.x) + "," + Number(c.y) + ")";
        // Attempts count from 0, so the first retry reads "(try 2)".
        if (c.attempt > 0)
            what += " (try " + std::to_string(c.attempt + 1) + ")";
        what += ", " + std::to_string(c.votes) + " votes";
        if (c.size > 0.0)
            what += ", radius " + Number(c.size) + " with " + std::to_string(c.support) + " edge pixels";
        break;
    case ShapeKind::Square:
    case ShapeKind::Triangle:
        what = "contour " + std::to_string(c.number) + " at (" + Number(c.x) + "," + Number(c.y) + "), " +
               std::to_string(c.polygon.size()) + " corners, area " + Number(c.area);
        break;
    case ShapeKind::Line:
        what = "segment " + std::to_string(c.number) + " at (" + Number(c.x) + "," + Number(c.y) + "), length " +
               Number(c.size);
        break;
    }
    if (c.kept)
        return what + ": kept as " + KindName(c.kind) + " " + std::to_string(c.shape) +
               (c.reason.empty() ? std::string() : "; " + c.reason);
    return what + ": dropped: " + c.reason;
}

const Stage* FindStage(const Trace& trace, const std::string& name)
{
    for (const Stage& s : trace.stages)
        if (s.name == name)
            return &s;
    // A found stage is a pointer into trace.stages, valid only while that vector is unchanged.
    return nullptr;
}

}  // namespace trace
