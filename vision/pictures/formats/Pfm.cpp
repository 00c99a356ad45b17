// The portable float map (PF colour, Pf grey): width, height and scale as text, then floats.
#include "vision/pictures/formats/Format.h"

#include <cstdlib>
#include <string>

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return portableSignature(in, "Ff");
}

// A number: the characters up to the next white space.
bool token(Stream& s, std::string& out)
{
    out.clear();
    for (int i = 0; i < 2048; ++i) {
        int c;
        if (!s.get(c))
            return false;
        if (isSpace(c))
            break;
        out += static_cast<char>(c);
    }
    out = out.substr(0, out.find('\0'));
    return true;
}

bool readHeader(const Bytes& in, Header& h)
{
    if (!in.has(0, 3) || in.p[2] != '\n')
        return false;
    Stream s{in, 3};
    std::string w, ht, scale;
    if (!token(s, w) || !token(s, ht) || !token(s, scale) || !setSize(h, std::atoi(w.c_str()), std::atoi(ht.c_str())))
        return false;
    h.channels = in.p[1] == 'F' ? 3 : 1;
    h.sampleBytes = 4;
    h.workingBytes = mul(pixels(h), 4 * static_cast<std::uint64_t>(h.channels));  // the floating-point picture
    return true;
}

}  // namespace

extern const Format kPfm = {Id::Pfm, "PFM", matches, readHeader, nullptr, true};

}  // namespace pictureformats
