/*
 * Builds small picture files as byte strings, both well formed ones and ones whose headers promise
 * more than their data deliver. The PNG builders assemble chunks by hand through PngChunk, so
 * length and CRC are right even where the pixel data are missing or short, and a decoder gets past
 * the checksums to the size claims. The JPEG builders instead let OpenCV encode a small picture
 * and then patch or repeat marker segments in the result. Pattern supplies the picture content for
 * the encoded, cut and lying samples, and GeneratedSamples gathers the results under file names.
 * Apart from the constant CRC table, the functions share no state and can be called in any order.
 */
#include "BadInputs.h"

#include <zlib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

namespace badinputs {

namespace {

// The reflected CRC-32 that PNG uses, one table lookup per byte. Inside this namespace the name
// hides zlib's function of the same name, so PngChunk gets this one.
std::uint32_t crc32(const std::string& bytes)
{
    // Built once, on the first call. Entry n is the remainder of the byte n after eight shifts,
    // low bit first.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count; the final inversion belongs to the
    // same definition, and a decoder rejects the chunk without either.
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The checksum that closes a zlib stream, taken over the uncompressed bytes. Both sums stay below
// 65521, so each fits its 16-bit half: the single byte 97 gives a = 98 and b = 98, hence
// 0x00620062.
std::uint32_t adler32(const std::string& bytes)
{
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

void putBigEndian(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// A zlib stream of stored (uncompressed) deflate blocks: no compressor needed.
std::string zlibStored(const std::string& data)
{
    // The two-byte zlib header: deflate with a 32 KB window. Read as one big-endian number it must
    // be a multiple of 31, and 0x7801 is 31 x 991.
    std::string out = "\x78\x01";
    size_t pos = 0;
    // The body runs at least once, so empty data still yield one final block of length 0, which a
    // valid stream needs.
    do {
        // A stored block has a 16-bit length, hence the limit: 70000 bytes become blocks of 65535
        // and 4465.
        const size_t n = std::min<size_t>(65535, data.size() - pos);
        const bool last = pos + n == data.size();
        // Bit 0 marks the final block and the next two bits, 00, mean stored. The rest of the byte
        // is padding, because the length starts on a byte boundary.
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        // The length is followed by its complement, low byte first, which the decoder compares: n
        // = 5 is written as 05 00 FA FF.
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out.append(data, pos, n);
        pos += n;
    } while (pos < data.size());
    putBigEndian(out, adler32(data));
    return out;
}

std::string ihdr(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType)
{
    std::string d;
    putBigEndian(d, width);
    putBigEndian(d, height);
    d.push_back(static_cast<char>(bitDepth));
    d.push_back(static_cast<char>(colourType));
    d.append(3, '\0');  // deflate, adaptive filtering, no interlace
    return PngChunk("IHDR", d);
}

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

int channelsOf(int colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

}  // namespace

std::string PngChunk(const char type[4], const std::string& data)
{
    std::string out;
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers type and data but not the length, so these two are joined first. Four
    // characters are taken from type whether or not a terminator follows.
    const std::string body = std::string(type, 4) + data;
    out += body;
    putBigEndian(out, crc32(body));
    return out;
}

// Handles depths of 8 and 16 bits; at 8 bits the high byte of a sample is dropped. An RGBA row 60
// pixels wide takes 1 + 60 x 4 = 241 bytes.
std::string MakePng(int width, int height, int bitDepth, int colourType, const std::vector<std::uint16_t>& samples)
{
    const int channels = channelsOf(colourType);
    std::string raw;
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter: none
        for (int x = 0; x < width * channels; ++x, ++i) {
            // Missing samples become 0 and surplus ones are ignored, so the row data always have
            // the size the header claims.
            const std::uint16_t v = i < samples.size() ? samples[i] : 0;
            if (bitDepth == 16)
                raw.push_back(static_cast<char>(v >> 8));
            raw.push_back(static_cast<char>(v & 0xFF));
        }
    }
    // The explicit length 8 keeps the array's terminating zero out of the file.
    return std::string(kPngSignature, 8) + ihdr(width, height, bitDepth, colourType) +
           PngChunk("IDAT", zlibStored(raw)) + PngChunk("IEND", "");
}

std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height, int rowBytes)
{
    std::string out = std::string(kPngSignature, 8) + ihdr(width, height, 8, 0);
    // The short data form a complete zlib stream with a correct checksum. With width 100000 and
    // rowBytes 64, decompression succeeds but stops far inside the first row, which needs 100001
    // bytes.
    if (rowBytes > 0)
        out += PngChunk("IDAT", zlibStored(std::string(static_cast<size_t>(rowBytes), '\0')));
    return out + PngChunk("IEND", "");
}

std::string PngBomb(std::uint32_t width, std::uint32_t height)
{
    // Row by row through the compressor: the rows themselves are never all in memory.
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const std::vector<unsigned char> row(width + 1, 0);  // filter byte 0, then the samples
    std::string compressed;
    std::vector<unsigned char> out(1 << 16);
    // Feeds the pending input to the compressor and collects what comes out. A completely filled
    // buffer may mean more output is waiting, so the loop repeats until some space is left over;
    // by then the input has been consumed and row can be offered again.
    auto pump = [&](int flush) {
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        z.next_in = const_cast<unsigned char*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        pump(Z_NO_FLUSH);
    }
    // Flushes what the compressor still holds and writes the final block and checksum; without it
    // the stream would be cut short.
    pump(Z_FINISH);
    deflateEnd(&z);
    return std::string(kPngSignature, 8) + ihdr(width, height, 8, 0) + PngChunk("IDAT", compressed) +
           PngChunk("IEND", "");
}

std::string JpegLyingHeader(std::uint16_t width, std::uint16_t height, bool colourProgressive)
{
    cv::Mat small = Pattern(16, 16);
    std::vector<int> params;
    if (colourProgressive) {
        cv::cvtColor(small, small, cv::COLOR_GRAY2BGR);
        params = {cv::IMWRITE_JPEG_PROGRESSIVE, 1};
    }
    std::vector<uchar> buf;
    cv::imencode(".jpg", small, buf, params);
    std::string jpeg(buf.begin(), buf.end());
    // The frame header (SOF0 or SOF2): length, precision, then height and width.
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        // Here i stands on the 0xFF of a marker: the code is at i + 1, the segment length at i +
        // 2, the precision at i + 4, and the height at i + 5, before the width.
        const unsigned marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
        // The length counts its own two bytes but not the marker's, hence the extra 2: a length of
        // 16 moves i by 18.
        i += 2 + (static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]));
    }
    return {};
}

