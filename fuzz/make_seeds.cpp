// Writes the fuzzer's seed inputs: the generated bad and awkward files, and the sample
// pictures, each shrunk and re-encoded small as PNG, JPEG and BMP, plus the small ones as
// they are. Each seed ends with the three bytes the fuzz target reads first from the end.
//
// usage: shapebench-fuzz-seeds OUTPUT_FOLDER [PICTURE_FOLDER]
#include "BadInputs.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// Mode index (0 grey, 1 colour, 2 unchanged) last, then the range's minimum and maximum,
// each as the offset from the slider's lowest position.
std::string trailer(int modeIndex, int sizeMin = 30, int sizeMax = 90)
{
    return {static_cast<char>(sizeMax - 10), static_cast<char>(sizeMin - 10), static_cast<char>(modeIndex)};
}

int written = 0;

void seed(const fs::path& dir, const std::string& name, const std::string& bytes)
{
    for (int mode : {0, 2}) {
        const fs::path path = dir / (name + (mode ? ".unchanged" : ".grey"));
        if (badinputs::WriteBytes(path.string(), bytes + trailer(mode)))
            ++written;
        else
            std::cerr << "cannot write " << path << "\n";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: shapebench-fuzz-seeds OUTPUT_FOLDER [PICTURE_FOLDER]\n";
        return 2;
    }
    const fs::path out = argv[1];
    std::error_code ec;
    fs::create_directories(out, ec);

    for (const badinputs::Sample& s : badinputs::GeneratedSamples())
        seed(out, s.name, s.bytes);

    if (argc == 3) {
        for (const auto& entry : fs::directory_iterator(argv[2], ec)) {
            const fs::path p = entry.path();
            const std::string ext = p.extension().string();
            if (ext != ".png" && ext != ".jpg" && ext != ".bmp")
                continue;
            const std::string bytes = badinputs::ReadBytes(p.string());
            // Small files go in whole; big ones would only slow every run down.
            if (!bytes.empty() && bytes.size() <= 4096)
                seed(out, p.filename().string(), bytes);
            const cv::Mat picture = cv::imread(p.string(), cv::IMREAD_COLOR);
            if (picture.empty())
                continue;
            const double scale = std::min(1.0, 160.0 / std::max(picture.cols, picture.rows));
            cv::Mat small;
            cv::resize(picture, small, cv::Size(), scale, scale, cv::INTER_AREA);
            for (const char* format : {".png", ".jpg", ".bmp"})
                seed(out, p.stem().string() + "-small" + format, badinputs::Encode(format, small));
        }
    }
    std::cout << written << " seeds in " << out.string() << "\n";
    return 0;
}
