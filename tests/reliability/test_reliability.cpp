// Bad and awkward picture files through "Load Image" and every command, and saves that cannot
// succeed. Every input is made here, in a fresh temporary folder, except the sample pictures.
#include "BadInputs.h"
#include "common/Common.h"
#include "fixtures.h"
#include "fulldisk.h"
#include "paths.h"
#include "platform/PictureControl.h"
#include "vision/Commands.h"
#include "vision/Vision.h"

#include <gtest/gtest.h>
#include <QImage>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using commands::Command;

namespace {

// Feeds an engine broken, odd and oversized picture files, then aims saves at targets that must
// refuse them. LoadCases supplies a table whose rows make their own input; the first test loads
// each row into an engine that already holds a known picture, then compares either the placed
// pixels or a Snapshot taken before the load. RunEveryCommand follows in both outcomes, since a
// refused file must leave a working engine too. The saving test runs its attempts with root's
// permission override taken away and compares folder listings and file bytes from before and
// after.
const char kNotFound[] = "Error - LoadImage() file not found";
// The fourth value is alpha 0, while picture pixels are displayed with alpha 255. A picture pixel
// of grey 100 therefore still differs from the background.
const cv::Scalar kBackground(100, 100, 100, 0);

// The order matters, as each command works on what the one before left. Reload stands last, so
// that it has a changed working image to bring back.
const Command kEveryCommand[] = {Command::Smooth1,      Command::Smooth2,    Command::InvertColor,
                                 Command::Edge,         Command::FindCircle, Command::FindSquare,
                                 Command::FindTriangle, Command::FindLine,   Command::Reload};

// Compares size and type first, because cv::compare needs matching arrays. Two empty images of the
// same type count as identical without a pixel comparison.
bool Identical(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    if (a.empty())
        return true;
    cv::Mat diff;
    // countNonZero takes a single channel only, so both images are viewed as one channel with
    // wider rows: a 640 x 480 image of 4 channels is compared as 2560 x 480. One differing
    // channel, alpha included, is enough to make the images differ.
    cv::compare(a.reshape(1), b.reshape(1), diff, cv::CMP_NE);
    return cv::countNonZero(diff) == 0;
}

// Everything a load may change, copied.
struct Snapshot {
    cv::Mat working;
    cv::Rect region;
    cv::Mat backup;
    cv::Rect backupRegion;
    cv::Mat display;
    QImage window;
    std::vector<std::string> resultLines;

