// What the window opens from outside, without a window: the command line, which files play as
// videos and which load as pictures, the open dialog's filter, a video file opened for the
// camera worker, and the desktop entry's list of types.
#include "window/OpenWith.h"

#include "camera/CaptureOpener.h"
#include "common/Common.h"
#include "fixtures.h"
#include "paths.h"
#include "platform/PictureControl.h"
#include "vision/Commands.h"
#include "vision/Vision.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using openwith::CommandLine;
using openwith::Kind;

namespace {

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(CommandLine, ReadsFilesHelpVersionAndUsageErrors)
{
    using A = CommandLine::Action;
    const struct {
        std::vector<std::string> args;
        A action;
        std::string file;
        std::vector<std::string> ignored;
        std::string error;
    } cases[] = {
        {{}, A::Run, "", {}, ""},
        {{"pic.png"}, A::Run, "pic.png", {}, ""},
        {{"a.png", "b.jpg", "c.avi"}, A::Run, "a.png", {"b.jpg", "c.avi"}, ""},
        {{"--help"}, A::Help, "", {}, ""},
        {{"-h"}, A::Help, "", {}, ""},
        {{"a.png", "--version"}, A::Version, "", {}, ""},
        {{"--fast", "a.png"}, A::Usage, "", {}, "unknown option --fast"},
        {{"a.png", "-x"}, A::Usage, "", {}, "unknown option -x"},
        // After "--" every word is a file, options' names included.
        {{"--", "-h", "--"}, A::Run, "-h", {"--"}, ""},
        // A lone "-" is a name, as in most programs that take files.
        {{"-"}, A::Run, "-", {}, ""},
        {{"with space.png"}, A::Run, "with space.png", {}, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const CommandLine line = openwith::ParseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.file, c.file);
        EXPECT_EQ(line.ignored, c.ignored);
        EXPECT_EQ(line.error, c.error);
    }
}

TEST(CommandLine, TellsWhatItPrints)
{
    EXPECT_EQ(openwith::HelpText().rfind("usage: shapebench [FILE]\n", 0), 0u) << openwith::HelpText();
    EXPECT_EQ(openwith::VersionText().rfind("shapebench ", 0), 0u);
    EXPECT_EQ(openwith::VersionText().back(), '\n');
    EXPECT_EQ(openwith::IgnoredNote(openwith::ParseCommandLine({"a.png"})), "");
    EXPECT_EQ(openwith::IgnoredNote(openwith::ParseCommandLine({"a.png", "b.png", "c d.png"})),
              "shapebench: opens one file, a.png; not opened: b.png c d.png\n");
}

TEST(OpenDialogFilter, OffersEveryPictureTypeFirstThenTheThreeFormats)
{
    const std::string filter = openwith::OpenDialogFilter();
    const std::string tail = "|BMP file|*.bmp|JPG file|*.jpg|PNG file|*.png";
    ASSERT_GT(filter.size(), tail.size());
    EXPECT_EQ(filter.substr(filter.size() - tail.size()), tail);
    ASSERT_EQ(filter.rfind("Pictures|", 0), 0u) << filter;
    const std::string all = filter.substr(9, filter.size() - tail.size() - 9);
    std::vector<std::string> patterns;
    std::stringstream in(all);
    for (std::string p; std::getline(in, p, ';');)
        patterns.push_back(p);
    std::vector<std::string> expected;
    for (const std::string& e : openwith::PictureExtensions())
        expected.push_back("*." + e);
    EXPECT_EQ(patterns, expected);
    for (const char* must : {"*.bmp", "*.jpg", "*.jpeg", "*.png"})
        EXPECT_NE(std::find(patterns.begin(), patterns.end(), must), patterns.end()) << must;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testpaths::MakeTempDir("open-with");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return (fs::path(dir) / name).string(); }
    std::string dir;
};

