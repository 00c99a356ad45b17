// The PNG reader's fast path (the image data inflated by libdeflate beforehand, handed to libpng
// in stored blocks) against cv::imread(name, IMREAD_GRAYSCALE): on every colour type and depth,
// on image data laid out in chunks in every way, and on files broken in every way the fast path
// must leave to libpng. For each file: whether the fast path takes it, and that the reader makes
// OpenCV's picture of it, or nothing where OpenCV makes nothing.
#include "paths.h"
#include "vision/pictures/GreyDecoders.h"
#include "vision/pictures/formats/PngInflated.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using greydecoders::Outcome;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- fixtures written with libpng

struct Kind {
    int colourType, depth;
    bool interlaced = false;
    bool transparency = false;  // tRNS: some palette entries, or a grey or colour key
};

extern "C" void WriteBytes(png_structp png, png_bytep data, std::size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
extern "C" void Flush(png_structp) {}

int Channels(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// A picture of the kind, its samples different in every row and column; rowRepeat > 0 makes
// every row the same as the one rowRepeat rows above (so the stream copies from that far back).
// A palette has every entry the depth allows, so that any sample is an index in it.
Bytes MakePng(const Kind& k, int width, int height, int level = 6, int rowRepeat = 0)
{
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * Channels(k.colourType) * k.depth + 7) / 8;
    std::vector<Bytes> rows(height, Bytes(rowBytes));
    for (int y = 0; y < height; ++y)
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const int source = rowRepeat > 0 ? y % rowRepeat : y;
            rows[y][x] = static_cast<std::uint8_t>((x * 7 + source * 13 + (x * source) % 29) & 255);
        }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, WriteBytes, Flush);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, width, height, k.depth, k.colourType,
                 k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (int i = 0; i < (1 << k.depth) && k.colourType == PNG_COLOR_TYPE_PALETTE; ++i)
        palette.push_back(
            {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * i)});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    const png_byte alphas[] = {0, 90, 200};
    png_color_16 key{};
    key.gray = key.red = key.green = key.blue = 1;
    if (k.transparency)
        png_set_tRNS(png, info, alphas, k.colourType == PNG_COLOR_TYPE_PALETTE ? std::min(3, 1 << k.depth) : 0, &key);
    std::vector<png_bytep> pointers(height);
    for (int y = 0; y < height; ++y)
        pointers[y] = rows[y].data();
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---------------------------------------------------------------- a file as its chunks

struct Chunk {
    std::string type;
    Bytes data;
};

std::uint32_t Be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void Put32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::vector<Chunk> Chunks(const Bytes& png)
{
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = Be32(&png[at]);
        chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                          Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

// The file of these chunks, each with its checksum right.
Bytes Assemble(const std::vector<Chunk>& chunks)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& c : chunks) {
        Put32(out, static_cast<std::uint32_t>(c.data.size()));
        const std::size_t typeAt = out.size();
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        Put32(out, static_cast<std::uint32_t>(crc32(0, &out[typeAt], static_cast<uInt>(4 + c.data.size()))));
    }
    return out;
}

// The zlib stream of the IDAT chunks, all of them joined.
Bytes Stream(const std::vector<Chunk>& chunks)
{
    Bytes stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            stream.insert(stream.end(), c.data.begin(), c.data.end());
    return stream;
}

// The chunks with their IDAT run replaced by these pieces of image data, one chunk each.
std::vector<Chunk> WithImageData(const std::vector<Chunk>& chunks, const std::vector<Bytes>& pieces)
{
    std::vector<Chunk> out;
    bool placed = false;
    for (const Chunk& c : chunks) {
        if (c.type != "IDAT") {
            out.push_back(c);
        } else if (!placed) {
            for (const Bytes& p : pieces)
                out.push_back({"IDAT", p});
            placed = true;
        }
    }
    return out;
}

// The stream cut at these offsets (in increasing order) into pieces.
std::vector<Bytes> Split(const Bytes& stream, const std::vector<std::size_t>& cuts)
{
    std::vector<Bytes> pieces;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        pieces.emplace_back(stream.begin() + from, stream.begin() + cut);
        from = cut;
    }
    pieces.emplace_back(stream.begin() + from, stream.end());
    return pieces;
}