    // The clones and the QImage copy are needed because both classes share their pixels when
    // merely assigned. Without them a later write by the engine would show up in the snapshot as
    // well, and before and after would always agree.
    static Snapshot Of(CVision& e)
    {
        return {e.WorkingImage().clone(), e.WorkingRegion(),           e.BackupImage().clone(),
                e.BackupRegion(),         e.GetDisplayImage().clone(), e.WindowBitmap().image().copy(),
                e.ShownResultLines()};
    }
};

// Uses EXPECT throughout, so that one failed load reports every part it changed and not just the
// first.
void ExpectUnchanged(const Snapshot& before, const Snapshot& after)
{
    EXPECT_TRUE(Identical(before.working, after.working)) << "working image changed";
    EXPECT_EQ(before.region, after.region) << "working region changed";
    EXPECT_TRUE(Identical(before.backup, after.backup)) << "backup changed";
    EXPECT_EQ(before.backupRegion, after.backupRegion) << "backup region changed";
    EXPECT_TRUE(Identical(before.display, after.display)) << "display image changed";
    EXPECT_TRUE(before.window == after.window) << "window surface changed";
    EXPECT_EQ(before.resultLines, after.resultLines) << "result list changed";
}

// Where a picture of the given size lands in the 640 x 480 working image: centred, one more
// background column (row) after it when the free space is odd, cropped equally with one more
// column (row) dropped before it when the excess is odd.
cv::Rect ExpectedPlacement(cv::Size picture, cv::Rect* pictureRegion = nullptr)
{
    // Works on one axis at a time. A width of 1 in 640 gives at = 639 / 2 = 319, which leaves 320
    // columns after it. A height of 10000 in 480 gives skip = 9521 / 2 = 4760 and length 480. An
    // excess of one, 641 in 640, drops the first column, as (1 + 1) / 2 = 1.
    auto axis = [](int size, int room, int& at, int& skip, int& length) {
        if (size <= room) {
            at = (room - size) / 2;
            skip = 0;
            length = size;
        } else {
            at = 0;
            skip = (size - room + 1) / 2;
            length = room;
        }
    };
    int x, sx, w, y, sy, h;
    axis(picture.width, common::kPictureWidth, x, sx, w);
    axis(picture.height, common::kPictureHeight, y, sy, h);
    // This rectangle is in the picture's own coordinates, the returned one in those of the working
    // image. Both have the same size, so the two crops can be subtracted directly.
    if (pictureRegion)
        *pictureRegion = cv::Rect(sx, sy, w, h);
    return {x, y, w, h};
}

// Unreadable and FourChannels both mean that nothing may change; they differ in the error text the
// engine must give.
enum class Outcome { Loads, Unreadable, FourChannels };

// Rows fill these fields by position, so their order is part of the table. The reason comes last
// and has a default, which lets rows that load leave it out.
struct LoadCase {
    const char* name;
    // Makes the input in the folder and returns the name to load.
    std::function<std::string(const fs::path& dir)> make;
    // Also picks the route: kLoadGrey goes through commands::LoadPicture, any other value straight
    // to the engine's LoadImage.
    int colourMode;
    Outcome outcome;
    cv::Size size;                          // of a picture that loads
    std::function<cv::Mat()> expectedGrey;  // the grey picture that should be placed; null: not compared
    int tolerance;                          // per grey value, where the reader's own conversion rounds
    // Compared as a prefix for Unreadable, but in full for FourChannels.
    const char* reason = "";                // how the reason for a failed load begins
};

// Returns the path so that a row can make and name its input in one expression. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Write(const fs::path& path, const std::string& bytes)
{
    EXPECT_TRUE(badinputs::WriteBytes(path.string(), bytes)) << path;
    return path.string();
}

std::string WritePicture(const fs::path& path, const cv::Mat& picture)
{
    EXPECT_TRUE(fixtures::WritePicture(path.string(), picture)) << path;
    return path.string();
}

// These files lie outside the temporary folder and are only read.
std::string Sample(const std::string& name)
{
    return testpaths::Image(name);
}

// 8-bit samples of the 60 x 40 hand-written PNGs below, channel by channel.
cv::Mat Small()
{
    return badinputs::Pattern(60, 40);
}
// Lists the samples row by row with the channels of a pixel side by side, the order PNG stores
// them in; 60 x 40 pixels with 4 channels give 9600 entries. They are 16 bits wide so that one
// function serves both sample depths.
std::vector<std::uint16_t> Samples(const cv::Mat& grey, int channels,
                                   std::uint16_t (*sample)(std::uint8_t v, int channel))
{
    std::vector<std::uint16_t> out;
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            for (int c = 0; c < channels; ++c)
                out.push_back(sample(grey.at<uchar>(y, x), c));
    return out;
}
// Multiplying by 257 puts v into both bytes of the sample: 100 becomes 25700, or 0x6464. Keeping
// the high byte gives v back exactly, which is why the 16-bit rows allow no tolerance.
std::string Grey16Png()
{
    return badinputs::MakePng(
        60, 40, 16, 0, Samples(Small(), 1, [](std::uint8_t v, int) { return static_cast<std::uint16_t>(v * 257); }));
}
// Alpha is 255 - v, which can never equal v because 255 is odd. A reader that took alpha for grey,
// or blended the two, would miss the expected picture at a tolerance of 0.
std::string GreyAlphaPng()
{
    return badinputs::MakePng(60, 40, 8, 4, Samples(Small(), 2, [](std::uint8_t v, int c) {
                                  return static_cast<std::uint16_t>(c == 0 ? v : 255 - v);
                              }));
}
// R = v, G = v / 2, B = 255 - v, alpha 200.
std::uint16_t RgbaSample(std::uint8_t v, int c)
{
    // Both the PNG and its expected grey picture are made from these values, so a change here
    // keeps the two in step. For v = 100 they are 100, 50, 155 and 200.
    const std::uint16_t rgba[] = {v, static_cast<std::uint16_t>(v / 2), static_cast<std::uint16_t>(255 - v), 200};
    return rgba[c];
}
std::string RgbaPng()
{
    return badinputs::MakePng(60, 40, 8, 6, Samples(Small(), 4, RgbaSample));
}
// Works out the grey picture independently of the reader, with the usual luma weights and without
// alpha.
cv::Mat RgbaAsGrey()
{
    const cv::Mat v = Small();
    cv::Mat grey(v.size(), CV_8UC1);
    for (int y = 0; y < v.rows; ++y)
        for (int x = 0; x < v.cols; ++x) {
            const std::uint8_t s = v.at<uchar>(y, x);
            // For v = 100 the sum is 29.9 + 29.35 + 17.67 = 76.92, and saturate_cast rounds it to
            // 77. A reader with integer weights may round the other way, hence the tolerance of 1
            // in the RGBA row.
            grey.at<uchar>(y, x) = cv::saturate_cast<uchar>(0.299 * RgbaSample(s, 0) + 0.587 * RgbaSample(s, 1) +
                                                            0.114 * RgbaSample(s, 2));
        }
    return grey;
}

// Values climb by 7 and wrap at 256, and as 7 is odd they repeat only every 256 rows. A crop that
// starts one row off is therefore noticed: row 4760 holds 40, row 4761 holds 47.
cv::Mat Column()
{
    cv::Mat m(10000, 1, CV_8UC1);
    for (int y = 0; y < m.rows; ++y)
        m.at<uchar>(y, 0) = static_cast<uchar>(y * 7);
    return m;
}
// The transposed column, for cropping across the width: of its 10000 columns the 640 from 4680 on
// are expected in the working image.
cv::Mat Row()
{
    return Column().t();
}

// Built once and shared. Copying a cv::Mat copies only its header, so whoever gets this picture
// must not write into it.
const cv::Mat& Pattern320()
{
    static const cv::Mat m = badinputs::Pattern(320, 240);
    return m;
}
const cv::Mat& Pattern160()
{
    static const cv::Mat m = badinputs::Pattern(160, 120);
    return m;
}

// Floating-point pixels from 0 to 1, as such pictures hold them.
std::string FloatHdr()
{
    // The grey value is repeated in three channels, since Radiance files hold colour. The format
    // keeps 8 bits per channel beside a common exponent, so values come back slightly off; the
    // rows that use this picture allow a difference of 2.
    cv::Mat grey, colour;
    Pattern160().convertTo(grey, CV_32F, 1.0 / 255.0);
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    return badinputs::Encode(".hdr", colour);
}

// Only describes the inputs; the files appear when the test calls a row's make. The folder is
// emptied before each row, so several rows may use the same file name. The reasons are kept as
// plain pointers, which is fine because they point to string literals.
std::vector<LoadCase> LoadCases()
{
    using badinputs::Cut;
    using badinputs::Encode;
    // Fills in what all refused rows share: read as grey, no size, no expected picture, no
    // tolerance. Only the name, the reason and the maker differ.
    const auto unreadable = [](const char* name, const char* reason, std::function<std::string(const fs::path&)> make) {
        return LoadCase{name, std::move(make), kLoadGrey, Outcome::Unreadable, {}, nullptr, 0, reason};
    };
    const char* const kMissing = "the file does not exist";
    const char* const kNotAPicture = "not a picture this program reads";
    const char* const kBroken = "the picture is broken or cut off";
    // Ends after the colon because just the beginning is compared; what follows depends on the
    // picture.
    const char* const kTooLarge = "the picture is too large: ";
    const char* const kPipe = "not a regular file (a named pipe)";
    return {
        unreadable("empty file", "not a picture this program reads (the file is empty)",
                   [](const fs::path& d) { return Write(d / "empty.png", ""); }),
        unreadable("missing file", kMissing, [](const fs::path& d) { return (d / "missing.png").string(); }),
        unreadable("empty name", kMissing, [](const fs::path&) { return std::string(); }),
        unreadable("PNG cut in half", kBroken,
                   [](const fs::path& d) { return Write(d / "cut.png", Cut(Encode(".png", Pattern160()), 0.5)); }),
        unreadable("BMP cut in half", kBroken,
                   [](const fs::path& d) { return Write(d / "cut.bmp", Cut(Encode(".bmp", Pattern160()), 0.5)); }),
        unreadable(
            "JPEG cut inside its header", kBroken,
            [](const fs::path& d) { return Write(d / "head.jpg", Encode(".jpg", Pattern160()).substr(0, 100)); }),
        // Headers that ask for more memory than a picture may take: refused before decoding.
        unreadable("PNG header claiming 100000 x 100000 with no data", kTooLarge,
                   [](const fs::path& d) { return Write(d / "giant.png", badinputs::PngHeaderOnly(100000, 100000)); }),
        unreadable("PNG header claiming 100000 x 100000 and one short row", kTooLarge,
                   [](const fs::path& d) {
                       return Write(d / "giant-data.png", badinputs::PngHeaderOnly(100000, 100000, 64));
                   }),
        unreadable("JPEG claiming 30000 x 30000 (its decoder would make up every missing row)", kTooLarge,
                   [](const fs::path& d) { return Write(d / "lying.jpg", badinputs::JpegLyingHeader(30000, 30000)); }),
        unreadable("Radiance HDR claiming 20000 x 20000", kTooLarge,
                   [](const fs::path& d) { return Write(d / "lying.hdr", badinputs::HdrBomb(20000, 20000, 4)); }),
        // Each scan is a pass over the whole picture: thousands of them keep the decoder busy.
        unreadable("progressive JPEG with 600 scans", "not a picture this program reads (600 scans, more than 500)",
                   [](const fs::path& d) { return Write(d / "scans.jpg", badinputs::JpegManyScans(64, 48, 600)); }),
        // Within the budget: the reader makes room for 400 million pixels, then runs out of data.
        unreadable(
            "PNG header claiming 20000 x 20000 and one short row", kBroken,
            [](const fs::path& d) { return Write(d / "large-data.png", badinputs::PngHeaderOnly(20000, 20000, 64)); }),
        unreadable("sample truncated.jpg (cut inside its header)", kBroken,
                   [](const fs::path&) { return Sample("truncated.jpg"); }),
        // Found by fuzzing: the Radiance reader takes the signature and throws on what follows.
        unreadable("Radiance signature in front of JPEG data", kBroken,
                   [](const fs::path& d) { return Write(d / "rgbe.jpg", "#?RGBE" + Encode(".jpg", Pattern160())); }),
        unreadable("text file named .png", kNotAPicture,
                   [](const fs::path& d) { return Write(d / "text.png", "This is not a picture.\n"); }),
        // A medical picture: its reader cannot tell the size before decoding it all.
        unreadable("DICOM file", kNotAPicture,
                   [](const fs::path& d) {
                       // The signature DICM comes after a preamble of 128 bytes. The zeros are
                       // built with a count, since a string literal converted to std::string would
                       // end at the first of them.
                       return Write(d / "scan.dcm", std::string(128, '\0') + "DICM" + std::string(64, '\0'));
                   }),
        unreadable("directory", "not a regular file (a folder)",
                   [](const fs::path& d) {
                       // The folder carries a picture's extension, so the name alone gives no
                       // ground for refusing it.
                       fs::create_directory(d / "folder.png");
                       return (d / "folder.png").string();
                   }),
        // Opening a named pipe waits for a writer: refused before it is opened.
        unreadable("named pipe", kPipe,
                   [](const fs::path& d) {
                       EXPECT_EQ(::mkfifo((d / "pipe.png").c_str(), 0600), 0);
                       return (d / "pipe.png").string();
                   }),
        unreadable("link to a named pipe", kPipe,
                   [](const fs::path& d) {
                       // Makes the pipe again because the one from the row before went with the
                       // emptied folder. The expected reason names the pipe and not the link, so
                       // the kind of file has to be found by following the link.
                       EXPECT_EQ(::mkfifo((d / "pipe.png").c_str(), 0600), 0);
                       fs::create_symlink(d / "pipe.png", d / "link.png");
                       return (d / "link.png").string();
                   }),
        // Reading it would never end.
        unreadable("/dev/zero", "not a regular file (a device)",
                   [](const fs::path&) { return std::string("/dev/zero"); }),
        // libjpeg fills the rows it never received and reports the picture whole.
        {"JPEG cut after 60 %",
         [](const fs::path& d) { return Write(d / "cut.jpg", Cut(Encode(".jpg", Pattern160()), 0.6)); },
         kLoadGrey,
         Outcome::Loads,
         {160, 120},
         nullptr,
         0},
        {"path with spaces and non-ASCII characters",
         [](const fs::path& d) {
             fs::create_directory(d / "Bilder mit Leerzeichen");
             return WritePicture(d / "Bilder mit Leerzeichen" / "Grüße 图片 ünïcödé.png", Pattern320());
         },
         kLoadGrey,
         Outcome::Loads,
         {320, 240},
         [] { return Pattern320(); },
         0},
        {"JPEG content named .png",
         [](const fs::path& d) { return Write(d / "photo.png", Encode(".jpg", Pattern160())); },
         kLoadGrey,
         Outcome::Loads,
         {160, 120},
         nullptr,
         0},
        {"progressive JPEG with 500 scans",
         [](const fs::path& d) { return Write(d / "scans.jpg", badinputs::JpegManyScans(64, 48, 500)); },
         kLoadGrey,
         Outcome::Loads,
         {64, 48},
         [] { return cv::Mat(48, 64, CV_8UC1, cv::Scalar(128)); },
         1},
        {"BMP",
         [](const fs::path& d) { return WritePicture(d / "plain.bmp", Pattern160()); },
         kLoadGrey,
         Outcome::Loads,
         {160, 120},
         [] { return Pattern160(); },
         0},
        {"16-bit grey PNG",
         [](const fs::path& d) { return Write(d / "grey16.png", Grey16Png()); },
         kLoadGrey,
         Outcome::Loads,
         {60, 40},
         Small,
         0},
        {"16-bit grey PNG read unchanged",
         [](const fs::path& d) { return Write(d / "grey16.png", Grey16Png()); },
         -1,
         Outcome::Loads,
         {60, 40},
         Small,
         0},
        {"Radiance HDR (floating point)",
         [](const fs::path& d) { return Write(d / "float.hdr", FloatHdr()); },
         kLoadGrey,
         Outcome::Loads,
         {160, 120},
         [] { return Pattern160(); },
         2},
        {"Radiance HDR read unchanged (32-bit floating point)",
         [](const fs::path& d) { return Write(d / "float.hdr", FloatHdr()); },
         -1,
         Outcome::Loads,
         {160, 120},
         [] { return Pattern160(); },
         2},
        {"palette PNG",
         [](const fs::path&) { return Sample("palette_color.png"); },
         kLoadGrey,
         Outcome::Loads,
         {10, 10},
         nullptr,
         0},
        {"palette PNG read unchanged (3 channels)",
         [](const fs::path&) { return Sample("palette_color.png"); },
         -1,
         Outcome::Loads,
         {10, 10},
         nullptr,
         0},
        {"grey + alpha PNG",
         [](const fs::path& d) { return Write(d / "grey-alpha.png", GreyAlphaPng()); },
         kLoadGrey,
         Outcome::Loads,
         {60, 40},
         Small,
         0},
        {"grey + alpha PNG read unchanged",
         [](const fs::path& d) { return Write(d / "grey-alpha.png", GreyAlphaPng()); },
         -1,
         Outcome::FourChannels,
         {},
         nullptr,
         0,
         "not a picture this program reads (4 channels)"},
        {"RGBA PNG",
         [](const fs::path& d) { return Write(d / "rgba.png", RgbaPng()); },
         kLoadGrey,
         Outcome::Loads,
         {60, 40},
         RgbaAsGrey,
         1},
        {"RGBA PNG read unchanged",
         [](const fs::path& d) { return Write(d / "rgba.png", RgbaPng()); },
         -1,
         Outcome::FourChannels,
         {},
         nullptr,
         0,
         "not a picture this program reads (4 channels)"},
        {"RGBA PNG written by the library, read unchanged",
         [](const fs::path& d) {
             // The conversion sets alpha to 255 everywhere. Four channels are thus refused even
             // when the picture is fully opaque.
             cv::Mat bgra;
             cv::cvtColor(Pattern160(), bgra, cv::COLOR_GRAY2BGRA);
             return WritePicture(d / "bgra.png", bgra);
         },
         -1,
         Outcome::FourChannels,
         {},
         nullptr,
         0,
         "not a picture this program reads (4 channels)"},
        {"1 x 1",
         [](const fs::path& d) { return WritePicture(d / "dot.png", cv::Mat(1, 1, CV_8UC1, cv::Scalar(77))); },
         kLoadGrey,
         Outcome::Loads,
         {1, 1},
         [] { return cv::Mat(1, 1, CV_8UC1, cv::Scalar(77)); },
         0},
        {"1 x 10000",
         [](const fs::path& d) { return WritePicture(d / "column.png", Column()); },
         kLoadGrey,
         Outcome::Loads,
         {1, 10000},
         Column,
         0},
        {"10000 x 1",
         [](const fs::path& d) { return WritePicture(d / "row.png", Row()); },
         kLoadGrey,
         Outcome::Loads,
         {10000, 1},
         Row,
         0},
    };
}

// Gives each test its own temporary folder and removes it afterwards, whatever permissions the
// test left in it.
class Reliability : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test writes to an empty
        // path.
        m_dir = testpaths::MakeTempDir("reliability");
        ASSERT_FALSE(m_dir.empty());
    }
    // Entries of a folder without write permission cannot be deleted by an ordinary user, so the
    // owner's rights are added first: 0555 becomes 0755. A folder is visited before the iterator
    // enters it, so it can be read by the time its contents are listed.
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::recursive_directory_iterator(m_dir, ec))
            if (entry.is_directory(ec))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }

    // An engine as the window makes it, with a known picture loaded and inverted, so that
    // working image and backup differ, and the squares found in it drawn and listed, so that
    // the display differs from what the working image alone would show.
    void LoadKnownPicture(CVision& engine)
    {
        engine.SetObjectSize(common::kObjectSizeMin, common::kObjectSizeMax);
        const std::string known = WritePicture(m_dir / "known.png", Pattern320());
        ASSERT_EQ(commands::LoadPicture(engine, known), 1);
        commands::Run(engine, Command::InvertColor);
        // At least one square must be found. With an empty result list, the later check that a
        // refused load leaves the list alone would prove nothing.
        ASSERT_GT(commands::Run(engine, Command::FindSquare), 0);
    }

    fs::path m_dir;
};

