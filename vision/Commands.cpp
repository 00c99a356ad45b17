#include "Commands.h"
#include "Files.h"
#include "PictureFile.h"
#include "Vision.h"

namespace commands {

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

}  // namespace commands
