/*
 * Supplies the shortcut tests with input pictures and with the check on their results. Pictures
 * come from sample files read as grey or from a seeded generator, may be scaled to a camera frame,
 * and go through the code under test before SameBytes compares the outcome with the expected one.
 * Each random source is local to its call, so a repeated call draws the same pictures.
 */
#include "pictures.h"

#include "paths.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace shortcuts {

std::vector<Picture> SamplePictures()
{
    // Every sample picture that reads whole: photos, a chessboard, drawings, a palette PNG.
    static const char* const kNames[] = {"coffee.png",        "home.jpg", "left01.jpg",
                                         "palette_color.png", "pic6.png", "stuff.jpg"};
    std::vector<Picture> pictures;
    for (const char* name : kNames) {
        const std::string path = testpaths::Image(name);
        cv::Mat grey;
        // A throw leaves grey empty, so the check below still reports the picture, and the loop
        // carries on with the next name.
        try {
            grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        } catch (const cv::Exception& e) {
            ADD_FAILURE() << path << ": " << e.what();
        }
        if (grey.empty())
            ADD_FAILURE() << "sample picture unreadable: " << path;
        else
            pictures.push_back({name, grey});
    }
    return pictures;
}

cv::Mat AsFrame(const cv::Mat& grey)
{
    cv::Mat frame;
    cv::resize(grey, frame, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
    return frame;
}

cv::Mat NoiseFrame()
{
    cv::Mat frame(480, 640, CV_8UC1);
    cv::RNG rng(12345);
    // A threshold of 120 lies five deviations above this mean: (120 - 100) / 4.
    rng.fill(frame, cv::RNG::NORMAL, 100, 4);
    return frame;
}

std::vector<Picture> RandomPictures(int width, int height, unsigned seed, int threshold)
{
    const int t = threshold;
    const std::string near = std::to_string(t);
    auto level = [](int v) { return std::min(255, std::max(0, v)); };
    // One generator feeds all the pictures in turn, so adding or moving a draw changes every later
    // picture of the same seed.
    cv::RNG rng(seed);
    std::vector<Picture> out;
    const cv::Size size(width, height);

    cv::Mat noise(size, CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    out.push_back({"noise", noise});

    cv::Mat nearNoise(size, CV_8UC1);
    // The upper bound is exclusive, hence the + 1: a threshold of 120 gives greys 95 to 145.
    rng.fill(nearNoise, cv::RNG::UNIFORM, level(t - 25), level(t + 25) + 1);
    out.push_back({"noise near " + near, nearNoise});

    cv::Mat field(size, CV_32FC1);
    rng.fill(field, cv::RNG::UNIFORM, 0.0, 1.0);
    // The blur grows with the shorter side: 640 x 480 gives sigma 12, and tiny pictures stay at 1.
    cv::GaussianBlur(field, field, cv::Size(0, 0), std::max(1.0, std::min(width, height) / 40.0));
    cv::Mat shaded;
    cv::normalize(field, field, 40.0, 200.0, cv::NORM_MINMAX);
    field.convertTo(shaded, CV_8U);
    out.push_back({"smooth shading", shaded});

    cv::Mat shapes(size, CV_8UC1);
    rng.fill(shapes, cv::RNG::NORMAL, 150, 12);
    for (int i = 0; i < 12; ++i) {
        const cv::Scalar grey(rng.uniform(0, 256));
        const cv::Point a(rng.uniform(0, width), rng.uniform(0, height));
        // The inner maximum keeps the range from being empty on small pictures, where the radius
        // is then 4.
        const int r = rng.uniform(4, std::max(5, std::min(width, height) / 4));
        switch (i % 3) {
        case 0:
            cv::circle(shapes, a, r, grey, cv::FILLED);
            break;
        case 1:
            cv::rectangle(shapes, cv::Rect(a.x, a.y, r * 2, r + 3), grey, cv::FILLED);
            break;
        default: {
            std::vector<cv::Point> tri = {a, a + cv::Point(r * 2, r / 2), a + cv::Point(r / 3, r * 2)};
            cv::fillConvexPoly(shapes, tri, grey);
        }
        }
    }
    // The order matters to callers: one test takes this picture by its index, 3.
    out.push_back({"shapes on noise", shapes});

    cv::Mat twoLevel(size, CV_8UC1);
    // At threshold 255 both levels clamp to 255 and the picture is uniform.
    rng.fill(twoLevel, cv::RNG::UNIFORM, level(t), level(t + 1) + 1);
    out.push_back({near + " and " + std::to_string(level(t + 1)), twoLevel});

    cv::Mat blocks(size, CV_8UC1, cv::Scalar(t));
    for (int i = 0; i < 40; ++i)
        cv::rectangle(blocks,
                      cv::Rect(rng.uniform(0, width), rng.uniform(0, height), rng.uniform(1, 20), rng.uniform(1, 20)),
                      cv::Scalar(rng.uniform(level(t - 4), level(t + 5) + 1)), cv::FILLED);
    out.push_back({"blocks near " + near, blocks});
    return out;
}

::testing::AssertionResult SameBytes(const cv::Mat& expected, const cv::Mat& actual)
{
    // Must come first, because the loops index both pictures by the expected one's size.
    if (expected.size() != actual.size() || expected.type() != actual.type())
        return ::testing::AssertionFailure() << "size or type differs";
    for (int y = 0; y < expected.rows; ++y)
        for (int x = 0; x < expected.cols; ++x)
            if (expected.at<uchar>(y, x) != actual.at<uchar>(y, x))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") of " << expected.cols << "x" << expected.rows
                       << ": expected " << int(expected.at<uchar>(y, x)) << ", got " << int(actual.at<uchar>(y, x))
                       << " (" << cv::countNonZero(expected != actual) << " differ)";
    return ::testing::AssertionSuccess();
}

}  // namespace shortcuts
