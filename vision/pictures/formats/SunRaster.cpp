// Sun raster: a header of eight big-endian words.
#include "vision/pictures/formats/Format.h"

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.is(0, "\x59\xa6\x6a\x95", 4);
}

// Whatever the depth, the picture counts as three channels of a fixed 16 working bytes for each
// pixel of a row.
bool readHeader(const Bytes& in, Header& h)
{
    if (!in.has(0, 32))
        return false;
    const std::uint32_t bits = in.be32(12);
    if (bits != 1 && bits != 8 && bits != 24 && bits != 32)
        return false;
    // The words are made signed first: a width of 0xFFFFFFFF reaches setSize as -1, not as
    // 4294967295.
    if (!setSize(h, static_cast<std::int32_t>(in.be32(4)), static_cast<std::int32_t>(in.be32(8))))
        return false;
    h.channels = 3;
    h.workingBytes = mul(h.width, 16);
    return true;
}

}  // namespace

extern const Format kSunRaster = {Id::SunRaster, "Sun raster", matches, readHeader, nullptr, false};

}  // namespace pictureformats
