#include "vision/pictures/formats/PngInflated.h"

#include "vision/pictures/formats/Bytes.h"
#include "vision/pictures/formats/Grey.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace pictureformats {

namespace {

// One decompressor a thread, made on first need: it holds tables of some 10 KB that each
// picture would otherwise allocate afresh.
libdeflate_decompressor* decompressor()
{
    struct Owner {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Owner() { libdeflate_free_decompressor(d); }
    };
    thread_local Owner owner;
    return owner.d;
}

// A buffer each thread keeps from one picture to the next, up to a size: fresh memory for every
// picture would cost its page faults, and the system's clearing of its pages, every time again
// (with every processor reading, more than libdeflate saves).
class Scratch {
public:
    std::uint8_t* Get(std::size_t n)
    {
        if (n > m_size) {
            m_data.reset();
            m_data.reset(new std::uint8_t[n]);
            m_size = n;
        }
        return m_data.get();
    }
    void Done()
    {
        constexpr std::size_t kKept = std::size_t(4) << 20;  // the rows of 1024 x 768 in colour
        if (m_size > kKept) {
            m_data.reset();
            m_size = 0;
        }
    }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size = 0;
};
thread_local Scratch t_raw, t_joined;

bool isType(const Bytes& in, std::size_t chunk, const char* type)
{
    return std::memcmp(in.p + chunk + 4, type, 4) == 0;
}

// The bytes of the filtered rows the header describes (a filter byte and the packed samples of
// each row, of each of the seven passes where interlaced), or 0 where libpng refuses the header.
std::uint64_t imageDataBytes(const Bytes& in)
{
    const std::uint64_t width = in.be32(16), height = in.be32(20);
    const int depth = in.p[24], colour = in.p[25];
    if (in.p[26] != 0 || in.p[27] != 0 || in.p[28] > 1)
        return 0;  // compression, filter method, interlacing
    int channels = 0;
    switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
        channels = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 ? 1 : 0;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        channels = depth == 1 || depth == 2 || depth == 4 || depth == 8 ? 1 : 0;
        break;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = depth == 8 || depth == 16 ? (colour == PNG_COLOR_TYPE_RGB ? 3 : colour == 4 ? 2 : 4) : 0;
        break;
    default:
        break;
    }
    if (channels == 0)
        return 0;
    auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * channels * depth + 7) / 8);
    };
    if (in.p[28] == 0)
        return rows(width, height);
    // Adam7: each pass's first column and row, and its steps.
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const std::uint64_t w = width > std::uint64_t(x0[pass]) ? (width - x0[pass] + dx[pass] - 1) / dx[pass] : 0;
        const std::uint64_t h = height > std::uint64_t(y0[pass]) ? (height - y0[pass] + dy[pass] - 1) / dy[pass] : 0;
        total += rows(w, h);
    }
    return total;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

PngSource::PngSource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size)
{
    m_inflated = prepare();
    if (!m_inflated) {
        m_glue.clear();
        m_pieces.assign(1, Piece{data, size});
    }
}

PngSource::~PngSource()
{
    t_raw.Done();
    t_joined.Done();
}

bool PngSource::Read(std::uint8_t* out, std::size_t length)
{
    // Whether that many bytes are left, before anything is copied.
    std::size_t left = 0;
    for (std::size_t i = m_piece; i < m_pieces.size() && left < length; ++i)
        left += m_pieces[i].n - (i == m_piece ? m_offset : 0);
    if (left < length)
        return false;
    while (length > 0) {
        const Piece& piece = m_pieces[m_piece];
        const std::size_t n = std::min(length, piece.n - m_offset);
        std::memcpy(out, piece.p + m_offset, n);
        out += n;
        length -= n;
        m_offset += n;
        if (m_offset == piece.n) {
            ++m_piece;
            m_offset = 0;
        }
    }
    return true;
}

