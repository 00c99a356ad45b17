#include "PictureFile.h"

#include "CodecLibrary.h"
#include "Files.h"
#include "GreyDecoders.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>  // the colour modes only: the reader is reached through CodecLibrary

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

namespace picturefile {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Sums and products that stop at the largest value instead of wrapping around: a lying header
// must not come out small.
std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    return a > kMax - b ? kMax : a + b;
}
std::uint64_t mul(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > kMax / a ? kMax : a * b;
}

// The C locale's isspace and isdigit, which the decoders' header readers use.
bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Bounds-checked reads from the file's bytes.
struct Bytes {
    const std::uint8_t* p;
    std::size_t n;

    bool has(std::uint64_t offset, std::uint64_t length) const { return offset <= n && length <= n - offset; }
    bool is(std::size_t offset, const char* text, std::size_t length) const
    {
        return has(offset, length) && std::memcmp(p + offset, text, length) == 0;
    }
    std::uint32_t be16(std::size_t o) const { return std::uint32_t(p[o]) << 8 | p[o + 1]; }
    std::uint32_t le16(std::size_t o) const { return std::uint32_t(p[o + 1]) << 8 | p[o]; }
    std::uint32_t be32(std::size_t o) const { return be16(o) << 16 | be16(o + 2); }
    std::uint32_t le32(std::size_t o) const { return le16(o + 2) << 16 | le16(o); }
    std::uint32_t le24(std::size_t o) const { return std::uint32_t(p[o + 2]) << 16 | le16(o); }
    std::uint64_t be64(std::size_t o) const { return std::uint64_t(be32(o)) << 32 | be32(o + 4); }
    std::uint64_t le64(std::size_t o) const { return std::uint64_t(le32(o + 4)) << 32 | le32(o); }
};

// A byte stream that, like the decoders' own, fails when it runs out.
struct Stream {
    const Bytes& in;
    std::size_t pos;
    bool get(int& c)
    {
        if (pos >= in.n)
            return false;
        c = in.p[pos++];
        return true;
    }
};

bool setSize(Header& h, std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return false;
    h.width = static_cast<std::uint64_t>(width);
    h.height = static_cast<std::uint64_t>(height);
    return true;
}

std::uint64_t pixels(const Header& h)
{
    return mul(h.width, h.height);
}

// ---------------------------------------------------------------- one reader per format
// Each reads the header the way the format's decoder reads it, so that the size found here is
// the size that decoder will make room for. Where they could disagree, the header counts as
// broken and the picture is refused.

bool bmp(const Bytes& in, Header& h)
{
    if (!in.has(0, 18))
        return false;
    const std::uint32_t infoSize = in.le32(14);
    std::int64_t width, height;
    int bits;
    if (infoSize >= 36 && infoSize <= INT_MAX) {
        if (!in.has(14, 36))
            return false;
        width = static_cast<std::int32_t>(in.le32(18));
        height = static_cast<std::int32_t>(in.le32(22));
        bits = static_cast<int>(in.le16(28));
    } else if (infoSize == 12) {
        if (!in.has(14, 12))
            return false;
        width = in.le16(18);
        height = in.le16(20);
        bits = static_cast<int>(in.le16(24));
    } else {
        return false;
    }
    // Negative heights are top-down pictures.
    if (!setSize(h, width, height < 0 ? -height : height))
        return false;
    h.channels = bits == 32 ? 4 : 3;
    h.workingBytes = mul(h.width, 16);  // a row as stored and a row converted
    return true;
}

bool png(const Bytes& in, Header& h)
{
    if (!in.has(0, 33) || in.be32(8) != 13 || !in.is(12, "IHDR", 4))
        return false;
    const std::uint32_t width = in.be32(16);
    const std::uint32_t height = in.be32(20);
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || !setSize(h, width, height))
        return false;
    switch (in.p[25]) {
    case 0: h.channels = 1; break;
    case 2: h.channels = 3; break;
    case 3: h.channels = 4; break;  // a palette, maybe with transparency
    case 4: h.channels = 2; break;
    case 6: h.channels = 4; break;
    default: return false;
    }
    h.sampleBytes = in.p[24] == 16 ? 2 : 1;
    // The decoder writes the rows into the picture itself; it keeps a pointer per row and
    // a few rows of its own.
    h.workingBytes = add(mul(h.height, sizeof(void*)), mul(mul(h.width, h.channels * h.sampleBytes), 8));
    return true;
}

