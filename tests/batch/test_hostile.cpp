// shapebench-batch against hostile inputs: named pipes where a picture, a video or a saved
// file should be, decompression bombs, full disks. Each run is a child process with a deadline,
// so that a regression that waits for ever fails the test instead of hanging it, and its peak
// memory is measured.
#include "BadInputs.h"
#include "child.h"
#include "fixtures.h"
#include "fulldisk.h"
#include "paths.h"
#include "text.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What a run left: the child's outcome and its standard error by lines.
struct Outcome : testchild::Outcome {
    std::vector<std::string> errLines;
};

using testtext::Lines;
using testtext::Slurp;

// How the batch command is started: its standard streams, a file size limit, a deadline.
struct Options : testchild::Options {
    int deadlineSeconds = 60;
};

Options Deadline(int seconds)
{
    Options o;
    o.deadlineSeconds = seconds;
    return o;
}

// Runs the batch command with the arguments; kills it at the deadline.
Outcome RunBatch(const std::vector<std::string>& args, const fs::path& scratch, Options options = {})
{
    Outcome run;
    static_cast<testchild::Outcome&>(run) =
        testchild::Run(testpaths::BatchCommand(), args, scratch, options, options.deadlineSeconds);
    run.errLines = Lines(run.err);
    return run;
}

std::set<std::string> Listing(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("hostile");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(fs::exists(testpaths::BatchCommand()));
        scratch = dir / "scratch";
        fs::create_directory(scratch);
        picture = (dir / "picture.png").string();
        ASSERT_TRUE(fixtures::WritePicture(picture, fixtures::MakeDisc(320, 240, {150, 110}, 30)));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    Outcome Batch(const std::vector<std::string>& args, Options options = {})
    {
        return RunBatch(args, scratch, options);
    }

    fs::path dir, scratch;
    std::string picture;
};

// What a refused run prints: the engine's or the command's message, then why, and nothing else.
void ExpectRefused(const Outcome& run, const std::string& firstLineEnd, const std::string& reason)
{
    EXPECT_FALSE(run.timedOut) << "still running at the deadline: it waited on something";
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_EQ(run.errLines.size(), 2u) << run.err;
    const std::string& first = run.errLines[0];
    EXPECT_TRUE(first.size() >= firstLineEnd.size() &&
                first.compare(first.size() - firstLineEnd.size(), firstLineEnd.size(), firstLineEnd) == 0)
        << first;
    EXPECT_EQ(run.errLines[1].substr(0, reason.size()), reason) << run.errLines[1];
    EXPECT_TRUE(run.out.empty()) << run.out;
}

}  // namespace

// A named pipe blocks whoever opens it until someone opens the other end: as a picture, a
// video or a saved file it is refused before it is opened, at once.
TEST_F(Hostile, NamedPipesAreRefusedAtOnceAsPictureSourceOrTarget)
{
    const fs::path pipe = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, dir / "link-to-pipe.png");
    const fs::path frames = dir / "frames";
    fs::create_directory(frames);
    ASSERT_TRUE(fixtures::WritePicture((frames / "f_000.png").string(), fixtures::MakeDisc(320, 240, {150, 110}, 30)));
    ASSERT_EQ(::mkfifo((frames / "f_001.png").c_str(), 0600), 0);

    const std::string pipeReason = "not a regular file (a named pipe)";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        std::string reason;
    } const cases[] = {
        {"picture", {pipe.string(), "find-circle"}, "Error - LoadImage() file not found", pipeReason},
        {"link to a pipe as the picture",
         {(dir / "link-to-pipe.png").string()},
         "Error - LoadImage() file not found",
         pipeReason},
        {"--save", {"--save", pipe.string(), picture}, "Error - SaveImage()", pipeReason},
        {"--save-window", {"--save-window", pipe.string(), picture}, "Error - SaveImage()", pipeReason},
        {"video source", {"--camera", pipe.string(), "--frames", "1"}, "Error - StartCamera()", pipeReason},
        {"a frame of an image sequence",
         {"--camera", (frames / "f_%03d.png").string(), "--frames", "2"},
         "Error - StartCamera()",
         (frames / "f_001.png").string() + ": " + pipeReason},
        // A file: URL names a file as FFmpeg reads it (the path after "file:"), and is looked at
        // as that file before anything opens it: with three slashes, one, or in capitals.
        {"video source as file:///",
         {"--camera", "file://" + pipe.string(), "--frames", "1"},
         "Error - StartCamera()",
         pipeReason},
        {"video source as file:/",
         {"--camera", "file:" + pipe.string(), "--frames", "1"},
         "Error - StartCamera()",
         pipeReason},
        {"video source as FILE:///",
         {"--camera", "FILE://" + pipe.string(), "--frames", "1"},
         "Error - StartCamera()",
         pipeReason},
        {"a link to a pipe as file:///",
         {"--camera", "file://" + (dir / "link-to-pipe.png").string(), "--frames", "1"},
         "Error - StartCamera()",
         pipeReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Batch(c.args, Deadline(30));
        ExpectRefused(run, c.message, c.reason);
        EXPECT_TRUE(fs::is_fifo(pipe)) << "the pipe was replaced";
    }
}