// Every extension the dialog and the desktop entry promise is one the program reads: a picture
// written under it (in lower and upper case) loads as "Load Image" loads it, and is taken for
// a picture.
TEST_F(Files, EveryPictureExtensionLoads)
{
    const cv::Mat grey = fixtures::MakeDisc(160, 120, {80, 60}, 30);
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, colour);
    platform::PictureControl control(common::kPictureWidth, common::kPictureHeight);
    CVision engine(control, kBackgroundGrey);
    for (const std::string& extension : openwith::PictureExtensions()) {
        for (const std::string& name : {"p." + extension, "q." + upper(extension)}) {
            SCOPED_TRACE(name);
            const std::string path = at(name);
            // OpenCV's writer picks the format by the lower-case extension.
            const std::string written = at("w." + extension);
            ASSERT_TRUE(cv::imwrite(written, extension == "ppm" ? colour : grey));
            fs::rename(written, path);
            EXPECT_EQ(openwith::Classify(path), Kind::Picture);
            ASSERT_EQ(commands::LoadPicture(engine, path), 1) << commands::LoadErrorText(engine);
            EXPECT_EQ(engine.WorkingRegion(), cv::Rect(240, 180, 160, 120));
            const cv::Mat loaded = engine.WorkingImage()(engine.WorkingRegion());
            // JPEG and WebP are lossy: on average within a few levels.
            EXPECT_LE(cv::norm(loaded, grey, cv::NORM_L1) / grey.total(), 3.0);
        }
    }
}

TEST_F(Files, TellsVideosFromPictures)
{
    // A picture and a video under names without a known extension, a text file, a folder.
    const std::string png = at("snapshot");
    ASSERT_TRUE(fixtures::WritePicture(png + ".png", fixtures::MakeDisc(40, 30, {20, 15}, 8)));
    fs::rename(png + ".png", png);
    const std::string clip = at("recording");
    fs::copy_file(testpaths::Image("Megamind.avi"), clip);
    writeText(at("notes.txt"), "hello");
    fs::create_directory(at("folder.d"));
    fs::create_directory(at("clips.avi"));
    fs::create_directory(at("v1.0"));
    writeText(at("v1.0/readme"), "text");

    const struct {
        std::string name;
        Kind kind;
    } cases[] = {
        // By extension, in any case, whether or not the file exists.
        {"a.avi", Kind::Video},
        {"B.MP4", Kind::Video},
        {"c.Mkv", Kind::Video},
        {"d.webm", Kind::Video},
        {"e.MOV", Kind::Video},
        {"p.JPG", Kind::Picture},
        {"p.jpeg", Kind::Picture},
        {"p.Png", Kind::Picture},
        {"p.bmp", Kind::Picture},
        // A video extension wins even over a folder: playing it says why not.
        {"clips.avi", Kind::Video},
        // Otherwise by the bytes: a picture is a picture whatever its name.
        {"snapshot", Kind::Picture},
        // Not a picture and no known extension: a video if a capture opens it.
        {"recording", Kind::VideoElsePicture},
        {"notes.txt", Kind::VideoElsePicture},
        // Missing, a folder: loading it as a picture says why not.
        {"gone", Kind::Picture},
        {"folder.d", Kind::Picture},
        // The dot of a folder's name is no extension.
        {"v1.0/readme", Kind::VideoElsePicture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openwith::Classify(at(c.name)), c.kind);
    }
}

