#include "vision/pictures/PictureFile.h"

#include "platform/Files.h"
#include "vision/pictures/CodecLibrary.h"
#include "vision/pictures/GreyDecoders.h"
#include "vision/pictures/formats/Format.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>  // the colour modes only: the reader is reached through CodecLibrary

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace picturefile {

using pictureformats::add;
using pictureformats::kMax;
using pictureformats::mul;
using pictureformats::pixels;

Format Detect(const std::uint8_t* data, std::size_t size)
{
    const pictureformats::Format* format = pictureformats::Sniff({data, size});
    return format ? format->id : Format::Unknown;
}

const char* FormatName(Format format)
{
    const pictureformats::Format* f = pictureformats::Find(format);
    return f ? f->name : "unknown";
}

bool ReadHeader(Format format, const std::uint8_t* data, std::size_t size, Header& header)
{
    header = Header{};
    header.format = format;
    const pictureformats::Format* f = pictureformats::Find(format);
    return f && f->readHeader && f->readHeader({data, size}, header);
}

std::uint64_t DecodingBytes(const Header& header, int colourMode, std::uint64_t fileBytes)
{
    // The picture as the reader hands it over: grey, colour, or as stored.
    std::uint64_t channels, sampleBytes;
    switch (colourMode) {
    case cv::IMREAD_GRAYSCALE:
        channels = 1;
        sampleBytes = 1;
        break;
    case cv::IMREAD_COLOR:
        channels = 3;
        sampleBytes = 1;
        break;
    default:
        channels = std::max(header.channels, 3);
        sampleBytes = header.sampleBytes;
        break;
    }
    // The floating-point readers keep the stored channels whatever is asked for.
    const pictureformats::Format* format = pictureformats::Find(header.format);
    if (format && format->keepsChannels)
        channels = std::max<std::uint64_t>(channels, header.channels);
    const std::uint64_t picture = mul(pixels(header), channels * sampleBytes);
    std::uint64_t bytes = add(fileBytes, header.workingBytes);
    // The picture, and the turned copy that an orientation tag makes.
    bytes = add(bytes, mul(picture, 2));
    // The engine's own copy in 8 bits of a deeper picture.
    if (sampleBytes > 1)
        bytes = add(bytes, mul(pixels(header), channels));
    return bytes;
}

std::string TooLargeReason(const Header& header, std::uint64_t bytes, std::uint64_t budget, const char* what)
{
    const std::uint64_t mib = 1024 * 1024;
    char text[240];
    std::snprintf(text, sizeof text,
                  "the %s is too large: %llu x %llu pixels would take %llu MiB to read, more than %llu MiB", what,
                  static_cast<unsigned long long>(header.width), static_cast<unsigned long long>(header.height),
                  static_cast<unsigned long long>(bytes == kMax ? bytes / mib : (bytes + mib - 1) / mib),
                  static_cast<unsigned long long>(budget / mib));
    return text;
}

bool FrameFits(std::uint64_t width, std::uint64_t height)
{
    const long double pixels = static_cast<long double>(width) * static_cast<long double>(height);
    return pixels <= static_cast<long double>(kDecodeBudget / kFrameBytesPerPixel);
}

std::string FrameTooLargeReason(std::uint64_t width, std::uint64_t height)
{
    Header h;
    h.width = width;
    h.height = height;
    const long double bytes = static_cast<long double>(width) * height * kFrameBytesPerPixel;
    return TooLargeReason(h, bytes >= static_cast<long double>(kMax) ? kMax : static_cast<std::uint64_t>(bytes),
                          kDecodeBudget, "frame");
}

namespace {

// Everything before decoding; the file stays open for the decoder, and its bytes are in bytes.
Result inspect(const std::string& fileName, int colourMode, std::uint64_t budget, platform::InputFile& file,
               std::vector<std::uint8_t>& bytes)
{
    Result r;
    auto fail = [&](Failure failure, std::string reason) {
        r.failure = failure;
        r.reason = std::move(reason);
        return r;
    };
    if (!file.Open(fileName)) {
        switch (file.failure()) {
        case platform::InputFile::Failure::Missing:
            return fail(Failure::Missing, file.reason());
        case platform::InputFile::Failure::NotRegular:
            return fail(Failure::NotRegular, file.reason());
        default:
            return fail(Failure::Unreadable, file.reason());
        }
    }
    // What the file is, from its first bytes: anything but a picture is not read further.
    if (!file.ReadStart(256, bytes))
        return fail(Failure::Unreadable, file.reason());
    if (bytes.empty())
        return fail(Failure::NotAPicture, "not a picture this program reads (the file is empty)");
    const pictureformats::Format* format = pictureformats::Sniff({bytes.data(), bytes.size()});
    r.header.format = format ? format->id : Format::Unknown;
    if (!format || !format->readHeader)
        return fail(Failure::NotAPicture, "not a picture this program reads");
    const std::uint64_t mib = 1024 * 1024;
    const std::string fileTooLarge = "the file is too large: " + std::to_string((file.Size() + mib - 1) / mib) +
                                     " MiB, more than the " + std::to_string(budget / mib) +
                                     " MiB a picture may take to read";
    if (file.Size() > budget)
        return fail(Failure::TooLarge, fileTooLarge);
    if (!file.ReadAll(bytes, budget))
        return fail(file.failure() == platform::InputFile::Failure::TooLarge ? Failure::TooLarge : Failure::Unreadable,
                    file.failure() == platform::InputFile::Failure::TooLarge ? fileTooLarge : file.reason());
    if (!ReadHeader(r.header.format, bytes.data(), bytes.size(), r.header))
        return fail(Failure::Broken, "the picture is broken or cut off");
    const std::uint64_t need = DecodingBytes(r.header, colourMode, bytes.size());
    if (need > budget)
        return fail(Failure::TooLarge, TooLargeReason(r.header, need, budget));
    // Every scan of a JPEG is another pass over the whole picture: a few bytes each can keep
    // the decoder busy for minutes. Pictures have a handful; a thousand is no photograph.
    if (r.header.scans > kMaxScans)
        return fail(Failure::NotAPicture, "not a picture this program reads (" + std::to_string(r.header.scans) +
                                              " scans, more than " + std::to_string(kMaxScans) + ")");
    return r;
}

}  // namespace

Result Read(const std::string& fileName, int colourMode)
{
    platform::InputFile file;
    std::vector<std::uint8_t> bytes;
    Result r = inspect(fileName, colourMode, kDecodeBudget, file, bytes);
    if (r.failure != Failure::None)
        return r;
    auto broken = [&r] {
        r.failure = Failure::Broken;
        r.reason = "the picture is broken or cut off";
        return r;
    };
    // Grey JPEG, PNG and BMP pictures are read here, from the bytes already read; whatever
    // these readers decline goes to OpenCV's.
    if (colourMode == cv::IMREAD_GRAYSCALE) {
        cv::Mat picture;
        greydecoders::Outcome outcome;
        {
            platform::QuietStandardError quiet;
            outcome = greydecoders::Decode(r.header.format, bytes.data(), bytes.size(), picture);
        }
        if (outcome == greydecoders::Outcome::NoPicture)
            return broken();
        if (outcome == greydecoders::Outcome::Picture) {
            r.picture = picture;
            return r;
        }
    }
    bytes = std::vector<std::uint8_t>();
    // The reader takes a name: this one leads to the file just checked, whatever its own name
    // leads to by now.
    cv::Mat picture;
    std::string reason;
    bool reached;
    {
        platform::QuietStandardError quiet;
        reached = codeclibrary::Read(file.StableName(), colourMode, picture, reason);
    }
    if (!reached) {
        r.failure = Failure::Unreadable;
        r.reason = reason;
        return r;
    }
    if (picture.empty())
        return broken();
    r.picture = picture;
    return r;
}

Result Check(const std::string& fileName, std::uint64_t budget)
{
    platform::InputFile file;
    std::vector<std::uint8_t> bytes;
    return inspect(fileName, cv::IMREAD_GRAYSCALE, budget, file, bytes);
}

void QuietLibraries()
{
    // OPENCV_LOG_LEVEL, where set, asks to see everything.
    const char* level = std::getenv("OPENCV_LOG_LEVEL");
    if (level && *level)
        return;
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // FFmpeg logs through its own av_log, which OpenCV's level does not reach ("moov atom not
    // found"); OpenCV's FFmpeg back end sets FFmpeg's level from this variable when its first
    // capture opens (-8 is AV_LOG_QUIET). A level the user set is kept.
    ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    platform::MuteLibraryMessages(true);
}

bool Encode(const std::string& fileName, const cv::Mat& picture, std::vector<std::uint8_t>& bytes, std::string& reason)
{
    bytes.clear();
    reason.clear();
    const std::string extension = std::filesystem::path(fileName).extension().string();
    if (extension.size() < 2) {
        reason = "the name has no extension to choose the picture format by (such as .png or .bmp)";
        return false;
    }
    bool writer = false;
    if (!codeclibrary::HaveWriter("picture" + extension, writer, reason))
        return false;
    if (!writer) {
        reason = "no picture format this program writes has the extension " + extension;
        return false;
    }
    if (picture.empty()) {
        reason = "there is no picture to save";
        return false;
    }
    cv::Mat out = picture;
    if (picture.channels() == 4) {
        // Opaque: the fourth channel at its largest value, the colours as they are.
        out = picture.clone();
        const double opaque = picture.depth() == CV_8U ? 255.0 : picture.depth() == CV_16U ? 65535.0 : 1.0;
        const cv::Mat alpha(picture.size(), CV_MAKETYPE(picture.depth(), 1), cv::Scalar(opaque));
        const int fromTo[] = {0, 3};
        cv::mixChannels(&alpha, 1, &out, 1, fromTo, 1);
    }
    bool encoded = false;
    if (!codeclibrary::Encode(extension, out, bytes, encoded, reason))
        return false;
    if (encoded && !bytes.empty())
        return true;
    bytes.clear();
    reason = "the picture could not be encoded as " + extension;
    return false;
}

}  // namespace picturefile
