// The table of formats: each format's file defines its entry, and this table gives the order
// in which the picture reader tries their signatures (the first that matches counts).
#include "vision/pictures/formats/Format.h"

#include <iterator>

namespace pictureformats {

extern const Format kBmp, kHdr, kJpeg, kWebP, kSunRaster, kPnm, kPam, kPfm, kTiff, kPng, kDicom, kJpeg2000, kExr, kGdal;

namespace {

const Format* const kTable[] = {
    &kBmp, &kHdr, &kJpeg, &kWebP, &kSunRaster, &kPnm, &kPam, &kPfm, &kTiff, &kPng, &kDicom, &kJpeg2000, &kExr, &kGdal,
};

}  // namespace

Formats All()
{
    return {std::begin(kTable), std::end(kTable)};
}

const Format* Find(Id id)
{
    for (const Format* f : kTable)
        if (f->id == id)
            return f;
    return nullptr;
}

const Format* Sniff(const Bytes& in)
{
    for (const Format* f : kTable)
        if (f->matches(in))
            return f;
    return nullptr;
}

}  // namespace pictureformats
