// The table of picture formats: one entry for each format the picture reader names, and the
// order in which their signatures are tried, which decides the format of a file that carries
// two of them.
#include "vision/pictures/PictureFile.h"
#include "vision/pictures/formats/Format.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using picturefile::Format;

namespace {

constexpr Format kEveryFormat[] = {Format::Bmp,   Format::Hdr,      Format::Jpeg, Format::WebP, Format::SunRaster,
                                   Format::Pnm,   Format::Pam,      Format::Pfm,  Format::Tiff, Format::Png,
                                   Format::Dicom, Format::Jpeg2000, Format::Exr,  Format::Gdal};

// A file of 300 bytes that begins with start and holds mark at offset at (if any).
std::string Stamped(const std::string& start, const std::string& mark = "", std::size_t at = 0)
{
    std::string bytes = start + std::string(300 - start.size(), '\0');
    return mark.empty() ? bytes : bytes.replace(at, mark.size(), mark);
}

Format Sniffed(const std::string& bytes)
{
    return picturefile::Detect(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(PictureFormats, EveryFormatTheReaderNamesHasOneEntryOfItsOwn)
{
    std::set<std::string> names;
    for (const Format id : kEveryFormat) {
        SCOPED_TRACE(picturefile::FormatName(id));
        int entries = 0;
        for (auto f = pictureformats::All().begin; f != pictureformats::All().end; ++f)
            entries += (*f)->id == id;
        EXPECT_EQ(entries, 1);
        const pictureformats::Format* entry = pictureformats::Find(id);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(picturefile::FormatName(id), entry->name);
        EXPECT_TRUE(names.insert(entry->name).second) << "another format has this name";
        // Only DICOM and the GDAL formats are refused by what they are; only JPEG, PNG and BMP
        // have grey decoders of the engine's own.
        const bool refused = id == Format::Dicom || id == Format::Gdal;
        EXPECT_EQ(entry->readHeader == nullptr, refused);
        const bool ownDecoder = id == Format::Jpeg || id == Format::Png || id == Format::Bmp;
        EXPECT_EQ(entry->decodeGrey != nullptr, ownDecoder);
    }
    EXPECT_EQ(static_cast<std::size_t>(pictureformats::All().end - pictureformats::All().begin), names.size());
    EXPECT_EQ(pictureformats::Find(Format::Unknown), nullptr);
    EXPECT_STREQ(picturefile::FormatName(Format::Unknown), "unknown");
}

// DICOM's mark lies at 128 and DTED's at 140, inside files of any format: the reader tries the
// formats in its order, and the first signature found counts.
TEST(PictureFormats, AFileWithTwoSignaturesIsOfTheFormatTriedFirst)
{
    const std::string dicm = "DICM", dted = "DTED";
    const struct {
        const char* name;
        std::string bytes;
        Format format;
    } cases[] = {
        {"BMP with DICOM's mark", Stamped("BM", dicm, 128), Format::Bmp},
        {"BMP with DTED's mark", Stamped("BM", dted, 140), Format::Bmp},
        {"JPEG with DICOM's mark", Stamped("\xff\xd8\xff", dicm, 128), Format::Jpeg},
        {"WebP with DICOM's mark", Stamped(std::string("RIFF\x10\0\0\0WEBP", 12), dicm, 128), Format::WebP},
        {"PGM with DICOM's mark", Stamped("P5\n", dicm, 128), Format::Pnm},
        {"TIFF with DICOM's mark", Stamped(std::string("II*\0", 4), dicm, 128), Format::Tiff},
        {"PNG with DICOM's mark", Stamped("\x89PNG\r\n\x1a\n", dicm, 128), Format::Png},
        {"DICOM with DTED's mark", Stamped("", dicm, 128).replace(140, 4, dted), Format::Dicom},
        {"JPEG 2000 with DICOM's mark", Stamped("\xff\x4f\xff\x51", dicm, 128), Format::Dicom},
        {"JPEG 2000 with DTED's mark", Stamped("\xff\x4f\xff\x51", dted, 140), Format::Jpeg2000},
        {"OpenEXR with DICOM's mark", Stamped("\x76\x2f\x31\x01", dicm, 128), Format::Dicom},
        {"OpenEXR with DTED's mark", Stamped("\x76\x2f\x31\x01", dted, 140), Format::Exr},
        {"NITF with DICOM's mark", Stamped("NITF", dicm, 128), Format::Dicom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(picturefile::FormatName(Sniffed(c.bytes)), picturefile::FormatName(c.format));
    }
}
