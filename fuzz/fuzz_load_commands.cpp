// libFuzzer target: any bytes as a picture file, read by LoadImage, then every command.
//
// Input layout: the last three bytes choose the colour mode of the read (grey, colour or
// unchanged) and the object size range, as the sliders could set it; everything before them
// is the file. The seed maker appends those bytes to each seed.
//
// Besides the sanitizers' own checks, the engine's promises are checked after each step, and
// a broken one aborts: the picture reader's header gives the size its decoder makes, the
// engine's grey readers make what OpenCV's reader makes of the same file (for a PNG file also
// with every chunk's checksum put right, so that the changes reach past libpng's checks, which
// the fuzzer would seldom get by itself, and again with the image data's adler32 made right as
// well, so that changed deflate streams reach the PNG reader's inflated path), a failed load
// changes nothing and says why, a successful one places the picture inside the working image
// and keeps it as the backup, no command moves the region, and Reload brings the backup back.
#include "common/Common.h"
#include "platform/PictureControl.h"
#include "vision/Commands.h"
#include "vision/Vision.h"
#include "vision/pictures/CodecLibrary.h"
#include "vision/pictures/PictureFile.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <libdeflate.h>
#include <zlib.h>
#include <QGuiApplication>
#include <opencv2/core/utils/logger.hpp>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The reader's limit on pixels per picture while fuzzing: big enough for any real test
// picture, small enough that no header can ask for gigabytes.
constexpr const char* kMaxPixels = "4194304";

std::string g_file;

// The picture readers are not compiled for coverage, so libFuzzer alone cannot tell one
// decoded picture from another. These counters, which libFuzzer reads as extra coverage, mark
// what the engine saw: how the load ended, the placed size and the odd/even, pad/crop cases
// of the centring, and how many shapes each finder found.
constexpr int kSlots = 4096;
extern "C" __attribute__((section("__libfuzzer_extra_counters"))) std::uint8_t g_outcome[kSlots];
std::uint8_t g_outcome[kSlots];

void mark(int area, int a, int b = 0, int c = 0)
{
    const unsigned h = (static_cast<unsigned>(area) * 1000003u) ^ (static_cast<unsigned>(a) * 7919u) ^
                       (static_cast<unsigned>(b) * 104729u) ^ static_cast<unsigned>(c);
    std::uint8_t& slot = g_outcome[h % kSlots];
    if (slot < 255)
        ++slot;
}

// 0..16 as they are, then one step per power of two.
int sizeClass(int n)
{
    if (n <= 16)
        return n;
    int c = 16;
    while (n > 16) {
        n >>= 1;
        ++c;
    }
    return c;
}

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