// Runs every command and checks what holds for any picture: nothing outside the region is
// written, the region stays, finders list what they count, and Reload brings back the backup.
void RunEveryCommand(CVision& engine)
{
    // The region is noted once, before the first command, and each command is measured against it
    // rather than against the state its predecessor left.
    const cv::Rect region = engine.WorkingRegion();
    cv::Mat outside = engine.WorkingImage().clone();
    // Blanks the region in a copy, so that only pixels around the picture are compared; inside it
    // the commands may write freely. The clone keeps this from erasing the engine's own image.
    outside(region).setTo(0);
    for (Command c : kEveryCommand) {
        SCOPED_TRACE(commands::Word(c));
        const int result = commands::Run(engine, c);
        EXPECT_EQ(engine.WorkingRegion(), region);
        cv::Mat nowOutside = engine.WorkingImage().clone();
        nowOutside(region).setTo(0);
        EXPECT_TRUE(Identical(outside, nowOutside)) << "a pixel outside the region was written";
        // For these three finders the return value is the number of shapes, and each shape must
        // have one line in the list. FindLine runs too, but its count is not compared with the
        // list.
        if (c == Command::FindCircle || c == Command::FindSquare || c == Command::FindTriangle) {
            EXPECT_EQ(engine.ShownResultLines().size(), static_cast<size_t>(result));
        }
        if (c == Command::Reload) {
            // Reload reports 1 when there was a backup to restore and 0 when there was none.
            EXPECT_EQ(result, engine.HasBackup() ? 1 : 0);
            EXPECT_TRUE(Identical(engine.WorkingImage(), engine.BackupImage()));
            EXPECT_EQ(engine.WorkingRegion(), engine.BackupRegion());
        }
    }
}

