#include "window/OpenWith.h"

#include "platform/Files.h"
#include "camera/CaptureOpener.h"
#include "vision/pictures/PictureFile.h"

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>

#ifndef SHAPEBENCH_VERSION
#define SHAPEBENCH_VERSION "unknown"
#endif

namespace openwith {

namespace {

std::string lowerExtension(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = fileName.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool among(const std::vector<std::string>& list, const std::string& word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;
    std::vector<std::string> files;
    bool options = true;
    for (const std::string& arg : args) {
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (options && arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            line.action = CommandLine::Action::Usage;
            line.error = "unknown option " + arg;
            return line;
        } else {
            files.push_back(arg);
        }
    }
    if (!files.empty()) {
        line.file = files.front();
        line.ignored.assign(files.begin() + 1, files.end());
    }
    return line;
}

std::string HelpText()
{
    return "usage: shapebench [FILE]\n"
           "       shapebench --help | --version\n"
           "Starts the shape detection bench. FILE, when given, is opened as a file dropped onto\n"
           "the window: a picture (BMP, JPEG, PNG, WebP, TIFF, PBM/PGM/PPM/PNM) loads as \"Load\n"
           "Image\" loads it, a video (AVI, MP4, MKV, WebM, MOV, MPEG, OGV, WMV, FLV, MJPEG) plays\n"
           "as the live camera. Of several files the first is opened.\n"
           "options:\n"
           "  --help, -h  this text\n"
           "  --version   the program's version\n"
           "  --          ends the options: the word after it is a file, even when it starts with -\n"
           "Qt's own options (-platform, -style, ...) are taken as Qt takes them.\n"
           "exit status: 0 when the window is closed, 2 usage error\n";
}

std::string VersionText()
{
    return "shapebench " SHAPEBENCH_VERSION "\n";
}

std::string IgnoredNote(const CommandLine& line)
{
    if (line.ignored.empty())
        return {};
    std::string note = "shapebench: opens one file, " + line.file + "; not opened:";
    for (const std::string& name : line.ignored)
        note += " " + name;
    return note + "\n";
}

const std::vector<std::string>& PictureExtensions()
{
    // What the picture reader decodes on this build, less the formats it refuses and those that
    // take floating-point pictures.
    static const std::vector<std::string> list = {"bmp", "dib", "jpg", "jpeg", "jpe", "png", "webp",
                                                  "tif", "tiff", "pbm", "pgm", "ppm", "pnm"};
    return list;
}

const std::vector<std::string>& VideoExtensions()
{
    static const std::vector<std::string> list = {"avi", "mp4", "m4v", "mkv", "webm", "mov", "mpg",
                                                  "mpeg", "ogv", "wmv", "flv", "mjpg", "mjpeg"};
    return list;
}

std::string OpenDialogFilter()
{
    std::string all;
    for (const std::string& extension : PictureExtensions())
        all += (all.empty() ? "*." : ";*.") + extension;
    return "Pictures|" + all + "|BMP file|*.bmp|JPG file|*.jpg|PNG file|*.png";
}

Kind Classify(const std::string& fileName)
{
    const std::string extension = lowerExtension(fileName);
    if (among(VideoExtensions(), extension))
        return Kind::Video;
    if (among(PictureExtensions(), extension))
        return Kind::Picture;
    // The reader looks at the bytes, not the name: a picture named anything loads.
    const picturefile::Result probe = picturefile::Check(fileName);
    return probe.failure == picturefile::Failure::NotAPicture ? Kind::VideoElsePicture : Kind::Picture;
}

std::unique_ptr<cv::VideoCapture> OpenVideo(const std::string& fileName, std::string& reason)
{
    reason.clear();
    if (platform::KindOf(fileName) == platform::FileKind::Missing) {
        reason = "the file does not exist";
        return nullptr;
    }
    // A regular file whose frames fit; a name with %d in it is a file name here, not a pattern.
    if (!capture::CheckSource(fileName, reason))
        return nullptr;
    std::unique_ptr<cv::VideoCapture> video;
    try {
        video = capture::OpenCapture(fileName, reason);
    } catch (...) {
        video.reset();
    }
    if (!video || !video->isOpened()) {
        if (reason.empty())
            reason = "not a video this program plays";
        return nullptr;
    }
    return video;
}

}  // namespace openwith