// A source of another scheme than file (rtsp://, http://...) may wait on the network for ever
// and has no file of ours to look at: it is opened only when the command line asks for a
// stream with --allow-stream, and is otherwise a usage error, before anything is opened.
TEST_F(Hostile, StreamsAreOpenedOnlyWhenAskedFor)
{
    // Nothing listens on this loopback port: an open asked for fails at once.
    const std::string stream = "rtsp://127.0.0.1:9/none";
    const Outcome refused = Batch({"--camera", stream, "--frames", "1"}, Deadline(30));
    EXPECT_FALSE(refused.timedOut);
    EXPECT_EQ(refused.status, 2) << refused.err;
    ASSERT_EQ(refused.errLines.size(), 2u) << refused.err;
    EXPECT_NE(refused.errLines[0].find("--allow-stream"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.errLines[1], "try 'shapebench-batch --help'");
    for (const char* other : {"http://127.0.0.1:9/clip.avi", "udp://127.0.0.1:9"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(Batch({"--camera", other, "--frames", "1"}, Deadline(30)).status, 2);
    }
    // Asked for, it is handed to the video library, which says it cannot play it.
    const Outcome asked = Batch({"--camera", stream, "--allow-stream", "--frames", "1"}, Deadline(60));
    ExpectRefused(asked, "Error - StartCamera()", "not a video this program plays");
    // --allow-stream is for live runs only.
    EXPECT_EQ(Batch({"--allow-stream", picture}).status, 2);
}

// Every failure to start a camera or a video says why on a second line, below the program's
// own "Error - StartCamera()".
TEST_F(Hostile, EveryFailureToStartASourceSaysWhy)
{
    const fs::path empty = dir / "empty.mp4";
    ASSERT_TRUE(badinputs::WriteBytes(empty.string(), ""));
    // A video written with no frame at all: its header opens, but there is nothing to grab.
    const fs::path noFrames = dir / "no-frames.avi";
    {
        cv::VideoWriter writer(noFrames.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               cv::Size(64, 64), true);
        ASSERT_TRUE(writer.isOpened());
    }
    ASSERT_TRUE(fs::is_regular_file(noFrames));
    struct Case {
        const char* name;
        std::string source;
        std::string reason;
    } const cases[] = {
        {"an empty file", empty.string(), "not a video this program plays"},
        {"a video without frames", noFrames.string(), "the video has no frames"},
        {"a missing file", picture + ".avi", "the file does not exist"},
        // Video4Linux's device 99: no machine here has one.
        {"a device that is not there", "799", "no camera at index 799"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Batch({"--camera", c.source, "--frames", "1"}, Deadline(30));
        ExpectRefused(run, "Error - StartCamera()", c.reason);
    }
}

// Pictures whose headers ask for far more memory than they hold on disk are refused before
// they are decoded: the run says why, and its peak memory stays near what the program takes
// without any picture (a decoded bomb would take a gigabyte and more).
TEST_F(Hostile, DecompressionBombsAreRefusedBeforeDecoding)
{
    struct Case {
        const char* name;
        const char* file;
        std::string bytes;
    };
    const Case cases[] = {
        // 900 million black pixels in under a megabyte of real compressed data.
        {"PNG, 30000 x 30000", "bomb.png", badinputs::PngBomb(30000, 30000)},
        // The decoder makes up every row the data do not hold.
        {"JPEG claiming 30000 x 30000", "bomb.jpg", badinputs::JpegLyingHeader(30000, 30000)},
        {"progressive colour JPEG claiming 20000 x 16000", "bomb-p.jpg",
         badinputs::JpegLyingHeader(20000, 16000, true)},
        // Decoded in floating point first: 12 bytes a pixel.
        {"Radiance HDR, 9000 x 9000, every row there", "bomb.hdr", badinputs::HdrBomb(9000, 9000, 9000)},
        {"Radiance HDR claiming 20000 x 20000", "lying.hdr", badinputs::HdrBomb(20000, 20000, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        EXPECT_LT(c.bytes.size(), 8u << 20) << "not small on disk";
        const fs::path file = dir / c.file;
        ASSERT_TRUE(badinputs::WriteBytes(file.string(), c.bytes));
        const Outcome run = Batch({file.string(), "find-circle"});
        ExpectRefused(run, "Error - LoadImage() file not found", "the picture is too large: ");
        EXPECT_LT(run.peakKiB, 600 * 1024) << "peak memory in KiB";

        // As a video source, the same picture is a frame too large to take in.
        const Outcome source = Batch({"--camera", file.string(), "--frames", "1"});
        ExpectRefused(source, "Error - StartCamera()", "the picture is too large: ");
        EXPECT_LT(source.peakKiB, 600 * 1024);
    }
}

// The budget leaves room for real photographs: a 12000 x 8000 colour JPEG, progressive (its
// decoder keeps every coefficient), loads and is processed, well within 1.5 GiB.
TEST_F(Hostile, PhotosOfUpTo100MegapixelsStillLoad)
{
    cv::Mat photo(8000, 12000, CV_8UC3);
    for (int y = 0; y < photo.rows; ++y) {
        cv::Vec3b* row = photo.ptr<cv::Vec3b>(y);
        for (int x = 0; x < photo.cols; ++x)
            row[x] = cv::Vec3b(static_cast<uchar>(x * 7 + y), static_cast<uchar>(x + y * 3),
                               static_cast<uchar>((x ^ y) & 0xFF));
    }
    cv::circle(photo, {6000, 4000}, 60, cv::Scalar(0, 0, 0), cv::FILLED);
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_QUALITY, 90}));
    photo.release();
    const fs::path file = dir / "photo.jpg";
    ASSERT_TRUE(badinputs::WriteBytes(file.string(), std::string(jpeg.begin(), jpeg.end())));
    jpeg.clear();
    jpeg.shrink_to_fit();

    const Outcome run = Batch({"--save", (dir / "shown.png").string(), file.string(), "smooth-1", "find-square"});
    EXPECT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_LT(run.peakKiB, 1536 * 1024) << "peak memory in KiB";
    // The middle 640 x 480 of it: the black disc at the centre of the picture area.
    const cv::Mat shown = cv::imread((dir / "shown.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(shown.size(), cv::Size(640, 480));
    EXPECT_LT(shown.at<cv::Vec4b>(240, 320)[0], 40);
}

// A save that fails half-way, on a full disk, leaves the file that was there whole, even when
// it is the picture that was loaded, and leaves no temporary file behind. Where the test may
// mount a small file system, it is a real full disk; everywhere, a file size limit on the run
// fails the writes the same way.
TEST_F(Hostile, AFullDiskLeavesTheEarlierFileAndTheInputWhole)
{
    const cv::Mat input = fixtures::MakeDisc(320, 240, {150, 110}, 30);
    struct Place {
        const char* name;
        fs::path folder;
        long fileSizeLimit;  // 0: none
        std::string reason;
    };
    std::vector<Place> places;
    const fs::path small = dir / "small";
    fs::create_directory(small);
    fulldisk::SmallFileSystem tmpfs(small.string(), 512);
    if (tmpfs.mounted())
        places.push_back({"full tmpfs", small, 0, "No space left on device"});
    else
        std::printf("no tmpfs could be mounted here; only the file size limit stands in for a full disk\n");
    const fs::path limited = dir / "limited";
    fs::create_directory(limited);
    places.push_back({"file size limit", limited, 100000, "File too large"});

    for (Place& p : places) {
        SCOPED_TRACE(p.name);
        const std::string in = (p.folder / "in.bmp").string();
        const std::string earlier = (p.folder / "earlier.bmp").string();
        ASSERT_TRUE(fixtures::WritePicture(in, input));
        ASSERT_TRUE(fixtures::WritePicture(earlier, fixtures::MakeBlank(64, 48)));
        if (p.folder == small) {
            ASSERT_TRUE(tmpfs.fill("filler"));
        }
        const std::string inBytes = Slurp(in), earlierBytes = Slurp(earlier);
        const std::set<std::string> before = Listing(p.folder);

        // The display image as BMP: 1.2 MB, more than there is room for.
        for (const std::string& target : {in, earlier}) {
            SCOPED_TRACE(target);
            Options options;
            options.fileSizeLimit = p.fileSizeLimit;
            const Outcome run = Batch({"--save", target, in, "invert-color"}, options);
            ExpectRefused(run, target + ": Error - SaveImage()", p.reason);
            EXPECT_EQ(Slurp(in), inBytes);
            EXPECT_EQ(Slurp(earlier), earlierBytes);
            EXPECT_EQ(Listing(p.folder), before);
        }
    }

    // A name linked to a device that is always full: refused as no regular file, the link kept.
    fs::create_symlink("/dev/full", dir / "full.png");
    const Outcome run = Batch({"--save", (dir / "full.png").string(), picture});
    ExpectRefused(run, "Error - SaveImage()", "not a regular file (a device)");
    EXPECT_TRUE(fs::is_symlink(dir / "full.png"));
}

// Results that cannot be written (a full disk, a standard output closed by the caller) fail
// the run, said once, as a help or version text that cannot be does, instead of ending as if they had been written; a run over many pictures
// takes no more pictures then. A closed standard output stays closed: what is written there
// goes into no other file or descriptor the program opens later.
TEST_F(Hostile, ResultsThatCannotBeWrittenFailTheRun)
{
    const fs::path folder = dir / "many";
    fs::create_directory(folder);
    constexpr int kPictures = 40;
    for (int i = 0; i < kPictures; ++i)
        fs::copy_file(picture, folder / ("p" + std::to_string(100 + i) + ".png"));
    const fs::path frames = dir / "frames";
    fs::create_directory(frames);
    for (int i = 1; i <= 3; ++i)
        fs::copy_file(picture, frames / ("f_00" + std::to_string(i) + ".png"));
    const std::string sequence = (frames / "f_%03d.png").string();

    const std::string kFull = "No space left on device";
    const std::string kClosed = "Bad file descriptor";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string output;
        std::string reason;
        std::string what = "the results";
    } const cases[] = {
        {"one picture, closed", {picture, "find-circle"}, "-", kClosed},
        {"one picture, full", {picture, "find-circle"}, "/dev/full", kFull},
        {"one picture's table, full", {"--csv", picture, "find-circle"}, "/dev/full", kFull},
        {"one picture's document, closed", {"--json", picture, "find-circle"}, "-", kClosed},
        {"many pictures, full", {"--jobs", "1", folder.string(), "find-circle"}, "/dev/full", kFull},
        {"many pictures' table, closed", {"--jobs", "2", "--csv", folder.string(), "find-circle"}, "-", kClosed},
        {"many pictures' documents, full",
         {"--jobs", "2", "--json", folder.string(), "find-circle"},
         "/dev/full",
         kFull},
        {"the settings, full", {"--print-settings"}, "/dev/full", kFull},
        {"the help, full", {"--help"}, "/dev/full", kFull, "the help"},
        {"the version, closed", {"--version"}, "-", kClosed, "the version"},
        {"frames, closed", {"--camera", sequence, "--frames", "3", "find-circle"}, "-", kClosed},
        {"frames' document, full",
         {"--json", "--camera", sequence, "--frames", "3", "find-circle"},
         "/dev/full",
         kFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string said = "shapebench-batch: " + c.what + " cannot be written to the standard output: ";
        // The same run into a file writes results and succeeds.
        const Outcome written = Batch(c.args);
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_FALSE(written.out.empty());

        Options options;
        options.output = c.output;
        const Outcome run = Batch(c.args, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 1) << run.err;
        ASSERT_FALSE(run.errLines.empty());
        EXPECT_EQ(std::count(run.errLines.begin(), run.errLines.end(), said + c.reason), 1) << run.err;
        const std::string& last = run.errLines.back();
        if (last.find(" pictures, ") != std::string::npos) {
            // The summary: not every picture was taken (a worker takes a picture only while fewer
            // than four per worker wait for their results to be written).
            EXPECT_LT(std::stoi(last), kPictures) << last;
            EXPECT_NE(last.find(" 0 failed"), std::string::npos) << last;
        }
    }
}

// Saving over the picture that was loaded replaces it with the display image; a save through a
// link replaces the file it points to.
TEST_F(Hostile, SavingOverTheInputOrThroughALinkReplacesTheFile)
{
    const Outcome over = Batch({"--save", picture, picture, "invert-color"});
    ASSERT_EQ(over.status, 0) << over.err;
    const cv::Mat saved = cv::imread(picture, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_8UC4);
    ASSERT_EQ(saved.size(), cv::Size(640, 480));
    // The disc, inverted, white; the background grey; every pixel opaque.
    EXPECT_EQ(saved.at<cv::Vec4b>(110 + 120, 150 + 160), cv::Vec4b(255, 255, 255, 255));
    EXPECT_EQ(saved.at<cv::Vec4b>(5, 5), cv::Vec4b(100, 100, 100, 255));

    fs::create_directory(dir / "real");
    const fs::path real = dir / "real" / "kept.png";
    badinputs::WriteBytes(real.string(), "an earlier picture");
    fs::create_symlink("real/kept.png", dir / "link.png");
    const Outcome viaLink = Batch({"--save", (dir / "link.png").string(), picture});
    ASSERT_EQ(viaLink.status, 0) << viaLink.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(cv::imread(real.string(), cv::IMREAD_UNCHANGED).size(), cv::Size(640, 480));
}

// The picture libraries' own complaints and the image library's log lines never reach the
// user: a JPEG cut short loads (its decoder fills in what is missing) without a word, and a
// broken PNG gives the program's two lines only.
TEST_F(Hostile, TheLibrariesOwnMessagesStayQuiet)
{
    const std::string jpeg = badinputs::Encode(".jpg", badinputs::Pattern(320, 240));
    ASSERT_TRUE(badinputs::WriteBytes((dir / "cut.jpg").string(), badinputs::Cut(jpeg, 0.6)));
    const std::string png = badinputs::Encode(".png", badinputs::Pattern(320, 240));
    ASSERT_TRUE(badinputs::WriteBytes((dir / "cut.png").string(), badinputs::Cut(png, 0.5)));

    const Outcome cutJpeg = Batch({(dir / "cut.jpg").string(), "find-circle"});
    EXPECT_EQ(cutJpeg.status, 0);
    EXPECT_EQ(cutJpeg.err, "");
    const Outcome cutPng = Batch({(dir / "cut.png").string()});
    ExpectRefused(cutPng, "Error - LoadImage() file not found", "the picture is broken or cut off");
    const Outcome missingVideo = Batch({"--camera", (dir / "none.avi").string(), "--frames", "1"});
    ExpectRefused(missingVideo, "Error - StartCamera()", "the file does not exist");

    // The video library's own lines too: FFmpeg says "moov atom not found" of an MP4 cut off
    // before its index, unless told to keep quiet.
    const fs::path mp4 = dir / "clip.mp4";
    {
        cv::VideoWriter writer(mp4.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 10,
                               cv::Size(64, 64), true);
        ASSERT_TRUE(writer.isOpened());
        for (int n = 0; n < 5; ++n)
            writer.write(cv::Mat(64, 64, CV_8UC3, cv::Scalar(n * 40, 90, 200)));
    }
    const std::string whole = Slurp(mp4);
    ASSERT_GT(whole.size(), 200u);
    ASSERT_TRUE(badinputs::WriteBytes((dir / "cut.mp4").string(), whole.substr(0, 100)));
    const Outcome cutMp4 = Batch({"--camera", (dir / "cut.mp4").string(), "--frames", "1"});
    ExpectRefused(cutMp4, "Error - StartCamera()", "not a video this program plays");
    // The whole one plays, without a word from the library.
    const Outcome played = Batch({"--camera", mp4.string(), "--frames", "5", "--fps", "0"});
    EXPECT_EQ(played.status, 0) << played.err;
    ASSERT_EQ(played.errLines.size(), 1u) << played.err;
    EXPECT_EQ(played.errLines[0].rfind("frames processed 5, ", 0), 0u) << played.err;
}

// Runs that would do harm, or fail picture by picture, are refused before any work, and runs over
// names that lead nowhere go on: each case sets up its files, runs the command, and says what
// the run must print, exit with and leave.
TEST_F(Hostile, RunsThatWouldHarmAreRefusedBeforeAnyWorkAndBadNamesFailAlone)
{
    const cv::Mat disc = fixtures::MakeDisc(320, 240, {150, 110}, 30);
    const fs::path in = dir / "in";
    fs::create_directories(in);
    ASSERT_TRUE(fixtures::WritePicture((in / "p.png").string(), disc));
    ASSERT_TRUE(fixtures::WritePicture((in / "q.png").string(), disc));
    const std::string inBytes = Slurp(in / "p.png");
    const std::string p = (in / "p.png").string(), q = (in / "q.png").string(), real = fs::canonical(dir).string();
    // Nothing of the pictures' folder changed: the two pictures as they were, nothing added.
    auto untouched = [&](const Outcome&) {
        EXPECT_TRUE(Slurp(in / "p.png") == inBytes) << "the picture was replaced";
        EXPECT_EQ(Listing(in), (std::set<std::string>{"p.png", "q.png"}));
    };
    auto nothingDone = [&](const Outcome& run) {
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_FALSE(fs::exists(dir / "out")) << "nothing is made";
        untouched(run);
    };
    const std::string tail =
        " and the saved pictures would replace or mix with the originals (--overwrite-pictures allows it)";
    const std::string cut = "the picture is broken or cut off";

    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err;  // its lines, the summary left out where it ends in one
        std::function<void(const Outcome&)> check;
        Options options = {};
    };
    const Case cases[] = {
        // 1. Saves that would replace the pictures, or clash in ways found only half-way before.
        {"the save folder is the pictures' folder",
         [] {},
         {"--save", in.string(), in.string(), "find-square"},
         2,
         {"shapebench-batch: the save folder " + in.string() + " is the folder the pictures come from, " + real +
          "/in," + tail},
         untouched},
        {"the save folder holds it",
         [] {},
         {"--save-window", dir.string(), p, q, "find-square"},
         2,
         {"shapebench-batch: the save folder " + dir.string() + " holds " + real +
          "/in, a folder the pictures come from," + tail},
         untouched},
        {"a saved name linked to the picture",
         [&] {
             fs::create_directories(dir / "out");
             fs::create_symlink(p, dir / "out" / "p.png");
         },
         {"--save", (dir / "out").string(), p, (dir / "other.png").string(), "find-square"},
         2,
         {"shapebench-batch: " + p + " would be replaced by its own saved picture, " + (dir / "out/p.png").string() +
          " (--overwrite-pictures allows it)"},
         [&](const Outcome& run) {
             untouched(run);
             EXPECT_TRUE(fs::is_symlink(dir / "out" / "p.png"));
             fs::remove_all(dir / "out");
         }},
        {"--overwrite-pictures says so",
         [] {},
         {"--overwrite-pictures", "--save", in.string(), in.string(), "invert-color"},
         0,
         {},
         [&](const Outcome&) {
             EXPECT_EQ(cv::imread(p, cv::IMREAD_UNCHANGED).size(), cv::Size(640, 480));
             ASSERT_TRUE(fixtures::WritePicture(p, disc));
             ASSERT_TRUE(fixtures::WritePicture(q, disc));
         }},
        {"one folder through a dangling link",
         [&] { fs::create_symlink("out", dir / "outlink"); },
         {"--save", (dir / "out").string(), "--save-window", (dir / "outlink").string(), in.string(), "find-square"},
         2,
         {"shapebench-batch: --save and --save-window name the same folder, " + (dir / "out").string() +
          ": each picture would be saved twice under one name"},
         [&](const Outcome& run) {
             nothingDone(run);
             fs::remove(dir / "outlink");
         }},
        {"a.jpg beside a folder a.png/",
         [&] {
             fs::create_directories(dir / "rec" / "a.png");
             ASSERT_TRUE(fixtures::WritePicture((dir / "rec" / "a.jpg").string(), disc));
             ASSERT_TRUE(fixtures::WritePicture((dir / "rec" / "a.png" / "x.png").string(), disc));
         },
         {"--recursive", "--save", (dir / "out").string(), (dir / "rec").string(), "find-square"},
         2,
         {"shapebench-batch: " + (dir / "rec/a.jpg").string() + " would be saved as " + (dir / "out/a.png").string() +
          ", the folder " + (dir / "rec/a.png/x.png").string() + " would be saved in (" +
          (dir / "out/a.png/x.png").string() + ")"},
         nothingDone},
        {"a saved name that is a folder of the pictures",
         [&] {
             fs::create_directories(dir / "rec" / "a.png");
             ASSERT_TRUE(fixtures::WritePicture((dir / "rec" / "a.jpg").string(), disc));
         },
         {"--overwrite-pictures", "--save", (dir / "rec").string(), (dir / "rec").string(), "find-square"},
         2,
         {"shapebench-batch: " + (dir / "rec/a.jpg").string() + " would be saved as " + (dir / "rec/a.png").string() +
          ", which is a folder of the pictures"},
         [&](const Outcome& run) {
             EXPECT_TRUE(run.out.empty());
             fs::remove_all(dir / "rec");
         }},
        // 3. Links in a folder that lead nowhere: pictures that fail alone, the run goes on.
        {"a dangling link and a loop in a folder",
         [&] {
             fs::create_symlink(dir / "gone.png", in / "b-dangling.png");
             fs::create_symlink("b-loop.png", in / "b-loop.png");
         },
         {in.string(), "find-circle"},
         1,
         {"shapebench-batch: " + (in / "b-dangling.png").string() + ": Error - LoadImage() file not found",
          "the file does not exist",
          "shapebench-batch: " + (in / "b-loop.png").string() + ": Error - LoadImage() file not found",
          "the file cannot be read: " + std::generic_category().message(ELOOP)},
         [&](const Outcome& run) {
             EXPECT_EQ(Lines(run.out).size(), 2u) << run.out;
             EXPECT_EQ(run.errLines.back().rfind("4 pictures, 2 failed, ", 0), 0u) << run.err;
             fs::remove(in / "b-dangling.png");
             fs::remove(in / "b-loop.png");
         }},
        // 4. Control characters of names, in messages.
        {"a name with control characters",
         [&] { badinputs::WriteBytes((dir / "e\x1b[2Jx\x07.png").string(), "not a picture"); },
         {(dir / "e\x1b[2Jx\x07.png").string(), p, "find-circle"},
         1,
         {"shapebench-batch: " + dir.string() + "/e\\x1b[2Jx\\x07.png: Error - LoadImage() file not found",
          "not a picture this program reads"},
         [&](const Outcome&) { fs::remove(dir / "e\x1b[2Jx\x07.png"); }},
        // 5. Lists written on Windows, a closed standard input, settings given twice, a save
        // folder that cannot be written.
        {"a list with CR LF",
         [&] { badinputs::WriteBytes((dir / "list.txt").string(), p + "\r\n" + q + "\r\n"); },
         {"--list", (dir / "list.txt").string(), "find-circle"},
         0,
         {},
         [&](const Outcome& run) {
             const std::vector<std::string> lines = Lines(run.out);
             ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
             EXPECT_EQ(lines[0].rfind(p + ": Circle Found 1 ", 0), 0u) << lines[0];
             EXPECT_EQ(lines[1].rfind(q + ": Circle Found 1 ", 0), 0u) << lines[1];
         }},
        {"--list - with the standard input closed",
         [] {},
         {"--list", "-", "find-circle"},
         2,
         {"shapebench-batch: --list - reads the standard input, which is closed", "try 'shapebench-batch --help'"},
         nothingDone,
         [] {
             Options o;
             o.input = "-";
             return o;
         }()},
        {"a setting given twice",
         [&] {
             badinputs::WriteBytes((dir / "twice.json").string(),
                                   "{\"binarise.threshold\": 90,\n \"binarise.threshold\": 100}\n");
         },
         {"--settings", (dir / "twice.json").string(), p, "find-circle"},
         2,
         {"shapebench-batch: " + (dir / "twice.json").string() + ": setting \"binarise.threshold\" is given twice"},
         nothingDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const Outcome run = Batch(c.args, c.options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::vector<std::string> err = run.errLines;
        if (!err.empty() && err.back().find(" pictures, ") != std::string::npos)
            err.pop_back();
        EXPECT_EQ(err, c.err) << run.err;
        c.check(run);
    }
}

// A save folder no file can be made in stops the run before its first picture, said once,
// instead of failing every picture: a read-only file system where the test may mount one, a
// folder without the right to write otherwise.
TEST_F(Hostile, ASaveFolderThatCannotBeWrittenStopsTheRunAtOnce)
{
    const fs::path in = dir / "in";
    fs::create_directories(in);
    for (int i = 0; i < 200; ++i)
        fs::create_symlink(picture, in / ("p" + std::to_string(1000 + i) + ".png"));
    const fs::path out = dir / "readonly";
    fs::create_directory(out);
    const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", out.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    std::string reason = std::generic_category().message(EROFS);
    if (!mounted) {
        ASSERT_NE(::geteuid(), 0u) << "root, and no read-only file system could be mounted";
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
        reason = std::generic_category().message(EACCES);
    }
    const Outcome run = Batch({"--jobs", "2", "--save", out.string(), in.string(), "find-square"});
    if (mounted)
        ::umount(out.c_str());
    else
        fs::permissions(out, fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err,
              "shapebench-batch: " + out.string() + ": no picture can be saved in the folder: " + reason + "\n");
    EXPECT_TRUE(run.out.empty()) << run.out;
}

// A run killed outright (kill -9) in the middle of a save leaves its temporary file; the next run
// that saves into that folder removes such files of its own naming whose process is gone, and
// nothing else.
TEST_F(Hostile, TheNextRunRemovesTheTemporaryFilesAKilledRunLeft)
{
    const fs::path in = dir / "in";
    fs::create_directories(in);
    fs::copy_file(picture, in / "p.png");
    fs::copy_file(picture, in / "q.png");
    const fs::path out = dir / "out";
    fs::create_directories(out / "sub");
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string gone = std::to_string(child), alive = std::to_string(::getpid());
    const std::vector<std::string> stale = {".p.png." + gone + "-5f3a9c01.part", ".x.png." + gone + "-1.part"};
    const std::vector<std::string> kept = {".q.png." + alive + "-5f3a9c01.part", ".old.png.part", "notes.part",
                                           ".p.png." + gone + "-5f3a9c01.part.bak"};
    for (const std::string& name : stale)
        badinputs::WriteBytes((out / name).string(), "half a picture");
    for (const std::string& name : kept)
        badinputs::WriteBytes((out / name).string(), "something else");
    // Left a while ago; one of a gone pid just written may be another machine's save in progress.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const auto& e : fs::directory_iterator(out))
        fs::last_write_time(e.path(), old);
    const std::string recent = ".r.png." + gone + "-77.part";
    badinputs::WriteBytes((out / recent).string(), "half a picture, just now");
    const Outcome run = Batch({"--save", out.string(), in.string(), "find-square"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({"p.png", "q.png", "sub", recent});
    EXPECT_EQ(Listing(out), expected);
}

// Not hostile, but the live runner's own look: a video of frames smaller than the picture area
// starts on the background, as the window starts a stream, so the saved window holds the frame
// at the top left on grey (100) and the overlay, never black where no frame has been.
TEST_F(Hostile, SmallVideoFramesShowOnTheBackgroundInTheSavedWindow)
{
    const fs::path video = dir / "small.avi";
    {
        cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(160, 120));
        ASSERT_TRUE(writer.isOpened());
        for (int n = 0; n < 3; ++n)
            writer.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar(200, 200, 200)));
    }
    const fs::path saved = dir / "window.png";
    const Outcome r =
        Batch({"--camera", video.string(), "--frames", "3", "--fps", "0", "--save-window", saved.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat window = cv::imread(saved.string(), cv::IMREAD_COLOR);
    ASSERT_EQ(window.size(), cv::Size(640, 480));
    struct Case {
        cv::Point at;
        int grey;
    };
    for (const Case& c : {Case{{5, 5}, 200}, Case{{150, 110}, 200}, Case{{420, 300}, 100}, Case{{200, 100}, 100},
                          Case{{600, 20}, 100}}) {
        SCOPED_TRACE(testing::Message() << "at " << c.at);
        const cv::Vec3b pixel = window.at<cv::Vec3b>(c.at);
        EXPECT_NEAR(pixel[0], c.grey, 3);  // the frame went through Motion JPEG
        EXPECT_EQ(pixel[0], pixel[1]);
        EXPECT_EQ(pixel[1], pixel[2]);
    }
}
