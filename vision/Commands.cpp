#include "vision/Commands.h"
#include "platform/Files.h"
#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <utility>

namespace commands {

void Refresh(CVision& engine)
{
    engine.ToDisplay();
    engine.Present();
    engine.DrawOverlay();
}

int LoadPicture(CVision& engine, const std::string& fileName)
{
    return LoadPicture(engine, picturefile::Read(fileName, kLoadGrey));
}

int LoadPicture(CVision& engine, picturefile::Result read)
{
    const int loaded = engine.LoadImage(std::move(read));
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

void StartStream(CVision& engine)
{
    engine.FillBackground();
    engine.Present();
    engine.DrawOverlay();
}

void ShowStill(CVision& engine)
{
    engine.ToDisplay();
    engine.Present();
}

bool EncodePicture(const std::string& fileName, const cv::Mat& picture, std::vector<std::uint8_t>& bytes,
                   std::string& reason)
{
    return picturefile::Encode(fileName, picture, bytes, reason);
}

bool WritePicture(const std::string& fileName, const cv::Mat& picture, std::string& reason)
{
    std::vector<std::uint8_t> bytes;
    return EncodePicture(fileName, picture, bytes, reason) &&
           platform::ReplaceFile(fileName, bytes.data(), bytes.size(), reason);
}

std::string SaveErrorText(const std::string& reason)
{
    std::string text = "Error - SaveImage()";
    if (!reason.empty())
        text += "\n" + reason;
    return text;
}

}  // namespace commands
