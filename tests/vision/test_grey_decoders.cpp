// The engine's own grey readers of JPEG, PNG and BMP against OpenCV's picture reader: for every
// file each either makes the very picture cv::imread(name, IMREAD_GRAYSCALE) makes (same size,
// same pixels), agrees that there is no picture, or declines (and the file then goes to
// OpenCV's reader, through the library loaded on first need).
#include "paths.h"
#include "vision/pictures/CodecLibrary.h"
#include "vision/pictures/GreyDecoders.h"
#include "vision/pictures/PictureFile.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using greydecoders::Outcome;
using picturefile::Format;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with detail everywhere, different in every row and column, so that a flip, a
// transposition or a shifted row shows. Colour pictures have different channels.
cv::Mat Scene(int width, int height, int channels)
{
    cv::Mat m(height, width, CV_8UC(channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                m.ptr<std::uint8_t>(y)[x * channels + c] =
                    static_cast<std::uint8_t>((x * (7 + 3 * c) + y * (13 - 2 * c) + ((x * y) % 31) * c) & 255);
    return m;
}

Bytes Encode(const std::string& extension, const cv::Mat& picture, const std::vector<int>& params = {})
{
    Bytes out;
    EXPECT_TRUE(cv::imencode(extension, picture, out, params)) << extension;
    return out;
}

class TempFiles {
public:
    TempFiles() : m_dir(testpaths::MakeTempDir("grey-decoders")) {}
    std::string Write(const Bytes& bytes, const std::string& name = "picture")
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::string m_dir;
};

// OpenCV's reader on a file holding these bytes; empty where it makes nothing (or throws).
cv::Mat Reference(TempFiles& files, const Bytes& bytes)
{
    const std::string path = files.Write(bytes);
    try {
        return cv::imread(path, cv::IMREAD_GRAYSCALE);
    } catch (...) {
        return {};
    }
}

bool Same(const cv::Mat& a, const cv::Mat& b)
{
    return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

Outcome Fast(const Bytes& bytes, cv::Mat& picture)
{
    return greydecoders::Decode(picturefile::Detect(bytes.data(), bytes.size()), bytes.data(), bytes.size(), picture);
}

// The engine's reader decodes these bytes to the reader's picture: not declined, same pixels.
void ExpectRead(TempFiles& files, const Bytes& bytes, const std::string& what)
{
    SCOPED_TRACE(what);
    cv::Mat fast;
    const Outcome outcome = Fast(bytes, fast);
    const cv::Mat reference = Reference(files, bytes);
    ASSERT_FALSE(reference.empty()) << "OpenCV's reader made nothing of the fixture";
    ASSERT_EQ(outcome, Outcome::Picture);
    EXPECT_TRUE(Same(fast, reference)) << fast.size() << " against " << reference.size();
}

// For hostile bytes: declined, or the same verdict as the reader's. Bytes whose header asks
// for more memory than a few MiB are refused before any decoder by the file reader (and
// could take gigabytes here), so they are not decoded.
struct Tally {
    int pictures = 0, none = 0, declined = 0, refused = 0;
};
void ExpectAgrees(TempFiles& files, const Bytes& bytes, const std::string& what, Tally& tally)
{
    picturefile::Header header;
    const Format format = picturefile::Detect(bytes.data(), bytes.size());
    if (!picturefile::ReadHeader(format, bytes.data(), bytes.size(), header) ||
        picturefile::DecodingBytes(header, cv::IMREAD_GRAYSCALE, bytes.size()) > (std::uint64_t(64) << 20) ||
        header.scans > picturefile::kMaxScans) {
        ++tally.refused;
        return;
    }
    cv::Mat fast;
    const Outcome outcome = greydecoders::Decode(format, bytes.data(), bytes.size(), fast);
    if (outcome == Outcome::Declined) {
        ++tally.declined;
        return;
    }
    const cv::Mat reference = Reference(files, bytes);
    if (outcome == Outcome::NoPicture) {
        ++tally.none;
        EXPECT_TRUE(reference.empty()) << what << ": OpenCV's reader makes a picture of " << reference.size();
    } else {
        ++tally.pictures;
        EXPECT_TRUE(Same(fast, reference)) << what << ": " << fast.size() << " against " << reference.size();
    }
}

// ---------------------------------------------------------------- fixtures the library writes

// An APP1 segment holding EXIF with the given directory entries (tag, type, count, value),
// little- or big-endian, inserted right after the start-of-image marker.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
Bytes ExifBlock(const std::vector<Entry>& entries, bool intel)
{
    Bytes t;
    auto u16 = [&](std::uint32_t v) {
        if (intel) {
            t.push_back(v & 255);
            t.push_back(v >> 8 & 255);
        } else {
            t.push_back(v >> 8 & 255);
            t.push_back(v & 255);
        }
    };
    auto u32 = [&](std::uint32_t v) {
        if (intel) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    t.push_back(intel ? 'I' : 'M');
    t.push_back(intel ? 'I' : 'M');
    u16(0x2A);
    u32(8);
    u16(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        if (e.type == 3 && e.count == 1) {
            u16(e.value);  // a short sits in the first two bytes of the field
            u16(0);
        } else {
            u32(e.value);
        }
    }
    u32(0);
    return t;
}

Bytes WithApp1(const Bytes& jpeg, const Bytes& tiff, const char* name = "Exif\0\0")
{
    Bytes segment(name, name + 6);
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    const std::size_t length = segment.size() + 2;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 255));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Entry Orientation(std::uint32_t value)
{
    return {0x0112, 3, 1, value};
}

// A JPEG of four components written with libjpeg itself (OpenCV writes none): CMYK, or YCCK
// as Adobe's programs write it.
Bytes FourComponentJpeg(const cv::Mat& cmyk, J_COLOR_SPACE stored)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(cmyk.cols);
    cinfo.image_height = static_cast<JDIMENSION>(cmyk.rows);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < cmyk.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(cmyk.ptr<JSAMPLE>(y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// A PNG written with libpng in any colour type and depth (OpenCV writes few of them): samples
// given as numbers up to the depth's largest, a palette and its transparency where given, and
// an eXIf chunk where given.
struct PngSpec {
    PngSpec(int w, int h, int type, int bits) : width(w), height(h), colourType(type), depth(bits) {}
    int width, height, colourType, depth;
    bool interlaced = false;
    int paletteSize = 0;  // palette pictures
    int transparent = 0;  // tRNS entries of a palette, or 1 for a grey/colour key
    Bytes exif;
};
extern "C" void PngWriteBytes(png_structp png, png_bytep data, std::size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
extern "C" void PngFlush(png_structp) {}

Bytes MakePng(const PngSpec& s)
{
    const int channels = s.colourType == PNG_COLOR_TYPE_GRAY || s.colourType == PNG_COLOR_TYPE_PALETTE ? 1
                         : s.colourType == PNG_COLOR_TYPE_GRAY_ALPHA                                   ? 2
                         : s.colourType == PNG_COLOR_TYPE_RGB                                          ? 3
                                                                                                       : 4;
    const int maxValue = s.colourType == PNG_COLOR_TYPE_PALETTE ? s.paletteSize - 1
                         : s.depth == 16                        ? 255
                                                                : (1 << s.depth) - 1;
    // Rows packed as the file keeps them, most significant bits first, 16-bit samples big-endian.
    const std::size_t rowBytes = (static_cast<std::size_t>(s.width) * channels * s.depth + 7) / 8;
    std::vector<Bytes> rows(s.height, Bytes(rowBytes, 0));
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = ((x * (5 + 2 * c) + y * (11 - c) + x * y) % (maxValue + 1));
                const std::size_t bit = (static_cast<std::size_t>(x) * channels + c) * s.depth;
                if (s.depth == 16) {
                    const int wide = v * 257 + (x & 3);  // low bytes differ, so stripping shows
                    rows[y][bit / 8] = static_cast<std::uint8_t>(wide >> 8);
                    rows[y][bit / 8 + 1] = static_cast<std::uint8_t>(wide & 255);
                } else {
                    rows[y][bit / 8] |= static_cast<std::uint8_t>(v << (8 - s.depth - bit % 8));
                }
            }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, PngWriteBytes, PngFlush);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(s.paletteSize);
    for (int i = 0; i < s.paletteSize; ++i)
        palette[i] = {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * i)};
    if (s.paletteSize > 0)
        png_set_PLTE(png, info, palette.data(), s.paletteSize);
    std::vector<png_byte> alphas(s.transparent);
    for (int i = 0; i < s.transparent; ++i)
        alphas[i] = static_cast<png_byte>(i * 50);
    png_color_16 key{};
    key.gray = key.red = key.green = key.blue = 1;
    if (s.transparent > 0)
        png_set_tRNS(png, info, s.colourType == PNG_COLOR_TYPE_PALETTE ? alphas.data() : nullptr,
                     s.colourType == PNG_COLOR_TYPE_PALETTE ? s.transparent : 0, &key);
    if (!s.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(s.exif.size()), const_cast<png_bytep>(s.exif.data()));
    std::vector<png_bytep> pointers(s.height);
    for (int y = 0; y < s.height; ++y)
        pointers[y] = rows[y].data();
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A BMP of the Windows kind: any depth of 1, 4, 8, 24 or 32 bits, top-down where asked, a
// palette of `colours` entries (0: as many as the depth has) and the information header of
// `infoSize` bytes.
struct BmpSpec {
    BmpSpec(int w, int h, int bits, bool down = false) : width(w), height(h), bpp(bits), topDown(down) {}
    int width, height, bpp;
    bool topDown;
    int colours = 0;
    int infoSize = 40;
    int compression = 0;
};
Bytes MakeBmp(const BmpSpec& s)
{
    auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const int paletteEntries = s.bpp <= 8 ? (s.colours ? s.colours : 1 << s.bpp) : 0;
    const std::size_t pitch = ((static_cast<std::size_t>(s.width) * s.bpp + 7) / 8 + 3) & ~std::size_t(3);
    const std::size_t offset = 14 + s.infoSize + paletteEntries * 4;
    Bytes b(offset + pitch * s.height, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, static_cast<std::uint32_t>(offset));
    put32(b, 14, static_cast<std::uint32_t>(s.infoSize));
    put32(b, 18, static_cast<std::uint32_t>(s.width));
    put32(b, 22, static_cast<std::uint32_t>(s.topDown ? -s.height : s.height));
    put32(b, 26, 1u | static_cast<std::uint32_t>(s.bpp) << 16);
    put32(b, 30, static_cast<std::uint32_t>(s.compression));
    put32(b, 46, static_cast<std::uint32_t>(s.colours));
    for (int i = 0; i < paletteEntries; ++i) {
        b[14 + s.infoSize + 4 * i] = static_cast<std::uint8_t>(i * 29);
        b[14 + s.infoSize + 4 * i + 1] = static_cast<std::uint8_t>(200 - i * 3);
        b[14 + s.infoSize + 4 * i + 2] = static_cast<std::uint8_t>(i * i * 7);
    }
    // Pixel bytes everywhere, the padding at the rows' ends included (the reader must skip it).
    for (std::size_t i = offset; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>((i * 97 + (i / pitch) * 13) & 255);
    return b;
}

class GreyDecoders : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); }
    TempFiles files;
};

}  // namespace

TEST_F(GreyDecoders, EverySampleReadsAsOpenCvReadsIt)
{
    int read = 0;
    for (const auto& e : fs::directory_iterator(testpaths::SamplesDir())) {
        std::ifstream in(e.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Format format = picturefile::Detect(bytes.data(), bytes.size());
        if (format != Format::Jpeg && format != Format::Png && format != Format::Bmp)
            continue;
        SCOPED_TRACE(e.path().filename().string());
        cv::Mat fast;
        const Outcome outcome = Fast(bytes, fast);
        const cv::Mat reference = cv::imread(e.path().string(), cv::IMREAD_GRAYSCALE);
        ASSERT_NE(outcome, Outcome::Declined);
        EXPECT_EQ(outcome == Outcome::Picture, !reference.empty());
        if (outcome == Outcome::Picture) {
            EXPECT_TRUE(Same(fast, reference));
            ++read;
        }
    }
    EXPECT_GE(read, 5);  // the samples hold JPEG and PNG pictures
}

TEST_F(GreyDecoders, JpegOfEveryKindReadsAsOpenCvReadsIt)
{
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {7, 5}, {16, 16}, {97, 61}, {333, 17}};
    for (const Size& size : sizes)
        for (int channels : {1, 3})
            for (int quality : {5, 50, 90, 100}) {
                const cv::Mat scene = Scene(size.width, size.height, channels);
                const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                                         std::to_string(channels) + " channels, quality " + std::to_string(quality);
                ExpectRead(files, Encode(".jpg", scene, {cv::IMWRITE_JPEG_QUALITY, quality}), name);
                ExpectRead(files,
                           Encode(".jpg", scene, {cv::IMWRITE_JPEG_QUALITY, quality, cv::IMWRITE_JPEG_PROGRESSIVE, 1}),
                           name + ", progressive");
                ExpectRead(files,
                           Encode(".jpg", scene, {cv::IMWRITE_JPEG_QUALITY, quality, cv::IMWRITE_JPEG_RST_INTERVAL, 3}),
                           name + ", restart every 3 blocks");
                ExpectRead(files,
                           Encode(".jpg", scene, {cv::IMWRITE_JPEG_QUALITY, quality, cv::IMWRITE_JPEG_OPTIMIZE, 1}),
                           name + ", optimised tables");
            }
    // Four components, which the reader makes grey with its own formula.
    const cv::Mat cmyk = Scene(45, 23, 4);
    ExpectRead(files, FourComponentJpeg(cmyk, JCS_CMYK), "CMYK");
    ExpectRead(files, FourComponentJpeg(cmyk, JCS_YCCK), "YCCK");
}

TEST_F(GreyDecoders, JpegExifOrientationsTurnThePictureAsOpenCvDoes)
{
    // Not square, and different in every corner, so that every turn and flip shows.
    const Bytes plain = Encode(".jpg", Scene(37, 21, 3), {cv::IMWRITE_JPEG_QUALITY, 95});
    cv::Mat upright;
    ASSERT_EQ(Fast(plain, upright), Outcome::Picture);
    for (bool intel : {true, false})
        for (std::uint32_t o = 0; o <= 9; ++o) {
            const Bytes turned = WithApp1(plain, ExifBlock({Orientation(o)}, intel));
            ExpectRead(files, turned, "orientation " + std::to_string(o) + (intel ? " little-endian" : " big-endian"));
            cv::Mat fast;
            Fast(turned, fast);
            EXPECT_EQ(fast.size(), o >= 5 && o <= 8 ? cv::Size(21, 37) : cv::Size(37, 21)) << o;
        }
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Bytes rotate = ExifBlock({Orientation(6)}, true);
    Bytes cut(rotate.begin(), rotate.end() - 8);
    const Case cases[] = {
        // Tags the reader knows before the orientation: a text that fits, a resolution.
        {"after a make and a resolution",
         WithApp1(plain, ExifBlock({{0x010F, 2, 3, 0x00414141}, {0x011A, 5, 1, 8}, Orientation(8)}, true))},
        // A text whose data lies past the block ends the reading before the orientation.
        {"after a make past the block", WithApp1(plain, ExifBlock({{0x010F, 2, 400, 4000}, Orientation(6)}, true))},
        // A resolution whose rational lies past the block does so too.
        {"after a resolution past the block",
         WithApp1(plain, ExifBlock({{0x011B, 5, 1, 60000}, Orientation(3)}, false))},
        // The first orientation tag counts.
        {"twice", WithApp1(plain, ExifBlock({Orientation(2), Orientation(6)}, true))},
        // Unknown tags are passed over.
        {"after unknown tags",
         WithApp1(plain, ExifBlock({{0x9003, 2, 20, 100}, {0x8769, 4, 1, 0}, Orientation(7)}, true))},
        // The directory cut off inside the orientation's value.
        {"cut off", WithApp1(plain, cut)},
        // Any APP1 segment is read from its seventh byte, whatever its name says.
        {"in a segment not named Exif", WithApp1(plain, rotate, "XMP\0\0\0")},
        // Only the first APP1 segment is read.
        {"in a second segment", WithApp1(WithApp1(plain, rotate), ExifBlock({{0x9003, 2, 1, 0}}, true))},
        {"byte order marks that differ", WithApp1(plain,
                                                  [&] {
                                                      Bytes b = rotate;
                                                      b[1] = 'M';
                                                      return b;
                                                  }())},
    };
    for (const Case& c : cases)
        ExpectRead(files, c.bytes, std::string("orientation ") + c.what);
}

TEST_F(GreyDecoders, PngOfEveryColourTypeAndDepthReadsAsOpenCvReadsIt)
{
    struct Type {
        int colourType;
        std::vector<int> depths;
    };
    const Type types[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    for (const Type& t : types)
        for (int depth : t.depths)
            for (bool interlaced : {false, true})
                for (int transparent : {0, 1}) {
                    if (transparent && (t.colourType & PNG_COLOR_MASK_ALPHA))
                        continue;  // no tRNS with an alpha channel
                    PngSpec s{23, 13, t.colourType, depth};
                    s.interlaced = interlaced;
                    if (t.colourType == PNG_COLOR_TYPE_PALETTE) {
                        s.paletteSize = 1 << depth;
                        s.transparent = transparent ? std::min(3, s.paletteSize) : 0;
                    } else {
                        s.transparent = transparent;
                    }
                    ExpectRead(files, MakePng(s),
                               "colour type " + std::to_string(t.colourType) + ", " + std::to_string(depth) + " bits" +
                                   (interlaced ? ", interlaced" : "") + (transparent ? ", tRNS" : ""));
                }
    // The library's own: grey and colour, 8 and 16 bits, with alpha; odd sizes.
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3})
        for (int width : {1, 2, 61}) {
            cv::Mat scene = Scene(width, 9, CV_MAT_CN(type)), deep;
            scene.convertTo(deep, type, CV_MAT_DEPTH(type) == CV_16U ? 257.0 : 1.0);
            ExpectRead(files, Encode(".png", deep), "written by OpenCV, type " + std::to_string(type));
        }
}

