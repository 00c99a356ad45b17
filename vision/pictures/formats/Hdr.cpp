// Radiance HDR: header lines up to the format line, an empty line, then the size line.
#include "vision/pictures/formats/Format.h"

#include <cstdio>
#include <string>

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.is(0, "#?RGBE", 6) || in.is(0, "#?RADIANCE", 10);
}

// One line as the Radiance reader reads it: at most 127 characters, the line end included.
bool line(Stream& s, std::string& out)
{
    if (s.pos >= s.in.n)
        return false;
    out.clear();
    int c = 0;
    while (out.size() < 127 && c != '\n' && s.get(c))
        out += static_cast<char>(c);
    // What follows a zero byte is invisible to the reader's string functions.
    out = out.substr(0, out.find('\0'));
    return true;
}

bool readHeader(const Bytes& in, Header& h)
{
    Stream s{in, 0};
    std::string text;
    if (!line(s, text))
        return false;
    for (;;) {
        if (text.empty() || text[0] == '\n')
            return false;
        if (text == "FORMAT=32-bit_rle_rgbe\n")
            break;
        if (!line(s, text))
            return false;
    }
    if (!line(s, text) || text != "\n" || !line(s, text))
        return false;
    int width = 0, height = 0;
    if (std::sscanf(text.c_str(), "-Y %d +X %d", &height, &width) < 2 || !setSize(h, width, height))
        return false;
    h.channels = 3;
    h.sampleBytes = 4;
    // The picture in floating point first, whatever is asked for, and a scan line.
    h.workingBytes = add(mul(pixels(h), 12), mul(h.width, 8));
    return true;
}

}  // namespace

extern const Format kHdr = {Id::Hdr, "Radiance HDR", matches, readHeader, nullptr, true};

}  // namespace pictureformats
