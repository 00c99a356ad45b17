#include "vision/pictures/GreyDecoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

// OpenCV's reader of its settings, in its core library; its header is not installed.
namespace cv::utils {
std::size_t getConfigurationParameterSizeT(const char* name, std::size_t defaultValue);
}

namespace greydecoders {

namespace {

// The limits OpenCV's reader puts on a picture's size before it decodes: its defaults, or
// what OPENCV_IO_MAX_IMAGE_WIDTH, _HEIGHT and _PIXELS say, read by OpenCV's own function.
struct SizeLimits {
    std::int64_t width, height, pixels;
    bool known;
};

const SizeLimits& sizeLimits()
{
    static const SizeLimits limits = [] {
        try {
            auto setting = [](const char* name, std::size_t fallback) {
                const std::size_t value = cv::utils::getConfigurationParameterSizeT(name, fallback);
                return static_cast<std::int64_t>(std::min<std::size_t>(value, std::size_t(1) << 62));
            };
            return SizeLimits{setting("OPENCV_IO_MAX_IMAGE_WIDTH", 1 << 20), setting("OPENCV_IO_MAX_IMAGE_HEIGHT", 1 << 20),
                              setting("OPENCV_IO_MAX_IMAGE_PIXELS", 1 << 30), true};
        } catch (...) {
            return SizeLimits{0, 0, 0, false};  // a setting OpenCV cannot read either: left to it
        }
    }();
    return limits;
}

// Whether OpenCV's reader takes a picture of this size (it throws otherwise).
bool readerTakesSize(std::int64_t width, std::int64_t height)
{
    const SizeLimits& l = sizeLimits();
    return width > 0 && height > 0 && width <= l.width && height <= l.height && width * height <= l.pixels;
}

// The grey of a blue, green, red triple as OpenCV's picture reader computes it: fixed point,
// 14 bits, rounded.
constexpr int kScale = 14;
constexpr int kRed = static_cast<int>(0.299 * (1 << kScale) + 0.5);
constexpr int kGreen = static_cast<int>(0.587 * (1 << kScale) + 0.5);
constexpr int kBlue = (1 << kScale) - kRed - kGreen;

inline std::uint8_t greyOf(int b, int g, int r)
{
    return static_cast<std::uint8_t>((b * kBlue + g * kGreen + r * kRed + (1 << (kScale - 1))) >> kScale);
}

// ---------------------------------------------------------------- EXIF

// OpenCV's EXIF reader: its byte order is little-endian for "II" and big-endian otherwise, and a
// read past the block ends the reading.
struct Exif {
    const std::uint8_t* p;
    std::size_t n;
    bool intel;
    bool failed = false;

    std::uint16_t u16(std::size_t o)
    {
        if (failed || o + 1 >= n) {
            failed = true;
            return 0;
        }
        return static_cast<std::uint16_t>(intel ? p[o] | p[o + 1] << 8 : p[o] << 8 | p[o + 1]);
    }
    std::uint32_t u32(std::size_t o)
    {
        if (failed || o + 3 >= n) {
            failed = true;
            return 0;
        }
        const std::uint32_t b0 = p[o], b1 = p[o + 1], b2 = p[o + 2], b3 = p[o + 3];
        return intel ? b0 | b1 << 8 | b2 << 16 | b3 << 24 : b0 << 24 | b1 << 16 | b2 << 8 | b3;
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
        if (!failed && (at > n || at + size > n))
            failed = true;
    }
};

}  // namespace

int ExifOrientation(const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0)
        return -1;
    Exif e{data, size, false};
    // "II" little-endian, "MM" big-endian; anything else is read big-endian too.
    e.intel = !(size > 1 && data[0] != data[1]) && data[0] == 'I';
    if (e.u16(2) != 0x2A || e.failed)
        return -1;
    std::uint32_t offset = e.u32(4);
    const std::size_t entries = e.u16(offset);
    offset += 2;
    for (std::size_t i = 0; i < entries && !e.failed; ++i, offset += 12) {
        const std::uint16_t tag = e.u16(offset);
        switch (tag) {
        case 0x0112: {  // orientation
            const std::uint16_t value = e.u16(std::size_t(offset) + 8);
            if (!e.failed)
                return value;
            break;
        }
        case 0x010E: case 0x010F: case 0x0110: case 0x0131: case 0x0132: case 0x8298:
            e.text(offset);
            break;
        case 0x011A: case 0x011B:  // resolution
            e.rational(e.u32(std::size_t(offset) + 8));
            break;
        case 0x0128: case 0x0213:  // resolution unit, YCbCr positioning
            e.u16(std::size_t(offset) + 8);
            break;
        case 0x013E: e.rationals(offset, 2); break;  // white point
        case 0x013F: e.rationals(offset, 6); break;  // primary chromaticities
        case 0x0211: e.rationals(offset, 3); break;  // YCbCr coefficients
        case 0x0214: e.rationals(offset, 6); break;  // reference black and white
        default: break;
        }
    }
    return -1;
}

