// DICOM: recognised by the mark after its preamble only to be refused, since nothing tells the
// size of its picture before it is decoded.
#include "vision/pictures/formats/Format.h"

namespace pictureformats {

namespace {

bool matches(const Bytes& in)
{
    return in.is(128, "DICM", 4);
}

}  // namespace

extern const Format kDicom = {Id::Dicom, "DICOM", matches, nullptr, nullptr, false};

}  // namespace pictureformats
