// JPEG: its markers as libjpeg finds them, for the frame header's size and the number of scans,
// and the engine's grey decoder, libjpeg set up as OpenCV's JPEG decoder sets it up.
#include "vision/pictures/formats/Format.h"
#include "vision/pictures/formats/Grey.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.is(0, "\xff\xd8\xff", 3);
}

bool isFrameHeader(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The next marker as the decoder finds it: anything up to an 0xFF is skipped (coded data among
// it), so are fill bytes, and 0xFF 0x00 is no marker. -1 at the end of the bytes.
int nextMarker(const Bytes& in, std::size_t& pos)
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
std::uint32_t countScans(const Bytes& in, std::size_t pos)
{
    std::uint32_t scans = 0;
    for (;;) {
        const int marker = nextMarker(in, pos);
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

// The frame header after its marker at pos: length, precision, height, width, components.
bool readFrame(const Bytes& in, int marker, std::size_t pos, Header& h)
{
    if (!in.has(pos, 8) || !setSize(h, in.be16(pos + 5), in.be16(pos + 3)))
        return false;
    h.channels = in.p[pos + 7];
    if (h.channels == 0)
        return false;
    h.sampleBytes = in.p[pos + 2] > 8 ? 2 : 1;
    // A progressive picture keeps every coefficient of every component until its last scan: 2
    // bytes each, a full set per pixel at worst. Otherwise only rows of blocks.
    const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    h.workingBytes = mul(mul(h.width, h.channels), 16 * 4);
    if (progressive)
        h.workingBytes = add(h.workingBytes, mul(pixels(h), 2 * static_cast<std::uint64_t>(h.channels)));
    h.scans = countScans(in, pos);
    return true;
}

bool readHeader(const Bytes& in, Header& h)
{
    std::size_t pos = 2;  // after the start-of-image marker
    for (;;) {
        const int marker = nextMarker(in, pos);
        if (marker < 0)
            return false;
        if (isFrameHeader(marker))
            return readFrame(in, marker, pos, h);
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return false;  // a second start, the end or a scan before any frame header
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;  // markers without a length
        if (!in.has(pos, 2) || in.be16(pos) < 2)
            return false;
        pos += in.be16(pos);
    }
}

// ---------------------------------------------------------------- the grey decoder
// libjpeg set up as OpenCV's JPEG decoder sets it up for grey: its error manager jumps back
// out of the library, warnings (a file cut short among them) only count, the first APP1 segment
// is kept for its EXIF tags, four-component pictures come out as CMYK and are made grey with
// OpenCV's own formula, everything else comes out grey from the library. The source is the
// file's bytes in memory: at their end libjpeg's memory source, like its file source, warns and
// ends the picture there.
//
// The two steps that run the library are C-like functions: the library leaves them with
// longjmp, which must skip no object with a destructor.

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
                    *orientation = greydecoders::ExifOrientation(m->data + 6, m->data_length - 6);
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

extern const Format kJpeg = {Id::Jpeg, "JPEG", matches, readHeader, greydecoders::DecodeJpeg, false};

}  // namespace pictureformats

namespace greydecoders {

Outcome DecodeJpeg(const std::uint8_t* data, std::size_t size, cv::Mat& picture)
{
    using namespace pictureformats;
    picture.release();
    if (!sizeLimitsKnown())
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
            if (jpegDecode(&state, picture.data, picture.step, static_cast<int>(width), static_cast<int>(height),
                           &orientation))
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

}  // namespace greydecoders