// Each row gets a new engine with the known picture, so no row depends on an earlier one and a
// refused load has something to leave unchanged. Most checks are EXPECTs, which let the remaining
// rows run after a mismatch.
TEST_F(Reliability, EveryInputLoadsAsDocumentedOrChangesNothingAndEveryCommandStillRuns)
{
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.name);
        // A folder of its own below m_dir, so that emptying it leaves known.png, which
        // LoadKnownPicture writes beside it, alone.
        const fs::path dir = m_dir / "inputs";
        fs::remove_all(dir);
        fs::create_directory(dir);
        const std::string name = c.make(dir);
        // Just one row loads an empty name on purpose. From any other it means there is no input,
        // and loading it would be refused and could pass for the expected outcome.
        if (name.empty() && std::string(c.name) != "empty name") {
            ADD_FAILURE() << "no input";
            continue;
        }

        // Declared before the engine built on it, so that it is destroyed after the engine.
        platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
        CVision engine(picture, kBackground);
        LoadKnownPicture(engine);
        const Snapshot before = Snapshot::Of(engine);

        // "Load Image" always reads grey; the engine call takes other colour modes.
        int loaded;
        if (c.colourMode == kLoadGrey) {
            loaded = commands::LoadPicture(engine, name);
        } else {
            // The direct call bypasses the command layer, so a successful load is followed by
            // Refresh here. After a refused one nothing is refreshed, and the snapshot comparison
            // sees exactly what LoadImage left behind.
            loaded = engine.LoadImage(name, c.colourMode);
            if (loaded)
                commands::Refresh(engine);
        }

        switch (c.outcome) {
        case Outcome::Unreadable:
            EXPECT_EQ(loaded, 0);
            // The first line of the error is the same for every unreadable input, even when the
            // file exists; only the reason tells the cases apart.
            EXPECT_EQ(engine.LastError(), kNotFound);
            // Cuts the reason to the length of the expected text, so rows may give just its
            // beginning. The full text is printed on a mismatch.
            EXPECT_EQ(engine.LastErrorReason().substr(0, std::strlen(c.reason)), c.reason) << engine.LastErrorReason();
            EXPECT_EQ(commands::LoadErrorText(engine), engine.LastError() + "\n" + engine.LastErrorReason());
            ExpectUnchanged(before, Snapshot::Of(engine));
            break;
        case Outcome::FourChannels:
            EXPECT_EQ(loaded, 0);
            // The message is compared letter for letter, spelling included.
            EXPECT_EQ(engine.LastError(), "Error - LoadImage() Unsupport channel (4)");
            EXPECT_EQ(engine.LastErrorReason(), c.reason);
            ExpectUnchanged(before, Snapshot::Of(engine));
            break;
        case Outcome::Loads: {
            // An ASSERT, because the checks below read pixels at the place where the picture
            // should be. It ends the whole test, later rows included.
            ASSERT_EQ(loaded, 1) << engine.LastError();
            cv::Rect pictureRegion;
            // A 160 x 120 picture must land at x = (640 - 160) / 2 = 240 and y = (480 - 120) / 2 =
            // 180, and its region is then the whole picture.
            const cv::Rect placed = ExpectedPlacement(c.size, &pictureRegion);
            EXPECT_EQ(engine.WorkingRegion(), placed);
            EXPECT_EQ(engine.BackupRegion(), placed);
            EXPECT_TRUE(Identical(engine.WorkingImage(), engine.BackupImage()));
            if (c.expectedGrey) {
                // Takes from the expected picture the part that survives cropping, so that it has
                // the same size as the placed area. For the column of 10000 rows this is rows 4760
                // to 5239.
                const cv::Mat expected = c.expectedGrey()(pictureRegion);
                cv::Mat diff;
                cv::absdiff(engine.WorkingImage()(placed), expected, diff);
                double worst = 0;
                // Judges by the worst single pixel; an average would hide a few wrong ones in a
                // large picture.
                cv::minMaxLoc(diff, nullptr, &worst);
                EXPECT_LE(worst, c.tolerance) << "placed pixels differ from the picture";
            }
            // The display shows the grey picture, opaque, on the background elsewhere.
            const cv::Mat& display = engine.GetDisplayImage();
            // at() takes the row first, hence y before x. The top left pixel stands for the
            // inside: three equal channels with the working image's grey, and alpha 255.
            const cv::Vec4b inside = display.at<cv::Vec4b>(placed.y, placed.x);
            const uchar grey = engine.WorkingImage().at<uchar>(placed.y, placed.x);
            EXPECT_EQ(inside, cv::Vec4b(grey, grey, grey, 255));
            cv::Mat outside = display.clone();
            // Paints over the picture in a copy, after which the whole image has to be plain
            // background. The comparison covers all four channels, so a wrong alpha outside the
            // picture counts as well.
            outside(placed).setTo(kBackground);
            EXPECT_EQ(cv::countNonZero(outside.reshape(1) != cv::Mat(display.size(), CV_8UC4, kBackground).reshape(1)),
                      0)
                << "display outside the picture is not the background";
            break;
        }
        }
        // Runs after refused loads too, where it works on the known picture that is still in
        // place.
        RunEveryCommand(engine);
    }
}

