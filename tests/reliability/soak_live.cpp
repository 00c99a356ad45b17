// shapebench-soak-live: a long live run for finding slow leaks. The real camera worker grabs
// FRAMES frames from an image sequence (drawn here, reopened whenever it runs out) into an
// engine as the window makes it, and the frame callback shows each one, with the circle and
// square finders switched on and off as a user would. Resident memory is read once the run
// has settled and again at the end.
//
// usage: shapebench-soak-live [FRAMES]      (default 3000)
// Prints the frames shown, resident memory at start and end, and "flat" or the growth;
// exit status 0 when flat, 1 when memory grew.
#include "BadInputs.h"
#include "camera/Camerathread.h"
#include "common/Common.h"
#include "platform/PictureControl.h"
#include "platform/UiCalls.h"
#include "vision/Commands.h"
#include "vision/Vision.h"

#include <QGuiApplication>
#include <QTimer>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Growth below this much is allocator noise, not a leak.
constexpr long kFlatKb = 4096;
// Frames shown before the starting measurement: caches, fonts and pools are filled by then.
constexpr int kSettleFrames = 200;
constexpr int kSequenceLength = 24;

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value)
            return value;
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// Frames with a disc and a square that move a little from frame to frame.
void WriteSequence(const fs::path& dir)
{
    for (int i = 0; i < kSequenceLength; ++i) {
        cv::Mat frame(common::kPictureHeight, common::kPictureWidth, CV_8UC1, cv::Scalar(230));
        cv::circle(frame, cv::Point(180 + 4 * i, 240), 30, cv::Scalar(20), cv::FILLED);
        cv::rectangle(frame, cv::Rect(380, 150 + 3 * i, 90, 90), cv::Scalar(30), cv::FILLED);
        char name[32];
        std::snprintf(name, sizeof name, "f_%02d.png", i);
        cv::imwrite((dir / name).string(), frame);
    }
}

// An image sequence that starts again from its first frame when it runs out, until the
// frames allowed are used up; then grabs fail, which ends the worker as a camera that went
// away would.
class LoopingCapture : public cv::VideoCapture {
public:
    LoopingCapture(std::string pattern, int frames) : m_pattern(std::move(pattern)), m_left(frames)
    {
        open(m_pattern, cv::CAP_IMAGES);
    }
    bool grab() override
    {
        if (m_left <= 0)
            return false;
        if (!cv::VideoCapture::grab()) {
            release();
            if (!open(m_pattern, cv::CAP_IMAGES) || !cv::VideoCapture::grab())
                return false;
        }
        --m_left;
        return true;
    }

private:
    std::string m_pattern;
    int m_left;
};

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    if (frames <= kSettleFrames) {
        std::fprintf(stderr, "usage: shapebench-soak-live [FRAMES]   (FRAMES above %d)\n", kSettleFrames);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    platform::SetUiThread();
    // The image sequence reports each time it runs out; that is expected here.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);

    std::string tmp = (fs::temp_directory_path() / "shapebench-soak-XXXXXX").string();
    if (!mkdtemp(tmp.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmp;
    WriteSequence(dir);

    platform::PictureControl picture(common::kPictureWidth, common::kPictureHeight);
    CVision engine(picture, kBackgroundGrey);
    engine.SetObjectSize(common::kObjectSizeMin, common::kObjectSizeMax);
    const std::string pattern = (dir / "f_%02d.png").string();
    engine.SetCaptureOpener([&](int) { return std::make_unique<LoopingCapture>(pattern, frames); });
    if (!engine.StartCamera(0)) {
        std::fprintf(stderr, "cannot open the image sequence: %s\n", engine.LastError().c_str());
        return 1;
    }

    CameraThread worker(true, engine);
    worker.fps = 1000;  // as fast as the frames can be shown
    long startKb = -1;
    // The UI side: the event loop runs the worker's frame callbacks; a timer plays the user,
    // switching the finders every 100 frames, and ends the run when the worker has.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        const int shown = worker.FramesShown();
        const int phase = (shown / 100) % 4;
        worker.findCircles = (phase & 1) ? 1 : 0;
        worker.findSquares = (phase & 2) ? 1 : 0;
        if (startKb < 0 && shown >= kSettleFrames)
            startKb = ResidentKb();
        if (worker.Finished())
            app.quit();
    });
    user.start(5);
    worker.Resume();
    app.exec();
    worker.WaitFor();
    {
        const CVision::Hold lock = engine.Lock();
        engine.StopCamera();
    }
    const long endKb = ResidentKb();
    fs::remove_all(dir);

    const long growth = endKb - startKb;
    std::printf("live soak: %d frames shown; resident memory after %d frames %ld kB, at the end %ld kB: ",
                worker.FramesShown(), kSettleFrames, startKb, endKb);
    if (startKb > 0 && growth < kFlatKb) {
        std::printf("flat (%+ld kB)\n", growth);
        return 0;
    }
    std::printf("grew by %ld kB\n", growth);
    return 1;
}
