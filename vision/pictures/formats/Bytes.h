#pragma once
// The one reader of a picture file's bytes that every format shares: bounds, signatures, and
// little- and big-endian numbers. A read through these helpers never reaches past the bytes
// where has() was asked first.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pictureformats {

struct Bytes {
    const std::uint8_t* p;
    std::size_t n;

    /** Whether length bytes from offset lie inside, without wrapping around. */
    bool has(std::uint64_t offset, std::uint64_t length) const { return offset <= n && length <= n - offset; }
    /** Whether the bytes at offset are text. */
    bool is(std::size_t offset, const char* text, std::size_t length) const
    {
        return has(offset, length) && std::memcmp(p + offset, text, length) == 0;
    }
    std::uint32_t be16(std::size_t o) const { return std::uint32_t(p[o]) << 8 | p[o + 1]; }
    std::uint32_t le16(std::size_t o) const { return std::uint32_t(p[o + 1]) << 8 | p[o]; }
    std::uint32_t le24(std::size_t o) const { return std::uint32_t(p[o + 2]) << 16 | le16(o); }
    std::uint32_t be32(std::size_t o) const { return be16(o) << 16 | be16(o + 2); }
    std::uint32_t le32(std::size_t o) const { return le16(o + 2) << 16 | le16(o); }
    std::uint64_t be64(std::size_t o) const { return std::uint64_t(be32(o)) << 32 | be32(o + 4); }
    std::uint64_t le64(std::size_t o) const { return std::uint64_t(le32(o + 4)) << 32 | le32(o); }
    /** In the byte order a file names: little-endian where little, big-endian otherwise. */
    std::uint32_t u16(std::size_t o, bool little) const { return little ? le16(o) : be16(o); }
    std::uint32_t u32(std::size_t o, bool little) const { return little ? le32(o) : be32(o); }
    std::uint64_t u64(std::size_t o, bool little) const { return little ? le64(o) : be64(o); }
};

/** The bytes read one at a time, as the decoders' own streams read them: a read past the end
 *  fails. */
struct Stream {
    const Bytes& in;
    std::size_t pos;

    bool get(int& c)
    {
        if (pos >= in.n)
            return false;
        c = in.p[pos++];
        return true;
    }
};

}  // namespace pictureformats
