// Writes a short Motion JPEG video (AVI) for the end-to-end window test: FRAMES frames of
// 640 x 480 at FPS frames per second, each the picture on a grey ground, moved one step right
// and down from the frame before, so that consecutive frames differ and a shape in the picture
// moves with them.
// usage: shapebench-e2e-video OUT.avi PICTURE FRAMES FPS
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: shapebench-e2e-video OUT.avi PICTURE FRAMES FPS\n");
        return 2;
    }
    const cv::Mat picture = cv::imread(argv[2], cv::IMREAD_COLOR);
    const int frames = std::atoi(argv[3]);
    const int fps = std::atoi(argv[4]);
    if (picture.empty() || frames < 1 || fps < 1) {
        std::fprintf(stderr, "shapebench-e2e-video: cannot read %s, or FRAMES or FPS is not positive\n", argv[2]);
        return 1;
    }
    const cv::Size size(640, 480);
    cv::VideoWriter writer(argv[1], cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size);
    if (!writer.isOpened()) {
        std::fprintf(stderr, "shapebench-e2e-video: cannot write %s\n", argv[1]);
        return 1;
    }
    for (int n = 0; n < frames; ++n) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(128, 128, 128));
        // The picture's top-left corner moves one pixel right and down a frame.
        const cv::Point at(n % 200, n % 150);
        const cv::Rect placed = cv::Rect(at, picture.size()) & cv::Rect(cv::Point(), size);
        picture(cv::Rect(cv::Point(), placed.size())).copyTo(frame(placed));
        writer.write(frame);
    }
    writer.release();
    return 0;
}