bool isFrameHeader(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The next marker as the decoder finds it: anything up to an 0xFF is skipped (coded data among
// it), so are fill bytes, and 0xFF 0x00 is no marker. -1 at the end of the bytes.
int nextJpegMarker(const Bytes& in, std::size_t& pos)
{
    for (;;) {
        const void* ff = pos < in.n ? std::memchr(in.p + pos, 0xFF, in.n - pos) : nullptr;
        if (!ff)
            return -1;
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - in.p);
        while (pos < in.n && in.p[pos] == 0xFF)
            ++pos;
        if (pos >= in.n)
            return -1;
        const int marker = in.p[pos++];
        if (marker != 0)
            return marker;
    }
}

// Scans from pos to the end of the picture. Each one passes over every block of the picture
// again, so their number, with the picture's size, says how long decoding takes.
std::uint32_t jpegScans(const Bytes& in, std::size_t pos)
{
    std::uint32_t scans = 0;
    for (;;) {
        const int marker = nextJpegMarker(in, pos);
        if (marker < 0 || marker == 0xD9)
            return scans;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;  // restart markers inside the coded data, and others without a length
        if (marker == 0xDA && scans < UINT32_MAX)
            ++scans;
        if (!in.has(pos, 2))
            return scans;
        pos += std::max<std::uint32_t>(in.be16(pos), 2);
    }
}

bool jpeg(const Bytes& in, Header& h)
{
    std::size_t pos = 2;  // after the start-of-image marker
    for (;;) {
        const int marker = nextJpegMarker(in, pos);
        if (marker < 0)
            return false;
        if (isFrameHeader(marker)) {
            // Length, precision, height, width, components.
            if (!in.has(pos, 8) || !setSize(h, in.be16(pos + 5), in.be16(pos + 3)))
                return false;
            h.channels = in.p[pos + 7];
            if (h.channels == 0)
                return false;
            h.sampleBytes = in.p[pos + 2] > 8 ? 2 : 1;
            // A progressive picture keeps every coefficient of every component until its last
            // scan: 2 bytes each, a full set per pixel at worst. Otherwise only rows of blocks.
            const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            h.workingBytes = mul(mul(h.width, h.channels), 16 * 4);
            if (progressive)
                h.workingBytes = add(h.workingBytes, mul(pixels(h), 2 * static_cast<std::uint64_t>(h.channels)));
            h.scans = jpegScans(in, pos);
            return true;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return false;  // a second start, the end or a scan before any frame header
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;  // markers without a length
        if (!in.has(pos, 2) || in.be16(pos) < 2)
            return false;
        pos += in.be16(pos);
    }
}

bool webp(const Bytes& in, Header& h)
{
    if (!in.has(0, 30))
        return false;
    bool alpha = false;
    if (in.is(12, "VP8 ", 4)) {
        const std::uint32_t tag = in.p[20] | in.p[21] << 8 | in.p[22] << 16;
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
    // The picture as decoded before it is converted, and the lossless decoder's own copy of
    // it, 4 bytes a pixel.
    h.workingBytes = mul(pixels(h), h.channels + 4);
    return true;
}

bool sunRaster(const Bytes& in, Header& h)
{
    if (!in.has(0, 32))
        return false;
    const std::uint32_t bits = in.be32(12);
    if (bits != 1 && bits != 8 && bits != 24 && bits != 32)
        return false;
    if (!setSize(h, static_cast<std::int32_t>(in.be32(4)), static_cast<std::int32_t>(in.be32(8))))
        return false;
    h.channels = 3;
    h.workingBytes = mul(h.width, 16);
    return true;
}

// A header number of the portable formats: comments and white space before it, digits, and
// the byte after them taken too.
bool pnmNumber(Stream& s, std::int64_t& value)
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

bool pnm(const Bytes& in, Header& h)
{
    const int code = in.p[1];
    Stream s{in, 2};
    std::int64_t width, height, maxval = 1;
    if (!pnmNumber(s, width) || !pnmNumber(s, height))
        return false;
    if (code != '1' && code != '4' && !pnmNumber(s, maxval))
        return false;
    if (maxval <= 0 || maxval > 65535 || !setSize(h, width, height))
        return false;
    h.channels = code == '3' || code == '6' ? 3 : 1;
    h.sampleBytes = maxval > 255 ? 2 : 1;
    h.workingBytes = mul(h.width, 4 * h.channels * h.sampleBytes);
    return true;
}

// One header line of a PAM file: its field and value. False where the decoder fails.
enum class PamField { None, Comment, EndHeader, Height, Width, Depth, MaxVal, TupleType };

bool pamLine(Stream& s, PamField& field, std::string& value)
{
    int c;
    do {
        if (!s.get(c))
            return false;
    } while (isSpace(c));
    if (c == '#') {
        do {
            if (!s.get(c))
                return false;
        } while (c != '\n' && c != '\r');
        field = PamField::Comment;
        return true;
    }
    std::string name;
    for (int i = 0; i < 8 && !isSpace(c); ++i) {
        name += static_cast<char>(c);
        if (!s.get(c))
            return false;
    }
    if (!isSpace(c))
        return false;
    static const struct {
        const char* name;
        PamField field;
    } fields[] = {{"ENDHDR", PamField::EndHeader}, {"HEIGHT", PamField::Height}, {"WIDTH", PamField::Width},
                  {"DEPTH", PamField::Depth},      {"MAXVAL", PamField::MaxVal}, {"TUPLTYPE", PamField::TupleType}};
    field = PamField::None;
    for (const auto& f : fields)
        if (name == f.name)
            field = f.field;
    if (field == PamField::None)
        return false;
    value.clear();
    if (c == '\n' || c == '\r')
        return true;
    do {
        if (!s.get(c))
            return false;
    } while (isSpace(c));
    for (int i = 0; i < 255 && c != '\n' && c != '\r'; ++i) {
        value += static_cast<char>(c);
        if (!s.get(c))
            return false;
    }
    if (c != '\n' && c != '\r')
        return false;
    while (!value.empty() && isSpace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    return true;
}

// A decimal number, maybe negative, and nothing after it.
bool pamNumber(const std::string& text, std::int64_t& value)
{
    std::size_t pos = text.empty() || text[0] != '-' ? 0 : 1;
    if (pos >= text.size() || !isDigit(static_cast<unsigned char>(text[pos])))
        return false;
    value = 0;
    for (; pos < text.size() && isDigit(static_cast<unsigned char>(text[pos])); ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value >= INT_MAX)
            return false;
    }
    if (pos < text.size())
        return false;
    if (text[0] == '-')
        value = -value;
    return true;
}

bool pam(const Bytes& in, Header& h)
{
    if (!in.has(0, 3) || (in.p[2] != '\n' && in.p[2] != '\r'))
        return false;
    Stream s{in, 3};
    std::int64_t width = 0, height = 0, depth = 0, maxval = 0;
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxVal = false, haveType = false;
    for (;;) {
        PamField field;
        std::string value;
        if (!pamLine(s, field, value))
            return false;
        if (field == PamField::EndHeader)
            break;
        if (field == PamField::TupleType) {
            static const char* const known[] = {"", "BLACKANDWHITE", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
            if (std::find(std::begin(known), std::end(known), value) == std::end(known))
                return false;
            haveType = true;
            continue;
        }
        auto number = [&](bool& have, std::int64_t& out) {
            if (have || !pamNumber(value, out))
                return false;
            have = true;
            return true;
        };
        if ((field == PamField::Width && !number(haveWidth, width)) || (field == PamField::Height && !number(haveHeight, height)) ||
            (field == PamField::Depth && !number(haveDepth, depth)) || (field == PamField::MaxVal && !number(haveMaxVal, maxval)))
            return false;
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxVal || maxval > 65535 || maxval <= 0 || depth < 1 || depth > 4 ||
        !setSize(h, width, height))
        return false;
    // Without a tuple type the reader takes only grey and colour pictures of 8 bits.
    if (!haveType && !((depth == 1 || depth == 3) && maxval < 256))
        return false;
    h.channels = static_cast<int>(depth);
    h.sampleBytes = maxval > 255 ? 2 : 1;
    h.workingBytes = mul(mul(h.width, h.channels), 2 * h.sampleBytes + 4);
    return true;
}

// A number of the floating-point portable format: the characters up to the next white space.
bool pfmToken(Stream& s, std::string& token)
{
    token.clear();
    for (int i = 0; i < 2048; ++i) {
        int c;
        if (!s.get(c))
            return false;
        if (isSpace(c))
            break;
        token += static_cast<char>(c);
    }
    token = token.substr(0, token.find('\0'));
    return true;
}

bool pfm(const Bytes& in, Header& h)
{
    if (!in.has(0, 3) || in.p[2] != '\n')
        return false;
    Stream s{in, 3};
    std::string w, ht, scale;
    if (!pfmToken(s, w) || !pfmToken(s, ht) || !pfmToken(s, scale) || !setSize(h, std::atoi(w.c_str()), std::atoi(ht.c_str())))
        return false;
    h.channels = in.p[1] == 'F' ? 3 : 1;
    h.sampleBytes = 4;
    h.workingBytes = mul(pixels(h), 4 * static_cast<std::uint64_t>(h.channels));  // the floating-point picture
    return true;
}

// One line as the Radiance reader reads it: at most 127 characters, the line end included.
bool hdrLine(Stream& s, std::string& line)
{
    if (s.pos >= s.in.n)
        return false;
    line.clear();
    int c = 0;
    while (line.size() < 127 && c != '\n' && s.get(c))
        line += static_cast<char>(c);
    // What follows a zero byte is invisible to the reader's string functions.
    line = line.substr(0, line.find('\0'));
    return true;
}

bool hdr(const Bytes& in, Header& h)
{
    Stream s{in, 0};
    std::string line;
    if (!hdrLine(s, line))
        return false;
    for (;;) {
        if (line.empty() || line[0] == '\n')
            return false;
        if (line == "FORMAT=32-bit_rle_rgbe\n")
            break;
        if (!hdrLine(s, line))
            return false;
    }
    if (!hdrLine(s, line) || line != "\n" || !hdrLine(s, line))
        return false;
    int width = 0, height = 0;
    if (std::sscanf(line.c_str(), "-Y %d +X %d", &height, &width) < 2 || !setSize(h, width, height))
        return false;
    h.channels = 3;
    h.sampleBytes = 4;
    // The picture in floating point first, whatever is asked for, and a scan line.
    h.workingBytes = add(mul(pixels(h), 12), mul(h.width, 8));
    return true;
}

bool tiff(const Bytes& in, Header& h)
{
    if (!in.has(0, 8))
        return false;
    const bool little = in.p[0] == 'I';
    auto u16 = [&](std::uint64_t o) { return little ? in.le16(o) : in.be16(o); };
    auto u32 = [&](std::uint64_t o) { return little ? in.le32(o) : in.be32(o); };
    auto u64 = [&](std::uint64_t o) { return little ? in.le64(o) : in.be64(o); };
    const bool big = u16(2) == 43;
    std::uint64_t ifd;
    if (big) {
        if (!in.has(0, 16) || u16(4) != 8 || u16(6) != 0)
            return false;
        ifd = u64(8);
    } else {
        ifd = u32(4);
    }
    const std::uint64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, inlineSize = big ? 8 : 4;
    if (!in.has(ifd, countSize))
        return false;
    const std::uint64_t count = big ? u64(ifd) : u16(ifd);
    if (count == 0 || count > 65535 || !in.has(ifd + countSize, count * entrySize))
        return false;

    enum { kWidth, kHeight, kBits, kSamples, kRowsPerStrip, kTileWidth, kTileHeight, kTags };
    const std::uint32_t tags[kTags] = {256, 257, 258, 277, 278, 322, 323};
    std::uint64_t value[kTags] = {};
    bool seen[kTags] = {};
    for (std::uint64_t e = ifd + countSize, end = e + count * entrySize; e < end; e += entrySize) {
        const std::uint32_t tag = u16(e);
        const int k = static_cast<int>(std::find(tags, tags + kTags, tag) - tags);
        if (k == kTags)
            continue;
        if (seen[k])
            return false;  // said twice: which one the decoder takes is not worth guessing
        seen[k] = true;
        const std::uint32_t type = u16(e + 2);
        const std::uint64_t n = big ? u64(e + 4) : u32(e + 4);
        const std::uint64_t size = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (size == 0 || n == 0 || n > 64)
            return false;
        std::uint64_t at = e + (big ? 12 : 8);
        if (n * size > inlineSize)
            at = big ? u64(at) : u32(at);
        if (!in.has(at, n * size))
            return false;
        // Bits per sample may be given per sample: the largest counts.
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t o = at + i * size;
            const std::uint64_t v = size == 1 ? in.p[o] : size == 2 ? u16(o) : size == 4 ? u32(o) : u64(o);
            value[k] = std::max(value[k], v);
            if (k != kBits)
                break;
        }
    }
    if (!seen[kWidth] || !seen[kHeight] || value[kWidth] > 0x7FFFFFFFu || value[kHeight] > 0x7FFFFFFFu ||
        !setSize(h, static_cast<std::int64_t>(value[kWidth]), static_cast<std::int64_t>(value[kHeight])))
        return false;
    const std::uint64_t samples = seen[kSamples] ? value[kSamples] : 1;
    const std::uint64_t bits = seen[kBits] ? value[kBits] : 1;
    if (samples == 0 || samples > 64 || bits == 0 || bits > 64)
        return false;
    h.channels = static_cast<int>(samples);
    h.sampleBytes = static_cast<int>((bits + 7) / 8);
    // The decoder reads a tile or a strip at a time into a buffer of its own (4 channels where it
    // lets the library convert); without tiles or a strip height, the whole picture is one strip.
    std::uint64_t blockWidth = h.width, blockHeight = h.height;
    if (seen[kTileWidth] && seen[kTileHeight]) {
        blockWidth = std::min(std::max<std::uint64_t>(value[kTileWidth], 1), h.width);
        blockHeight = std::min(std::max<std::uint64_t>(value[kTileHeight], 1), h.height);
    } else if (seen[kRowsPerStrip]) {
        blockHeight = std::min(std::max<std::uint64_t>(value[kRowsPerStrip], 1), h.height);
    }
    const std::uint64_t block = mul(mul(blockWidth, blockHeight), mul(std::max<std::uint64_t>(samples, 4), h.sampleBytes));
    h.workingBytes = mul(block, 2);  // and the library's own buffer for the block
    return true;
}

bool jpeg2000(const Bytes& in, Header& h)
{
    std::uint64_t cs = 0;
    if (!in.is(0, "\xff\x4f\xff\x51", 4)) {
        // The file format: boxes, one of which holds the code stream.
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
                break;
            }
            if (length > in.n - pos)
                return false;
            pos += length;
        }
    }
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

bool exr(const Bytes& in, Header& h)
{
    if (!in.has(0, 8))
        return false;
    const std::uint32_t version = in.le32(4);
    // Version 2, one part, not deep.
    if ((version & 0xFF) != 2 || (version & 0x1800) != 0)
        return false;
    const std::size_t longest = (version & 0x400) ? 255 : 31;
    auto text = [&](std::uint64_t& pos, std::string& out) {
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
    };
    std::uint64_t pos = 8;
    bool haveWindow = false;
    std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int channels = 0, sampleBytes = 4;
    for (;;) {
        std::string name, type;
        if (!text(pos, name))
            return false;
        if (name.empty())
            break;
        if (!text(pos, type) || !in.has(pos, 4))
            return false;
        const std::uint32_t size = in.le32(pos);
        pos += 4;
        if (size > 0x7FFFFFFFu || !in.has(pos, size))
            return false;
        if (name == "dataWindow") {
            if (haveWindow || type != "box2i" || size != 16)
                return false;
            haveWindow = true;
            x0 = static_cast<std::int32_t>(in.le32(pos));
            y0 = static_cast<std::int32_t>(in.le32(pos + 4));
            x1 = static_cast<std::int32_t>(in.le32(pos + 8));
            y1 = static_cast<std::int32_t>(in.le32(pos + 12));
        } else if (name == "channels" && type == "chlist") {
            // Name, then pixel type, linearity, 3 reserved bytes and two sampling rates.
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
        }
        pos += size;
    }
    if (!haveWindow || channels == 0 || !setSize(h, x1 - x0 + 1, y1 - y0 + 1))
        return false;
    h.channels = channels;
    h.sampleBytes = sampleBytes;  // handed over as 32-bit floating point, whatever is stored
    // The library's table of chunk offsets (8 bytes a chunk; at worst a chunk per pixel row of a
    // one-pixel-wide picture, four times over for tile levels) and its buffers for a chunk of
    // every channel, at worst the whole picture as one tile.
    h.workingBytes = mul(pixels(h), 32 + 4 * static_cast<std::uint64_t>(channels));
    return true;
}

}  // namespace

Format Detect(const std::uint8_t* data, std::size_t size)
{
    const Bytes in{data, size};
    auto space = [&](std::size_t o) { return in.has(o, 1) && isSpace(in.p[o]); };
    if (in.is(0, "BM", 2))
        return Format::Bmp;
    if (in.is(0, "#?RGBE", 6) || in.is(0, "#?RADIANCE", 10))
        return Format::Hdr;
    if (in.is(0, "\xff\xd8\xff", 3))
        return Format::Jpeg;
    if (size >= 32 && in.is(0, "RIFF", 4) && in.is(8, "WEBP", 4))
        return Format::WebP;
    if (in.is(0, "\x59\xa6\x6a\x95", 4))
        return Format::SunRaster;
    if (in.has(0, 3) && in.p[0] == 'P' && space(2)) {
        if (in.p[1] >= '1' && in.p[1] <= '6')
            return Format::Pnm;
        if (in.p[1] == '7')
            return Format::Pam;
        if (in.p[1] == 'F' || in.p[1] == 'f')
            return Format::Pfm;
    }
    if (in.is(0, "II*\0", 4) || in.is(0, "MM\0*", 4) || in.is(0, "II+\0", 4) || in.is(0, "MM\0+", 4))
        return Format::Tiff;
    if (in.is(0, "\x89PNG\r\n\x1a\n", 8))
        return Format::Png;
    if (in.is(128, "DICM", 4))
        return Format::Dicom;
    if (in.is(0, "\0\0\0\x0cjP  \r\n\x87\n", 12) || in.is(0, "\xff\x4f\xff\x51", 4))
        return Format::Jpeg2000;
    if (in.is(0, "\x76\x2f\x31\x01", 4))
        return Format::Exr;
    if (in.is(0, "NITF", 4) || in.is(140, "DTED", 4))
        return Format::Gdal;
    return Format::Unknown;
}

const char* FormatName(Format format)
{
    switch (format) {
    case Format::Bmp: return "BMP";
    case Format::Hdr: return "Radiance HDR";
    case Format::Jpeg: return "JPEG";
    case Format::WebP: return "WebP";
    case Format::SunRaster: return "Sun raster";
    case Format::Pnm: return "PBM/PGM/PPM";
    case Format::Pam: return "PAM";
    case Format::Pfm: return "PFM";
    case Format::Tiff: return "TIFF";
    case Format::Png: return "PNG";
    case Format::Dicom: return "DICOM";
    case Format::Jpeg2000: return "JPEG 2000";
    case Format::Exr: return "OpenEXR";
    case Format::Gdal: return "NITF/DTED";
    case Format::Unknown: break;
    }
    return "unknown";
}

bool ReadHeader(Format format, const std::uint8_t* data, std::size_t size, Header& header)
{
    header = Header{};
    header.format = format;
    const Bytes in{data, size};
    switch (format) {
    case Format::Bmp: return bmp(in, header);
    case Format::Hdr: return hdr(in, header);
    case Format::Jpeg: return jpeg(in, header);
    case Format::WebP: return webp(in, header);
    case Format::SunRaster: return sunRaster(in, header);
    case Format::Pnm: return pnm(in, header);
    case Format::Pam: return pam(in, header);
    case Format::Pfm: return pfm(in, header);
    case Format::Tiff: return tiff(in, header);
    case Format::Png: return png(in, header);
    case Format::Jpeg2000: return jpeg2000(in, header);
    case Format::Exr: return exr(in, header);
    case Format::Dicom:
    case Format::Gdal:
    case Format::Unknown: break;
    }
    return false;
}

std::uint64_t DecodingBytes(const Header& header, int colourMode, std::uint64_t fileBytes)
{
    // The picture as the reader hands it over: grey, colour, or as stored.
    std::uint64_t channels, sampleBytes;
    switch (colourMode) {
    case cv::IMREAD_GRAYSCALE: channels = 1; sampleBytes = 1; break;
    case cv::IMREAD_COLOR: channels = 3; sampleBytes = 1; break;
    default: channels = std::max(header.channels, 3); sampleBytes = header.sampleBytes; break;
    }
    // The floating-point readers keep the stored channels whatever is asked for.
    if (header.format == Format::Hdr || header.format == Format::Pfm)
        channels = std::max<std::uint64_t>(channels, header.channels);
    const std::uint64_t picture = mul(pixels(header), channels * sampleBytes);
    std::uint64_t bytes = add(fileBytes, header.workingBytes);
    // The picture, and the turned copy that an orientation tag makes.
    bytes = add(bytes, mul(picture, 2));
    // The engine's own copy in 8 bits of a deeper picture.
    if (sampleBytes > 1)
        bytes = add(bytes, mul(pixels(header), channels));
    return bytes;
}

std::string TooLargeReason(const Header& header, std::uint64_t bytes, std::uint64_t budget, const char* what)
{
    const std::uint64_t mib = 1024 * 1024;
    char text[240];
    std::snprintf(text, sizeof text, "the %s is too large: %llu x %llu pixels would take %llu MiB to read, more than %llu MiB",
                  what, static_cast<unsigned long long>(header.width), static_cast<unsigned long long>(header.height),
                  static_cast<unsigned long long>(bytes == kMax ? bytes / mib : (bytes + mib - 1) / mib),
                  static_cast<unsigned long long>(budget / mib));
    return text;
}

bool FrameFits(std::uint64_t width, std::uint64_t height)
{
    const long double pixels = static_cast<long double>(width) * static_cast<long double>(height);
    return pixels <= static_cast<long double>(kDecodeBudget / kFrameBytesPerPixel);
}

std::string FrameTooLargeReason(std::uint64_t width, std::uint64_t height)
{
    Header h;
    h.width = width;
    h.height = height;
    const long double bytes = static_cast<long double>(width) * height * kFrameBytesPerPixel;
    return TooLargeReason(h, bytes >= static_cast<long double>(kMax) ? kMax : static_cast<std::uint64_t>(bytes), kDecodeBudget,
                          "frame");
}

namespace {

// Everything before decoding; the file stays open for the decoder, and its bytes are in bytes.
Result inspect(const std::string& fileName, int colourMode, std::uint64_t budget, platform::InputFile& file,
               std::vector<std::uint8_t>& bytes)
{
    Result r;
    auto fail = [&](Failure failure, std::string reason) {
        r.failure = failure;
        r.reason = std::move(reason);
        return r;
    };
    if (!file.Open(fileName)) {
        switch (file.failure()) {
        case platform::InputFile::Failure::Missing: return fail(Failure::Missing, file.reason());
        case platform::InputFile::Failure::NotRegular: return fail(Failure::NotRegular, file.reason());
        default: return fail(Failure::Unreadable, file.reason());
        }
    }
    // What the file is, from its first bytes: anything but a picture is not read further.
    if (!file.ReadStart(256, bytes))
        return fail(Failure::Unreadable, file.reason());
    if (bytes.empty())
        return fail(Failure::NotAPicture, "not a picture this program reads (the file is empty)");
    const Format format = Detect(bytes.data(), bytes.size());
    r.header.format = format;
    if (format == Format::Unknown || format == Format::Dicom || format == Format::Gdal)
        return fail(Failure::NotAPicture, "not a picture this program reads");
    const std::uint64_t mib = 1024 * 1024;
    const std::string fileTooLarge = "the file is too large: " + std::to_string((file.Size() + mib - 1) / mib) +
                                     " MiB, more than the " + std::to_string(budget / mib) + " MiB a picture may take to read";
    if (file.Size() > budget)
        return fail(Failure::TooLarge, fileTooLarge);
    if (!file.ReadAll(bytes, budget))
        return fail(file.failure() == platform::InputFile::Failure::TooLarge ? Failure::TooLarge : Failure::Unreadable,
                    file.failure() == platform::InputFile::Failure::TooLarge ? fileTooLarge : file.reason());
    if (!ReadHeader(format, bytes.data(), bytes.size(), r.header))
        return fail(Failure::Broken, "the picture is broken or cut off");
    const std::uint64_t need = DecodingBytes(r.header, colourMode, bytes.size());
    if (need > budget)
        return fail(Failure::TooLarge, TooLargeReason(r.header, need, budget));
    // Every scan of a JPEG is another pass over the whole picture: a few bytes each can keep
    // the decoder busy for minutes. Pictures have a handful; a thousand is no photograph.
    if (r.header.scans > kMaxScans)
        return fail(Failure::NotAPicture, "not a picture this program reads (" + std::to_string(r.header.scans) +
                                              " scans, more than " + std::to_string(kMaxScans) + ")");
    return r;
}

}  // namespace

Result Read(const std::string& fileName, int colourMode)
{
    platform::InputFile file;
    std::vector<std::uint8_t> bytes;
    Result r = inspect(fileName, colourMode, kDecodeBudget, file, bytes);
    if (r.failure != Failure::None)
        return r;
    auto broken = [&r] {
        r.failure = Failure::Broken;
        r.reason = "the picture is broken or cut off";
        return r;
    };
    // Grey JPEG, PNG and BMP pictures are read here, from the bytes already read; whatever
    // these readers decline goes to OpenCV's.
    if (colourMode == cv::IMREAD_GRAYSCALE) {
        cv::Mat picture;
        greydecoders::Outcome outcome;
        {
            platform::QuietStandardError quiet;
            outcome = greydecoders::Decode(r.header.format, bytes.data(), bytes.size(), picture);
        }
        if (outcome == greydecoders::Outcome::NoPicture)
            return broken();
        if (outcome == greydecoders::Outcome::Picture) {
            r.picture = picture;
            return r;
        }
    }
    bytes = std::vector<std::uint8_t>();
    // The reader takes a name: this one leads to the file just checked, whatever its own name
    // leads to by now.
    cv::Mat picture;
    std::string reason;
    bool reached;
    {
        platform::QuietStandardError quiet;
        reached = codeclibrary::Read(file.StableName(), colourMode, picture, reason);
    }
    if (!reached) {
        r.failure = Failure::Unreadable;
        r.reason = reason;
        return r;
    }
    if (picture.empty())
        return broken();
    r.picture = picture;
    return r;
}

Result Check(const std::string& fileName, std::uint64_t budget)
{
    platform::InputFile file;
    std::vector<std::uint8_t> bytes;
    return inspect(fileName, cv::IMREAD_GRAYSCALE, budget, file, bytes);
}

void QuietLibraries()
{
    // OPENCV_LOG_LEVEL, where set, asks to see everything.
    const char* level = std::getenv("OPENCV_LOG_LEVEL");
    if (level && *level)
        return;
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // FFmpeg logs through its own av_log, which OpenCV's level does not reach ("moov atom not
    // found"); OpenCV's FFmpeg back end sets FFmpeg's level from this variable when its first
    // capture opens (-8 is AV_LOG_QUIET). A level the user set is kept.
    ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    platform::MuteLibraryMessages(true);
}

bool Encode(const std::string& fileName, const cv::Mat& picture, std::vector<std::uint8_t>& bytes, std::string& reason)
{
    bytes.clear();
    reason.clear();
    const std::string extension = std::filesystem::path(fileName).extension().string();
    if (extension.size() < 2) {
        reason = "the name has no extension to choose the picture format by (such as .png or .bmp)";
        return false;
    }
    bool writer = false;
    if (!codeclibrary::HaveWriter("picture" + extension, writer, reason))
        return false;
    if (!writer) {
        reason = "no picture format this program writes has the extension " + extension;
        return false;
    }
    if (picture.empty()) {
        reason = "there is no picture to save";
        return false;
    }
    cv::Mat out = picture;
    if (picture.channels() == 4) {
        // Opaque: the fourth channel at its largest value, the colours as they are.
        out = picture.clone();
        const double opaque = picture.depth() == CV_8U ? 255.0 : picture.depth() == CV_16U ? 65535.0 : 1.0;
        const cv::Mat alpha(picture.size(), CV_MAKETYPE(picture.depth(), 1), cv::Scalar(opaque));
        const int fromTo[] = {0, 3};
        cv::mixChannels(&alpha, 1, &out, 1, fromTo, 1);
    }
    bool encoded = false;
    if (!codeclibrary::Encode(extension, out, bytes, encoded, reason))
        return false;
    if (encoded && !bytes.empty())
        return true;
    bytes.clear();
    reason = "the picture could not be encoded as " + extension;
    return false;
}

}  // namespace picturefile
