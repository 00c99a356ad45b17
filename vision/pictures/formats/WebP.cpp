// WebP: the size in the first chunk, lossy (VP8), lossless (VP8L) or extended (VP8X).
#include "vision/pictures/formats/Format.h"

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.n >= 32 && in.is(0, "RIFF", 4) && in.is(8, "WEBP", 4);
}

bool readHeader(const Bytes& in, Header& h)
{
    if (!in.has(0, 30))
        return false;
    bool alpha = false;
    if (in.is(12, "VP8 ", 4)) {
        const std::uint32_t tag = in.le24(20);
        if ((tag & 1) != 0 || !in.is(23, "\x9d\x01\x2a", 3))
            return false;  // not a key frame
        if (!setSize(h, in.le16(26) & 0x3FFF, in.le16(28) & 0x3FFF))
            return false;
    } else if (in.is(12, "VP8L", 4)) {
        if (in.p[20] != 0x2F)
            return false;
        const std::uint32_t bits = in.le32(21);
        if ((bits >> 29) != 0)
            return false;
        setSize(h, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
        alpha = (bits >> 28) & 1;
    } else if (in.is(12, "VP8X", 4)) {
        if (in.p[20] & 0x02)
            return false;  // animations are not read
        alpha = (in.p[20] & 0x10) != 0;
        setSize(h, in.le24(24) + 1, in.le24(27) + 1);
    } else {
        return false;
    }
    h.channels = alpha ? 4 : 3;
    // The picture as decoded before it is converted, and the lossless decoder's own copy of it,
    // 4 bytes a pixel.
    h.workingBytes = mul(pixels(h), h.channels + 4);
    return true;
}

}  // namespace

extern const Format kWebP = {Id::WebP, "WebP", matches, readHeader, nullptr, false};

}  // namespace pictureformats
