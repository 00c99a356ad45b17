#pragma once
// Picture files in and out: reading refuses, before anything is decoded, a picture whose
// decoding would take more memory than kDecodeBudget, and says in its own words why a file
// could not be read; writing encodes in memory, for the platform layer to put on the disk.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace picturefile {

/** The most memory reading one picture may take: the file, the decoder's own buffers and the
 *  picture it makes, together. */
constexpr std::uint64_t kDecodeBudget = std::uint64_t(1) << 30;

/** The most scans a JPEG may have: each is a pass over the whole picture. Encoders write about
 *  ten; thousands of scans of a few bytes each would keep the decoder busy for minutes. */
constexpr std::uint32_t kMaxScans = 500;

/** The formats of the picture reader, found by the same signatures and in the same order as the
 *  reader looks for them (each has its file in formats/, and formats/Registry.cpp their order).
 *  DICOM and the GDAL formats (NITF, DTED) are recognised only to be refused: nothing tells
 *  their size beforehand. */
enum class Format { Unknown, Bmp, Hdr, Jpeg, WebP, SunRaster, Pnm, Pam, Pfm, Tiff, Png, Dicom, Jpeg2000, Exr, Gdal };

/** What a picture's header says, as its decoder will read it. */
struct Header {
    Format format = Format::Unknown;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int channels = 0;                // as stored (4 where the format may hold alpha)
    int sampleBytes = 1;             // bytes per stored sample
    std::uint64_t workingBytes = 0;  // the decoder's own buffers besides the picture it makes
    std::uint32_t scans = 0;         // JPEG: the scans after the frame header
};

/** The decoder the picture reader would choose for these bytes. */
Format Detect(const std::uint8_t* data, std::size_t size);
const char* FormatName(Format format);

/** Reads the header of a picture of the given format. False when it is broken, cut short or
 *  says something its decoder refuses. */
bool ReadHeader(Format format, const std::uint8_t* data, std::size_t size, Header& header);

/** All the memory reading such a picture takes in the given colour mode (0 grey, 1 colour,
 *  -1 unchanged), the file's own bytes included, with every buffer at its worst. */
std::uint64_t DecodingBytes(const Header& header, int colourMode, std::uint64_t fileBytes);

enum class Failure { None, Missing, NotRegular, Unreadable, NotAPicture, Broken, TooLarge };

struct Result {
    cv::Mat picture;  // empty unless read
    Failure failure = Failure::None;
    std::string reason;  // why not, in words for the user
    Header header;
};

/**
 * Reads a picture file in a colour mode of the picture reader. Only a regular file is opened;
 * its header is read and the memory its decoding takes is reckoned before it is decoded, and a
 * picture that would take more than kDecodeBudget is refused. While the decoder runs, its own
 * complaints are muted where the program asked for that (platform::MuteLibraryMessages).
 */
Result Read(const std::string& fileName, int colourMode);

/** Everything Read does before decoding: the file is regular, it is a picture, its header reads,
 *  and it would not take more than budget in grey. Nothing is decoded. */
Result Check(const std::string& fileName, std::uint64_t budget = kDecodeBudget);

/** "the picture is too large: W x H pixels would take N MiB to read, more than M MiB"; what
 *  names the thing in place of "picture". */
std::string TooLargeReason(const Header& header, std::uint64_t bytes, std::uint64_t budget,
                           const char* what = "picture");

/** What a video frame may take on its way in, a pixel at worst: the back end's decoded picture
 *  (four channels of 16 bits), its conversion to B, G, R and the frame the capture hands over. */
constexpr std::uint64_t kFrameBytesPerPixel = 16;

/** True when a frame of width x height fits in kDecodeBudget at kFrameBytesPerPixel. */
bool FrameFits(std::uint64_t width, std::uint64_t height);

/** "the frame is too large: W x H pixels would take N MiB to read, more than M MiB". */
std::string FrameTooLargeReason(std::uint64_t width, std::uint64_t height);

/** Keeps the picture reader's and the video back ends' own log lines from the user, unless
 *  OPENCV_LOG_LEVEL asks for them, and mutes the picture libraries' complaints. FFmpeg's own
 *  lines (which OpenCV's log level does not reach) are kept back through OPENCV_FFMPEG_LOGLEVEL,
 *  set here unless the user set it: call this before the first capture opens. */
void QuietLibraries();

/**
 * Encodes a picture in memory in the format its file name's extension names. A picture with a
 * fourth channel is saved opaque: that channel becomes 255 everywhere (B, G, R are kept), so
 * that every viewer shows all of it. False with the reason when the extension names no format
 * the writer knows or the encoder fails.
 */
bool Encode(const std::string& fileName, const cv::Mat& picture, std::vector<std::uint8_t>& bytes, std::string& reason);

}  // namespace picturefile