// Walks the chunks, checks them all, inflates the image data and lays out the stream libpng
// reads; false at the first thing that could make libpng read the file otherwise than the
// stream.
bool PngSource::prepare()
{
    const Bytes in{m_data, m_size};
    // The signature, then IHDR first, as libpng wants them.
    if (!in.is(0, "\x89PNG\r\n\x1a\n", 8) || !in.has(8, 12 + 13) || in.be32(8) != 13 || !isType(in, 8, "IHDR"))
        return false;
    const std::uint32_t width = in.be32(16), height = in.be32(20);
    // libpng's own limits on the size (it refuses more), and OpenCV's reader's.
    if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX ||
        !readerTakesSize(width, height))
        return false;
    const std::uint64_t rawBytes = imageDataBytes(in);
    if (rawBytes == 0 || rawBytes > kMaxInflatedBytes)
        return false;

    // Every chunk whole with its checksum right; the IDAT chunks in one run; IEND last.
    std::vector<Piece> idat;
    std::size_t idatBytes = 0, firstIdat = 0, afterIdat = 0;
    std::size_t at = 8;
    for (;;) {
        if (!in.has(at, 12))
            return false;
        const std::uint32_t length = in.be32(at);
        if (length > PNG_UINT_31_MAX || !in.has(at + 12, length))
            return false;
        if (libdeflate_crc32(0, in.p + at + 4, length + 4) != in.be32(at + 8 + length))
            return false;
        if (isType(in, at, "IDAT")) {
            if (afterIdat != 0)
                return false;  // a second run, which libpng reads otherwise
            if (idat.empty())
                firstIdat = at;
            idat.push_back({in.p + at + 8, length});
            idatBytes += length;
        } else {
            if (!idat.empty() && afterIdat == 0)
                afterIdat = at;
            if (isType(in, at, "acTL") || isType(in, at, "fcTL") || isType(in, at, "fdAT"))
                return false;  // an animation: left to libpng as it is
            if (isType(in, at, "IEND")) {
                if (at + 12 + length != m_size)
                    return false;  // bytes after the end
                break;
            }
        }
        at += 12 + length;
    }
    if (idat.empty() || afterIdat == 0)
        return false;
    // Deflate makes at most 1032 bytes of each byte: a header that promises more than that of
    // the data there is no picture, and gets no buffer of its size.
    if (idatBytes < 2 || rawBytes / 1032 > idatBytes)
        return false;
    const std::uint8_t* stream = idat[0].p;
    if (idat.size() > 1) {
        std::uint8_t* joined = t_joined.Get(idatBytes);
        std::size_t filled = 0;
        for (const Piece& piece : idat) {
            std::memcpy(joined + filled, piece.p, piece.n);
            filled += piece.n;
        }
        stream = joined;
    }
    // zlib keeps as much of the output as the stream's header says (CINFO, in the stream's first
    // byte, whichever chunk holds it) and refuses a copy from further back; libdeflate does not
    // look. Both agree wherever that window holds all the data, as it does in every stream zlib
    // and libpng write.
    const int windowBits = (stream[0] >> 4) + 8;
    if (windowBits < 15 && rawBytes > (std::uint64_t(1) << windowBits))
        return false;

    libdeflate_decompressor* d = decompressor();
    if (!d)
        return false;
    m_raw = t_raw.Get(rawBytes);
    std::size_t used = 0, made = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(d, stream, idatBytes, m_raw, rawBytes, &used, &made);
    if (result != LIBDEFLATE_SUCCESS || used != idatBytes || made != rawBytes)
        return false;

    // The stream: the file up to the first IDAT, then the data again in IDAT chunks of one
    // stored block each (the first after the stream's own two header bytes, the last followed
    // by its own adler32, which libdeflate found right), then the file from the chunk after
    // the IDAT run. The new chunks' checksums are left 0: libpng is told to check none.
    constexpr std::size_t kBlock = 65535;
    const std::size_t blocks = (rawBytes + kBlock - 1) / kBlock;
    m_glue.reserve(blocks * (8 + 5 + 4) + 2 + 4);  // exactly: the pieces point into it
    m_pieces.reserve(3 * blocks + 2);
    m_pieces.push_back({m_data, firstIdat});
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t n = std::min<std::size_t>(kBlock, rawBytes - b * kBlock);
        const bool first = b == 0, last = b + 1 == blocks;
        const std::size_t start = m_glue.size();
        put32(m_glue, static_cast<std::uint32_t>((first ? 2 : 0) + 5 + n + (last ? 4 : 0)));
        m_glue.insert(m_glue.end(), {'I', 'D', 'A', 'T'});
        if (first)
            m_glue.insert(m_glue.end(), stream, stream + 2);
        m_glue.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00: stored
        m_glue.push_back(static_cast<std::uint8_t>(n & 255));
        m_glue.push_back(static_cast<std::uint8_t>(n >> 8));
        m_glue.push_back(static_cast<std::uint8_t>(~n & 255));
        m_glue.push_back(static_cast<std::uint8_t>(~n >> 8 & 255));
        m_pieces.push_back({m_glue.data() + start, m_glue.size() - start});
        m_pieces.push_back({m_raw + b * kBlock, n});
        const std::size_t tail = m_glue.size();
        if (last)
            m_glue.insert(m_glue.end(), stream + idatBytes - 4, stream + idatBytes);
        put32(m_glue, 0);
        m_pieces.push_back({m_glue.data() + tail, m_glue.size() - tail});
    }
    m_pieces.push_back({m_data + afterIdat, m_size - afterIdat});
    return true;
}

}  // namespace pictureformats
