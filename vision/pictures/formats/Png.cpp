// PNG: the IHDR chunk for the size, and the engine's grey decoder, libpng with OpenCV's PNG
// decoder's calls.
#include "vision/pictures/formats/Format.h"
#include "vision/pictures/formats/Grey.h"
#include "vision/pictures/formats/PngInflated.h"

#include <csetjmp>
#include <vector>

#include <png.h>

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.is(0, "\x89PNG\r\n\x1a\n", 8);
}

bool readHeader(const Bytes& in, Header& h)
{
    if (!in.has(0, 33) || in.be32(8) != 13 || !in.is(12, "IHDR", 4))
        return false;
    const std::uint32_t width = in.be32(16);
    const std::uint32_t height = in.be32(20);
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || !setSize(h, width, height))
        return false;
    switch (in.p[25]) {
    case 0:
        h.channels = 1;
        break;
    case 2:
        h.channels = 3;
        break;
    case 3:
        h.channels = 4;
        break;  // a palette, maybe with transparency
    case 4:
        h.channels = 2;
        break;
    case 6:
        h.channels = 4;
        break;
    default:
        return false;
    }
    h.sampleBytes = in.p[24] == 16 ? 2 : 1;
    // The decoder writes the rows into the picture itself; it keeps a pointer per row and a few
    // rows of its own.
    h.workingBytes = add(mul(h.height, sizeof(void*)), mul(mul(h.width, h.channels * h.sampleBytes), 8));
    return true;
}

// ---------------------------------------------------------------- the grey decoder
// libpng with OpenCV's PNG decoder's calls for an 8-bit grey picture: 16 bits stripped to 8,
// alpha stripped, palettes expanded, grey of 1, 2 or 4 bits widened, colour made grey with its
// coefficients, interlacing handled, and the end of the file read (a picture without its end is
// no picture). Its error handling is libpng's own, leaving by longjmp; as with JPEG the two
// steps that run the library hold no object with a destructor.

struct PngState {
    png_structp png;
    png_infop info;
    png_infop end;
    PngSource* source;
};

extern "C" void pngReadBytes(png_structp png, png_bytep out, std::size_t length)
{
    PngState* s = static_cast<PngState*>(png_get_io_ptr(png));
    if (!s->source->Read(out, length))
        png_error(png, "PNG input buffer is incomplete");
}

bool pngHeader(PngState* s, png_uint_32* width, png_uint_32* height, int* depth, int* colour)
{
    if (setjmp(png_jmpbuf(s->png)) == 0) {
        png_set_read_fn(s->png, s, pngReadBytes);
        if (s->source->Inflated()) {
            // Every chunk's checksum and the image data's adler32 were checked already (the
            // IDAT chunks that stand for the data carry no checksum of their own): libpng need
            // compute neither again.
            png_set_crc_action(s->png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
            png_set_option(s->png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        }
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
            *orientation = greydecoders::ExifOrientation(exif, count);
        return true;
    }
    return false;
}

}  // namespace

extern const Format kPng = {Id::Png, "PNG", matches, readHeader, greydecoders::DecodePng, false};

}  // namespace pictureformats

namespace greydecoders {

Outcome DecodePng(const std::uint8_t* data, std::size_t size, cv::Mat& picture)
{
    using namespace pictureformats;
    picture.release();
    if (!sizeLimitsKnown())
        return Outcome::Declined;
    if (!data || size == 0)
        return Outcome::Declined;
    PngSource source(data, size);
    PngState state{};
    state.source = &source;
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

}  // namespace greydecoders
