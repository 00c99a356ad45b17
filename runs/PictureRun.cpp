/*
 * Takes one picture from its file to its results: the file is read, loaded into the runner's
 * engine, run through the request's commands, and turned into text or saved pictures.
 * PictureRunner::Run ties these steps together and returns right after a failed load, so the
 * commands and saves see only a loaded picture. Failed loads and saves travel as messages in the
 * result. When nothing is to be saved the List display skips the drawing, and result lines are
 * built from the detections instead of taken from what the engine shows.
 */
#include "runs/PictureRun.h"

#include "common/Common.h"
#include "common/StandardStreams.h"
#include "platform/Surface.h"
#include "results/Table.h"
#include "vision/Commands.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace runs {

std::string ResultText(const std::string& name, const PictureResult& result, Format format, bool several)
{
    switch (format) {
    case Format::Json:
        return several ? batchjson::PictureLine(name, result.found, result.placement)
                       : batchjson::PictureDocument(name, result.found, result.placement);
    case Format::Csv:
        return batchtable::Rows(name, result.found, result.placement);
    case Format::Lines:
        break;
    }
    std::string out;
    // With several, the line "Circle Found 1 (227,55)" of a.png becomes "a.png: Circle Found 1
    // (227,55)". A picture without lines gives an empty string.
    for (const std::string& line : result.lines)
        out += (several ? name + ": " : std::string()) + line + "\n";
    return out;
}

cv::Mat WindowPicture(platform::Surface& surface)
{
    // This matrix is only a view of the surface's own pixels, with the stride telling where each
    // row starts. cvtColor writes into a new matrix, so the picture returned stays valid when the
    // surface changes.
    cv::Mat bgra(surface.height(), surface.width(), CV_8UC4, surface.row(0), static_cast<size_t>(surface.stride()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

void SavePictures(CVision& engine, const SaveTargets& targets, std::vector<std::string>& failures)
{
    auto save = [&](const std::string& path, const cv::Mat& image) {
        if (targets.makeFolders) {
            std::error_code ec;
            // The error is not looked at: a folder that could not be made shows as a failed write
            // below, which has a message of its own.
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        }
        std::string reason;
        if (commands::WritePicture(path, image, reason))
            return;
        const std::string who = targets.picture.empty() ? std::string() : common::Printable(targets.picture) + ": ";
        failures.push_back(who + common::Printable(path) + ": " + commands::SaveErrorText(reason));
    };
    if (!targets.display.empty())
        save(targets.display, engine.GetDisplayImage());
    if (!targets.window.empty())
        save(targets.window, WindowPicture(engine.WindowBitmap()));
}

SaveTargets TargetsIn(const SaveFolders& folders, const Picture& picture)
{
    SaveTargets targets;
    if (!folders.display.empty())
        targets.display = SavePath(folders.display, picture);
    if (!folders.window.empty())
        targets.window = SavePath(folders.window, picture);
    targets.picture = picture.name;
    // Sub-folders of a recursive run are made as their first picture is saved.
    targets.makeFolders = true;
    return targets;
}

Display DisplayFor(const SaveFolders& folders)
{
    return folders.display.empty() && folders.window.empty() ? Display::List : Display::Draw;
}

// The control is declared before the engine that is built on it, so it exists first and is
// destroyed last. Reset does the rest, so new and reused runners are set up by the same code.
PictureRunner::PictureRunner(const Request& request, Format format, Display display)
    : m_request(request),
      m_format(format),
      m_display(display),
      m_control(common::kPictureWidth, common::kPictureHeight),
      m_engine(m_control, kBackgroundGrey)
{
    Reset(request, format, display);
}

// m_shown is kept: an engine that has already shown a picture need not show the first one of the
// next run when there are commands.
void PictureRunner::Reset(const Request& request, Format format, Display display)
{
    m_request = request;
    m_format = format;
    m_display = display;
    m_engine.SetObjectSize(request.sizeMin, request.sizeMax);
    m_engine.SetSettings(request.settings);
    m_engine.SetListOnly(display == Display::List);
    m_engine.SetTracing(false);
}

bool PictureRunner::Load(const std::string& name, picturefile::Result read, PictureResult& result)
{
    const bool show = m_display == Display::Draw && (m_request.commands.empty() || !m_shown);
    result.loaded =
        (show ? commands::LoadPicture(m_engine, std::move(read)) : m_engine.LoadImage(std::move(read))) != 0;
    // A load that fails leaves this false, so the next picture is shown in its place.
    m_shown = m_shown || (show && result.loaded);
    if (!result.loaded)
        result.failures.push_back(common::Printable(name) + ": " + commands::LoadErrorText(m_engine));
    else
        result.placement = m_engine.LastPlacement();
    return result.loaded;
}

void PictureRunner::RunCommands(PictureResult& result, const CommandDone& done)
{
    result.lines.clear();
    result.found.clear();
    std::size_t order = 0;
    const bool listing = m_display == Display::List;
    for (commands::Command c : m_request.commands) {
        if (listing)
            commands::Apply(m_engine, c);  // a backup is left by every load: Reload is never refused here
        else
            commands::Run(m_engine, c);
        // Every command gets an entry, a filter an empty one, so that positions in found match
        // those in the request.
        if (m_format != Format::Lines || done)
            result.found.push_back(
                {commands::Word(c), commands::IsFinder(c) ? m_engine.LastDetections() : std::vector<Detection>()});
        if (m_format == Format::Lines && listing) {
            if (commands::IsFinder(c))
                for (const Detection& shape : m_engine.LastDetections())
                    if (std::string line = ResultLineOf(shape); !line.empty())
                        result.lines.push_back(std::move(line));
        } else if (m_format == Format::Lines) {
            const auto& shown = m_engine.ShownResultLines();
            result.lines.insert(result.lines.end(), shown.begin(), shown.end());
        }
        // Called last, when lines and found already hold this command's share.
        if (done)
            done(++order, c, result);
    }
}

PictureResult PictureRunner::Run(const Picture& picture, picturefile::Result read, const SaveFolders& folders)
{
    PictureResult result;
    if (!Load(picture.name, std::move(read), result))
        return result;
    RunCommands(result);
    SavePictures(m_engine, TargetsIn(folders, picture), result.failures);
    return result;
}

void ReadAhead::Start(const std::vector<Picture>& pictures, std::size_t index)
{
    if (index >= pictures.size())
        return;
    m_nextIndex = index;
    try {
        // The name is copied into the task, so the thread does not depend on the vector staying
        // alive or unchanged.
        m_next = std::async(std::launch::async,
                            [name = pictures[index].name] { return picturefile::Read(name, kLoadGrey); });
    } catch (const std::system_error&) {
        // No thread to be had: the file is read when its turn comes.
    }
}

picturefile::Result ReadAhead::Take(const std::vector<Picture>& pictures, std::size_t index)
{
    if (m_next.valid()) {
        // get() empties the future, so a second Take of the same index reads the file again; it
        // also rethrows what the read threw.
        if (m_nextIndex == index)
            return m_next.get();
        m_next = {};  // another picture's: waited for and dropped
    }
    return picturefile::Read(pictures[index].name, kLoadGrey);
}

}  // namespace runs