Bytes Inflate(const Bytes& stream)
{
    z_stream z{};
    inflateInit(&z);
    Bytes out(1 << 16), all;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int ret = Z_OK;
    while (ret == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        ret = inflate(&z, Z_NO_FLUSH);
        all.insert(all.end(), out.data(), z.next_out);
    }
    inflateEnd(&z);
    EXPECT_EQ(ret, Z_STREAM_END) << "the fixture's image data does not inflate";
    return all;
}

Bytes Deflate(const Bytes& raw, int level, int windowBits, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy);
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A zlib stream whose header says another window size (CINFO) or a preset dictionary, its check
// bits made right.
Bytes WithHeader(Bytes stream, int windowBits, bool dictionary = false)
{
    stream[0] = static_cast<std::uint8_t>((windowBits - 8) << 4 | 8);
    stream[1] = static_cast<std::uint8_t>((stream[1] & 0xC0) | (dictionary ? 0x20 : 0));
    stream[1] |= static_cast<std::uint8_t>((31 - (stream[0] * 256 + stream[1]) % 31) % 31);
    return stream;
}

// A file of IHDR, the given filtered rows in one IDAT chunk and IEND, written here (libpng
// writes no picture past its own limits).
Bytes PlainPng(std::uint32_t width, std::uint32_t height, int colourType, int depth, const Bytes& rows)
{
    Bytes ihdr;
    Put32(ihdr, width);
    Put32(ihdr, height);
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colourType), 0, 0, 0});
    return Assemble({{"IHDR", ihdr}, {"IDAT", Deflate(rows, 6, 15)}, {"IEND", {}}});
}

// The file with one byte of the checksum of its first chunk of that type changed.
Bytes WithBadChecksum(Bytes png, const std::string& type)
{
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = Be32(&png[at]);
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type) {
            png[at + 8 + length + 3] ^= 0x01;
            return png;
        }
        at += 12 + length;
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return png;
}

std::vector<Chunk> Inserted(std::vector<Chunk> chunks, std::size_t at, const Chunk& c)
{
    chunks.insert(chunks.begin() + at, c);
    return chunks;
}

// ---------------------------------------------------------------- the comparison

class PngReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); }

    // OpenCV's reader on a file of these bytes; empty where it makes nothing.
    cv::Mat Reference(const Bytes& bytes)
    {
        const std::string path = m_dir + "/picture.png";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        try {
            return cv::imread(path, cv::IMREAD_GRAYSCALE);
        } catch (...) {
            return {};
        }
    }

    enum class Verdict { Picture, None, Either };  // what OpenCV's reader is known to make of it

    // The fast path takes the file or leaves it as said; the reader makes what OpenCV makes.
    void Expect(const Bytes& bytes, bool inflated, Verdict verdict)
    {
        EXPECT_EQ(pictureformats::PngSource(bytes.data(), bytes.size()).Inflated(), inflated);
        cv::Mat ours;
        const Outcome outcome = greydecoders::DecodePng(bytes.data(), bytes.size(), ours);
        const cv::Mat reference = Reference(bytes);
        ASSERT_NE(outcome, Outcome::Declined);
        if (verdict != Verdict::Either) {
            EXPECT_EQ(!reference.empty(), verdict == Verdict::Picture) << "the fixture is not what it should be";
        }
        ASSERT_EQ(outcome == Outcome::Picture, !reference.empty());
        if (!reference.empty()) {
            ASSERT_EQ(ours.size(), reference.size());
            EXPECT_EQ(ours.type(), reference.type());
            EXPECT_EQ(cv::norm(ours, reference, cv::NORM_INF), 0);
        }
    }

    std::string m_dir = testpaths::MakeTempDir("png-reader");
};

}  // namespace