void ApplyOrientation(int orientation, cv::Mat& img)
{
    switch (orientation) {
    case 2: cv::flip(img, img, 1); break;
    case 3: cv::flip(img, img, -1); break;
    case 4: cv::flip(img, img, 0); break;
    case 5: cv::transpose(img, img); break;
    case 6: cv::transpose(img, img); cv::flip(img, img, 1); break;
    case 7: cv::transpose(img, img); cv::flip(img, img, -1); break;
    case 8: cv::transpose(img, img); cv::flip(img, img, 0); break;
    default: break;
    }
}

// ---------------------------------------------------------------- JPEG
// libjpeg set up as OpenCV's JPEG decoder sets it up for grey: its error manager jumps back
// out of the library, warnings (a file cut short among them) only count, the first APP1 segment
// is kept for its EXIF tags, four-component pictures come out as CMYK and are made grey with
// OpenCV's own formula, everything else comes out grey from the library. The source is the
// file's bytes in memory: at their end libjpeg's memory source, like its file source, warns and
// ends the picture there.
//
// The two steps that run the library are C-like functions: the library leaves them with
// longjmp, which must skip no object with a destructor.

namespace {

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

struct JpegState {
    jpeg_decompress_struct cinfo;
    JpegError error;
};

extern "C" void jpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

bool jpegHeader(JpegState* s, const std::uint8_t* data, std::size_t size)
{
    s->cinfo.err = jpeg_std_error(&s->error.pub);
    s->error.pub.error_exit = jpegErrorExit;
    if (setjmp(s->error.jump) == 0) {
        jpeg_create_decompress(&s->cinfo);
        jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
        jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xffff);
        jpeg_read_header(&s->cinfo, TRUE);
        s->cinfo.scale_num = 1;
        s->cinfo.scale_denom = 1;
        jpeg_calc_output_dimensions(&s->cinfo);
        return true;
    }
    return false;
}

void cmykToGrey(const JSAMPLE* cmyk, std::uint8_t* grey, int width)
{
    for (int i = 0; i < width; i++, cmyk += 4) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2];
        const int k = cmyk[3];
        c = k - ((255 - c) * k >> 8);
        m = k - ((255 - m) * k >> 8);
        y = k - ((255 - y) * k >> 8);
        // The picture reader's order: yellow weighs as blue, cyan as red.
        grey[i] = greyOf(y, m, c);
    }
}

bool jpegDecode(JpegState* s, std::uint8_t* out, std::size_t step, int width, int height, int* orientation)
{
    volatile bool result = false;
    if (setjmp(s->error.jump) == 0) {
        jpeg_decompress_struct* cinfo = &s->cinfo;
        if (cinfo->num_components != 4) {
            cinfo->out_color_space = JCS_GRAYSCALE;
            cinfo->out_color_components = 1;
        } else {
            cinfo->out_color_space = JCS_CMYK;
            cinfo->out_color_components = 4;
        }
        // The first APP1 segment, after its six bytes of name, is read as EXIF whatever it is.
        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1) {
                if (m->data_length > 6)
                    *orientation = ExifOrientation(m->data + 6, m->data_length - 6);
                break;
            }
        jpeg_start_decompress(cinfo);
        JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                        static_cast<JDIMENSION>(width) * 4, 1);
        for (int y = 0; y < height; y++) {
            std::uint8_t* row = out + static_cast<std::size_t>(y) * step;
            jpeg_read_scanlines(cinfo, buffer, 1);
            if (cinfo->out_color_components == 1)
                std::memcpy(row, buffer[0], static_cast<std::size_t>(width));
            else
                cmykToGrey(buffer[0], row, width);
        }
        // The picture counts as read even where finishing fails.
        result = true;
        jpeg_finish_decompress(cinfo);
    }
    return result;
}

}  // namespace

