// JPEG 2000, as a bare code stream or in its file format's boxes: the image and tile size
// marker of the code stream.
#include "vision/pictures/formats/Format.h"

#include <algorithm>

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.is(0, "\0\0\0\x0cjP  \r\n\x87\n", 12) || in.is(0, "\xff\x4f\xff\x51", 4);
}

// Where the code stream starts: at once, or in the file format's box that holds it. False
// where the boxes are broken or end before it.
bool findCodeStream(const Bytes& in, std::uint64_t& cs)
{
    cs = 0;
    if (in.is(0, "\xff\x4f\xff\x51", 4))
        return true;
    std::uint64_t pos = 0;
    for (;;) {
        if (!in.has(pos, 8))
            return false;
        std::uint64_t length = in.be32(pos), header = 8;
        if (length == 1) {
            if (!in.has(pos, 16))
                return false;
            length = in.be64(pos + 8);
            header = 16;
        } else if (length == 0) {
            length = in.n - pos;
        }
        if (length < header)
            return false;
        if (in.is(pos + 4, "jp2c", 4)) {
            cs = pos + header;
            return true;
        }
        if (length > in.n - pos)
            return false;
        pos += length;
    }
}

bool readHeader(const Bytes& in, Header& h)
{
    std::uint64_t cs;
    if (!findCodeStream(in, cs))
        return false;
    // The image and tile size marker right after the start of the code stream.
    if (!in.has(cs, 42) || in.be16(cs) != 0xFF4F || in.be16(cs + 2) != 0xFF51)
        return false;
    const std::uint32_t x1 = in.be32(cs + 8), y1 = in.be32(cs + 12), x0 = in.be32(cs + 16), y0 = in.be32(cs + 20);
    const std::uint32_t components = in.be16(cs + 40);
    if (x1 <= x0 || y1 <= y0 || components == 0 || !setSize(h, x1 - x0, y1 - y0))
        return false;
    h.channels = static_cast<int>(components);
    int bits = 1;
    for (std::uint32_t c = 0; c < components && in.has(cs + 42 + 3 * c, 3); ++c)
        bits = std::max(bits, (in.p[cs + 42 + 3 * c] & 0x7F) + 1);
    h.sampleBytes = bits > 8 ? 2 : 1;
    // The library holds every sample as a 32-bit number, and a tile's worth again while decoding.
    h.workingBytes = mul(pixels(h), 8 * static_cast<std::uint64_t>(components));
    return true;
}

}  // namespace

extern const Format kJpeg2000 = {Id::Jpeg2000, "JPEG 2000", matches, readHeader, nullptr, false};

}  // namespace pictureformats
