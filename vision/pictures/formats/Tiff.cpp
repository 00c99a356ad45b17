// TIFF, classic and BigTIFF: the tags of the first directory that size the picture and the
// blocks its decoder reads.
#include "vision/pictures/formats/Format.h"

#include <algorithm>

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.is(0, "II*\0", 4) || in.is(0, "MM\0*", 4) || in.is(0, "II+\0", 4) || in.is(0, "MM\0+", 4);
}

enum { kWidth, kHeight, kBits, kSamples, kRowsPerStrip, kTileWidth, kTileHeight, kTags };

struct Tags {
    std::uint64_t value[kTags] = {};
    bool seen[kTags] = {};
};

// The directory at ifd: the values of the tags above. False where it is cut short, a tag is
// said twice (which one the decoder takes is not worth guessing) or has a type or count not
// expected of it.
bool readDirectory(const Bytes& in, bool little, bool big, std::uint64_t ifd, Tags& t)
{
    const std::uint64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, inlineSize = big ? 8 : 4;
    if (!in.has(ifd, countSize))
        return false;
    const std::uint64_t count = big ? in.u64(ifd, little) : in.u16(ifd, little);
    if (count == 0 || count > 65535 || !in.has(ifd + countSize, count * entrySize))
        return false;
    static const std::uint32_t tags[kTags] = {256, 257, 258, 277, 278, 322, 323};
    for (std::uint64_t e = ifd + countSize, end = e + count * entrySize; e < end; e += entrySize) {
        const std::uint32_t tag = in.u16(e, little);
        const int k = static_cast<int>(std::find(tags, tags + kTags, tag) - tags);
        if (k == kTags)
            continue;
        if (t.seen[k])
            return false;
        t.seen[k] = true;
        const std::uint32_t type = in.u16(e + 2, little);
        const std::uint64_t n = big ? in.u64(e + 4, little) : in.u32(e + 4, little);
        const std::uint64_t size = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (size == 0 || n == 0 || n > 64)
            return false;
        std::uint64_t at = e + (big ? 12 : 8);
        if (n * size > inlineSize)
            at = big ? in.u64(at, little) : in.u32(at, little);
        if (!in.has(at, n * size))
            return false;
        // Bits per sample may be given per sample: the largest counts.
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t o = at + i * size;
            const std::uint64_t v = size == 1   ? in.p[o]
                                    : size == 2 ? in.u16(o, little)
                                    : size == 4 ? in.u32(o, little)
                                                : in.u64(o, little);
            t.value[k] = std::max(t.value[k], v);
            if (k != kBits)
                break;
        }
    }
    return true;
}

bool readHeader(const Bytes& in, Header& h)
{
    if (!in.has(0, 8))
        return false;
    const bool little = in.p[0] == 'I';
    const bool big = in.u16(2, little) == 43;
    std::uint64_t ifd;
    if (big) {
        if (!in.has(0, 16) || in.u16(4, little) != 8 || in.u16(6, little) != 0)
            return false;
        ifd = in.u64(8, little);
    } else {
        ifd = in.u32(4, little);
    }
    Tags t;
    if (!readDirectory(in, little, big, ifd, t))
        return false;
    if (!t.seen[kWidth] || !t.seen[kHeight] || t.value[kWidth] > 0x7FFFFFFFu || t.value[kHeight] > 0x7FFFFFFFu ||
        !setSize(h, static_cast<std::int64_t>(t.value[kWidth]), static_cast<std::int64_t>(t.value[kHeight])))
        return false;
    const std::uint64_t samples = t.seen[kSamples] ? t.value[kSamples] : 1;
    const std::uint64_t bits = t.seen[kBits] ? t.value[kBits] : 1;
    if (samples == 0 || samples > 64 || bits == 0 || bits > 64)
        return false;
    h.channels = static_cast<int>(samples);
    h.sampleBytes = static_cast<int>((bits + 7) / 8);
    // The decoder reads a tile or a strip at a time into a buffer of its own (4 channels where it
    // lets the library convert); without tiles or a strip height, the whole picture is one strip.
    std::uint64_t blockWidth = h.width, blockHeight = h.height;
    if (t.seen[kTileWidth] && t.seen[kTileHeight]) {
        blockWidth = std::min(std::max<std::uint64_t>(t.value[kTileWidth], 1), h.width);
        blockHeight = std::min(std::max<std::uint64_t>(t.value[kTileHeight], 1), h.height);
    } else if (t.seen[kRowsPerStrip]) {
        blockHeight = std::min(std::max<std::uint64_t>(t.value[kRowsPerStrip], 1), h.height);
    }
    const std::uint64_t block =
        mul(mul(blockWidth, blockHeight), mul(std::max<std::uint64_t>(samples, 4), h.sampleBytes));
    h.workingBytes = mul(block, 2);  // and the library's own buffer for the block
    return true;
}

}  // namespace

extern const Format kTiff = {Id::Tiff, "TIFF", matches, readHeader, nullptr, false};

}  // namespace pictureformats