TEST_F(Files, OpensAVideoForTheCameraOrSaysWhyNot)
{
    std::string reason = "stale";
    std::unique_ptr<cv::VideoCapture> capture = openwith::OpenVideo(testpaths::Image("Megamind.avi"), reason);
    ASSERT_NE(capture, nullptr) << reason;
    EXPECT_EQ(reason, "");
    EXPECT_TRUE(capture->isOpened());
    cv::Mat frame;
    ASSERT_TRUE(capture->read(frame));
    EXPECT_FALSE(frame.empty());

    // A capture read by the engine as a camera's.
    platform::PictureControl control(common::kPictureWidth, common::kPictureHeight);
    CVision engine(control, kBackgroundGrey);
    EXPECT_EQ(engine.AdoptCapture(std::move(capture)), 1);
    EXPECT_TRUE(engine.CameraOpen());
    EXPECT_EQ(engine.GrabFrame(), 1);
    // A second capture is not taken while one is open, nor one that is not open.
    EXPECT_EQ(engine.AdoptCapture(openwith::OpenVideo(testpaths::Image("Megamind.avi"), reason)), 0);
    EXPECT_EQ(engine.StopCamera(), 1);
    EXPECT_EQ(engine.AdoptCapture(std::make_unique<cv::VideoCapture>()), 0);
    EXPECT_FALSE(engine.CameraOpen());

    writeText(at("bad.avi"), "RIFF this is no video at all");
    fs::create_directory(at("folder.avi"));
    ASSERT_EQ(::mkfifo(at("pipe.avi").c_str(), 0600), 0);
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"gone.avi", "the file does not exist"},
        {"bad.avi", "not a video this program plays"},
        {"folder.avi", "not a regular file (a folder)"},
        // Never opened, so nothing waits for a writer.
        {"pipe.avi", "not a regular file (a named pipe)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openwith::OpenVideo(at(c.name), reason), nullptr);
        EXPECT_EQ(reason, c.reason);
    }
}

// The desktop entry hands the program one file, and lists the picture and video types it opens.
TEST(DesktopEntry, TakesAFileAndListsThePictureAndVideoTypes)
{
    std::ifstream in(SHAPEBENCH_DESKTOP_ENTRY);
    ASSERT_TRUE(in) << SHAPEBENCH_DESKTOP_ENTRY;
    std::string exec, mime;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
        if (line.rfind("MimeType=", 0) == 0)
            mime = line.substr(9);
    }
    EXPECT_EQ(exec, "shapebench %f");
    std::vector<std::string> types;
    std::stringstream list(mime);
    for (std::string t; std::getline(list, t, ';');)
        types.push_back(t);
    for (const char* must :
         {"image/bmp", "image/jpeg", "image/png", "image/webp", "image/tiff", "image/x-portable-graymap",
          "video/x-msvideo", "video/mp4", "video/x-matroska", "video/webm", "video/quicktime"})
        EXPECT_NE(std::find(types.begin(), types.end(), must), types.end()) << must;
}

// What OpenCV's FFmpeg back end makes of a file: URL is what the sources' check looks at: the
// path after "file:", taken as it is, with three slashes or one (a file: URL of another spelling
// names another file, or none).
TEST_F(Files, FileUrlsNameTheFileFfmpegOpens)
{
    const std::string clip = at("clip.avi");
    fs::copy_file(testpaths::Image("Megamind.avi"), clip);
    ASSERT_EQ(clip[0], '/');
    for (const std::string& url : {"file://" + clip, "file:" + clip}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(capture::IsStream(url));
        EXPECT_EQ(capture::FilePath(url), url.substr(5));
        // FFmpeg opens the same file: "///a/b" and "/a/b" are one path.
        EXPECT_TRUE(fs::equivalent(capture::FilePath(url), clip));
        cv::VideoCapture ffmpeg(url, cv::CAP_FFMPEG);
        EXPECT_TRUE(ffmpeg.isOpened());
        std::string reason;
        EXPECT_TRUE(capture::CheckSource(url, reason)) << reason;
    }
    EXPECT_EQ(capture::FilePath("FILE:///x.avi"), "///x.avi");
    EXPECT_EQ(capture::FilePath("file:x.avi"), "x.avi");
    EXPECT_EQ(capture::FilePath("clip.avi"), "clip.avi");
    // A scheme: a letter, then letters, digits, "+", "-" or ".", and "://" after it.
    for (const char* stream :
         {"rtsp://camera/1", "http://h/v.mp4", "HTTPS://h/v", "udp://127.0.0.1:9", "a+b.c-d://x", "dir://x"})
        EXPECT_TRUE(capture::IsStream(stream)) << stream;
    for (const char* notStream :
         {"clip.avi", "file:///x.avi", "File://x", "0", "1a://x", "my dir://x", "://x", "data:clip.mp4"})
        EXPECT_FALSE(capture::IsStream(notStream)) << notStream;
    EXPECT_EQ(capture::PlainFileName("rtmp:clip.avi"), "./rtmp:clip.avi");
    EXPECT_EQ(capture::PlainFileName("/abs/clip.avi"), "/abs/clip.avi");
    std::string reason;
    EXPECT_FALSE(capture::CheckSource("rtsp://camera/1", reason));
    EXPECT_NE(reason.find("--allow-stream"), std::string::npos) << reason;
    EXPECT_TRUE(capture::CheckSource("rtsp://camera/1", reason, true));
}