// The counterpart with no earlier picture: a refused load must not leave a backup, a smaller
// region or a stray pixel behind.
TEST_F(Reliability, UnreadableInputsOnAFreshEngineLeaveItEmpty)
{
    const std::vector<std::string> names = {
        (m_dir / "missing.png").string(),
        Write(m_dir / "empty.bmp", ""),
        Write(m_dir / "giant.png", badinputs::PngHeaderOnly(100000, 100000)),
        Write(m_dir / "rgba.png", RgbaPng()),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
        CVision engine(picture, kBackground);
        // LoadPicture reads grey and would accept the RGBA file, as the table above shows. Mode -1
        // keeps its four channels and so provokes the refusal.
        const int loaded =
            name.find("rgba") != std::string::npos ? engine.LoadImage(name, -1) : commands::LoadPicture(engine, name);
        EXPECT_EQ(loaded, 0);
        EXPECT_FALSE(engine.HasBackup());
        EXPECT_EQ(engine.WorkingRegion(), cv::Rect(0, 0, common::kPictureWidth, common::kPictureHeight));
        EXPECT_EQ(cv::countNonZero(engine.WorkingImage()), 0);
        // With no backup Reload has nothing to restore and says so with 0.
        EXPECT_EQ(commands::Run(engine, Command::Reload), 0);
    }
}

