// The portable bitmap, grey map and pixel map (P1 to P6): width, height and, but for bitmaps,
// the largest value, as numbers in text.
#include "vision/pictures/formats/Format.h"

#include <climits>

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return portableSignature(in, "123456");
}

// A header number: comments and white space before it, digits, and the byte after them taken
// too.
bool number(Stream& s, std::int64_t& value)
{
    int c;
    if (!s.get(c))
        return false;
    while (!isDigit(c)) {
        if (c == '#') {
            do {
                if (!s.get(c))
                    return false;
            } while (c != '\n' && c != '\r');
            if (!s.get(c))
                return false;
        } else if (isSpace(c)) {
            while (isSpace(c))
                if (!s.get(c))
                    return false;
        } else {
            return false;
        }
    }
    value = 0;
    do {
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return false;
        if (!s.get(c))
            return false;
    } while (isDigit(c));
    return true;
}

bool readHeader(const Bytes& in, Header& h)
{
    // ReadHeader may be asked for this format without the signature check before it.
    if (!matches(in))
        return false;
    const int code = in.p[1];
    Stream s{in, 2};
    std::int64_t width, height, maxval = 1;
    if (!number(s, width) || !number(s, height))
        return false;
    if (code != '1' && code != '4' && !number(s, maxval))
        return false;
    if (maxval <= 0 || maxval > 65535 || !setSize(h, width, height))
        return false;
    h.channels = code == '3' || code == '6' ? 3 : 1;
    h.sampleBytes = maxval > 255 ? 2 : 1;
    h.workingBytes = mul(h.width, 4 * h.channels * h.sampleBytes);
    return true;
}

}  // namespace

extern const Format kPnm = {Id::Pnm, "PBM/PGM/PPM", matches, readHeader, nullptr, false};

}  // namespace pictureformats
