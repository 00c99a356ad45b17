/*
 * Puts the engine's calls in order for loading, filtering, finding and showing pictures, and saves
 * pictures without an engine. Nothing is kept here between calls; the state is in the engine
 * passed in. Filters and finders change the working image, ToDisplay copies it to the display
 * image, and finders draw on that copy, so ToDisplay must run before a finder and Present after
 * it.
 */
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

int Apply(CVision& engine, Command command)
{
    switch (command) {
    case Command::Reload:
        return engine.RestoreImage();
    case Command::FindCircle:
        return engine.FindCircles();
    case Command::FindSquare:
        return engine.FindSquares();
    case Command::FindTriangle:
        return engine.FindTriangles();
    case Command::FindLine:
        return engine.FindLines();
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
    // Filters have no failure to report, so Run always refreshes after them.
    return 1;
}

int Run(CVision& engine, Command command)
{
    if (IsFinder(command)) {
        // The picture as it stands, then the finder, which works on the working image and
        // draws into the display image, then Present and DrawOverlay.
        engine.ToDisplay();
        // A count of 0 still goes on to Present, so the picture is shown even when nothing was
        // found.
        const int found = Apply(engine, command);
        engine.Present();
        engine.DrawOverlay();
        return found;
    }
    // A filter, followed by the picture it leaves; Reload only when there was a backup.
    const int done = Apply(engine, command);
    // Zero can only come from RestoreImage here; the screen then stays as it was.
    if (done)
        Refresh(engine);
    return done;
}

void ShowFrame(CVision& engine, bool findCircles, bool findSquares)
{
    engine.ToDisplay();
    // The order counts: FindCircles binarises and blurs the working region in place, and
    // FindSquares starts from what it leaves.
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
    // The && stops at a failed encoding, so the file is not touched and the reason is the
    // encoder's; otherwise a failure's reason comes from ReplaceFile.
    return EncodePicture(fileName, picture, bytes, reason) &&
           platform::ReplaceFile(fileName, bytes.data(), bytes.size(), reason);
}

std::string SaveErrorText(const std::string& reason)
{
    std::string text = "Error - SaveImage()";
    // Without a reason the message stays one line, with no trailing line break.
    if (!reason.empty())
        text += "\n" + reason;
    return text;
}

}  // namespace commands