// The window's files are file names, whatever they look like: a name that FFmpeg would read as
// a URL of one of its protocols ("data:") plays as the file it names.
TEST_F(Files, ANameThatLooksLikeAUrlPlaysAsTheFileItNames)
{
    const std::string mp4 = at("clip.mp4");
    {
        cv::VideoWriter writer(mp4, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 10, cv::Size(64, 64),
                               true);
        ASSERT_TRUE(writer.isOpened());
        for (int n = 0; n < 3; ++n)
            writer.write(cv::Mat(64, 64, CV_8UC3, cv::Scalar(40 * n, 90, 200)));
    }
    fs::copy_file(mp4, at("data:clip.mp4"));
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    std::string reason;
    std::unique_ptr<cv::VideoCapture> capture = openwith::OpenVideo("data:clip.mp4", reason);
    fs::current_path(before);
    ASSERT_NE(capture, nullptr) << reason;
    cv::Mat frame;
    EXPECT_TRUE(capture->read(frame));
    EXPECT_EQ(frame.size(), cv::Size(64, 64));
}

// A video that opens but holds no frame says so, and the first frame of one that plays is not
// lost to the look taken at it.
TEST_F(Files, AVideoWithoutFramesSaysSoAndTheFirstFrameIsKept)
{
    const std::string none = at("none.avi");
    {
        cv::VideoWriter writer(none, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               cv::Size(64, 64), true);
        ASSERT_TRUE(writer.isOpened());
    }
    std::string reason;
    EXPECT_EQ(openwith::OpenVideo(none, reason), nullptr);
    EXPECT_EQ(reason, "the video has no frames");

    std::unique_ptr<cv::VideoCapture> capture = openwith::OpenVideo(testpaths::Image("Megamind.avi"), reason);
    ASSERT_NE(capture, nullptr) << reason;
    cv::VideoCapture plain(testpaths::Image("Megamind.avi"));
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        cv::Mat a, b;
        ASSERT_TRUE(capture->grab());
        ASSERT_TRUE(capture->retrieve(a));
        ASSERT_TRUE(plain.read(b));
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    }
}

// What a message box or a list shows of a name: UTF-8 as it is, control characters and bytes
// that are no UTF-8 written out.
TEST(ShownText, WritesOutControlCharactersAndBytesThatAreNoUtf8)
{
    EXPECT_EQ(openwith::ShownText("plain name.png"), "plain name.png");
    EXPECT_EQ(openwith::ShownText("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
              "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
    EXPECT_EQ(openwith::ShownText("a\x1b[31mred"), "a\\x1b[31mred");
    EXPECT_EQ(openwith::ShownText(std::string("nul\0here", 8)), "nul\\x00here");
    EXPECT_EQ(openwith::ShownText("line\nbreak\ttab\x7f"), "line\\x0abreak\\x09tab\\x7f");
    EXPECT_EQ(openwith::ShownText("latin1 caf\xe9"), "latin1 caf\\xe9");
    EXPECT_EQ(openwith::ShownText("\xc2\x85 C1"), "\\xc2\\x85 C1");
    // Overlong forms, surrogates and cut sequences are no UTF-8.
    EXPECT_EQ(openwith::ShownText("\xc0\xaf"), "\\xc0\\xaf");
    EXPECT_EQ(openwith::ShownText("\xed\xa0\x80"), "\\xed\\xa0\\x80");
    EXPECT_EQ(openwith::ShownText("cut \xe2\x82"), "cut \\xe2\\x82");
}
