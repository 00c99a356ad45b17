// OpenEXR, version 2, one part, not deep: the header's attributes up to the empty name, of
// which the data window gives the size and the channel list the channels.
#include "vision/pictures/formats/Format.h"

#include <string>

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.is(0, "\x76\x2f\x31\x01", 4);
}

// A text ending in a zero byte, at most longest characters; pos ends after the zero.
bool text(const Bytes& in, std::size_t longest, std::uint64_t& pos, std::string& out)
{
    out.clear();
    while (pos < in.n && in.p[pos] != 0) {
        if (out.size() == longest)
            return false;
        out += static_cast<char>(in.p[pos++]);
    }
    if (pos >= in.n)
        return false;
    ++pos;
    return true;
}

// The channels of a channel list of size bytes at pos. Each is a name, then pixel type,
// linearity, 3 reserved bytes and two sampling rates. False where one reaches past the list.
bool countChannels(const Bytes& in, std::uint64_t pos, std::uint64_t size, int& channels)
{
    std::uint64_t c = pos;
    const std::uint64_t end = pos + size;
    while (c < end && in.p[c] != 0) {
        while (c < end && in.p[c] != 0)
            ++c;
        if (!in.has(c, 17) || c + 17 > end)
            return false;
        ++channels;
        c += 17;
    }
    return true;
}

struct Window {
    bool seen = false;
    std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

bool readHeader(const Bytes& in, Header& h)
{
    if (!in.has(0, 8))
        return false;
    const std::uint32_t version = in.le32(4);
    // Version 2, one part, not deep.
    if ((version & 0xFF) != 2 || (version & 0x1800) != 0)
        return false;
    const std::size_t longest = (version & 0x400) ? 255 : 31;
    std::uint64_t pos = 8;
    Window w;
    int channels = 0;
    for (;;) {
        std::string name, type;
        if (!text(in, longest, pos, name))
            return false;
        if (name.empty())
            break;
        if (!text(in, longest, pos, type) || !in.has(pos, 4))
            return false;
        const std::uint32_t size = in.le32(pos);
        pos += 4;
        if (size > 0x7FFFFFFFu || !in.has(pos, size))
            return false;
        if (name == "dataWindow") {
            if (w.seen || type != "box2i" || size != 16)
                return false;
            w.seen = true;
            w.x0 = static_cast<std::int32_t>(in.le32(pos));
            w.y0 = static_cast<std::int32_t>(in.le32(pos + 4));
            w.x1 = static_cast<std::int32_t>(in.le32(pos + 8));
            w.y1 = static_cast<std::int32_t>(in.le32(pos + 12));
        } else if (name == "channels" && type == "chlist" && !countChannels(in, pos, size, channels)) {
            return false;
        }
        pos += size;
    }
    if (!w.seen || channels == 0 || !setSize(h, w.x1 - w.x0 + 1, w.y1 - w.y0 + 1))
        return false;
    h.channels = channels;
    h.sampleBytes = 4;  // handed over as 32-bit floating point, whatever is stored
    // The library's table of chunk offsets (8 bytes a chunk; at worst a chunk per pixel row of a
    // one-pixel-wide picture, four times over for tile levels) and its buffers for a chunk of
    // every channel, at worst the whole picture as one tile.
    h.workingBytes = mul(pixels(h), 32 + 4 * static_cast<std::uint64_t>(channels));
    return true;
}

}  // namespace

extern const Format kExr = {Id::Exr, "OpenEXR", matches, readHeader, nullptr, false};

}  // namespace pictureformats