bool identical(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

bool writeFile(const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// The engine's grey reader made `read` of the file: OpenCV's reader makes the same of it, the
// same picture or none.

// Calls chunk(at, length) for each whole chunk of a PNG file, at where its length field starts.
void forEachWholeChunk(const std::vector<std::uint8_t>& png,
                       const std::function<void(std::size_t, std::uint32_t)>& chunk)
{
    std::size_t at = 8;
    while (png.size() - at >= 12) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length = length << 8 | png[at + i];
        if (png.size() - at - 12 < length)
            break;
        chunk(at, length);
        at += 12 + static_cast<std::size_t>(length);
    }
}

// The bytes of a PNG file with the checksum of every whole chunk made right.
std::vector<std::uint8_t> withPngChecksumsRight(std::vector<std::uint8_t> png)
{
    forEachWholeChunk(png, [&png](std::size_t at, std::uint32_t length) {
        const uLong crc = crc32(0, png.data() + at + 4, length + 4);
        for (int i = 0; i < 4; ++i)
            png[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    });
    return png;
}

// The zlib stream of a PNG file's IDAT chunks, and where each of its bytes lies in the file.
std::vector<std::uint8_t> imageDataStream(const std::vector<std::uint8_t>& png, std::vector<std::size_t>& where)
{
    where.clear();
    forEachWholeChunk(png, [&png, &where](std::size_t at, std::uint32_t length) {
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0)
            for (std::size_t i = 0; i < length; ++i)
                where.push_back(at + 8 + i);
    });
    std::vector<std::uint8_t> stream(where.size());
    for (std::size_t i = 0; i < where.size(); ++i)
        stream[i] = png[where[i]];
    return stream;
}

// The bytes of a PNG file whose image data (the zlib stream of its IDAT chunks) ends with the
// adler32 of what libdeflate inflates it to, where libdeflate inflates it: the reader inflates
// with libdeflate and must make of such a file what libpng and zlib make of it.
std::vector<std::uint8_t> withImageDataChecksumRight(std::vector<std::uint8_t> png)
{
    std::vector<std::size_t> where;
    const std::vector<std::uint8_t> stream = imageDataStream(png, where);
    if (stream.size() < 2 + 4)
        return png;
    static libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
    static std::vector<std::uint8_t> out(std::size_t(32) << 20);
    std::size_t used = 0, made = 0;
    if (libdeflate_deflate_decompress_ex(decompressor, stream.data() + 2, stream.size() - 2, out.data(), out.size(),
                                         &used, &made) != LIBDEFLATE_SUCCESS ||
        stream.size() - 2 - used < 4)
        return png;
    const std::uint32_t adler = libdeflate_adler32(1, out.data(), made);
    for (int i = 0; i < 4; ++i)
        png[where[2 + used + i]] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
    return png;
}

// The one difference the PNG reader is known to have from OpenCV's (see PngInflated.h): image
// data that libdeflate inflates whole where zlib refuses a code that no encoder writes (length
// codes 286 and 287, distance codes 30 and 31, or more of them declared than deflate allows).
// The file then reads as a picture where OpenCV's reader refuses it.
bool zlibRefusesACodeLibdeflateTakes(const std::vector<std::uint8_t>& png)
{
    std::vector<std::size_t> where;
    const std::vector<std::uint8_t> stream = imageDataStream(png, where);
    if (stream.empty())
        return false;
    static libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
    static std::vector<std::uint8_t> out(std::size_t(32) << 20);
    std::size_t made = 0;
    if (libdeflate_zlib_decompress(decompressor, stream.data(), stream.size(), out.data(), out.size(), &made) !=
        LIBDEFLATE_SUCCESS)
        return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
    }
    const std::string message = z.msg ? z.msg : "";
    inflateEnd(&z);
    return status == Z_DATA_ERROR && (message == "invalid literal/length code" || message == "invalid distance code" ||
                                      message == "too many length or distance symbols");
}