// Every colour type and depth, with and without transparency, interlaced or not: inflated
// beforehand, and the pixels libpng's.
TEST_F(PngReader, EveryColourTypeAndDepthIsInflatedAndReadsAsOpenCvReadsIt)
{
    const Kind kinds[] = {
        {PNG_COLOR_TYPE_GRAY, 1},
        {PNG_COLOR_TYPE_GRAY, 2},
        {PNG_COLOR_TYPE_GRAY, 4},
        {PNG_COLOR_TYPE_GRAY, 8},
        {PNG_COLOR_TYPE_GRAY, 16},
        {PNG_COLOR_TYPE_GRAY, 8, false, true},
        {PNG_COLOR_TYPE_GRAY, 2, true, true},
        {PNG_COLOR_TYPE_RGB, 8},
        {PNG_COLOR_TYPE_RGB, 16},
        {PNG_COLOR_TYPE_RGB, 8, false, true},
        {PNG_COLOR_TYPE_RGB, 8, true},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, true},
        {PNG_COLOR_TYPE_PALETTE, 1},
        {PNG_COLOR_TYPE_PALETTE, 2, false, true},
        {PNG_COLOR_TYPE_PALETTE, 4},
        {PNG_COLOR_TYPE_PALETTE, 4, true, true},
        {PNG_COLOR_TYPE_PALETTE, 8},
        {PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {PNG_COLOR_TYPE_GRAY, 1, true},
    };
    struct Size {
        int width, height;
    };
    // Sizes whose rows end inside a byte, pictures smaller than a pass of the interlacing, and
    // data of several stored blocks.
    const Size sizes[] = {{1, 1}, {3, 2}, {37, 23}, {301, 150}};
    for (const Kind& k : kinds)
        for (const Size& s : sizes) {
            SCOPED_TRACE("colour type " + std::to_string(k.colourType) + ", " + std::to_string(k.depth) + " bits" +
                         (k.interlaced ? ", interlaced" : "") + (k.transparency ? ", tRNS" : "") + ", " +
                         std::to_string(s.width) + "x" + std::to_string(s.height));
            Expect(MakePng(k, s.width, s.height), true, Verdict::Picture);
        }
    // The library's own files, 8 and 16 bits.
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3}) {
        SCOPED_TRACE("written by OpenCV, type " + std::to_string(type));
        cv::Mat m(41, 29, type);
        cv::randu(m, 0, CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255);
        Bytes png;
        ASSERT_TRUE(cv::imencode(".png", m, png));
        Expect(png, true, Verdict::Picture);
    }
}

