// BMP: the file header and the info header, read once here for both the header reader and the
// engine's grey decoder, a port of OpenCV's BMP decoder for the uncompressed pictures.
#include "vision/pictures/formats/Format.h"
#include "vision/pictures/formats/Grey.h"

#include <climits>
#include <cstring>

namespace pictureformats {

namespace {

// The kinds of info header, by their size: Windows' of 40 bytes or more (36 read here), the
// OS/2 one of 12, and sizes no decoder takes.
enum class Info { Windows, Os2, Other };

struct BmpHeader {
    std::int32_t pixelOffset = 0;  // where the rows begin
    std::uint32_t infoSize = 0;
    Info info = Info::Other;
    bool complete = false;               // the info header is all there: the fields below are read
    std::int64_t width = 0, height = 0;  // negative heights are top-down pictures
    int bits = 0;
    std::int32_t compression = 0, coloursUsed = 0;  // in the Windows header only
};

// False where even the file header and the info header's size are cut off.
bool parseHeader(const Bytes& in, BmpHeader& b)
{
    if (!in.has(0, 18))
        return false;
    b.pixelOffset = static_cast<std::int32_t>(in.le32(10));
    b.infoSize = in.le32(14);
    if (b.infoSize >= 36 && b.infoSize <= INT_MAX) {
        b.info = Info::Windows;
        b.complete = in.has(14, 36);
        if (b.complete) {
            b.width = static_cast<std::int32_t>(in.le32(18));
            b.height = static_cast<std::int32_t>(in.le32(22));
            b.bits = static_cast<int>(in.le16(28));
            b.compression = static_cast<std::int32_t>(in.le32(30));
            b.coloursUsed = static_cast<std::int32_t>(in.le32(46));
        }
    } else if (b.infoSize == 12) {
        b.info = Info::Os2;
        b.complete = in.has(14, 12);
        if (b.complete) {
            b.width = in.le16(18);
            b.height = in.le16(20);
            b.bits = static_cast<int>(in.le16(24));
        }
    }
    return true;
}

bool matches(const Bytes& in)
{
    return in.is(0, "BM", 2);
}

bool readHeader(const Bytes& in, Header& h)
{
    BmpHeader b;
    if (!parseHeader(in, b) || b.info == Info::Other || !b.complete)
        return false;
    if (!setSize(h, b.width, b.height < 0 ? -b.height : b.height))
        return false;
    h.channels = b.bits == 32 ? 4 : 3;
    h.workingBytes = mul(h.width, 16);  // a row as stored and a row converted
    return true;
}

// ---------------------------------------------------------------- the grey decoder
// OpenCV's BMP decoder, for the uncompressed pictures of 1, 4, 8, 24 and 32 bits with the
// Windows header of 40 bytes or more; compressed ones, bit fields, 16 bits and the OS/2 header
// are declined. Its stream throws where it reads past the end of the file, and the reader then
// makes no picture: so does this one.

using greydecoders::Outcome;

// What the decoder makes of the header: Picture where this port reads the pixels.
Outcome judge(const BmpHeader& b)
{
    if (b.info == Info::Os2)
        return Outcome::Declined;
    if (b.info == Info::Other || !b.complete)
        return Outcome::NoPicture;
    if (b.compression < 0 || b.compression > 3)
        return Outcome::NoPicture;
    const int bpp = b.bits;
    const std::int32_t c = b.compression;
    const bool known =
        b.width > 0 && b.height != 0 &&
        (((bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32) && c == 0) ||
         ((bpp == 16 || bpp == 32) && (c == 0 || c == 3)) || (bpp == 4 && c == 2) || (bpp == 8 && c == 1));
    if (!known)
        return Outcome::NoPicture;
    if (c != 0 || bpp == 16 || b.height == INT32_MIN)
        return Outcome::Declined;  // run lengths, bit fields, 16 bits
    return Outcome::Picture;
}

// The palette of a picture of 8 bits or fewer, made grey. False where the file cannot hold it.
bool greyPalette(const Bytes& in, const BmpHeader& b, std::uint8_t (&grey)[256])
{
    if (b.coloursUsed < 0 || b.coloursUsed > 256)
        return false;
    const std::uint64_t entries = b.coloursUsed == 0 ? 1u << b.bits : static_cast<std::uint64_t>(b.coloursUsed);
    const std::uint64_t at = 14 + static_cast<std::uint64_t>(b.infoSize);
    if (!in.has(at, entries * 4))
        return false;
    // Entries the file does not give are black; the reader converts as many as the depth has.
    std::uint8_t palette[256 * 4] = {0};
    std::memcpy(palette, in.p + at, entries * 4);
    for (int i = 0; i < (1 << b.bits); ++i)
        grey[i] = greyOf(palette[4 * i], palette[4 * i + 1], palette[4 * i + 2]);
    return true;
}

void convertRow(const std::uint8_t* src, std::uint8_t* dst, int width, int bpp, const std::uint8_t (&palette)[256])
{
    switch (bpp) {
    case 1:
        for (int x = 0; x < width; ++x)
            dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
        break;
    case 4:
        for (int x = 0; x < width; ++x)
            dst[x] = palette[(x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4];
        break;
    case 8:
        for (int x = 0; x < width; ++x)
            dst[x] = palette[src[x]];
        break;
    case 24:
        for (int x = 0; x < width; ++x, src += 3)
            dst[x] = greyOf(src[0], src[1], src[2]);
        break;
    default:  // 32
        for (int x = 0; x < width; ++x, src += 4)
            dst[x] = greyOf(src[0], src[1], src[2]);
        break;
    }
}

}  // namespace

extern const Format kBmp = {Id::Bmp, "BMP", matches, readHeader, greydecoders::DecodeBmp, false};

}  // namespace pictureformats

namespace greydecoders {

Outcome DecodeBmp(const std::uint8_t* data, std::size_t size, cv::Mat& picture)
{
    using namespace pictureformats;
    picture.release();
    if (!sizeLimitsKnown())
        return Outcome::Declined;
    const Bytes in{data, size};
    BmpHeader b;
    if (!data || !parseHeader(in, b))
        return Outcome::NoPicture;
    const Outcome verdict = judge(b);
    if (verdict != Outcome::Picture)
        return verdict;
    std::uint8_t palette[256] = {0};
    if (b.bits <= 8 && !greyPalette(in, b, palette))
        return Outcome::NoPicture;
    const bool bottomUp = b.height > 0;
    const std::int64_t width = b.width, rows = bottomUp ? b.height : -b.height;
    // The decoder also refuses a picture of 2^30 pixels or more, and a negative offset.
    if (!readerTakesSize(width, rows) || width * rows >= (std::int64_t(1) << 30) || b.pixelOffset < 0)
        return Outcome::NoPicture;
    const std::uint64_t pitch = ((static_cast<std::uint64_t>(width) * b.bits + 7) / 8 + 3) & ~std::uint64_t(3);
    if (!in.has(static_cast<std::uint64_t>(b.pixelOffset), pitch * static_cast<std::uint64_t>(rows)))
        return Outcome::NoPicture;
    picture.create(static_cast<int>(rows), static_cast<int>(width), CV_8UC1);
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = data + b.pixelOffset + static_cast<std::uint64_t>(y) * pitch;
        std::uint8_t* dst = picture.ptr<std::uint8_t>(static_cast<int>(bottomUp ? rows - 1 - y : y));
        convertRow(src, dst, static_cast<int>(width), b.bits, palette);
    }
    return Outcome::Picture;
}

}  // namespace greydecoders
