#include "results/Table.h"

namespace batchtable {

namespace {

// Corners of a square: the most points a shape has.
constexpr std::size_t kPointColumns = 4;

}  // namespace

std::string Header()
{
    return "picture,command,kind,number,x,y,radius,x1,y1,x2,y2,x3,y3,x4,y4,size,part,scale\n";
}

std::string Field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> PlacementCells(const Placement& placement)
{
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
    std::vector<std::string> cells = {picture,
                                      command,
                                      batchjson::KindName(shape.kind),
                                      std::to_string(shape.number),
                                      std::to_string(shape.centre.x),
                                      std::to_string(shape.centre.y),
                                      shape.kind == Detection::Kind::Circle ? std::to_string(shape.radius) : std::string()};
    for (std::size_t k = 0; k < kPointColumns; ++k) {
        const bool has = k < shape.points.size();
        cells.push_back(has ? std::to_string(shape.points[k].x) : std::string());
        cells.push_back(has ? std::to_string(shape.points[k].y) : std::string());
    }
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
            for (std::size_t i = 0; i < cells.size(); ++i)
                out += (i ? "," : "") + Field(cells[i]);
            out += "\n";
        }
    return out;
}

}  // namespace batchtable