Outcome DecodeJpeg(const std::uint8_t* data, std::size_t size, cv::Mat& picture)
{
    picture.release();
    if (!sizeLimits().known)
        return Outcome::Declined;
    if (!data || size == 0)
        return Outcome::Declined;
    JpegState state;
    std::memset(&state, 0, sizeof state);
    Outcome outcome = Outcome::NoPicture;
    int orientation = -1;
    if (jpegHeader(&state, data, size)) {
        const std::int64_t width = state.cinfo.output_width, height = state.cinfo.output_height;
        if (readerTakesSize(width, height)) {
            picture.create(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
            if (jpegDecode(&state, picture.data, picture.step, static_cast<int>(width), static_cast<int>(height), &orientation))
                outcome = Outcome::Picture;
        }
    }
    jpeg_destroy_decompress(&state.cinfo);
    if (outcome != Outcome::Picture) {
        picture.release();
        return outcome;
    }
    ApplyOrientation(orientation, picture);
    return outcome;
}

// ---------------------------------------------------------------- PNG
// libpng with OpenCV's PNG decoder's calls for an 8-bit grey picture: 16 bits stripped to 8,
// alpha stripped, palettes expanded, grey of 1, 2 or 4 bits widened, colour made grey with its
// coefficients, interlacing handled, and the end of the file read (a picture without its end is
// no picture). Its error handling is libpng's own, leaving by longjmp; as with JPEG the two
// steps that run the library hold no object with a destructor.

namespace {

struct PngState {
    png_structp png;
    png_infop info;
    png_infop end;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

extern "C" void pngReadBytes(png_structp png, png_bytep out, std::size_t length)
{
    PngState* s = static_cast<PngState*>(png_get_io_ptr(png));
    if (length > s->size - s->pos) {
        png_error(png, "PNG input buffer is incomplete");
        return;
    }
    std::memcpy(out, s->data + s->pos, length);
    s->pos += length;
}

bool pngHeader(PngState* s, png_uint_32* width, png_uint_32* height, int* depth, int* colour)
{
    if (setjmp(png_jmpbuf(s->png)) == 0) {
        png_set_read_fn(s->png, s, pngReadBytes);
        png_read_info(s->png, s->info);
        png_get_IHDR(s->png, s->info, width, height, depth, colour, nullptr, nullptr, nullptr);
        return *depth <= 8 || *depth == 16;
    }
    return false;
}

bool pngDecode(PngState* s, int depth, int colour, png_bytepp rows, int* orientation)
{
    if (setjmp(png_jmpbuf(s->png)) == 0) {
        png_structp png = s->png;
        if (depth == 16)
            png_set_strip_16(png);
        else
            png_set_swap(png);  // as the reader asks on a little-endian machine; no effect on 8 bits
        png_set_strip_alpha(png);
        if (colour == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        if ((colour & PNG_COLOR_MASK_COLOR) == 0 && depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        png_set_rgb_to_gray(png, 1, 0.299, 0.587);
        png_set_interlace_handling(png);
        png_read_update_info(png, s->info);
        png_read_image(png, rows);
        png_read_end(png, s->end);
        // EXIF before the picture or after it.
        png_uint_32 count = 0;
        png_bytep exif = nullptr;
        if (png_get_valid(png, s->info, PNG_INFO_eXIf))
            png_get_eXIf_1(png, s->info, &count, &exif);
        else if (png_get_valid(png, s->end, PNG_INFO_eXIf))
            png_get_eXIf_1(png, s->end, &count, &exif);
        if (exif && count > 0)
            *orientation = ExifOrientation(exif, count);
        return true;
    }
    return false;
}

}  // namespace

Outcome DecodePng(const std::uint8_t* data, std::size_t size, cv::Mat& picture)
{
    picture.release();
    if (!sizeLimits().known)
        return Outcome::Declined;
    if (!data || size == 0)
        return Outcome::Declined;
    PngState state{};
    state.data = data;
    state.size = size;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!state.png)
        return Outcome::Declined;
    state.info = png_create_info_struct(state.png);
    state.end = png_create_info_struct(state.png);
    Outcome outcome = Outcome::NoPicture;
    int orientation = -1;
    if (!state.info || !state.end) {
        outcome = Outcome::Declined;
    } else {
        png_uint_32 width = 0, height = 0;
        int depth = 0, colour = 0;
        if (pngHeader(&state, &width, &height, &depth, &colour) &&
            readerTakesSize(static_cast<int>(width), static_cast<int>(height))) {
            picture.create(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
            std::vector<png_bytep> rows(height);
            for (png_uint_32 y = 0; y < height; ++y)
                rows[y] = picture.ptr<std::uint8_t>(static_cast<int>(y));
            if (pngDecode(&state, depth, colour, rows.data(), &orientation))
                outcome = Outcome::Picture;
        }
    }
    png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, state.end ? &state.end : nullptr);
    if (outcome != Outcome::Picture) {
        picture.release();
        return outcome;
    }
    ApplyOrientation(orientation, picture);
    return outcome;
}

// ---------------------------------------------------------------- BMP
// OpenCV's BMP decoder, for the uncompressed pictures of 1, 4, 8, 24 and 32 bits with the
// Windows header of 40 bytes or more; compressed ones, bit fields, 16 bits and the OS/2 header
// are declined. Its stream throws where it reads past the end of the file, and the reader then
// makes no picture: so does this one.

Outcome DecodeBmp(const std::uint8_t* data, std::size_t size, cv::Mat& picture)
{
    picture.release();
    if (!sizeLimits().known)
        return Outcome::Declined;
    auto has = [size](std::uint64_t offset, std::uint64_t length) { return offset <= size && length <= size - offset; };
    auto dword = [data](std::size_t o) {
        return static_cast<std::int32_t>(std::uint32_t(data[o]) | std::uint32_t(data[o + 1]) << 8 |
                                         std::uint32_t(data[o + 2]) << 16 | std::uint32_t(data[o + 3]) << 24);
    };
    if (!data || !has(0, 18))
        return Outcome::NoPicture;
    const std::int32_t offset = dword(10);
    const std::int32_t infoSize = dword(14);
    if (infoSize <= 0)
        return Outcome::NoPicture;
    if (infoSize == 12)
        return Outcome::Declined;  // the OS/2 header
    if (infoSize < 36)
        return Outcome::NoPicture;
    if (!has(18, 32))
        return Outcome::NoPicture;
    const std::int32_t width = dword(18);
    const std::int32_t height = dword(22);
    const std::int32_t bpp = dword(26) >> 16;
    const std::int32_t compression = dword(30);
    const std::int32_t coloursUsed = dword(46);
    if (compression < 0 || compression > 3)
        return Outcome::NoPicture;
    const bool known = width > 0 && height != 0 &&
                       (((bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32) && compression == 0) ||
                        ((bpp == 16 || bpp == 32) && (compression == 0 || compression == 3)) ||
                        (bpp == 4 && compression == 2) || (bpp == 8 && compression == 1));
    if (!known)
        return Outcome::NoPicture;
    if (compression != 0 || bpp == 16 || height == INT32_MIN)
        return Outcome::Declined;  // run lengths, bit fields, 16 bits
    std::uint8_t greyPalette[256] = {0};
    if (bpp <= 8) {
        if (coloursUsed < 0 || coloursUsed > 256)
            return Outcome::NoPicture;
        const std::uint64_t entries = coloursUsed == 0 ? 1u << bpp : static_cast<std::uint64_t>(coloursUsed);
        const std::uint64_t at = 14 + static_cast<std::uint64_t>(infoSize);
        if (!has(at, entries * 4))
            return Outcome::NoPicture;
        // Entries the file does not give are black; the reader converts as many as the depth has.
        std::uint8_t palette[256 * 4] = {0};
        std::memcpy(palette, data + at, entries * 4);
        for (int i = 0; i < (1 << bpp); ++i)
            greyPalette[i] = greyOf(palette[4 * i], palette[4 * i + 1], palette[4 * i + 2]);
    }
    const bool bottomUp = height > 0;
    const std::int64_t rows = bottomUp ? height : -static_cast<std::int64_t>(height);
    // The decoder also refuses a picture of 2^30 pixels or more, and a negative offset.
    if (!readerTakesSize(width, rows) || width * rows >= (std::int64_t(1) << 30) || offset < 0)
        return Outcome::NoPicture;
    const std::uint64_t pitch = ((static_cast<std::uint64_t>(width) * bpp + 7) / 8 + 3) & ~std::uint64_t(3);
    if (!has(static_cast<std::uint64_t>(offset), pitch * static_cast<std::uint64_t>(rows)))
        return Outcome::NoPicture;
    picture.create(static_cast<int>(rows), width, CV_8UC1);
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = data + offset + static_cast<std::uint64_t>(y) * pitch;
        std::uint8_t* dst = picture.ptr<std::uint8_t>(static_cast<int>(bottomUp ? rows - 1 - y : y));
        switch (bpp) {
        case 1:
            for (int x = 0; x < width; ++x)
                dst[x] = greyPalette[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int x = 0; x < width; ++x)
                dst[x] = greyPalette[(x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4];
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                dst[x] = greyPalette[src[x]];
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
    return Outcome::Picture;
}

Outcome Decode(picturefile::Format format, const std::uint8_t* data, std::size_t size, cv::Mat& picture)
{
    switch (format) {
    case picturefile::Format::Jpeg: return DecodeJpeg(data, size, picture);
    case picturefile::Format::Png: return DecodePng(data, size, picture);
    case picturefile::Format::Bmp: return DecodeBmp(data, size, picture);
    default: break;
    }
    picture.release();
    return Outcome::Declined;
}

}  // namespace greydecoders