// The image data in chunks of every size, and deflate streams of every kind.
TEST_F(PngReader, ImageDataInAnyChunksAndAnyDeflateStreamIsInflated)
{
    const Kind rgb{PNG_COLOR_TYPE_RGB, 8};
    const std::vector<Chunk> chunks = Chunks(MakePng(rgb, 37, 23));
    const Bytes stream = Stream(chunks);
    const Bytes raw = Inflate(stream);
    ASSERT_GT(stream.size(), 40u);
    std::vector<std::size_t> everySeven;
    for (std::size_t at = 7; at < stream.size(); at += 7)
        everySeven.push_back(at);
    // Grey 8 bits, 256 wide: rows of 257 bytes, 255 of them are one stored block exactly.
    const Kind grey{PNG_COLOR_TYPE_GRAY, 8};
    struct Case {
        const char* what;
        Bytes png;
    };
    const std::size_t n = stream.size();
    const Case cases[] = {
        {"a chunk every 7 bytes", Assemble(WithImageData(chunks, Split(stream, everySeven)))},
        {"a chunk of the header's 2 bytes, one of the adler32's last 3",
         Assemble(WithImageData(chunks, Split(stream, {2, n - 3})))},
        {"a chunk of one byte in the adler32", Assemble(WithImageData(chunks, Split(stream, {n - 2, n - 1})))},
        {"empty chunks first, between and last", Assemble(WithImageData(chunks, Split(stream, {0, 0, 10, 10, n})))},
        {"stored blocks", Assemble(WithImageData(chunks, {Deflate(raw, 0, 15)}))},
        {"fixed codes", Assemble(WithImageData(chunks, {Deflate(raw, 9, 15, Z_FIXED)}))},
        {"runs only", Assemble(WithImageData(chunks, {Deflate(raw, 6, 15, Z_RLE)}))},
        {"literals only", Assemble(WithImageData(chunks, {Deflate(raw, 6, 15, Z_HUFFMAN_ONLY)}))},
        {"a window of 4 KB, larger than the data", Assemble(WithImageData(chunks, {Deflate(raw, 9, 12)}))},
        {"one stored block exactly", MakePng(grey, 256, 255)},
        {"two stored blocks exactly", MakePng(grey, 256, 510)},
        {"interlaced, several stored blocks", MakePng({PNG_COLOR_TYPE_GRAY, 8, true}, 256, 510)},
        {"chunks before and after the data",
         Assemble(Inserted(Inserted(chunks, chunks.size() - 1, {"tEXt", Bytes{'a', 0, 'b'}}), 1,
                           {"gAMA", Bytes{0, 0, 0xB1, 0x8F}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expect(c.png, true, Verdict::Picture);
    }
}

// Files the fast path leaves to libpng as they are, broken or not: the reader still makes what
// OpenCV makes of them.
TEST_F(PngReader, WhatTheFastPathLeavesReadsAsOpenCvReadsIt)
{
    const Kind palette{PNG_COLOR_TYPE_PALETTE, 4, false, true};
    const Bytes good = MakePng(palette, 37, 23);
    const std::vector<Chunk> chunks = Chunks(good);
    const Bytes stream = Stream(chunks);
    const Bytes raw = Inflate(stream);
    const std::size_t n = stream.size();
    ASSERT_EQ(chunks.back().type, "IEND");
    auto withStream = [&](const Bytes& s) { return Assemble(WithImageData(chunks, {s})); };
    auto withPieces = [&](const std::vector<Bytes>& p) { return Assemble(WithImageData(chunks, p)); };
    auto cut = [&](std::size_t length) { return Bytes(good.begin(), good.begin() + length); };
    Bytes trailing = stream, badAdler = stream;
    trailing.insert(trailing.end(), {1, 2, 3});
    badAdler[n - 1] ^= 0x40;
    Bytes more = raw, less = raw;
    more.insert(more.end(), 40, 0);
    less.resize(less.size() - 24);
    Bytes afterEnd = good;
    afterEnd.insert(afterEnd.end(), {'x', 'y', 'z'});
    const std::size_t idatAt = 8 + 25 + 12 + chunks[1].data.size() + 12 + chunks[2].data.size();  // IHDR, PLTE, tRNS
    ASSERT_EQ(std::string(good.begin() + idatAt + 4, good.begin() + idatAt + 8), "IDAT");
    const Chunk animation{"acTL", Bytes{0, 0, 0, 1, 0, 0, 0, 0}};
    struct Case {
        const char* what;
        Bytes png;
        Verdict verdict;
    };
    const Case cases[] = {
        {"bytes after the zlib stream", withStream(trailing), Verdict::Either},
        {"a wrong adler32", withStream(badAdler), Verdict::Either},
        {"a wrong adler32 in a chunk of its own", withPieces(Split(badAdler, {n - 4})), Verdict::Either},
        {"a preset dictionary", withStream(WithHeader(stream, 15, true)), Verdict::None},
        {"more data than the rows", withStream(Deflate(more, 6, 15)), Verdict::Either},
        {"less data than the rows", withStream(Deflate(less, 6, 15)), Verdict::None},
        {"the zlib stream cut short", withStream(Bytes(stream.begin(), stream.end() - 9)), Verdict::None},
        {"a wrong checksum in IDAT", WithBadChecksum(good, "IDAT"), Verdict::None},
        {"a wrong checksum in PLTE", WithBadChecksum(good, "PLTE"), Verdict::None},
        {"a wrong checksum in tRNS", WithBadChecksum(good, "tRNS"), Verdict::Either},
        {"a wrong checksum in IEND", WithBadChecksum(good, "IEND"), Verdict::Either},
        {"bytes after IEND", afterEnd, Verdict::Picture},
        {"a chunk between two IDAT chunks",
         Assemble(Inserted(WithImageData(chunks, Split(stream, {n / 2})), 4, {"tEXt", Bytes{'a', 0, 'b'}})),
         Verdict::Either},
        {"an animation", Assemble(Inserted(chunks, 1, animation)), Verdict::Picture},
        {"cut in the signature", cut(5), Verdict::None},
        {"cut in IHDR", cut(20), Verdict::None},
        {"cut in the IDAT chunk", cut(idatAt + 8 + n / 2), Verdict::None},
        {"cut before the IDAT chunk's checksum", cut(idatAt + 8 + n), Verdict::None},
        {"cut before IEND", cut(good.size() - 12), Verdict::None},
        {"cut in IEND's checksum", cut(good.size() - 2), Verdict::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expect(c.png, false, c.verdict);
    }
}

// zlib keeps only the window the stream's header names and refuses copies from further back;
// libdeflate would take them. A stream that says its window is smaller than it is must not get
// a picture where OpenCV's reader gets none.
TEST_F(PngReader, AStreamThatUnderstatesItsWindowReadsAsOpenCvReadsIt)
{
    // Rows of 301 bytes, each repeating the one four rows above: copies from 1204 bytes back.
    const Kind grey{PNG_COLOR_TYPE_GRAY, 8};
    const std::vector<Chunk> chunks = Chunks(MakePng(grey, 300, 40, 9, 4));
    const Bytes stream = Deflate(Inflate(Stream(chunks)), 9, 15);
    SCOPED_TRACE("a window of 512 bytes said, copies from 1204 back");
    Expect(Assemble(WithImageData(chunks, {WithHeader(stream, 9)})), false, Verdict::None);
    // A window that holds all the data: taken.
    const std::vector<Chunk> small = Chunks(MakePng(grey, 20, 20, 9, 4));
    const Bytes smallStream = Deflate(Inflate(Stream(small)), 9, 15);
    ASSERT_LE(Inflate(smallStream).size(), 512u);
    SCOPED_TRACE("a window of 512 bytes said, 420 bytes of data");
    Expect(Assemble(WithImageData(small, {WithHeader(smallStream, 9)})), true, Verdict::Picture);
}

// A header that promises more than the data could hold, or more than the buffer takes, or more
// than libpng takes: no buffer of the declared size, and the reader still agrees with OpenCV's.
TEST_F(PngReader, DeclaredSizesBeyondTheDataOrTheBufferAreLeftToLibpng)
{
    // 9 MB of rows from the 2 KB of data of a picture of 40 x 40: more than deflate makes of it.
    std::vector<Chunk> grey = Chunks(MakePng({PNG_COLOR_TYPE_GRAY, 8}, 40, 40));
    Bytes& ihdr = grey.front().data;
    ihdr[2] = ihdr[6] = 0x0B;
    ihdr[3] = ihdr[7] = 0xB8;  // 3000
    struct Case {
        const char* what;
        Bytes png;
        Verdict verdict;
    };
    const Case cases[] = {
        {"3000 x 3000 from the data of 40 x 40", Assemble(grey), Verdict::None},
        // 72 MB of rows of 16-bit colour with alpha that inflate well: read row by row.
        {"3000 x 3000 of 8 bytes a pixel",
         PlainPng(3000, 3000, PNG_COLOR_TYPE_RGB_ALPHA, 16, Bytes(3000 * (1 + 3000 * 8), 0)), Verdict::Picture},
        // Past libpng's limits on the width and the height (a million), within OpenCV's.
        {"1000001 x 1", PlainPng(1000001, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(1000002, 0)), Verdict::None},
        {"1 x 1000001", PlainPng(1, 1000001, PNG_COLOR_TYPE_GRAY, 8, Bytes(2000002, 0)), Verdict::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expect(c.png, false, c.verdict);
    }
}

// The batch command reads pictures on several threads at once, each with its own decompressor.
TEST_F(PngReader, ReadsOnSeveralThreadsAtOnceGiveTheSamePictures)
{
    std::vector<Bytes> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(MakePng({i % 2 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, 8, i % 3 == 0}, 90 + i, 70));
    std::vector<cv::Mat> expected;
    for (const Bytes& f : files) {
        expected.push_back(Reference(f));
        ASSERT_FALSE(expected.back().empty());
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t i = 0; i < files.size(); ++i) {
                    cv::Mat picture;
                    if (greydecoders::DecodePng(files[i].data(), files[i].size(), picture) != Outcome::Picture ||
                        picture.size() != expected[i].size() || cv::norm(picture, expected[i], cv::NORM_INF) != 0)
                        ++mismatches[t];
                }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
