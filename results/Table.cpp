/*
 * Writes shapes as CSV text in a fixed column order. Rows gets a shape's unquoted values from
 * Cells, which takes the last three from PlacementCells, then quotes each as text or number and
 * joins them with commas. The header, the cells and the count of leading text cells agree by
 * position alone, so a column has to be added or moved in all of them together. Values that do not
 * apply stay as empty cells, which keeps each row as long as the header.
 */
#include "results/Table.h"

namespace batchtable {

namespace {

// Corners of a square: the most points a shape has.
constexpr std::size_t kPointColumns = 4;
// The picture, the command and the kind: the cells that hold text; the others hold numbers.
constexpr std::size_t kTextCells = 3;

}  // namespace

std::string Header()
{
    return "picture,command,kind,number,x,y,radius,x1,y1,x2,y2,x3,y3,x4,y4,exact_x,exact_y,exact_radius,votes,support,"
           "area,size,part,scale\n";
}

std::string Field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // The text a"b,c becomes "a""b,c".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string TextField(const std::string& text)
{
    // Escaping comes first, so that the test below sees the first character as it will be written.
    // A valid UTF-8 name keeps its '%' unchanged.
    const std::string cell = batchjson::IsUtf8(text) ? text : batchjson::PercentEscaped(text);
    if (cell.empty() || std::string("=+-@\t\r").find(cell[0]) == std::string::npos)
        return Field(cell);
    // The name -a.png is written as "'-a.png", in quotes even though it holds no comma.
    std::string out = "\"'";
    for (char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> PlacementCells(const Placement& placement)
{
    // Three empty cells and not an empty list, or the row would end up shorter than the header.
    if (!placement.Known())
        return {"", "", ""};
    const cv::Rect& r = placement.part;
    return {std::to_string(placement.size.width) + "x" + std::to_string(placement.size.height),
            std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
                std::to_string(r.y),
            batchjson::Number(placement.scale)};
}

std::vector<std::string> Cells(const std::string& picture, const std::string& command, const Detection& shape,
                               const Placement& placement)
{
    std::vector<std::string> cells = {
        picture,
        command,
        batchjson::KindName(shape.kind),
        std::to_string(shape.number),
        std::to_string(shape.centre.x),
        std::to_string(shape.centre.y),
        shape.kind == Detection::Kind::Circle ? std::to_string(shape.radius) : std::string()};
    // A triangle leaves x4 and y4 empty, a segment x3 to y4. Points past the fourth are not
    // written.
    for (std::size_t k = 0; k < kPointColumns; ++k) {
        const bool has = k < shape.points.size();
        cells.push_back(has ? std::to_string(shape.points[k].x) : std::string());
        cells.push_back(has ? std::to_string(shape.points[k].y) : std::string());
    }
    // This also asks for a known exact radius, so without one the votes and support cells stay
    // empty too.
    const bool circle = shape.kind == Detection::Kind::Circle && shape.exactRadius >= 0.0f;
    const bool polygon = shape.kind == Detection::Kind::Square || shape.kind == Detection::Kind::Triangle;
    cells.push_back(circle ? trace::Number(shape.exactCentre.x) : std::string());
    cells.push_back(circle ? trace::Number(shape.exactCentre.y) : std::string());
    cells.push_back(circle ? trace::Number(shape.exactRadius) : std::string());
    cells.push_back(circle && shape.votes >= 0 ? std::to_string(shape.votes) : std::string());
    cells.push_back(circle && shape.support >= 0 ? std::to_string(shape.support) : std::string());
    cells.push_back(polygon && shape.area >= 0.0 ? trace::Number(shape.area) : std::string());
    // The returned vector lives only for this loop, so its strings can be moved out.
    for (std::string& cell : PlacementCells(placement))
        cells.push_back(std::move(cell));
    return cells;
}

std::string Rows(const std::string& picture, const std::vector<batchjson::CommandShapes>& commands,
                 const Placement& placement)
{
    std::string out;
    for (const batchjson::CommandShapes& command : commands)
        for (const Detection& shape : command.shapes) {
            const std::vector<std::string> cells = Cells(picture, command.command, shape, placement);
            // Numbers go through Field because TextField would put an apostrophe before a
            // coordinate such as -5. A command without shapes adds no row.
            for (std::size_t i = 0; i < cells.size(); ++i)
                out += (i ? "," : "") + (i < kTextCells ? TextField(cells[i]) : Field(cells[i]));
            out += "\n";
        }
    return out;
}

}  // namespace batchtable
