// The orientation of an EXIF block, as OpenCV's EXIF reader finds it, for the JPEG and PNG grey
// decoders, and the turn it asks for.
#include "vision/pictures/GreyDecoders.h"
#include "vision/pictures/formats/Bytes.h"

namespace greydecoders {

namespace {

// OpenCV's EXIF reader: its byte order is little-endian for "II" and big-endian otherwise, and a
// read past the block ends the reading.
struct Exif {
    pictureformats::Bytes in;
    bool intel;
    bool failed = false;

    std::uint32_t u16(std::size_t o)
    {
        if (failed || !in.has(o, 2)) {
            failed = true;
            return 0;
        }
        return in.u16(o, intel);
    }
    std::uint32_t u32(std::size_t o)
    {
        if (failed || !in.has(o, 4)) {
            failed = true;
            return 0;
        }
        return in.u32(o, intel);
    }
    // An unsigned rational: two 32-bit numbers.
    void rational(std::size_t o)
    {
        u32(o);
        u32(o + 4);
    }
    // `count` rationals from the offset a field holds, the offset counted in 32 bits.
    void rationals(std::size_t field, int count)
    {
        std::uint32_t offset = u32(field + 8);
        for (int i = 0; i < count && !failed; ++i, offset += 8)
            rational(offset);
    }
    // A text: the reader checks where it lies, and fails where it reaches past the block.
    void text(std::size_t field)
    {
        const std::size_t size = u32(field + 4);
        std::size_t at = 8;
        if (size > 4)
            at = u32(field + 8);
        if (!failed && !in.has(at, size))
            failed = true;
    }
};

}  // namespace

int ExifOrientation(const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0)
        return -1;
    // "II" little-endian, "MM" big-endian; anything else is read big-endian too.
    Exif e{{data, size}, !(size > 1 && data[0] != data[1]) && data[0] == 'I'};
    if (e.u16(2) != 0x2A || e.failed)
        return -1;
    std::uint32_t offset = e.u32(4);
    const std::size_t entries = e.u16(offset);
    offset += 2;
    for (std::size_t i = 0; i < entries && !e.failed; ++i, offset += 12) {
        const std::uint32_t tag = e.u16(offset);
        switch (tag) {
        case 0x0112: {  // orientation
            const std::uint32_t value = e.u16(std::size_t(offset) + 8);
            if (!e.failed)
                return static_cast<int>(value);
            break;
        }
        case 0x010E:
        case 0x010F:
        case 0x0110:
        case 0x0131:
        case 0x0132:
        case 0x8298:
            e.text(offset);
            break;
        case 0x011A:
        case 0x011B:  // resolution
            e.rational(e.u32(std::size_t(offset) + 8));
            break;
        case 0x0128:
        case 0x0213:  // resolution unit, YCbCr positioning
            e.u16(std::size_t(offset) + 8);
            break;
        case 0x013E:
            e.rationals(offset, 2);
            break;  // white point
        case 0x013F:
            e.rationals(offset, 6);
            break;  // primary chromaticities
        case 0x0211:
            e.rationals(offset, 3);
            break;  // YCbCr coefficients
        case 0x0214:
            e.rationals(offset, 6);
            break;  // reference black and white
        default:
            break;
        }
    }
    return -1;
}

void ApplyOrientation(int orientation, cv::Mat& img)
{
    switch (orientation) {
    case 2:
        cv::flip(img, img, 1);
        break;
    case 3:
        cv::flip(img, img, -1);
        break;
    case 4:
        cv::flip(img, img, 0);
        break;
    case 5:
        cv::transpose(img, img);
        break;
    case 6:
        cv::transpose(img, img);
        cv::flip(img, img, 1);
        break;
    case 7:
        cv::transpose(img, img);
        cv::flip(img, img, -1);
        break;
    case 8:
        cv::transpose(img, img);
        cv::flip(img, img, 0);
        break;
    default:
        break;
    }
}

}  // namespace greydecoders
