// The grey decoders themselves live with their formats (formats/Jpeg.cpp, Png.cpp, Bmp.cpp),
// the EXIF orientation they share in formats/Exif.cpp.
#include "vision/pictures/GreyDecoders.h"

#include "vision/pictures/formats/Format.h"

namespace greydecoders {

Outcome Decode(picturefile::Format format, const std::uint8_t* data, std::size_t size, cv::Mat& picture)
{
    const pictureformats::Format* f = pictureformats::Find(format);
    if (f && f->decodeGrey)
        return f->decodeGrey(data, size, picture);
    picture.release();
    return Outcome::Declined;
}

}  // namespace greydecoders
