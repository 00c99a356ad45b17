#pragma once
// The bytes of a PNG file as the grey decoder hands them to libpng: the file itself, or the same
// file with its image data inflated beforehand by libdeflate (several times faster than zlib)
// and stored in uncompressed deflate blocks, so that libpng's own inflate is a copy and every
// transform after it (palettes, 16 bits, alpha, the grey of colours, gamma) stays libpng's.
//
// The inflated stream is used only where it cannot change what libpng makes of the file: every
// chunk's checksum right, one run of IDAT chunks holding one zlib stream with nothing after it,
// whose data libdeflate inflates to exactly the size the header gives, with its adler32 right,
// and nothing after IEND. Anything else (a broken or cut-off file, APNG, a picture too large for
// the buffer, ...) reads the file's own bytes, exactly as before.
//
// What is left: libdeflate takes a few deflate streams that zlib refuses and that no encoder
// writes (more than 286 length or 30 distance codes declared in a block's header, the distance
// codes 30 and 31 of the fixed codes, a code of one symbol read with a 1 bit). A file holding
// such a stream, its inflated size right to the byte and every checksum right, reads here as a
// picture where OpenCV's reader finds none. Telling them apart would mean decoding the stream
// once more.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictureformats {

class PngSource {
public:
    /** Reads these bytes (which must outlive the source), inflated beforehand where that is
     *  certain to make no difference. The inflated data lies in a buffer the calling thread
     *  keeps from one picture to the next: a source is read and ended on the thread that made
     *  it, one at a time. */
    PngSource(const std::uint8_t* data, std::size_t size);
    ~PngSource();
    PngSource(const PngSource&) = delete;
    PngSource& operator=(const PngSource&) = delete;

    /** Whether the image data was inflated beforehand: then every checksum was checked here,
     *  and libpng need check none of them (the stored blocks carry none of their own). */
    bool Inflated() const { return m_inflated; }

    /** Copies the next length bytes; false (nothing copied) where fewer are left. */
    bool Read(std::uint8_t* out, std::size_t length);

    /** The largest image data inflated beforehand, in bytes: a larger picture reads as before,
     *  row by row, without a buffer of its whole data. */
    static constexpr std::size_t kMaxInflatedBytes = std::size_t(64) << 20;

private:
    bool prepare();

    struct Piece {
        const std::uint8_t* p;
        std::size_t n;
    };
    const std::uint8_t* m_data;
    std::size_t m_size;
    bool m_inflated = false;
    std::uint8_t* m_raw = nullptr;          // the inflated image data, in the thread's buffer
    std::vector<std::uint8_t> m_glue;       // chunk headers, block headers, checksums
    std::vector<Piece> m_pieces;            // the stream libpng reads, in order
    std::size_t m_piece = 0, m_offset = 0;  // where the next read starts
};

}  // namespace pictureformats
