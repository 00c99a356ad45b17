/*
 * Builds the batch results as JSON text by joining strings, with no state kept between calls. The
 * document builders go down from picture or frame to command to shape, and each level adds its own
 * brackets and line breaks, so a helper's indentation has to match the place it is used in. Free
 * text such as file names, command words and reasons passes through Quote, which rests on the same
 * UTF-8 check as the functions for names that are not valid text. Optional members bring their own
 * leading separator, so leaving one out leaves no stray comma.
 */
#include "results/Json.h"

#include <cstdio>

namespace batchjson {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid one
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t utf8Length(const std::string& s, size_t i)
{
    // Where char is signed, a byte such as 0xC3 read directly would be negative and pass the c <
    // 0x80 test as ASCII.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    unsigned int lowest = 0;
    unsigned int cp = 0;
    if (c < 0x80)
        return 1;
    // The lead byte gives the length n, the first bits of the code point and the smallest code
    // point that needs this length. C3 A9 gives n = 2 and cp = 3, and the loop makes it (3 << 6) |
    // 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0) {
        n = 2, lowest = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, lowest = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, lowest = 0x10000, cp = c & 0x07;
    } else {
        // A continuation byte (0x80 to 0xBF) cannot start a sequence, nor can 0xF8 and above.
        return 0;
    }
    // Checked before the loop, so that a sequence cut off by the end of the text is refused and
    // not read past it.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // C0 AF decodes to 0x2F, below the 0x80 that a two-byte form must reach, so it is refused as
    // overlong.
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

std::string point(const cv::Point& p)
{
    return "{\"x\": " + std::to_string(p.x) + ", \"y\": " + std::to_string(p.y) + "}";
}

std::string points(const std::vector<cv::Point>& ps)
{
    std::string out = "[";
    for (size_t i = 0; i < ps.size(); ++i)
        out += (i ? ", " : "") + point(ps[i]);
    return out + "]";
}

}  // namespace