TEST_F(GreyDecoders, PngExifOrientationTurnsThePictureAsOpenCvDoes)
{
    for (std::uint32_t o : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        PngSpec s{19, 8, PNG_COLOR_TYPE_RGB, 8};
        s.exif = ExifBlock({Orientation(o)}, o % 2 == 0);
        const Bytes png = MakePng(s);
        ExpectRead(files, png, "orientation " + std::to_string(o));
        cv::Mat fast;
        ASSERT_EQ(Fast(png, fast), Outcome::Picture);
        EXPECT_EQ(fast.size(), o >= 5 ? cv::Size(8, 19) : cv::Size(19, 8)) << o;
    }
}

TEST_F(GreyDecoders, BmpOfEveryUncompressedDepthReadsAsOpenCvReadsIt)
{
    for (int bpp : {1, 4, 8, 24, 32})
        for (int width : {1, 3, 5, 8, 13, 31})
            for (bool topDown : {false, true}) {
                BmpSpec s{width, 7, bpp, topDown};
                ExpectRead(
                    files, MakeBmp(s),
                    std::to_string(bpp) + " bits, " + std::to_string(width) + " wide" + (topDown ? ", top-down" : ""));
            }
    // A short palette (entries past it are black), a longer header, and the library's own.
    BmpSpec shortPalette{9, 4, 8};
    shortPalette.colours = 20;
    ExpectRead(files, MakeBmp(shortPalette), "8 bits, 20 colours");
    BmpSpec v5{9, 4, 24};
    v5.infoSize = 124;
    ExpectRead(files, MakeBmp(v5), "24 bits, version 5 header");
    for (int channels : {1, 3, 4})
        ExpectRead(files, Encode(".bmp", Scene(17, 11, channels)),
                   "written by OpenCV, " + std::to_string(channels) + " channels");
}

