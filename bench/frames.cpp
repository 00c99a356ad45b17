/*
 * Finds a folder of pictures and turns it into a list of equally sized grey frames. ImagesDir
 * settles the folder and returns an empty string when there is none, which LoadFrames accepts: it
 * then reads nothing and returns just the synthetic frame.
 */
#include "frames.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace benchframes {

std::string ImagesDir(const std::string& given)
{
    if (!given.empty())
        return fs::is_directory(given) ? given : std::string();
    if (const char* env = std::getenv("SHAPEBENCH_IMAGES"); env && *env)
        return fs::is_directory(env) ? std::string(env) : std::string();
    const fs::path samples = fs::path(SHAPEBENCH_SOURCE_DIR) / "samples";
    return fs::is_directory(samples) ? samples.string() : std::string();
}

std::vector<Frame> LoadFrames(const std::string& dir)
{
    std::vector<Frame> frames;
    if (!dir.empty()) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && cv::haveImageReader(entry.path().string()))
                files.push_back(entry.path());
        // Directory iteration has no set order; sorting keeps the frames in the same order on each
        // run.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            cv::Mat picture;
            try {
                picture = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
            } catch (const cv::Exception&) {
                continue;
            }
            if (picture.empty() || std::min(picture.cols, picture.rows) < 240)
                continue;
            Frame f;
            f.name = file.stem().string();
            // Each axis is scaled on its own, so the aspect ratio is not kept: 1280 x 720 shrinks
            // by 2 across and 1.5 down.
            cv::resize(picture, f.grey, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
            frames.push_back(std::move(f));
        }
    }
    // A plain grey scene: noise of a few grey levels and nothing that crosses the threshold.
    Frame plain;
    plain.name = "plain";
    plain.grey.create(480, 640, CV_8UC1);
    // The fixed seed repeats the same noise on each run.
    cv::RNG rng(12345);
    rng.fill(plain.grey, cv::RNG::NORMAL, 100, 4);
    frames.push_back(std::move(plain));
    return frames;
}

}  // namespace benchframes