bool IsUtf8(const std::string& text)
{
    // Steps by whole sequences, so that a continuation byte is not tested as a start of its own;
    // empty text counts as valid.
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8Length(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string PercentEscaped(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8Length(text, i);
        // An invalid sequence uses up one byte only, so the next byte is tried as a new start. '%'
        // is escaped as well, or a literal %FF in a name would look like an escaped byte: the
        // bytes 'a', '%', 0xFF become a%25%FF.
        if (n == 0 || text[i] == '%') {
            const auto c = static_cast<unsigned char>(text[i]);
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

namespace {

// The name's member, and its exact bytes' beside it when the name is not UTF-8.
std::string nameMembers(const char* member, const std::string& name, const std::string& between)
{
    std::string out = std::string("\"") + member + "\": " + Quote(name);
    if (!IsUtf8(name))
        out += between + "\"" + member + "_bytes\": " + Quote(PercentEscaped(name));
    return out;
}

}  // namespace

const char* KindName(Detection::Kind kind)
{
    switch (kind) {
    case Detection::Kind::Circle:
        return "circle";
    case Detection::Kind::Square:
        return "square";
    case Detection::Kind::Triangle:
        return "triangle";
    case Detection::Kind::Line:
        return "segment";
    }
    // Reached only by a value that matches none of the cases. Without a default, compilers can
    // warn about an enumerator the switch leaves out.
    return "";
}

namespace {

// The shapes as an array, one shape a line, indented by indent spaces.
std::string shapeArray(const std::vector<Detection>& shapes, int indent)
{
    if (shapes.empty())
        return "[]";
    // The opening bracket gets no padding because it follows a member name on the same line. The
    // shapes go two spaces deeper than indent, and the closing bracket returns to indent.
    const std::string pad(static_cast<size_t>(indent), ' ');
    std::string out = "[\n";
    for (size_t i = 0; i < shapes.size(); ++i)
        out += pad + "  " + Shape(shapes[i]) + (i + 1 < shapes.size() ? ",\n" : "\n");
    return out + pad + "]";
}

}  // namespace

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8Length(text, i);
        // Each invalid byte gets a U+FFFD of its own, written as an ASCII escape: a cut-off E2 82
        // at the end gives two of them.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // JSON needs no escape for valid multi-byte characters, so they are copied unchanged. Past
        // this point c is a single ASCII byte.
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

std::string Shape(const Detection& shape)
{
    std::string out = std::string("{\"kind\": \"") + KindName(shape.kind) +
                      "\", \"number\": " + std::to_string(shape.number) + ", \"centre\": " + point(shape.centre);
    switch (shape.kind) {
    case Detection::Kind::Circle:
        out += ", \"radius\": " + std::to_string(shape.radius);
        // A negative exactRadius, votes, support or area means that the number is not known, and
        // its member is left out. Zero is a real value and is written.
        if (shape.exactRadius >= 0.0f)
            out += ", \"exact\": {\"x\": " + trace::Number(shape.exactCentre.x) +
                   ", \"y\": " + trace::Number(shape.exactCentre.y) +
                   ", \"radius\": " + trace::Number(shape.exactRadius) + "}";
        if (shape.votes >= 0)
            out += ", \"votes\": " + std::to_string(shape.votes);
        if (shape.support >= 0)
            out += ", \"support\": " + std::to_string(shape.support);
        break;
    case Detection::Kind::Square:
    case Detection::Kind::Triangle:
        out += ", \"corners\": " + points(shape.points);
        if (shape.area >= 0.0)
            out += ", \"area\": " + trace::Number(shape.area);
        break;
    case Detection::Kind::Line:
        out += ", \"ends\": " + points(shape.points);
        break;
    }
    return out + "}";
}

std::string Number(double value)
{
    char text[32];
    // Rounds to six significant digits and drops trailing zeros, so 2.0 / 3 gives 0.666667. Even a
    // result such as -1.79769e+308 has only 13 characters, so the buffer holds it.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string Candidate(const trace::Candidate& c)
{
    std::string out = std::string("{\"kind\": \"") + trace::KindName(c.kind) +
                      "\", \"number\": " + std::to_string(c.number) + ", \"x\": " + trace::Number(c.x) +
                      ", \"y\": " + trace::Number(c.y) + ", \"size\": " + trace::Number(c.size);
    if (c.votes >= 0)
        out += ", \"votes\": " + std::to_string(c.votes);
    if (c.support >= 0)
        out += ", \"support\": " + std::to_string(c.support);
    if (c.area >= 0.0)
        out += ", \"area\": " + trace::Number(c.area);
    if (c.kind == Detection::Kind::Square || c.kind == Detection::Kind::Triangle)
        out += ", \"corners\": " + points(c.polygon);
    // attempt counts from 0 and is written counting from 1, so attempt 0 reads "try": 1.
    if (c.kind == Detection::Kind::Circle)
        out += ", \"try\": " + std::to_string(c.attempt + 1);
    out += std::string(", \"verdict\": ") + (c.kept ? "\"kept\"" : "\"dropped\"");
    // Only a kept candidate has a shape number to point to. The reason and setting follow either
    // way, as "" when they are empty.
    if (c.kept)
        out += ", \"shape\": " + std::to_string(c.shape);
    return out + ", \"reason\": " + Quote(c.reason) + ", \"setting\": " + Quote(c.setting) + "}";
}

namespace {

// A traced command's candidates and stages, as members of its object.
std::string traceMembers(const CommandShapes& command)
{
    // The text starts with a comma because it is appended after the "shapes" array, and its
    // indentation is fixed for a command object in PictureDocument. An untraced command adds
    // nothing, while a traced one without candidates still gets an empty array.
    if (!command.traced)
        return "";
    std::string out = ",\n      \"candidates\": [";
    for (size_t i = 0; i < command.candidates.size(); ++i)
        out += (i ? ",\n        " : "\n        ") + Candidate(command.candidates[i]);
    // With no entries the bracket closes right behind the opening one, giving []; otherwise it
    // goes on a line of its own.
    out += command.candidates.empty() ? "]" : "\n      ]";
    out += ",\n      \"stages\": [";
    for (size_t i = 0; i < command.stages.size(); ++i) {
        const CommandShapes::StageFile& s = command.stages[i];
        out += (i ? ",\n        " : "\n        ") + std::string("{\"name\": ") + Quote(s.name) +
               ", \"file\": " + (s.file.empty() ? std::string("null") : Quote(s.file)) + "}";
    }
    out += command.stages.empty() ? "]" : "\n      ]";
    return out;
}

// The placement's members, each after ", " (or the separator given), or nothing when unknown.
std::string placementMembers(const Placement& placement, const std::string& separator)
{
    // The separator goes before the first member too, so callers can append the result straight
    // after the "commands" array, and an unknown placement leaves no trace of itself.
    if (!placement.Known())
        return {};
    const cv::Rect& r = placement.part;
    return separator + "\"size\": {\"width\": " + std::to_string(placement.size.width) +
           ", \"height\": " + std::to_string(placement.size.height) + "}" + separator +
           "\"part\": {\"x\": " + std::to_string(r.x) + ", \"y\": " + std::to_string(r.y) +
           ", \"width\": " + std::to_string(r.width) + ", \"height\": " + std::to_string(r.height) + "}" + separator +
           "\"scale\": " + Number(placement.scale);
}

}  // namespace

std::string PictureDocument(const std::string& picture, const std::vector<CommandShapes>& commands,
                            const Placement& placement)
{
    std::string out = "{\n  " + nameMembers("picture", picture, ",\n  ") + ",\n  \"commands\": [";
    for (size_t i = 0; i < commands.size(); ++i) {
        out += i ? ",\n" : "\n";
        // The 6 is the depth of the "shapes" member, so the array's closing bracket lines up under
        // it and each shape sits at 8 spaces.
        out += "    {\n      \"command\": " + Quote(commands[i].command) +
               ",\n      \"shapes\": " + shapeArray(commands[i].shapes, 6) + traceMembers(commands[i]) + "\n    }";
    }
    out += commands.empty() ? "]" : "\n  ]";
    return out + placementMembers(placement, ",\n  ") + "\n}\n";
}

std::string PictureLine(const std::string& picture, const std::vector<CommandShapes>& commands,
                        const Placement& placement)
{
    std::string out = "{" + nameMembers("picture", picture, ", ") + ", \"commands\": [";
    for (size_t i = 0; i < commands.size(); ++i) {
        out += i ? ", {\"command\": " : "{\"command\": ";
        out += Quote(commands[i].command) + ", \"shapes\": [";
        // The shapes are joined here and not by shapeArray, whose line breaks would split the
        // record. A line break inside a name does no harm, since Quote writes it as an escape.
        for (size_t k = 0; k < commands[i].shapes.size(); ++k)
            out += (k ? ", " : "") + Shape(commands[i].shapes[k]);
        out += "]}";
    }
    return out + "]" + placementMembers(placement, ", ") + "}\n";
}

std::string LiveDocument(const std::string& source, const std::string& command, const std::vector<FrameShapes>& frames)
{
    std::string out = "{\n  " + nameMembers("source", source, ",\n  ") +
                      ",\n  \"command\": " + (command.empty() ? std::string("null") : Quote(command)) +
                      ",\n  \"frames\": [";
    for (size_t i = 0; i < frames.size(); ++i) {
        out += i ? ",\n" : "\n";
        // A frame's members share one line that starts at 4 spaces, so its shapes array is
        // indented from there.
        out += "    {\"frame\": " + std::to_string(frames[i].frame) +
               ", \"shapes\": " + shapeArray(frames[i].shapes, 4) + "}";
    }
    out += frames.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace batchjson
