/*
 * Turns a finder's shapes into table cells, a placement text, CSV or JSON and an outline on the
 * picture. A Found is made after a command and carries all that the exports need. The CSV and JSON
 * come from batchtable and batchjson, which receive it as a list of at most one command; the table
 * cells come from the same rows, less the columns that repeat on each of them. An empty command
 * word means there is no finder result, which differs from a finder that found no shapes.
 */
#include "results/Results.h"

#include "results/Json.h"
#include "results/Table.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace results {

namespace {

// The first two cells of a row: the picture and the command; the last three: the placement's.
constexpr std::size_t kRowLeadCells = 2;
// Both counts have to follow batchtable's Header and Cells: a column added at either end there
// shifts what ShapeColumns and ShapeCells cut off.
constexpr std::size_t kRowTailCells = 3;
constexpr int kOutlineWidth = 3;

std::vector<batchjson::CommandShapes> commandsOf(const Found& found)
{
    // A finder without shapes still gives one entry, so the JSON names its command with an empty
    // array. The CSV is the header alone in both cases.
    if (found.command.empty())
        return {};
    return {{found.command, found.shapes}};
}

}  // namespace

bool Found::operator==(const Found& other) const
{
    if (picture != other.picture || command != other.command || placement != other.placement ||
        shapes.size() != other.shapes.size())
        return false;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Detection& a = shapes[i];
        const Detection& b = other.shapes[i];
        // Values are compared exactly, floating-point ones included. A member added to Detection
        // has no effect on equality until it is listed here.
        if (a.kind != b.kind || a.number != b.number || a.centre != b.centre || a.radius != b.radius ||
            a.points != b.points || a.exactCentre != b.exactCentre || a.exactRadius != b.exactRadius ||
            a.votes != b.votes || a.support != b.support || a.area != b.area)
            return false;
    }
    return true;
}

Found AfterCommand(const std::string& picture, commands::Command command, const std::vector<Detection>& lastDetections,
                   const Placement& placement)
{
    if (!commands::IsFinder(command))
        return {picture, {}, {}, placement};
    return {picture, commands::Word(command), lastDetections, placement};
}

std::string CameraPicture(int index)
{
    return "camera " + std::to_string(index);
}

std::vector<std::string> ShapeColumns()
{
    std::string header = batchtable::Header();
    header.pop_back();  // the line end
    std::vector<std::string> names;
    std::size_t from = 0;
    // The header's names are unquoted, so every comma separates two of them. The last name has no
    // comma behind it and is added after the loop. Of 24 names, 19 remain once 2 and 3 are cut.
    for (std::size_t comma; (comma = header.find(',', from)) != std::string::npos; from = comma + 1)
        names.push_back(header.substr(from, comma - from));
    names.push_back(header.substr(from));
    return {names.begin() + kRowLeadCells, names.end() - kRowTailCells};
}

std::vector<std::string> ShapeCells(const Found& found, std::size_t index)
{
    // An index past the last shape makes at() throw std::out_of_range. The row is cut by the same
    // counts as the header, so cell i belongs under column i.
    const std::vector<std::string> cells =
        batchtable::Cells(found.picture, found.command, found.shapes.at(index), found.placement);
    return {cells.begin() + kRowLeadCells, cells.end() - kRowTailCells};
}

std::string PlacementText(const Placement& placement)
{
    if (!placement.Known() || !placement.Partial())
        return {};
    const std::string times = " \u00d7 ";
    const std::string size = std::to_string(placement.size.width) + times + std::to_string(placement.size.height);
    if (placement.scale != 1.0) {
        // Rounds to the nearest pixel, so that a product just below a whole number does not lose
        // one.
        const int w = static_cast<int>(std::lround(placement.size.width * placement.scale));
        const int h = static_cast<int>(std::lround(placement.size.height * placement.scale));
        return size + ", reduced to " + std::to_string(w) + times + std::to_string(h) + " (scale " +
               batchjson::Number(placement.scale) + ")";
    }
    const cv::Rect& r = placement.part;
    const cv::Size room = placement.size - r.size();
    // For 1600 × 1200 with a part of 640 × 480, room is 960 × 720 and the centred corner (480,
    // 360). Odd room rounds up: 5 spare pixels put it at 3.
    const bool centred = r.x == (room.width + 1) / 2 && r.y == (room.height + 1) / 2;
    return size + ", " + (centred ? "its centre part " : "its part ") + std::to_string(r.width) + times +
           std::to_string(r.height) + " at (" + std::to_string(r.x) + ", " + std::to_string(r.y) + ")";
}

std::string Csv(const Found& found)
{
    return batchtable::Header() + batchtable::Rows(found.picture, commandsOf(found), found.placement);
}

std::string Json(const Found& found)
{
    return batchjson::PictureDocument(found.picture, commandsOf(found), found.placement);
}

const cv::Scalar& OutlineColour()
{
    static const cv::Scalar magenta(255, 0, 255, 255);
    return magenta;
}

void DrawOutline(cv::Mat& layer, const Detection& shape)
{
    switch (shape.kind) {
    case Detection::Kind::Circle:
        // LINE_8 draws without smoothing, so no blended pixels appear at the edges.
        cv::circle(layer, shape.centre, shape.radius, OutlineColour(), kOutlineWidth, cv::LINE_8);
        break;
    case Detection::Kind::Square:
    case Detection::Kind::Triangle:
        if (!shape.points.empty())
            cv::polylines(layer, shape.points, true, OutlineColour(), kOutlineWidth, cv::LINE_8);
        break;
    case Detection::Kind::Line:
        // Both ends are read by index, so a segment with another number of points is not drawn.
        if (shape.points.size() == 2)
            cv::line(layer, shape.points[0], shape.points[1], OutlineColour(), kOutlineWidth, cv::LINE_8);
        break;
    }
}

}  // namespace results
