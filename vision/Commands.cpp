#include "Commands.h"
#include "Files.h"
#include "PictureFile.h"
#include "Vision.h"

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
    // A failed load changes nothing: what is shown, and drawn, stays as it is.
    if (loaded)
        Refresh(engine);
    return loaded;
}

std::string LoadErrorText(const CVision& engine)
{
    std::string text = engine.LastError();
    if (!engine.LastErrorReason().empty())
        text += "\n" + engine.LastErrorReason();
    return text;
}

int Run(CVision& engine, Command command)
{
    int result = 1;
    switch (command) {
    case Command::Reload:
        result = engine.RestoreImage();
        if (result)
            Refresh(engine);
        return result;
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
    case Command::FindCircle:
        engine.ToDisplay();
        result = engine.FindCircles();
        engine.Present();
        engine.DrawOverlay();
        return result;
    case Command::FindSquare:
        engine.ToDisplay();
        result = engine.FindSquares();
        engine.Present();
        engine.DrawOverlay();
        return result;
    case Command::FindTriangle:
        engine.ToDisplay();
        result = engine.FindTriangles();
        engine.Present();
        engine.DrawOverlay();
        return result;
    case Command::FindLine:
        engine.ToDisplay();
        result = engine.FindLines();
        engine.Present();
        engine.DrawOverlay();
        return result;
    }
    Refresh(engine);
    return result;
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

bool EncodePicture(const std::string& fileName, const cv::Mat& picture, std::vector<std::uint8_t>& bytes, std::string& reason)
{
    return picturefile::Encode(fileName, picture, bytes, reason);
}

bool WritePicture(const std::string& fileName, const cv::Mat& picture, std::string& reason)
{
    std::vector<std::uint8_t> bytes;
    return EncodePicture(fileName, picture, bytes, reason) && platform::ReplaceFile(fileName, bytes.data(), bytes.size(), reason);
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
