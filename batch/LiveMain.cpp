// shapebench-batch-live: the batch command's live runs (--camera), started by shapebench-batch.
// The one program of the batch command that loads the video module.
#include "Commands.h"
#include "Json.h"
#include "Live.h"
#include "Options.h"
#include "PictureControl.h"
#include "PictureFile.h"
#include "Settings.h"
#include "Setup.h"
#include "StandardStreams.h"
#include "Threads.h"
#include "Vision.h"

#include <opencv2/core.hpp>

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The live path: frames from a device, a video file or an image sequence.
int runLive(CVision& engine, const batchoptions::Options& o)
{
    live::Settings settings;
    settings.source = o.source;
    settings.frames = o.frames;
    settings.fps = o.fps;
    settings.findCircles = !o.commands.empty() && o.commands[0] == commands::Command::FindCircle;
    settings.findSquares = !o.commands.empty() && o.commands[0] == commands::Command::FindSquare;
    const std::string word = o.commands.empty() ? std::string() : commands::Word(o.commands[0]);

    // Every back end that fails to open the source logs why (QuietLibraries keeps that from
    // the user); the run says it once itself.
    std::string reason;
    if (!live::OpenSource(engine, o.source, &reason)) {
        std::cerr << "shapebench-batch: " << o.source << ": " << engine.LastError();
        if (!reason.empty())
            std::cerr << "\n" << reason;
        std::cerr << "\n";
        return 1;
    }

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
        written = written && batchsetup::WriteResults(out);
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine.StopCamera();

    if (o.json)
        written = batchsetup::WriteResults(batchjson::LiveDocument(o.source, word, frames)) && written;
    std::fprintf(stderr, "frames processed %d, %.1f frames per second\n", processed,
                 seconds > 0.0 ? processed / seconds : 0.0);
    if (processed == 0) {
        std::cerr << "shapebench-batch: " << o.source << ": no frame could be grabbed\n";
        return 1;
    }
    const int saved = batchsetup::WriteOutputs(engine, o.save, o.saveWindow);
    return written ? saved : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    common::KeepStandardStreamsOpen();
    batchoptions::Options o;
    if (const int status = batchoptions::Parse(argc, argv, o))
        return status;
    if (o.help || o.version)
        return o.help ? batchoptions::PrintHelp() : batchoptions::PrintVersion();
    if (!o.camera)
        return batchoptions::UsageError("the live runner needs --camera");
    Settings settings;
    if (const int status = batchsetup::ReadSettings(o, settings))
        return status;
    // The libraries' own log lines and complaints are not for the user: the program says what
    // went wrong in its own words.
    picturefile::QuietLibraries();
    const auto app = batchsetup::StartGui(argc, argv);
    cv::setNumThreads(threads::ForOnePicture(threads::Processors()));

    platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
    CVision engine(picture, cv::Scalar(100, 100, 100, 0));
    engine.SetObjectSize(o.sizeMin, o.sizeMax);
    engine.SetSettings(settings);
    return runLive(engine, o);
}