std::vector<std::uint8_t> fileBytes()
{
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(g_file.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// The engine's grey reader made `read` of the file: OpenCV's reader makes the same of it, the
// same picture or none, but for the known difference above.
void requireReadersAgree(const picturefile::Result& read, const char* what)
{
    cv::Mat reference;
    std::string reason;
    require(codeclibrary::Read(g_file, kLoadGrey, reference, reason), "OpenCV's picture reader could not be loaded");
    if ((read.picture.empty() && reference.empty()) || identical(read.picture, reference))
        return;
    if (!read.picture.empty() && reference.empty() && zlibRefusesACodeLibdeflateTakes(fileBytes())) {
        mark(7, read.picture.cols & 7, read.picture.rows & 7);
        return;
    }
    require(false, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The reader takes its limits from the environment when the library loads, before this
    // runs: start over once with the limit set.
    if (!std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS")) {
        ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", kMaxPixels, 1);
        ::execv("/proc/self/exe", *argv);
        std::perror("execv");
        std::exit(1);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Text on the overlay needs a GUI application; it lives until the process ends.
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    static QGuiApplication app(qtArgc, qtArgv);
    (void)argc;

    // The readers' complaints about broken files would drown libFuzzer's own lines.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/shapebench-fuzz-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    ::close(fd);
    g_file = pattern;
    std::atexit([] { ::unlink(g_file.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    static const int kModes[] = {kLoadGrey, 1, -1};
    const int mode = kModes[input.ConsumeIntegralInRange<int>(0, 2)];
    const int sizeMin = input.ConsumeIntegralInRange<int>(common::kSliderMinLow, common::kSliderMinHigh);
    const int sizeMax = input.ConsumeIntegralInRange<int>(common::kSliderMaxLow, common::kSliderMaxHigh);
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();

    static const std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (mode == kLoadGrey && bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) {
        const std::vector<std::uint8_t> checked = withPngChecksumsRight(bytes);
        const std::vector<std::uint8_t> inflatable = withPngChecksumsRight(withImageDataChecksumRight(bytes));
        for (const std::vector<std::uint8_t>* variant : {&checked, &inflatable}) {
            if (variant == &inflatable && inflatable == checked)
                break;
            picturefile::Result read;
            read.failure = picturefile::Failure::Unreadable;
            if (writeFile(*variant))
                read = picturefile::Read(g_file, mode);
            if (read.failure == picturefile::Failure::None || read.failure == picturefile::Failure::Broken) {
                requireReadersAgree(read, variant == &checked
                                              ? "the engine's PNG reader and OpenCV's differ on a file with its "
                                                "checksums right"
                                              : "the engine's PNG reader and OpenCV's differ on a file with its "
                                                "checksums and its image data's adler32 right");
                mark(6, read.picture.empty() ? 0 : 1, read.picture.cols & 7, read.picture.rows & 7);
            }
        }
    }
    if (!writeFile(bytes))
        return 0;

    platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
    CVision engine(picture, kBackgroundGrey);
    engine.SetObjectSize(sizeMin, sizeMax);
    const cv::Rect whole(0, 0, engine.Width(), engine.Height());

    // The size read from the header before decoding is the size the decoder makes; otherwise
    // the memory reckoned for a picture could fall short of what decoding it takes.
    {
        const picturefile::Result read = picturefile::Read(g_file, mode);
        if (!read.picture.empty()) {
            const auto w = static_cast<std::uint64_t>(read.picture.cols),
                       h = static_cast<std::uint64_t>(read.picture.rows);
            const bool same = w == read.header.width && h == read.header.height;
            const bool turned = w == read.header.height && h == read.header.width;  // an orientation tag
            require(same || turned, "the header's size differs from the decoded picture's");
        }
        // The engine's own grey readers of JPEG, PNG and BMP make what OpenCV's reader makes
        // of the same file: the same picture, or none.
        const picturefile::Format format = read.header.format;
        if (mode == kLoadGrey &&
            (read.failure == picturefile::Failure::None || read.failure == picturefile::Failure::Broken) &&
            (format == picturefile::Format::Jpeg || format == picturefile::Format::Png ||
             format == picturefile::Format::Bmp)) {
            requireReadersAgree(read, "the engine's grey reader and OpenCV's differ");
            mark(5, static_cast<int>(format), read.picture.empty() ? 0 : 1);
        }
    }

    const int loaded = engine.LoadImage(g_file, mode);
    commands::Refresh(engine);
    if (!loaded) {
        require(!engine.HasBackup(), "a failed load made a backup");
        require(engine.WorkingRegion() == whole, "a failed load moved the region");
        require(cv::countNonZero(engine.WorkingImage()) == 0, "a failed load wrote the working image");
        require(!engine.LastError().empty(), "a failed load left no message");
        require(!engine.LastErrorReason().empty(), "a failed load gave no reason");
        mark(1, mode, static_cast<int>(std::hash<std::string>()(engine.LastError()) & 0xFFFF));
        // The commands would only process the empty working image, the same for every
        // unreadable input; the reliability tests cover commands after a failed load.
        return 0;
    }
    const cv::Rect region = engine.WorkingRegion();
    require(!region.empty() && (region & whole) == region, "the region is not inside the working image");
    require(engine.BackupRegion() == region, "the backup's region differs");
    require(identical(engine.WorkingImage(), engine.BackupImage()), "the backup differs from the load");
    mark(2, mode, sizeClass(region.width), sizeClass(region.height));
    mark(3, region.x == 0 ? 0 : 1 + (region.x & 1), region.y == 0 ? 0 : 1 + (region.y & 1),
         (region.width == engine.Width()) * 2 + (region.height == engine.Height()));

    for (commands::Command c :
         {commands::Command::Smooth1, commands::Command::Smooth2, commands::Command::InvertColor,
          commands::Command::Edge, commands::Command::FindCircle, commands::Command::FindSquare,
          commands::Command::FindTriangle, commands::Command::FindLine, commands::Command::Reload}) {
        const int result = commands::Run(engine, c);
        require(engine.WorkingRegion() == region, "a command moved the region");
        require(result >= 0, "a command returned a negative count");
        mark(4, static_cast<int>(c), std::min(result, 8));
    }
    require(identical(engine.WorkingImage(), engine.BackupImage()), "Reload did not bring the backup back");
    return 0;
}