std::string JpegManyScans(int width, int height, int scans)
{
    std::vector<uchar> buf;
    cv::imencode(".jpg", cv::Mat(height, width, CV_8UC1, cv::Scalar(128)), buf, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const std::string jpeg(buf.begin(), buf.end());
    // Segments in order; a scan runs from its marker to the next marker after its coded data.
    std::vector<std::string> scan;
    std::string out = jpeg.substr(0, 2), tail;
    for (std::size_t i = 2; i + 4 <= jpeg.size();) {
        const unsigned marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (marker == 0xD9) {
            tail = jpeg.substr(i);
            break;
        }
        std::size_t end =
            i + 2 + (static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]));
        if (marker == 0xDA) {
            // Inside coded data 0xFF followed by 0 is an escaped data byte, and 0xD0 to 0xD7 are
            // restart markers. Neither ends the scan; another marker does.
            while (end + 1 < jpeg.size() && !(jpeg[end] == '\xff' && jpeg[end + 1] != 0 &&
                                              (static_cast<unsigned char>(jpeg[end + 1]) < 0xD0 ||
                                               static_cast<unsigned char>(jpeg[end + 1]) > 0xD7)))
                ++end;
            scan.push_back(jpeg.substr(i, end - i));
        } else if (scan.empty()) {
            out += jpeg.substr(i, end - i);
        } else {
            scan.back() += jpeg.substr(i, end - i);  // tables between scans go with the scan before
        }
        i = end;
    }
    // The last scan refines what the others left; an earlier one is repeated before it.
    if (scan.size() < 2)
        return {};
    for (std::size_t k = 0; k + 1 < scan.size(); ++k)
        out += scan[k];
    // Counting starts at the scans already present. With 6 scans and 600 wanted, 5 are copied, 594
    // repeats follow and the last makes 600. Asking for fewer than exist removes none.
    for (int k = static_cast<int>(scan.size()); k < scans; ++k)
        out += scan[scan.size() - 2];
    return out + scan.back() + tail;
}

std::string HdrBomb(std::uint32_t width, std::uint32_t height, std::uint32_t rows)
{
    std::string out =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    // A new-style run-length row: 2, 2, the width, then each of R, G, B and E as runs of at
    // most 127 equal bytes.
    std::string row = {2, 2, static_cast<char>(width >> 8), static_cast<char>(width & 0xFF)};
    for (int channel = 0; channel < 4; ++channel) {
        for (std::uint32_t left = width; left > 0;) {
            const std::uint32_t run = std::min<std::uint32_t>(127, left);
            // A count byte above 128 announces a run of count minus 128. A width of 300 gives runs
            // of 127, 127 and 46, written as 255, 255 and 174.
            row += static_cast<char>(128 + run);
            // Exponent 128 scales the colour bytes by 1/256, so 100 stands for a grey of about
            // 0.39.
            row += static_cast<char>(channel == 3 ? 128 : 100);
            left -= run;
        }
    }
    out.reserve(out.size() + row.size() * rows);
    for (std::uint32_t y = 0; y < rows; ++y)
        out += row;
    return out;
}

