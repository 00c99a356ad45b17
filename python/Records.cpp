// Shape, Candidate and Trace: what the last command found, and how it came to it.
#include "python/Arrays.h"
#include "python/Bindings.h"

#include "vision/Trace.h"
#include "vision/Vision.h"

#include <pybind11/stl.h>

#include <cstdlib>
#include <sstream>

namespace py = pybind11;

namespace pyshapebench {

namespace {

// A number the engine holds in single precision, as the shortest decimal that reads back as it
// (35.7, not 35.70000076293945), as the batch command's JSON writes it.
py::object single(double value)
{
    // The text from trace::Number is parsed back into a double, which gives the double nearest to
    // that short decimal. Python prints a double by the same shortest rule, so 35.7f, which widens
    // to 35.70000076293945, comes out as 35.7.
    return py::float_(std::strtod(trace::Number(value).c_str(), nullptr));
}

// -1 stands for "none" in the engine's records.
py::object optionalInt(int value)
{
    // Only negatives become None, so a count of 0 stays the number 0. Both branches are wrapped in
    // py::object because none and int_ share no common type for the conditional operator to
    // choose.
    return value < 0 ? py::object(py::none()) : py::object(py::int_(value));
}

py::object optionalReal(double value)
{
    // The test is on the sign alone: 0.0 is a real measurement and is kept, and any negative means
    // the engine has no value.
    return value < 0.0 ? py::object(py::none()) : single(value);
}

// Each call builds a new list of (x, y) tuples, so a script that changes the list it got does not
// change the record. No points give an empty list, not None.
py::list points(const std::vector<cv::Point>& in)
{
    py::list out;
    for (const cv::Point& p : in)
        out.append(py::make_tuple(p.x, p.y));
    return out;
}

// The one place where a shape's fields are worked out. as_dict, __eq__ and __repr__ use the whole
// dict, and the radius, exact_x and exact_y properties look up their key in it, so renaming a key
// here means renaming it in bindShape too. A Python dict keeps insertion order, so the order of
// these lines is also the order that as_dict and the repr show.
py::dict shapeDict(const Detection& d)
{
    const bool circle = d.kind == ShapeKind::Circle;
    py::dict out;
    out["kind"] = trace::KindName(d.kind);
    out["number"] = d.number;
    out["x"] = d.centre.x;
    out["y"] = d.centre.y;
    // The kind decides here, not the sign: a polygon or segment gives None whatever its radius
    // field holds.
    out["radius"] = circle ? py::object(py::int_(d.radius)) : py::object(py::none());
    out["corners"] = points(d.points);
    // The exact centre has no "none" value of its own, since any coordinate could be real. A
    // negative exactRadius therefore stands for all three numbers: with -1 there, exact_x, exact_y
    // and exact_radius are all None.
    out["exact_x"] = circle && d.exactRadius >= 0.0f ? single(d.exactCentre.x) : py::object(py::none());
    out["exact_y"] = circle && d.exactRadius >= 0.0f ? single(d.exactCentre.y) : py::object(py::none());
    out["exact_radius"] = optionalReal(d.exactRadius);
    out["votes"] = optionalInt(d.votes);
    out["support"] = optionalInt(d.support);
    out["area"] = optionalReal(d.area);
    return out;
}

// Joins the fields in the dict's own order into text such as Shape(kind='circle', number=1,
// x=320). An empty dict gives just the name and its brackets.
std::string reprOf(const char* name, const py::dict& fields)
{
    std::string text = std::string(name) + "(";
    bool first = true;
    for (const auto item : fields) {
        // The separator goes before every item but the first, so none trails at the end. Values
        // pass through Python's repr, which quotes strings and prints None, lists and floats as a
        // script would write them; the keys must be strings for the cast to succeed.
        text += (first ? "" : ", ") + item.first.cast<std::string>() + "=" + std::string(py::repr(item.second));
        first = false;
    }
    return text + ")";
}

// Serves as_dict and __repr__ whole, and the x, y, size, area, shape and setting properties by
// key, so both views apply the same None and rounding rules. The contour is left out: it can be
// long, and has a property of its own.
py::dict candidateDict(const trace::Candidate& c)
{
    py::dict out;
    out["kind"] = trace::KindName(c.kind);
    out["number"] = c.number;
    // A circle's centre and radius are the transform's single-precision numbers.
    const bool circle = c.kind == ShapeKind::Circle;
    // Only a circle's numbers go through single(). A polygon's mean corner is computed in double
    // precision, so it is passed on in full; shortening it would lose digits: a mean x of
    // 100.33333333333333 must stay so.
    out["x"] = circle ? single(c.x) : py::object(py::float_(c.x));
    out["y"] = circle ? single(c.y) : py::object(py::float_(c.y));
    out["size"] = circle ? single(c.size) : py::object(py::float_(c.size));
    out["votes"] = optionalInt(c.votes);
    out["support"] = optionalInt(c.support);
    // Negative means none, as in optionalReal, but the area is handed over as the double it is,
    // without the single-precision shortening.
    out["area"] = c.area < 0.0 ? py::object(py::none()) : py::object(py::float_(c.area));
    out["verdict"] = c.kept ? "kept" : "dropped";
    // The shape number has a meaning only for a kept candidate, so a dropped one gives None
    // whatever the field holds.
    out["shape"] = c.kept ? py::object(py::int_(c.shape)) : py::object(py::none());
    out["attempt"] = c.attempt;
    out["reason"] = c.reason;
    out["setting"] = c.setting.empty() ? py::object(py::none()) : py::object(py::str(c.setting));
    out["corners"] = points(c.polygon);
    return out;
}

// The properties have no setters, so a script can read a shape but not alter it. Those that look
// up a key wrap it in py::object to take a reference of their own before the temporary dict goes.
// __eq__ compares every field, the number included, so the same circle listed as 1 and as 2 is
// unequal; is_operator makes a comparison with another type return NotImplemented instead of
// raising TypeError.
void bindShape(py::module_& m)
{
    py::class_<Detection>(m, "Shape", R"(One shape a finder drew, as the batch command's table and JSON list it.

kind: "circle", "square", "triangle" or "segment"; number: as listed (from 1); x, y: the centre
as listed (a segment's midpoint); radius: circles only; corners: a polygon's corners or a
segment's two ends, as (x, y); then the finder's own numbers: exact_x, exact_y, exact_radius
(a circle's centre and radius as the transform gave them), votes and support (a circle's
accumulator votes and edge pixels), area (a polygon's). None where a shape has none.
Coordinates are those of the 640 x 480 picture area.)")
        .def_property_readonly("kind", [](const Detection& d) { return trace::KindName(d.kind); })
        .def_property_readonly("number", [](const Detection& d) { return d.number; })
        .def_property_readonly("x", [](const Detection& d) { return d.centre.x; })
        .def_property_readonly("y", [](const Detection& d) { return d.centre.y; })
        .def_property_readonly("radius", [](const Detection& d) { return py::object(shapeDict(d)["radius"]); })
        .def_property_readonly("corners", [](const Detection& d) { return points(d.points); })
        .def_property_readonly("exact_x", [](const Detection& d) { return py::object(shapeDict(d)["exact_x"]); })
        .def_property_readonly("exact_y", [](const Detection& d) { return py::object(shapeDict(d)["exact_y"]); })
        .def_property_readonly("exact_radius", [](const Detection& d) { return optionalReal(d.exactRadius); })
        .def_property_readonly("votes", [](const Detection& d) { return optionalInt(d.votes); })
        .def_property_readonly("support", [](const Detection& d) { return optionalInt(d.support); })
        .def_property_readonly("area", [](const Detection& d) { return optionalReal(d.area); })
        .def("as_dict", &shapeDict, "The shape's fields as a dict, in the order of the results table's columns.")
        .def(
            "__eq__", [](const Detection& a, const Detection& b) { return shapeDict(a).equal(shapeDict(b)); },
            py::is_operator())
        .def("__repr__", [](const Detection& d) { return reprOf("Shape", shapeDict(d)); });
}

// Simple fields are read straight from the record; those that need a None or rounding rule go
// through candidateDict. No __eq__ is defined, so Python compares two candidates by identity,
// unlike shapes.
void bindCandidate(py::module_& m)
{
    py::class_<trace::Candidate>(m, "Candidate", R"(One thing a finder's tests looked at, and what became of it.

kind, number (contours in the order the contour search listed them, centres in the order the
transform ranked them), x, y (a circle's centre as the transform gave it, a polygon's mean
corner, a segment's midpoint), size (radius, contour length or segment length), votes and
support (circles), area (polygons), verdict ("kept" or "dropped"), shape (its number as listed
when kept), attempt (0, or the circle finder's retry that found it), reason (why it was dropped,
with its numbers), setting (the setting whose test decided, by its settings-file name), corners
(the polygon, or a segment's ends) and contour (the contour as an N x 2 array). str() gives the
line --explain prints.)")
        .def_property_readonly("kind", [](const trace::Candidate& c) { return trace::KindName(c.kind); })
        .def_property_readonly("number", [](const trace::Candidate& c) { return c.number; })
        .def_property_readonly("x", [](const trace::Candidate& c) { return py::object(candidateDict(c)["x"]); })
        .def_property_readonly("y", [](const trace::Candidate& c) { return py::object(candidateDict(c)["y"]); })
        .def_property_readonly("size", [](const trace::Candidate& c) { return py::object(candidateDict(c)["size"]); })
        .def_property_readonly("votes", [](const trace::Candidate& c) { return optionalInt(c.votes); })
        .def_property_readonly("support", [](const trace::Candidate& c) { return optionalInt(c.support); })
        .def_property_readonly("area", [](const trace::Candidate& c) { return py::object(candidateDict(c)["area"]); })
        .def_property_readonly("kept", [](const trace::Candidate& c) { return c.kept; })
        .def_property_readonly("verdict", [](const trace::Candidate& c) { return c.kept ? "kept" : "dropped"; })
        .def_property_readonly("shape", [](const trace::Candidate& c) { return py::object(candidateDict(c)["shape"]); })
        .def_property_readonly("attempt", [](const trace::Candidate& c) { return c.attempt; })
        .def_property_readonly("reason", [](const trace::Candidate& c) { return c.reason; })
        .def_property_readonly("setting",
                               [](const trace::Candidate& c) { return py::object(candidateDict(c)["setting"]); })
        .def_property_readonly("corners", [](const trace::Candidate& c) { return points(c.polygon); })
        .def_property_readonly("contour",
                               [](const trace::Candidate& c) {
                                   // One row for each contour point, with x in column 0 and y in
                                   // column 1: three points make a 3 x 2 matrix. CV_32S has to
                                   // match the at<int> writes below, and the sizes are cast
                                   // because cv::Mat counts rows in int. The matrix is built anew
                                   // at each read of the property, so a script should keep the
                                   // array rather than ask for it in a loop.
                                   cv::Mat contour(static_cast<int>(c.contour.size()), 2, CV_32S);
                                   for (size_t i = 0; i < c.contour.size(); ++i) {
                                       contour.at<int>(static_cast<int>(i), 0) = c.contour[i].x;
                                       contour.at<int>(static_cast<int>(i), 1) = c.contour[i].y;
                                   }
                                   return ArrayOf(contour);
                               })
        .def("as_dict", &candidateDict, "The candidate's fields (but its contour) as a dict.")
        .def("__str__", [](const trace::Candidate& c) { return trace::Describe(c); })
        .def("__repr__", [](const trace::Candidate& c) { return reprOf("Candidate", candidateDict(c)); });
}

// Stages, thresholds and the candidate lists are converted at each read, so a change a script
// makes to a returned dict or list does not reach the trace.
void bindTrace(py::module_& m)
{
    py::class_<trace::Trace>(m, "Trace", R"(What the last filter or finder did, step by step (Bench.trace()).

command: its batch word ("find-circle", ...); stages: every picture it computed, by name, in
order, as arrays ("input", the region as the command found it, then "binarise", "blur",
"edges", "votes" (int32 counts), ...: the names of shapebench-batch --stages); thresholds: for
the "votes" stages, the votes a centre needs more than; candidates: every candidate its tests
examined, with its verdict (the kept ones are the command's shapes, in order); note: what could
not be traced. explain() gives the lines of shapebench-batch --explain.)")
        .def_property_readonly("command", [](const trace::Trace& t) { return t.command; })
        .def_property_readonly("note", [](const trace::Trace& t) { return t.note; })
        .def_property_readonly("stages",
                               [](const trace::Trace& t) {
                                   // The dict keeps the order in which the stages were computed.
                                   // Names are the keys, so they have to differ within one trace:
                                   // a repeated name would leave one entry, holding the later
                                   // picture.
                                   py::dict stages;
                                   for (const trace::Stage& s : t.stages)
                                       stages[py::str(s.name)] = ArrayOf(s.picture);
                                   return stages;
                               })
        .def_property_readonly("thresholds",
                               [](const trace::Trace& t) {
                                   // A negative threshold marks a stage without one, and such
                                   // stages get no key at all rather than a None. A threshold of 0
                                   // is real and is listed.
                                   py::dict thresholds;
                                   for (const trace::Stage& s : t.stages)
                                       if (s.threshold >= 0.0)
                                           thresholds[py::str(s.name)] = s.threshold;
                                   return thresholds;
                               })
        .def_property_readonly("candidates", [](const trace::Trace& t) { return t.candidates; })
        .def_property_readonly("kept",
                               [](const trace::Trace& t) {
                                   // Copies the kept candidates in their original order, which is
                                   // what lets a script pair them with the command's shapes.
                                   std::vector<trace::Candidate> kept;
                                   for (const trace::Candidate& c : t.candidates)
                                       if (c.kept)
                                           kept.push_back(c);
                                   return kept;
                               })
        .def("explain",
             [](const trace::Trace& t) {
                 // The note, if there is one, comes first, then one line for each candidate, kept
                 // or dropped. A trace with neither gives an empty list.
                 std::vector<std::string> lines;
                 if (!t.note.empty())
                     lines.push_back("note: " + t.note);
                 for (const trace::Candidate& c : t.candidates)
                     lines.push_back(trace::Describe(c));
                 return lines;
             })
        .def("__repr__", [](const trace::Trace& t) {
            // Lists the stages by name but only counts the candidates, to keep the text short:
            // Trace(command='find-circle', stages=['input', 'edges'], candidates=3).
            std::ostringstream text;
            text << "Trace(command=" << std::string(py::repr(py::str(t.command))) << ", stages=[";
            for (size_t i = 0; i < t.stages.size(); ++i)
                text << (i ? ", " : "") << std::string(py::repr(py::str(t.stages[i].name)));
            text << "], candidates=" << t.candidates.size() << ")";
            return text.str();
        });
}

}  // namespace

void BindRecords(py::module_& m)
{
    // Candidate is registered before Trace, whose candidates and kept lists hold it: pybind11
    // writes a method's signature with the Python name only for types it already knows.
    bindShape(m);
    bindCandidate(m);
    bindTrace(m);
}

}  // namespace pyshapebench