// ---------------------------------------------------------------- saving

// Takes away, on the calling thread only, the capabilities that let root write where the
// permission bits forbid it; puts them back when it goes. Without them, a folder with mode
// 0555 is read-only for root as it is for everybody else.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        // For any other user the permission bits already count, so nothing is taken away and
        // m_dropped stays false.
        if (::geteuid() != 0)
            return;
        // Version 3 of the interface splits the capability sets over two structures of 32 bits
        // each, hence the arrays of two. The pid of 0 below stands for the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // All three capabilities have numbers below 32 and so sit in the first structure. Only the
        // effective set is reduced; they stay in the permitted set, without which the destructor
        // could not raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        // A refused capset is not an error here: the flag stays false, and Writable finds out
        // afterwards whether a place is still open to writing.
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        // Restores only what was really taken away; otherwise m_saved may never have been filled.
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// True when this thread could write there right now: create a file in a folder, or open an
// existing file for writing (without changing it).
bool Writable(const fs::path& place)
{
    // Tries the write instead of reading the mode bits, since those do not tell what root or a
    // special file system allows.
    if (!fs::is_directory(place)) {
        // Opened without O_TRUNC, so the contents stay as they are.
        const int fd = ::open(place.c_str(), O_WRONLY);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }
    const std::string probe = (place / "probe-write").string();
    // O_EXCL makes the call fail if the name is taken, so the unlink below can only remove a file
    // made here.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// Collects names at every depth, which also shows a temporary file left behind by a failed save.
// Contents are not covered; the test compares those separately.
std::set<std::string> Listing(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(entry.path().string());
    return names;
}

// Prepares all targets first, tries each one, then lets a save fail for lack of room, and finally
// saves the same image where it is possible. Skipping comes at the very end, so cases that need no
// read-only place are run for every user.
TEST_F(Reliability, SavesThatCannotSucceedReportTheErrorAndWriteNothing)
{
    platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
    CVision engine(picture, kBackground);
    LoadKnownPicture(engine);
    const cv::Mat& display = engine.GetDisplayImage();

    const auto readAndExecOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const fs::path readOnly = m_dir / "read-only";
    fs::create_directory(readOnly);
    fs::permissions(readOnly, readAndExecOnly);
    const fs::path keptFile = m_dir / "kept.png";
    // Written before the permissions are reduced, as this write would be refused afterwards. The
    // text is no picture and need not be, because only its bytes are compared.
    Write(keptFile, "an earlier picture");
    fs::permissions(keptFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(m_dir / "taken.png");

    struct SaveCase {
        const char* name;
        fs::path target;
        fs::path mustRefuse;  // a folder or file that has to refuse writing for the case to mean anything
        std::string reason;   // what the reason says; empty: any reason
    };
    ASSERT_EQ(::mkfifo((m_dir / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/full", m_dir / "full.png");
    // The system's own messages are taken from strerror, so they match whatever the platform words
    // them as. Each is copied into a std::string at once, before the next call can reuse the
    // buffer.
    const SaveCase cases[] = {
        {"folder that does not exist", m_dir / "no such folder" / "out.png", {}, std::strerror(ENOENT)},
        {"unknown extension", m_dir / "out.xyz", {}, "no picture format this program writes has the extension .xyz"},
        {"no extension", m_dir / "out", {}, "the name has no extension to choose the picture format by"},
        {"the name of an existing folder", m_dir / "taken.png", {}, std::strerror(EISDIR)},
        // Writing into a pipe would wait for a reader for ever.
        {"a named pipe", m_dir / "pipe.png", {}, "not a regular file (a named pipe)"},
        {"a name linked to a device", m_dir / "full.png", {}, "not a regular file (a device)"},
        {"folder with mode 0555", readOnly / "out.png", readOnly, std::strerror(EACCES)},
        {"BMP into a folder with mode 0555", readOnly / "out.bmp", readOnly, std::strerror(EACCES)},
        {"over a file with mode 0444", keptFile, keptFile, std::strerror(EACCES)},
        // The top of /proc takes no new files, whoever asks.
        {"/proc", "/proc/shapebench-save.png", "/proc", ""},
    };
    std::vector<std::string> notReadOnly;
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> before = Listing(m_dir);
        const bool existed = fs::exists(c.target);
        const bool wasFolder = fs::is_directory(c.target);
        // Reads old contents from regular files only; opening the named pipe for reading would
        // wait for a writer.
        const std::string oldBytes = fs::is_regular_file(c.target) ? badinputs::ReadBytes(c.target.string()) : "";
        bool written;
        std::string reason;
        {
            // The guard spans both the probe and the save, so the probe answers for exactly the
            // rights the save will have. Leaving the block, also through continue, gives the
            // capabilities back before the results are examined.
            WithoutPermissionOverride guard;
            // If the place accepts a write after all, a successful save would say nothing about
            // error handling. The case is noted for the skip message and left out.
            if (!c.mustRefuse.empty() && Writable(c.mustRefuse)) {
                notReadOnly.push_back(c.mustRefuse.string());
                continue;
            }
            written = commands::WritePicture(c.target.string(), display, reason);
        }
        EXPECT_FALSE(written);
        const std::string text = commands::SaveErrorText(reason);
        EXPECT_EQ(text.rfind("Error - SaveImage()", 0), 0u) << text;
        EXPECT_FALSE(reason.empty()) << "a failed save gives its reason";
        // An empty expected reason is found in any text, so the /proc case accepts whatever the
        // system says; the check above still demands that it says something.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(text, "Error - SaveImage()\n" + reason);
        // Needed beside the listing because the /proc target lies outside m_dir, where Listing
        // does not look.
        EXPECT_EQ(fs::exists(c.target), existed);
        EXPECT_EQ(fs::is_directory(c.target), wasFolder);
        if (fs::is_regular_file(c.target)) {
            EXPECT_EQ(badinputs::ReadBytes(c.target.string()), oldBytes) << "the earlier file was changed";
        }
        EXPECT_EQ(Listing(m_dir), before) << "something was written";
    }

    // A disk that fills up half-way through the file: the earlier file stays whole.
    {
        SCOPED_TRACE("full disk");
        const fs::path earlier = m_dir / "earlier.bmp";
        Write(earlier, "an earlier picture");
        const std::set<std::string> before = Listing(m_dir);
        std::string reason;
        bool written;
        {
            // A limit on file size plays the full disk, which is why EFBIG is the expected error.
            // BMP suits it because its size is predictable: 640 x 480 x 4 = 1228800 bytes, far
            // beyond 100000, whereas a PNG might shrink to fit. The limit ends with this block, so
            // the saves further down are free of it.
            fulldisk::FileSizeLimit limit(100000);
            // Without a working limit the save would simply succeed and the case would fail for
            // the wrong reason.
            ASSERT_TRUE(limit.active());
            written = commands::WritePicture(earlier.string(), display, reason);  // 1.2 MB as BMP
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(reason, std::strerror(EFBIG));
        EXPECT_EQ(badinputs::ReadBytes(earlier.string()), "an earlier picture");
        // The listing must match too, so a half-written temporary file may not stay beside the
        // earlier one.
        EXPECT_EQ(Listing(m_dir), before);
    }

    // The same picture saves where saving is possible, as PNG and as BMP, so the failures above
    // come from the targets.
    for (const char* ext : {".png", ".bmp"}) {
        SCOPED_TRACE(ext);
        std::string reason;
        const fs::path target = m_dir / (std::string("out") + ext);
        ASSERT_TRUE(commands::WritePicture(target.string(), display, reason)) << reason;
        // Only the size is compared, so the check holds whether or not a format brings the alpha
        // channel back.
        const cv::Mat back = cv::imread(target.string(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(back.size(), display.size());
    }

    // GTEST_SKIP returns from the test, so it has to follow all other checks. Failures recorded
    // before it still count as failures.
    if (!notReadOnly.empty()) {
        // Only possible for root that cannot give up its override of the permission bits.
        GTEST_SKIP() << "no read-only place to be had for this user: " << notReadOnly.size()
                     << " read-only case(s) not run, the first in " << notReadOnly.front();
    }
}

}  // namespace
