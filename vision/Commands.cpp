#include "Commands.h"
#include "Vision.h"

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace commands {

namespace {

struct Entry {
    Command command;
    const char* word;
};

constexpr Entry kWords[] = {
    {Command::Reload, "reload"},          {Command::Smooth1, "smooth-1"},
    {Command::Smooth2, "smooth-2"},       {Command::InvertColor, "invert-color"},
    {Command::Edge, "edge"},              {Command::FindCircle, "find-circle"},
    {Command::FindSquare, "find-square"}, {Command::FindTriangle, "find-triangle"},
    {Command::FindLine, "find-line"},
};

}  // namespace

void Refresh(CVision& engine)
{
    engine.ToDisplay();
    engine.Present();
    engine.DrawOverlay();
}

int LoadPicture(CVision& engine, const std::string& fileName)
{
    const int loaded = engine.LoadImage(fileName, kLoadGrey);
    Refresh(engine);
    return loaded;
}

namespace {

// A finder's command: the picture as it stands, then the finder, which works on the working
// image and draws into the display image, then Present and DrawOverlay.
int find(CVision& engine, int (CVision::*finder)())
{
    engine.ToDisplay();
    const int found = (engine.*finder)();
    engine.Present();
    engine.DrawOverlay();
    return found;
}

}  // namespace

int Run(CVision& engine, Command command)
{
    switch (command) {
    case Command::Reload: {
        const int restored = engine.RestoreImage();
        if (restored)
            Refresh(engine);
        return restored;
    }
    case Command::FindCircle:
        return find(engine, &CVision::FindCircles);
    case Command::FindSquare:
        return find(engine, &CVision::FindSquares);
    case Command::FindTriangle:
        return find(engine, &CVision::FindTriangles);
    case Command::FindLine:
        return find(engine, &CVision::FindLines);
    // The filters, each followed by the picture it leaves.
    case Command::Smooth1:
        engine.Smooth(kSmoothGaussian);
        break;
    case Command::Smooth2:
        engine.Smooth(kSmoothBilateral);
        break;
    case Command::InvertColor:
        engine.InvertColor();
        break;
    case Command::Edge:
        engine.EdgeDetect();
        break;
    }
    Refresh(engine);
    return 1;
}

void ShowFrame(CVision& engine, bool findCircles, bool findSquares)
{
    engine.ToDisplay();
    if (findCircles)
        engine.FindCircles();
    if (findSquares)
        engine.FindSquares();
    engine.Present();
    engine.DrawOverlay();
}

void ShowStill(CVision& engine)
{
    engine.ToDisplay();
    engine.Present();
}

bool WritePicture(const std::string& fileName, const cv::Mat& picture, std::string& reason)
{
    reason.clear();
    try {
        if (cv::imwrite(fileName, picture))
            return true;
        // The encoder found the format but could not write the file; ask the system why,
        // without creating anything: first about the file itself, if there is one, then about
        // its folder. The effective ids are asked, as opening the file uses them.
        struct stat st {};
        if (::stat(fileName.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                reason = std::strerror(EISDIR);
            else if (::faccessat(AT_FDCWD, fileName.c_str(), W_OK, AT_EACCESS) != 0)
                reason = std::strerror(errno);
        }
        if (reason.empty()) {
            std::string folder = fileName.substr(0, fileName.find_last_of('/') == std::string::npos ? 0 : fileName.find_last_of('/'));
            if (folder.empty())
                folder = fileName.find('/') == 0 ? "/" : ".";
            reason = ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0 ? std::strerror(errno)
                                                                                 : "the file could not be written";
        }
    } catch (const cv::Exception& e) {
        reason = e.err;
    }
    return false;
}

std::string SaveErrorText(const std::string& reason)
{
    std::string text = "Error - SaveImage()";
    if (!reason.empty())
        text += "\n" + reason;
    return text;
}

const char* Word(Command command)
{
    for (const Entry& e : kWords)
        if (e.command == command)
            return e.word;
    return "";
}

std::optional<Command> FromWord(const std::string& word)
{
    for (const Entry& e : kWords)
        if (word == e.word)
            return e.command;
    return std::nullopt;
}

}  // namespace commands
