#pragma once
// The frames the benchmarks run on: real pictures brought to the picture area's size, as a
// camera would deliver them, and a frame without shapes.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace benchframes {

struct Frame {
    std::string name;
    cv::Mat grey;  // 640 x 480, one channel
};

/** The folder of pictures to run on: the given one, else $SHAPEBENCH_IMAGES, else the
 *  project's samples/. Empty when the folder chosen does not exist. */
std::string ImagesDir(const std::string& given);

/** Every picture in the folder that reads whole and is at least 240 pixels on its smaller
 *  side, scaled to 640 x 480 and made grey, in name order; then "plain", a grey frame with
 *  sensor-like noise and nothing on it. */
std::vector<Frame> LoadFrames(const std::string& dir);

}  // namespace benchframes
