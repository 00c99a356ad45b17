#pragma once
// One picture format as the picture reader knows it: how its files begin, how its header is
// read, and, for the formats the engine decodes itself, its grey decoder. Each format keeps
// all of that in a file of its own in this folder; Registry.cpp lists them in the order the
// picture reader looks for their signatures, so that adding a format is a new file and a line
// in that table (and its name in picturefile::Format).

#include "vision/pictures/GreyDecoders.h"
#include "vision/pictures/PictureFile.h"
#include "vision/pictures/formats/Bytes.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace pictureformats {

using Id = picturefile::Format;
using picturefile::Header;

struct Format {
    Id id;
    const char* name;  // in words for the user
    /** Whether a file beginning with these bytes (at most its first 256) is of this format. */
    bool (*matches)(const Bytes& in);
    /** Reads the header as the format's decoder reads it (Header::format is set already), so
     *  that the size found is the size that decoder makes room for; false where it is broken,
     *  cut short or says something that decoder refuses, and where the two could disagree. Null
     *  for a format recognised only to be refused: nothing tells its size beforehand. */
    bool (*readHeader)(const Bytes& in, Header& h);
    /** The engine's own grey decoder of the whole file; null where OpenCV's reader reads it. */
    greydecoders::Outcome (*decodeGrey)(const std::uint8_t* data, std::size_t size, cv::Mat& picture);
    /** Whether its decoder hands over every stored channel, whatever is asked for (the
     *  floating-point readers). */
    bool keepsChannels;
};

/** Every format, in the order the picture reader tries their signatures. */
struct Formats {
    const Format* const* begin;
    const Format* const* end;
};
Formats All();

/** The format of that name, or null (for Unknown). */
const Format* Find(Id id);

/** The first format whose signature these bytes have, or null. */
const Format* Sniff(const Bytes& in);

// ---------------------------------------------------------------- what the header readers share

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Sums and products that stop at the largest value instead of wrapping around: a lying header
// must not come out small.
inline std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    return a > kMax - b ? kMax : a + b;
}
inline std::uint64_t mul(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > kMax / a ? kMax : a * b;
}

// The C locale's isspace and isdigit, which the decoders' header readers use.
inline bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

/** Sets the size where both sides are positive; false otherwise. */
inline bool setSize(Header& h, std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return false;
    h.width = static_cast<std::uint64_t>(width);
    h.height = static_cast<std::uint64_t>(height);
    return true;
}

inline std::uint64_t pixels(const Header& h)
{
    return mul(h.width, h.height);
}

/** The signature of the portable formats: 'P', one of the codes, white space. */
inline bool portableSignature(const Bytes& in, const char* codes)
{
    if (!in.has(0, 3) || in.p[0] != 'P' || !isSpace(in.p[2]))
        return false;
    for (const char* c = codes; *c; ++c)
        if (in.p[1] == static_cast<std::uint8_t>(*c))
            return true;
    return false;
}

}  // namespace pictureformats