std::string Encode(const std::string& extension, const cv::Mat& picture)
{
    std::vector<uchar> buf;
    cv::imencode(extension, picture, buf);
    return std::string(buf.begin(), buf.end());
}

std::string Cut(const std::string& bytes, double fraction)
{
    // The size is rounded down: half of 1001 bytes is 500.
    return bytes.substr(0, static_cast<size_t>(bytes.size() * fraction));
}

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// An empty file and one that cannot be opened give the same result.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return in ? s.str() : std::string();
}

cv::Mat Pattern(int width, int height)
{
    // The gradient rises from 128 to at most 128 + 63 + 62 = 253, so the cast to a byte cannot
    // wrap, and the darker shapes stand out from it.
    cv::Mat m(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<uchar>(y, x) =
                static_cast<uchar>(128 + (x * 64) / std::max(1, width) + (y * 63) / std::max(1, height));
    const int s = std::min(width, height);
    cv::circle(m, cv::Point(width / 3, height / 2), s / 5, cv::Scalar(0), cv::FILLED);
    cv::rectangle(m, cv::Rect(width * 3 / 5, height / 3, s / 3, s / 3), cv::Scalar(20), cv::FILLED);
    return m;
}

std::vector<Sample> GeneratedSamples()
{
    const cv::Mat pattern = Pattern(160, 120);
    std::vector<std::uint16_t> grey16, greyAlpha, rgba;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            // Steps of 2 and 3 spread the 60 x 40 samples over the 160 x 120 pattern; the furthest
            // one read is x = 118, y = 117.
            const auto v = static_cast<std::uint16_t>(pattern.at<uchar>(y * 3, x * 2));
            // Multiplying by 257 repeats the byte in both halves, so 128 becomes 0x8080 and 255
            // becomes the full 65535.
            grey16.push_back(static_cast<std::uint16_t>(v * 257));
            greyAlpha.insert(greyAlpha.end(), {v, static_cast<std::uint16_t>(255 - v)});
            rgba.insert(rgba.end(), {v, static_cast<std::uint16_t>(v / 2), static_cast<std::uint16_t>(255 - v), 200});
        }
    // One grey value for each of 10000 pixels, shared by the one-column and one-row pictures.
    const std::vector<std::uint16_t> line(10000, 90);
    cv::Mat floating;
    pattern.convertTo(floating, CV_32F, 1.0 / 255.0);
    cv::cvtColor(floating, floating, cv::COLOR_GRAY2BGR);
    return {
        {"empty.png", ""},
        {"cut.png", Cut(Encode(".png", pattern), 0.5)},
        {"cut.jpg", Cut(Encode(".jpg", pattern), 0.6)},
        {"cut.bmp", Cut(Encode(".bmp", pattern), 0.5)},
        {"giant-header.png", PngHeaderOnly(100000, 100000)},
        {"giant-short-data.png", PngHeaderOnly(100000, 100000, 64)},
        {"large-short-data.png", PngHeaderOnly(20000, 20000, 64)},
        {"text.png", "This is not a picture.\n"},
        {"grey16.png", MakePng(60, 40, 16, 0, grey16)},
        {"grey-alpha.png", MakePng(60, 40, 8, 4, greyAlpha)},
        {"rgba.png", MakePng(60, 40, 8, 6, rgba)},
        {"one-pixel.png", MakePng(1, 1, 8, 0, {77})},
        {"one-column.png", MakePng(1, 10000, 8, 0, line)},
        {"one-row.png", MakePng(10000, 1, 8, 0, line)},
        {"pattern.png", Encode(".png", pattern)},
        {"pattern.jpg", Encode(".jpg", pattern)},
        {"pattern.bmp", Encode(".bmp", pattern)},
        {"pattern.hdr", Encode(".hdr", floating)},
        {"lying.jpg", JpegLyingHeader(30000, 30000)},
        {"lying-progressive.jpg", JpegLyingHeader(20000, 16000, true)},
        {"lying.hdr", HdrBomb(20000, 20000, 2)},
        {"many-scans.jpg", JpegManyScans(32, 24, 600)},
    };
}

}  // namespace badinputs
