/*
 * Turns the shapes each command found in a picture into CSV text, one line per shape. Rows does
 * not write the column names, so Header has to be output separately, and a command without shapes
 * adds no line.
 */
#include "Table.h"

namespace batchtable {

namespace {

// Corners of a square: the most points a shape has.
constexpr std::size_t kPointColumns = 4;

}  // namespace

std::string Header()
{
    return "picture,command,kind,number,x,y,radius,x1,y1,x2,y2,x3,y3,x4,y4\n";
}

std::string Field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        // An inner quote is doubled so that it does not end the field: a"b,c becomes "a""b,c".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string Rows(const std::string& picture, const std::vector<batchjson::CommandShapes>& commands)
{
    const std::string name = Field(picture);
    std::string out;
    for (const batchjson::CommandShapes& command : commands)
        for (const Detection& shape : command.shapes) {
            out += name + "," + Field(command.command) + "," + batchjson::KindName(shape.kind) + "," +
                   std::to_string(shape.number) + "," + std::to_string(shape.centre.x) + "," +
                   std::to_string(shape.centre.y) + ",";
            if (shape.kind == Detection::Kind::Circle)
                out += std::to_string(shape.radius);
            // Each pass adds two cells, filled or empty, to stay aligned with x1 to y4 in Header:
            // three points leave x4 and y4 blank.
            for (std::size_t k = 0; k < kPointColumns; ++k) {
                if (k < shape.points.size())
                    out += "," + std::to_string(shape.points[k].x) + "," + std::to_string(shape.points[k].y);
                else
                    out += ",,";
            }
            out += "\n";
        }
    return out;
}

}  // namespace batchtable
