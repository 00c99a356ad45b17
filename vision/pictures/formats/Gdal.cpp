// The formats only GDAL reads (NITF, DTED): recognised only to be refused, since nothing tells
// the size of their pictures before they are decoded.
#include "vision/pictures/formats/Format.h"

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.is(0, "NITF", 4) || in.is(140, "DTED", 4);
}

}  // namespace

extern const Format kGdal = {Id::Gdal, "NITF/DTED", matches, nullptr, nullptr, false};

}  // namespace pictureformats
