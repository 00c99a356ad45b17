// shapebench-batch-live: the batch command's live runs (--camera), started by shapebench-batch.
// The one program of the batch command that loads the video module.
#include "batch/Live.h"
#include "batch/Options.h"
#include "batch/Setup.h"
#include "camera/CaptureOpener.h"
#include "common/StandardStreams.h"
#include "common/Threads.h"
#include "platform/PictureControl.h"
#include "results/Json.h"
#include "vision/Commands.h"
#include "vision/Settings.h"
#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <opencv2/core.hpp>

#include <QGuiApplication>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The live path: frames from a device, a video file or an image sequence.
// Kept whole: open, run, write the results and the saves, in the order a stopped run needs them too.
int runLive(CVision& engine, const batchoptions::Options& o)
{
    live::Settings settings;
    settings.source = o.source;
    settings.frames = o.frames;
    settings.fps = o.fps;
    settings.findCircles = !o.commands.empty() && o.commands[0] == commands::Command::FindCircle;
    settings.findSquares = !o.commands.empty() && o.commands[0] == commands::Command::FindSquare;
    const std::string word = o.commands.empty() ? std::string() : commands::Word(o.commands[0]);
    // A signal (Ctrl+C, SIGTERM, SIGHUP, a closed output pipe) ends the loop before the next
    // grab; what the run has is written and saved all the same.
    bool brokenPipe = false;
    settings.stop = [&] { return batchsetup::StopSignal() != 0 || brokenPipe; };

    // Every back end that fails to open the source logs why (QuietLibraries keeps that from
    // the user); the run says it once itself.
    // A stream may wait on the network for ever: opened only when the command line asks for it.
    if (capture::IsStream(o.source) && !o.allowStream)
        return batchoptions::UsageError("--camera " + o.source +
                                        ": a stream, opened only with --allow-stream (it may wait on the network)");
    std::string reason;
    if (!capture::OpenSource(engine, o.source, &reason, o.allowStream)) {
        std::cerr << "shapebench-batch: " << common::Printable(o.source) << ": " << engine.LastError();
        if (!reason.empty())
            std::cerr << "\n" << reason;
        std::cerr << "\n";
        return 1;
    }
    // As the window starts a stream: frames smaller than the picture area on its background.
    commands::StartStream(engine);

    std::vector<batchjson::FrameShapes> frames;
    // Said once; the frames go on (a live run ends by its frame count, its video's end or
    // Ctrl+C), and the run fails.
    bool written = true;
    const auto start = std::chrono::steady_clock::now();
    const int processed = live::Run(engine, settings, [&](int frame) {
        if (o.json) {
            frames.push_back({frame, word.empty() ? std::vector<Detection>() : engine.LastDetections()});
            return;
        }
        std::string out;
        for (const std::string& line : engine.ShownResultLines())
            out += "frame " + std::to_string(frame) + ": " + line + "\n";
        if (!written || out.empty())
            return;
        std::string error;
        written = batchsetup::WriteResults(out, error);
        if (!written && errno == EPIPE)
            brokenPipe = true;  // the reader has what it wants: stop, quietly
        else if (!written)
            std::cerr << error;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine.StopCamera();

    if (o.json && written) {
        std::string error;
        written = batchsetup::WriteResults(batchjson::LiveDocument(o.source, word, frames), error);
        if (!written && errno == EPIPE)
            brokenPipe = true;
        else if (!written)
            std::cerr << error;
    }
    std::fprintf(stderr, "frames processed %d, %.1f frames per second\n", processed,
                 seconds > 0.0 ? processed / seconds : 0.0);
    // A frame too large to take in ends the run as the video's end would, and fails it.
    if (!engine.FrameRefusal().empty()) {
        std::cerr << "shapebench-batch: " << o.source << ": frame " << processed + 1 << ": " << engine.LastError()
                  << "\n"
                  << engine.FrameRefusal() << "\n";
        return 1;
    }
    if (processed == 0) {
        std::cerr << "shapebench-batch: " << common::Printable(o.source) << ": no frame could be grabbed\n";
        const int stopped = batchsetup::StoppedStatus(brokenPipe);
        return stopped ? stopped : 1;
    }
    const int saved = batchsetup::WriteOutputs(engine, o.save, o.saveWindow);
    if (const int stopped = batchsetup::StoppedStatus(brokenPipe))
        return stopped;
    return written ? saved : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    batchoptions::Options o;
    int closedAtStart = 0;
    if (const int status = batchoptions::Begin(argc, argv, o, closedAtStart); status != batchoptions::kGoOn)
        return status;
    Settings settings;
    const int status = batchsetup::StartRunner(batchsetup::Runner::Live, o, settings);
    if (status != batchoptions::kGoOn)
        return status;
    const auto app = batchsetup::StartGui(argc, argv);
    batchsetup::CatchStopSignals();
    cv::setNumThreads(threads::ForOnePicture(threads::Processors()));

    platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
    CVision engine(picture, kBackgroundGrey);
    engine.SetObjectSize(o.sizeMin, o.sizeMax);
    engine.SetSettings(settings);
    return runLive(engine, o);
}