// The readers decline what they do not reproduce; such files still read, through OpenCV's
// reader in the library loaded on first need, as OpenCV reads them.
TEST_F(GreyDecoders, DeclinedFilesStillReadThroughOpenCvsReader)
{
    BmpSpec rle{8, 4, 8};
    rle.compression = 1;
    Bytes rleBytes = MakeBmp(rle);
    // Run lengths: each row two runs of 4 pixels and an end of line, then the end of the picture.
    rleBytes.resize(14 + 40 + 256 * 4);
    for (int y = 0; y < 4; ++y) {
        const std::uint8_t row[] = {
            4, static_cast<std::uint8_t>(y * 10 + 1), 4, static_cast<std::uint8_t>(y * 10 + 2), 0, 0};
        rleBytes.insert(rleBytes.end(), std::begin(row), std::end(row));
    }
    rleBytes.push_back(0);
    rleBytes.push_back(1);
    BmpSpec sixteen{8, 4, 24};
    Bytes sixteenBytes = MakeBmp(sixteen);
    sixteenBytes[28] = 16;  // now 16 bits a pixel: 5 bits each, no padding needed at width 8 x 2 bytes
    BmpSpec os2{8, 4, 24};
    os2.infoSize = 12;
    Bytes os2Bytes = MakeBmp(os2);
    // The OS/2 header's 16-bit width and height, planes and depth.
    os2Bytes[18] = 8;
    os2Bytes[19] = 0;
    os2Bytes[20] = 4;
    os2Bytes[21] = 0;
    os2Bytes[22] = 1;
    os2Bytes[23] = 0;
    os2Bytes[24] = 24;
    os2Bytes[25] = 0;
    struct Case {
        const char* what;
        Bytes bytes;
        bool declined;  // by the engine's readers (else they are not theirs at all)
    };
    const Case cases[] = {
        {"BMP with run lengths", rleBytes, true},        {"BMP of 16 bits", sixteenBytes, true},
        {"BMP with the OS/2 header", os2Bytes, true},    {"TIFF", Encode(".tiff", Scene(21, 9, 3)), false},
        {"PGM", Encode(".pgm", Scene(21, 9, 1)), false}, {"WebP", Encode(".webp", Scene(21, 9, 3)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat fast;
        EXPECT_EQ(Fast(c.bytes, fast), Outcome::Declined);
        const std::string path = files.Write(c.bytes, "declined");
        const cv::Mat reference = cv::imread(path, cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(reference.empty()) << "OpenCV's reader made nothing of the fixture";
        const picturefile::Result r = picturefile::Read(path, cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(r.failure, picturefile::Failure::None) << r.reason;
        EXPECT_TRUE(Same(r.picture, reference));
    }
    // Colour reads are all OpenCV's, whatever the format.
    const std::string png = files.Write(Encode(".png", Scene(21, 9, 3)), "colour.png");
    const picturefile::Result colour = picturefile::Read(png, cv::IMREAD_COLOR);
    ASSERT_EQ(colour.failure, picturefile::Failure::None) << colour.reason;
    EXPECT_TRUE(Same(colour.picture, cv::imread(png, cv::IMREAD_COLOR)));
    EXPECT_NE(codeclibrary::LoadedPath().find(codeclibrary::kFileName), std::string::npos);
}

// The whole file reader takes the engine's readers for grey JPEG, PNG and BMP, and reports a
// file they find no picture in as OpenCV's reader would have.
TEST_F(GreyDecoders, TheFileReaderUsesThemAndReportsBrokenFiles)
{
    const Bytes jpeg = WithApp1(Encode(".jpg", Scene(30, 20, 3)), ExifBlock({Orientation(6)}, true));
    const std::string path = files.Write(jpeg, "turned.jpg");
    const picturefile::Result r = picturefile::Read(path, cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(r.failure, picturefile::Failure::None) << r.reason;
    EXPECT_TRUE(Same(r.picture, cv::imread(path, cv::IMREAD_GRAYSCALE)));
    EXPECT_EQ(r.picture.size(), cv::Size(20, 30));

    // A PNG without its end: libpng fails at the end, and OpenCV's reader gives nothing.
    Bytes png = MakePng({12, 7, PNG_COLOR_TYPE_GRAY, 8});
    png.resize(png.size() - 12);  // the IEND chunk
    const std::string cut = files.Write(png, "cut.png");
    ASSERT_TRUE(cv::imread(cut, cv::IMREAD_GRAYSCALE).empty());
    const picturefile::Result broken = picturefile::Read(cut, cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(broken.failure, picturefile::Failure::Broken);
    EXPECT_EQ(broken.reason, "the picture is broken or cut off");
}

// Cut-off files at every length, and files with one byte changed at every place: the engine's
// reader says what OpenCV's says (the same picture, or none), or declines. Never a crash, and
// (under the sanitizers' build) never a read out of bounds.
TEST_F(GreyDecoders, CutOffAndDamagedFilesGiveWhatOpenCvGives)
{
    BmpSpec bmp4{11, 5, 4};
    PngSpec palette{13, 6, PNG_COLOR_TYPE_PALETTE, 4};
    palette.paletteSize = 16;
    palette.transparent = 3;
    palette.interlaced = true;
    struct Fixture {
        const char* what;
        Bytes bytes;
    };
    const Fixture fixtures[] = {
        {"JPEG colour", Encode(".jpg", Scene(19, 11, 3), {cv::IMWRITE_JPEG_QUALITY, 80})},
        {"JPEG progressive with orientation",
         WithApp1(Encode(".jpg", Scene(19, 11, 1), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}),
                  ExifBlock({Orientation(5)}, false))},
        {"JPEG with restarts", Encode(".jpg", Scene(40, 9, 3), {cv::IMWRITE_JPEG_RST_INTERVAL, 1})},
        {"PNG palette interlaced", MakePng(palette)},
        {"PNG colour 16 bits", MakePng({9, 5, PNG_COLOR_TYPE_RGB, 16})},
        {"BMP 4 bits", MakeBmp(bmp4)},
        {"BMP 24 bits top-down", MakeBmp({7, 5, 24, true})},
    };
    int damagedPictures = 0;
    for (const Fixture& f : fixtures) {
        Tally cutTally, flipTally;
        for (std::size_t length = 1; length < f.bytes.size(); ++length)
            ExpectAgrees(files, Bytes(f.bytes.begin(), f.bytes.begin() + length),
                         std::string(f.what) + " cut at " + std::to_string(length), cutTally);
        for (std::size_t at = 0; at < f.bytes.size(); ++at)
            for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
                Bytes damaged = f.bytes;
                damaged[at] ^= mask;
                ExpectAgrees(files, damaged,
                             std::string(f.what) + " byte " + std::to_string(at) + " ^ " + std::to_string(mask),
                             flipTally);
            }
        // The readers do take these on: most of them are decoded and compared, not declined.
        EXPECT_GT(cutTally.pictures + cutTally.none, cutTally.declined) << f.what;
        EXPECT_GT(flipTally.pictures + flipTally.none, flipTally.declined) << f.what;
        EXPECT_GT(flipTally.none + flipTally.refused, 0) << f.what;
        damagedPictures += flipTally.pictures;
    }
    // Damaged JPEG and BMP data still make pictures (a PNG's checksums refuse every change).
    EXPECT_GT(damagedPictures, 0);
}

TEST(ExifOrientation, ReadsAsOpenCvsExifReader)
{
    const Bytes le = ExifBlock({Orientation(6)}, true);
    const Bytes be = ExifBlock({Orientation(3)}, false);
    EXPECT_EQ(greydecoders::ExifOrientation(le.data(), le.size()), 6);
    EXPECT_EQ(greydecoders::ExifOrientation(be.data(), be.size()), 3);
    // Too short for the value, no tag mark, no directory, nothing.
    EXPECT_EQ(greydecoders::ExifOrientation(le.data(), le.size() - 9), -1);
    Bytes noMark = le;
    noMark[2] = 0x2B;
    EXPECT_EQ(greydecoders::ExifOrientation(noMark.data(), noMark.size()), -1);
    EXPECT_EQ(greydecoders::ExifOrientation(le.data(), 6), -1);
    EXPECT_EQ(greydecoders::ExifOrientation(nullptr, 0), -1);
    // A directory offset far past the block.
    Bytes far = le;
    far[7] = 0x7F;
    EXPECT_EQ(greydecoders::ExifOrientation(far.data(), far.size()), -1);
}
