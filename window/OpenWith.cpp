/*
 * Turns the command line's words into the one file to open, decides whether a file goes to the
 * picture reader or the video player, opens videos, and makes byte strings fit to show.
 * ParseCommandLine fills a CommandLine, from which IgnoredNote words the note on files left out.
 * Classify goes by the extension first and looks into the file only when neither list knows it.
 * OpenVideo does its own checks and does not rely on Classify having run. Nothing changeable is
 * kept here between calls.
 */
#include "window/OpenWith.h"

#include "camera/CaptureOpener.h"
#include "platform/Files.h"
#include "vision/pictures/PictureFile.h"
#include "vision/pictures/PictureNames.h"

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>

#ifndef SHAPEBENCH_VERSION
#define SHAPEBENCH_VERSION "unknown"
#endif

namespace openwith {

namespace {

// A dot counts only after the last slash: "clips.d/take" has its dot at 5 and its slash at 7, so
// the result is empty, while "a/B.JPG" gives "jpg".
std::string lowerExtension(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = fileName.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which bytes above 0x7f would be
    // where char is signed; hence the cast.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool among(const std::vector<std::string>& list, const std::string& word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

// Reads left to right and returns at the first help, version or unknown option, so "--help --bad"
// is Help and "--bad --help" is Usage. File names reach the result only after the loop, so those
// early returns leave them out.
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
            // Also taken as files: a lone "-", an empty word, and everything after the first "--",
            // a second "--" included.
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
    // Joined as adjacent literals, so SHAPEBENCH_VERSION must be defined as a quoted string.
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
    return picturefile::PictureExtensions();
}

const std::vector<std::string>& VideoExtensions()
{
    static const std::vector<std::string> list = {"avi",  "mp4", "m4v", "mkv", "webm", "mov",  "mpg",
                                                  "mpeg", "ogv", "wmv", "flv", "mjpg", "mjpeg"};
    return list;
}

std::string OpenDialogFilter()
{
    std::string all;
    // The separator goes before every pattern but the first: bmp and jpg would give "*.bmp;*.jpg".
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
    // Only NotAPicture leads to a video attempt; a file that fails the check in another way still
    // counts as a picture.
    return probe.failure == picturefile::Failure::NotAPicture ? Kind::VideoElsePicture : Kind::Picture;
}

// The caller owns the opened capture; on null, reason says why.
std::unique_ptr<cv::VideoCapture> OpenVideo(const std::string& fileName, std::string& reason)
{
    reason.clear();
    // A regular file whose frames fit, named by its bytes: a name with %d in it, or one that
    // reads as a URL (file:..., rtsp://...), is a file name here, and the back ends are handed
    // it so that they take it for one.
    if (!capture::CheckFile(fileName, reason))
        return nullptr;
    std::unique_ptr<cv::VideoCapture> video;
    try {
        video = capture::OpenCapture(capture::PlainFileName(fileName), reason);
    } catch (...) {
        // A throwing back end ends up on the same path as one that did not open.
        video.reset();
    }
    if (!video || !video->isOpened()) {
        // A reason already given by OpenCapture is more exact and is kept.
        if (reason.empty())
            reason = "not a video this program plays";
        return nullptr;
    }
    return video;
}

// Printable ASCII and valid UTF-8 pass unchanged; a newline becomes \x0a, which keeps the result
// on one line.
std::string ShownText(const std::string& bytes)
{
    static const char* const hex = "0123456789abcdef";
    std::string shown;
    auto escape = [&](std::size_t from, std::size_t count) {
        for (std::size_t k = from; k < from + count; ++k) {
            const unsigned char b = static_cast<unsigned char>(bytes[k]);
            shown += "\\x";
            shown += hex[b >> 4];
            shown += hex[b & 15];
        }
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7f)
                escape(i, 1);
            else
                shown += static_cast<char>(b);
            ++i;
            continue;
        }
        // The length of the sequence b starts, and the least code point it may stand for.
        const std::size_t length = b >= 0xc2 && b <= 0xdf   ? 2
                                   : b >= 0xe0 && b <= 0xef ? 3
                                   : b >= 0xf0 && b <= 0xf4 ? 4
                                                            : 0;
        // Keeps the lead byte's payload bits; each following byte adds six. For c3 a9: 3, then 3 *
        // 64 + 0x29 = 0xe9.
        std::uint32_t code = length == 2 ? b & 0x1fu : length == 3 ? b & 0x0fu : b & 0x07u;
        // The length test comes first, so a sequence cut off by the end of the string is never
        // read past it.
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            valid = (c & 0xc0) == 0x80;
            code = (code << 6) | (c & 0x3fu);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10ffff)) &&
                !(code >= 0xd800 && code <= 0xdfff);
        if (!valid) {
            // Only the lead byte is given up and reading resumes at the next one: e2 41 shows as
            // \xe2 followed by A.
            escape(i, 1);
            ++i;
            continue;
        }
        // These take two bytes in UTF-8, and both are written out: U+0085 shows as \xc2\x85.
        if (code >= 0x80 && code <= 0x9f)
            escape(i, length);  // a C1 control
        else
            shown.append(bytes, i, length);
        i += length;
    }
    return shown;
}

}  // namespace openwith
