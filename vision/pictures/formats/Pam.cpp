// The portable arbitrary map (P7): a header of named lines up to ENDHDR.
#include "vision/pictures/formats/Format.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return portableSignature(in, "7");
}

// One header line: its field and value. False where the decoder fails.
enum class Field { None, Comment, EndHeader, Height, Width, Depth, MaxVal, TupleType };

// The field's name, up to white space; the white space after it is in c.
bool fieldName(Stream& s, int& c, Field& field)
{
    std::string name;
    // c already holds the name's first character. Eight characters are enough for TUPLTYPE, the
    // longest name; if the ninth is not white space, the line is refused.
    for (int i = 0; i < 8 && !isSpace(c); ++i) {
        name += static_cast<char>(c);
        if (!s.get(c))
            return false;
    }
    if (!isSpace(c))
        return false;
    static const struct {
        const char* name;
        Field field = Field::None;
    } fields[] = {{"ENDHDR", Field::EndHeader}, {"HEIGHT", Field::Height}, {"WIDTH", Field::Width},
                  {"DEPTH", Field::Depth},      {"MAXVAL", Field::MaxVal}, {"TUPLTYPE", Field::TupleType}};
    field = Field::None;
    for (const auto& f : fields)
        if (name == f.name)
            field = f.field;
    return field != Field::None;
}

bool line(Stream& s, Field& field, std::string& value)
{
    int c;
    // Skips blank lines and indentation. It also takes the line feed left over when a comment
    // ended at the carriage return of a CR LF pair.
    do {
        if (!s.get(c))
            return false;
    } while (isSpace(c));
    if (c == '#') {
        do {
            if (!s.get(c))
                return false;
        } while (c != '\n' && c != '\r');
        // A comment leaves value untouched, so callers must look at the field first.
        field = Field::Comment;
        return true;
    }
    if (!fieldName(s, c, field))
        return false;
    value.clear();
    // The name ended its line: the value is empty and the line end is already consumed, so nothing
    // of the next line is read.
    if (c == '\n' || c == '\r')
        return true;
    do {
        if (!s.get(c))
            return false;
    } while (isSpace(c));
    // At most 255 characters of value: the one after them must be a line end, or the header is
    // refused.
    for (int i = 0; i < 255 && c != '\n' && c != '\r'; ++i) {
        value += static_cast<char>(c);
        if (!s.get(c))
            return false;
    }
    if (c != '\n' && c != '\r')
        return false;
    // Trailing white space would otherwise spoil the exact comparison of tuple types and the check
    // that nothing follows a number.
    while (!value.empty() && isSpace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    return true;
}

// A decimal number, maybe negative, and nothing after it.
bool number(const std::string& text, std::int64_t& value)
{
    std::size_t pos = text.empty() || text[0] != '-' ? 0 : 1;
    if (pos >= text.size() || !isDigit(static_cast<unsigned char>(text[pos])))
        return false;
    value = 0;
    for (; pos < text.size() && isDigit(static_cast<unsigned char>(text[pos])); ++pos) {
        value = value * 10 + (text[pos] - '0');
        // Checked after each digit, so value is below INT_MAX before the next multiplication and
        // cannot overflow 64 bits. 2147483646 passes, 2147483647 does not.
        if (value >= INT_MAX)
            return false;
    }
    if (pos < text.size())
        return false;
    // A negative number is well formed here; readHeader's range checks refuse it for depth and
    // maxval.
    if (text[0] == '-')
        value = -value;
    return true;
}

bool readHeader(const Bytes& in, Header& h)
{
    // A line end must directly follow the two signature bytes; the header lines start at byte 3.
    if (!in.has(0, 3) || (in.p[2] != '\n' && in.p[2] != '\r'))
        return false;
    Stream s{in, 3};
    std::int64_t width = 0, height = 0, depth = 0, maxval = 0;
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxVal = false, haveType = false;
    for (;;) {
        Field field = Field::None;
        std::string value;
        if (!line(s, field, value))
            return false;
        if (field == Field::EndHeader)
            break;
        // Unlike the numeric fields, this one may be repeated. An empty value is accepted too and
        // counts as a type given, which lifts the 8-bit grey or colour restriction below.
        if (field == Field::TupleType) {
            static const char* const known[] = {"",    "BLACKANDWHITE", "GRAYSCALE", "GRAYSCALE_ALPHA",
                                                "RGB", "RGB_ALPHA"};
            if (std::find(std::begin(known), std::end(known), value) == std::end(known))
                return false;
            haveType = true;
            continue;
        }
        // Refuses a field given twice as well as a malformed number.
        auto take = [&](bool& have, std::int64_t& out) {
            if (have || !number(value, out))
                return false;
            have = true;
            return true;
        };
        // Each line holds one field, so at most one take runs; a comment matches none and the loop
        // goes on.
        if ((field == Field::Width && !take(haveWidth, width)) ||
            (field == Field::Height && !take(haveHeight, height)) ||
            (field == Field::Depth && !take(haveDepth, depth)) || (field == Field::MaxVal && !take(haveMaxVal, maxval)))
            return false;
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxVal || maxval > 65535 || maxval <= 0 || depth < 1 ||
        depth > 4 || !setSize(h, width, height))
        return false;
    // Without a tuple type the reader takes only grey and colour pictures of 8 bits.
    if (!haveType && !((depth == 1 || depth == 3) && maxval < 256))
        return false;
    h.channels = static_cast<int>(depth);
    // A maxval of 255 still fits one byte a sample, 256 needs two.
    h.sampleBytes = maxval > 255 ? 2 : 1;
    // Grows with the width only, not the height: 6 bytes a sample at 8 bits, 8 at 16 bits. A row
    // of 100 RGB pixels counts 300 * 6 = 1800 bytes, or 2400 with two-byte samples.
    h.workingBytes = mul(mul(h.width, h.channels), 2 * h.sampleBytes + 4);
    return true;
}

}  // namespace

extern const Format kPam = {Id::Pam, "PAM", matches, readHeader, nullptr, false};

}  // namespace pictureformats
