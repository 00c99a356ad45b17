// The picture file reader's header readers: for every format the picture library decodes, the
// size read from the header is the size the decoder makes room for, so that the memory a
// picture takes is known before it is decoded.
#include "vision/pictures/PictureFile.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>
#include <vector>

using picturefile::Format;
using picturefile::Header;

namespace {

// The size runs through the whole file: Picture draws it, Encode turns it into file bytes, and the
// tests hand those bytes to Detect and ReadHeader and then compare the header with this size or
// with what Decode makes of the same bytes. The handmade PGM and PAM headers spell out 97 and 61,
// so they must change along with it.
constexpr int kW = 97, kH = 61;  // odd, and different, so that swapped or halved sizes show

cv::Mat Picture(int type)
{
    cv::Mat grey(kH, kW, CV_8UC1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            grey.at<uchar>(y, x) = static_cast<uchar>(x * 6 + y * 3);
    cv::Mat m = grey;
    if (CV_MAT_CN(type) == 3)
        cv::cvtColor(grey, m, cv::COLOR_GRAY2BGR);
    else if (CV_MAT_CN(type) == 4)
        cv::cvtColor(grey, m, cv::COLOR_GRAY2BGRA);
    cv::Mat out;
    const int depth = CV_MAT_DEPTH(type);
    // Stretches the 8-bit values to the range of the new depth: 255 becomes 255 * 257 = 65535 in
    // 16 bits and 1.0 in floating point. Only the depth is passed, so the channel count stays.
    m.convertTo(out, depth, depth == CV_16U ? 257.0 : depth == CV_32F ? 1.0 / 255.0 : 1.0);
    return out;
}

// The bytes are held in a std::string so that the tests can cut, join and patch them. They may
// contain zeros, so the length has to come from size().
std::string Encode(const std::string& extension, int type, const std::vector<int>& params = {})
{
    std::vector<uchar> buf;
    cv::imencode(extension, Picture(type), buf, params);
    return std::string(buf.begin(), buf.end());
}

// The pointer is borrowed: it holds only while the string lives unchanged, and the length has to
// be passed along separately.
const std::uint8_t* Data(const std::string& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

struct Encoded {
    const char* name;
    std::string bytes;
    Format format;
};

// Every format and variant the library writes, as it writes them.
std::vector<Encoded> EveryFormat()
{
    const int lossless = 101;
    return {
        {"BMP grey", Encode(".bmp", CV_8UC1), Format::Bmp},
        {"BMP colour", Encode(".bmp", CV_8UC3), Format::Bmp},
        {"BMP with alpha", Encode(".bmp", CV_8UC4), Format::Bmp},
        {"PNG grey", Encode(".png", CV_8UC1), Format::Png},
        {"PNG 16-bit grey", Encode(".png", CV_16UC1), Format::Png},
        {"PNG colour", Encode(".png", CV_8UC3), Format::Png},
        {"PNG with alpha", Encode(".png", CV_8UC4), Format::Png},
        {"JPEG grey", Encode(".jpg", CV_8UC1), Format::Jpeg},
        {"JPEG colour", Encode(".jpg", CV_8UC3), Format::Jpeg},
        {"JPEG progressive", Encode(".jpg", CV_8UC3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), Format::Jpeg},
        {"WebP lossy", Encode(".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 80}), Format::WebP},
        {"WebP lossless", Encode(".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, lossless}), Format::WebP},
        {"WebP with alpha", Encode(".webp", CV_8UC4, {cv::IMWRITE_WEBP_QUALITY, 80}), Format::WebP},
        {"TIFF grey", Encode(".tiff", CV_8UC1), Format::Tiff},
        {"TIFF colour", Encode(".tiff", CV_8UC3), Format::Tiff},
        {"TIFF 16-bit", Encode(".tiff", CV_16UC1), Format::Tiff},
        {"TIFF floating point", Encode(".tiff", CV_32FC1), Format::Tiff},
        {"JPEG 2000 grey", Encode(".jp2", CV_8UC1), Format::Jpeg2000},
        {"JPEG 2000 colour", Encode(".jp2", CV_8UC3), Format::Jpeg2000},
        {"Radiance HDR", Encode(".hdr", CV_32FC3), Format::Hdr},
        {"PFM grey", Encode(".pfm", CV_32FC1), Format::Pfm},
        {"PFM colour", Encode(".pfm", CV_32FC3), Format::Pfm},
        {"PGM", Encode(".pgm", CV_8UC1), Format::Pnm},
        {"PGM 16-bit", Encode(".pgm", CV_16UC1), Format::Pnm},
        {"PGM as text", Encode(".pgm", CV_8UC1, {cv::IMWRITE_PXM_BINARY, 0}), Format::Pnm},
        {"PPM", Encode(".ppm", CV_8UC3), Format::Pnm},
        {"PBM", Encode(".pbm", CV_8UC1), Format::Pnm},
        {"PAM grey", Encode(".pam", CV_8UC1), Format::Pam},
        {"PAM colour", Encode(".pam", CV_8UC3), Format::Pam},
        {"PAM with alpha", Encode(".pam", CV_8UC4, {cv::IMWRITE_PAM_TUPLETYPE, cv::IMWRITE_PAM_FORMAT_RGB_ALPHA}),
         Format::Pam},
        {"Sun raster grey", Encode(".ras", CV_8UC1), Format::SunRaster},
        {"Sun raster colour", Encode(".ras", CV_8UC3), Format::SunRaster},
        {"OpenEXR", Encode(".exr", CV_32FC3), Format::Exr},
        {"OpenEXR half", Encode(".exr", CV_32FC1, {cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_HALF}), Format::Exr},
    };
}

// The decoder's own verdict on some bytes: the picture as stored, or empty.
cv::Mat Decode(const std::string& bytes)
{
    // OpenCV may refuse bytes by throwing or by returning an empty picture; both end up empty
    // here, so callers test just for that. IMREAD_UNCHANGED keeps the stored depth and channels,
    // which the memory checks rely on.
    try {
        return cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return {};
    }
}

// Works on its own copy and overwrites as many bytes as the patch has, so later offsets stay put
// while the patch fits. A position past the end throws std::out_of_range.
std::string Patched(std::string bytes, std::size_t at, const std::string& with)
{
    return bytes.replace(at, with.size(), with);
}

}  // namespace

TEST(PictureHeaders, EveryFormatIsFoundAndReadAtTheSizeItsDecoderMakes)
{
    for (const Encoded& e : EveryFormat()) {
        SCOPED_TRACE(e.name);
        ASSERT_FALSE(e.bytes.empty()) << "the library wrote nothing";
        EXPECT_EQ(picturefile::Detect(Data(e.bytes), e.bytes.size()), e.format);
        Header h;
        ASSERT_TRUE(picturefile::ReadHeader(e.format, Data(e.bytes), e.bytes.size(), h));
        EXPECT_EQ(h.width, std::uint64_t(kW));
        EXPECT_EQ(h.height, std::uint64_t(kH));
        const cv::Mat decoded = Decode(e.bytes);
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(decoded.size(), cv::Size(kW, kH));
        // The reckoning of memory takes at least what the decoder hands over.
        EXPECT_GE(h.channels, decoded.channels());
        EXPECT_GE(h.sampleBytes, static_cast<int>(decoded.elemSize1()));
        EXPECT_GE(picturefile::DecodingBytes(h, cv::IMREAD_UNCHANGED, e.bytes.size()),
                  decoded.total() * decoded.elemSize());
        if (e.format == Format::Jpeg) {
            EXPECT_EQ(h.scans, std::string(e.name) == "JPEG progressive" ? 10u : 1u);
        }
    }
}

// Headers written to mislead: the size read is still the one the decoder uses, or the header
// counts as broken, never smaller than what gets decoded.
TEST(PictureHeaders, MisleadingHeadersAreReadAsTheirDecoderReadsThem)
{
    const std::string jpeg = Encode(".jpg", CV_8UC1);
    // An application segment whose contents look like a frame header for 60000 x 60000.
    const std::string fakeFrame = std::string("\xff\xef\x00\x11", 4) +
                                  std::string("\xff\xc0\x00\x0b\x08\xea\x60\xea\x60\x01\x01\x11\x00", 13) + "ab";
    const std::string bmp = Encode(".bmp", CV_8UC1);
    const std::string negativeHeight = Patched(bmp, 22, std::string("\xc3\xff\xff\xff", 4));  // -61: rows top down
    const std::string hdr = Encode(".hdr", CV_32FC3);
    const std::string longLine = "#?RADIANCE\n# " + std::string(300, 'x') + "\n" + hdr.substr(hdr.find("FORMAT="));
    const std::string pgm = "P5\n# made by hand\n  97 # the width\n61\n255\n" + std::string(kW * kH, '\x80');
    const std::string pam =
        "P7\n#comment\n  WIDTH 97\nHEIGHT   61  \n\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" +
        std::string(kW * kH, '\x40');
    // Past the first segment (the JFIF one), before the next marker.
    const std::size_t afterFirst = 4 + (static_cast<unsigned char>(jpeg[4]) << 8 | static_cast<unsigned char>(jpeg[5]));

    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"JPEG with a frame header hidden in a segment", jpeg.substr(0, 2) + fakeFrame + jpeg.substr(2)},
        {"JPEG with stray bytes and fill bytes before a marker",
         jpeg.substr(0, afterFirst) + std::string("\x12\x34\xff\xff", 4) + jpeg.substr(afterFirst)},
        {"BMP stored top down", negativeHeight},
        {"Radiance HDR with a header line longer than its reader's buffer", longLine},
        {"PGM with comments between its numbers", pgm},
        {"PAM with comments, spaces and blank lines", pam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat decoded = Decode(c.bytes);
        ASSERT_FALSE(decoded.empty()) << "the decoder refuses this: it tells nothing";
        const Format format = picturefile::Detect(Data(c.bytes), c.bytes.size());
        Header h;
        ASSERT_TRUE(picturefile::ReadHeader(format, Data(c.bytes), c.bytes.size(), h));
        EXPECT_EQ(h.width, std::uint64_t(decoded.cols));
        EXPECT_EQ(h.height, std::uint64_t(decoded.rows));
    }
}

// Formats whose size cannot be told without decoding, and files that are no picture at all,
// are refused by what they are; broken headers by ReadHeader.
TEST(PictureHeaders, UnknownUnsupportedAndBrokenHeaders)
{
    const std::string dicom = std::string(128, '\0') + "DICM" + std::string(100, '\0');
    const std::string nitf = "NITF02.10" + std::string(200, ' ');
    EXPECT_EQ(picturefile::Detect(Data(dicom), dicom.size()), Format::Dicom);
    EXPECT_EQ(picturefile::Detect(Data(nitf), nitf.size()), Format::Gdal);
    const std::string text = "This is not a picture.";
    EXPECT_EQ(picturefile::Detect(Data(text), text.size()), Format::Unknown);

    const std::string tiff = Encode(".tiff", CV_8UC1);
    struct Case {
        const char* name;
        std::string bytes;
    } const cases[] = {
        {"PNG without its header chunk", Encode(".png", CV_8UC1).substr(0, 20)},
        {"JPEG that ends before its frame header", Encode(".jpg", CV_8UC1).substr(0, 30)},
        {"JPEG with a scan before any frame header", std::string("\xff\xd8\xff\xda\x00\x08", 6)},
        {"BMP claiming a width of 0", Patched(Encode(".bmp", CV_8UC1), 18, std::string(4, '\0'))},
        {"Radiance HDR without its format line", "#?RADIANCE\n\n-Y 10 +X 10\n"},
        {"TIFF whose directory lies past the end", Patched(tiff, 4, std::string("\xff\xff\xff\x0f", 4))},
        {"PAM without a height", "P7\nWIDTH 4\nDEPTH 1\nMAXVAL 255\nENDHDR\n"},
        {"PAM with a width in hexadecimal", "P7\nWIDTH 0x61\nHEIGHT 61\nDEPTH 1\nMAXVAL 255\nENDHDR\n"},
        {"PGM with a negative-looking width", "P5\n-3 2\n255\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Format format = picturefile::Detect(Data(c.bytes), c.bytes.size());
        ASSERT_NE(format, Format::Unknown);
        Header h;
        EXPECT_FALSE(picturefile::ReadHeader(format, Data(c.bytes), c.bytes.size(), h));
    }

    // Asked for a format by name, a header reader looks at no byte past the end of a file too
    // short for the format's signature (AddressSanitizer's build sees a read past the buffer).
    for (const Format format : {Format::Pnm, Format::Pam, Format::Pfm, Format::Bmp, Format::Png, Format::Jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::vector<std::uint8_t> one = {'P'};
        Header h;
        EXPECT_FALSE(picturefile::ReadHeader(format, one.data(), one.size(), h));
    }
}
