// SparseGaussian against cv::GaussianBlur, byte for byte.
#include "pictures.h"
#include "vector_units.h"
#include "vision/kernels/SparseGaussian.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <string>

using shortcuts::Picture;

namespace {

// Every size the settings offer for the circle finder's blurs, and one OpenCV handles itself.
const int kSizes[] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33};

cv::Mat openCvBlur(const cv::Mat& picture, int size)
{
    // A clone is no view: OpenCV takes its fixed-point path for it.
    cv::Mat out = picture.clone();
    cv::GaussianBlur(out, out, cv::Size(size, size), 0.0, 0.0, cv::BORDER_REPLICATE);
    return out;
}

void expectSameAsOpenCv(SparseGaussian& sparse, const cv::Mat& picture, const std::string& name)
{
    for (int size : kSizes) {
        SCOPED_TRACE(name + ", size " + std::to_string(size));
        const cv::Mat expected = openCvBlur(picture, size);
        cv::Mat actual = picture.clone();
        const bool uneven = sparse.Apply(actual, size);
        EXPECT_EQ(uneven, cv::countNonZero(picture != picture.at<std::uint8_t>(0, 0)) > 0);
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_EQ(cv::countNonZero(expected != actual), 0);
    }
}

cv::Mat binarised(const cv::Mat& grey)
{
    cv::Mat out;
    cv::threshold(grey, out, 120.0, 255.0, cv::THRESH_BINARY);
    return out;
}

class SparseGaussianUnits : public shortcuts::EachUnit {};

}  // namespace

SHORTCUTS_ON_EACH_UNIT(SparseGaussianUnits);

TEST(SparseGaussianWeights, AreOpenCvsFixedPointWeights)
{
    // The weights show in the blur of a single bright pixel on a one-row picture (OpenCV then
    // filters horizontally alone): (255 w + 128) >> 8 is w for every weight up to 128, and the
    // weights of the larger sizes are all below that.
    for (int size = 11; size <= 61; size += 2) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::vector<std::uint16_t> w = SparseGaussian::Weights(size);
        ASSERT_EQ(static_cast<int>(w.size()), size);
        int sum = 0;
        for (std::uint16_t v : w)
            sum += v;
        EXPECT_EQ(sum, 256);
        cv::Mat impulse = cv::Mat::zeros(1, 2 * size + 1, CV_8UC1);
        impulse.at<std::uint8_t>(0, size) = 255;
        cv::GaussianBlur(impulse, impulse, cv::Size(size, size), 0.0, 0.0, cv::BORDER_REPLICATE);
        for (int i = 0; i < size; ++i) {
            ASSERT_LE(w[i], 128);
            EXPECT_EQ(impulse.at<std::uint8_t>(0, size + size / 2 - i), w[i]) << "weight " << i;
        }
    }
}

TEST_P(SparseGaussianUnits, SamplePicturesRawAndBinarised)
{
    const std::vector<Picture> samples = shortcuts::SamplePictures();
    ASSERT_FALSE(samples.empty());
    SparseGaussian sparse;
    for (const Picture& p : samples) {
        expectSameAsOpenCv(sparse, p.grey, p.name);
        expectSameAsOpenCv(sparse, binarised(shortcuts::AsFrame(p.grey)), p.name + " binarised");
    }
}

TEST_P(SparseGaussianUnits, RandomPicturesOfManySizes)
{
    // Sizes below, at and across the tiles (16 rows, 32 columns) and the chunks (16 columns),
    // and pictures smaller than the kernel.
    SparseGaussian sparse;
    unsigned seed = 700;
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 40), cv::Size(40, 1), cv::Size(2, 9), cv::Size(15, 17),
                                cv::Size(16, 16), cv::Size(33, 31), cv::Size(47, 65), cv::Size(200, 150)}) {
        for (const Picture& p : shortcuts::RandomPictures(size.width, size.height, seed++)) {
            const std::string name = p.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
            expectSameAsOpenCv(sparse, p.grey, name);
            expectSameAsOpenCv(sparse, binarised(p.grey), name + " binarised");
        }
    }
}

TEST_P(SparseGaussianUnits, FlatPartsAndSinglePixels)
{
    // One grey throughout changes nothing and says so; a single pixel of another grey in a
    // corner, at an edge, or just outside a tile's reach of another tile.
    SparseGaussian sparse;
    const cv::Mat flat(97, 130, CV_8UC1, cv::Scalar(77));
    cv::Mat same = flat.clone();
    EXPECT_FALSE(sparse.Apply(same, 15));
    EXPECT_EQ(cv::countNonZero(same != flat), 0);
    for (const cv::Point at : {cv::Point(0, 0), cv::Point(129, 96), cv::Point(64, 0), cv::Point(0, 50),
                               cv::Point(31, 15), cv::Point(32, 16), cv::Point(48, 40), cv::Point(80, 63)}) {
        cv::Mat picture = flat.clone();
        picture.at<std::uint8_t>(at) = 255;
        expectSameAsOpenCv(sparse, picture, "pixel at " + std::to_string(at.x) + "," + std::to_string(at.y));
    }
    // Two flat parts meeting exactly where tiles meet: uneven at every size, 1 included.
    for (const cv::Rect part : {cv::Rect(0, 16, 130, 81), cv::Rect(32, 0, 98, 97)}) {
        cv::Mat picture = flat.clone();
        picture(part).setTo(200);
        expectSameAsOpenCv(sparse, picture,
                           "parts meeting at " + std::to_string(part.x) + "," + std::to_string(part.y));
    }
}

TEST_P(SparseGaussianUnits, TheLargestAndSmallestSumsOfThePasses)
{
    // The horizontal pass's sums run from 0 to 255 * 256 and the vertical pass takes them less
    // 2^15 in signed lanes: white with black dots (sums at the top, results of 255 beside
    // 254), stripes of 0 and 255 (both ends side by side), every grey in a ramp, and a
    // checkerboard, each in rows and in columns; tall enough for several bands of rows.
    struct Case {
        const char* name;
        cv::Mat picture;
    };
    cv::Mat dots(200, 90, CV_8UC1, cv::Scalar(255));
    for (int y = 3; y < dots.rows; y += 17)
        for (int x = 5; x < dots.cols; x += 23)
            dots.at<std::uint8_t>(y, x) = 0;
    cv::Mat rows(200, 90, CV_8UC1);
    cv::Mat ramp(200, 256, CV_8UC1);
    cv::Mat board(200, 90, CV_8UC1);
    for (int y = 0; y < rows.rows; ++y) {
        rows.row(y).setTo(y % 2 == 0 ? 255 : 0);
        for (int x = 0; x < ramp.cols; ++x)
            ramp.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(x);
        for (int x = 0; x < board.cols; ++x)
            board.at<std::uint8_t>(y, x) = (x / 3 + y / 3) % 2 == 0 ? 255 : 0;
    }
    const Case cases[] = {
        {"white with black dots", dots},        {"stripes along the rows", rows},
        {"stripes down the columns", rows.t()}, {"a ramp of every grey", ramp},
        {"a ramp down the columns", ramp.t()},  {"a checkerboard of 3 x 3 squares", board},
    };
    const int threads = cv::getNumThreads();
    SparseGaussian sparse;
    for (int n : {1, 2, 8}) {
        cv::setNumThreads(n);
        for (const Case& c : cases)
            expectSameAsOpenCv(sparse, c.picture, std::string(c.name) + ", threads " + std::to_string(n));
    }
    cv::setNumThreads(threads);
}

TEST_P(SparseGaussianUnits, AViewIsAPictureOfItsOwn)
{
    // Smoothed in place as a picture of its own, its edge replicated; nothing outside changes.
    const cv::Mat whole = binarised(shortcuts::RandomPictures(300, 200, 8)[3].grey);
    const cv::Rect inner(40, 30, 150, 100);
    const cv::Mat expectedInner = openCvBlur(whole(inner), 15);
    cv::Mat actual = whole.clone();
    cv::Mat view = actual(inner);
    SparseGaussian sparse;
    sparse.Apply(view, 15);
    EXPECT_EQ(cv::countNonZero(actual(inner) != expectedInner), 0);
    cv::Mat outside = actual.clone();
    whole(inner).copyTo(outside(inner));
    EXPECT_EQ(cv::countNonZero(outside != whole), 0);
}

TEST_P(SparseGaussianUnits, SameResultWithOneOrSeveralThreads)
{
    // Bands of rows are written in place and read rows of their neighbours.
    const int threads = cv::getNumThreads();
    SparseGaussian sparse;
    for (const Picture& p : shortcuts::RandomPictures(640, 480, 56)) {
        for (const cv::Mat& picture : {p.grey, binarised(p.grey)}) {
            for (int size : {3, 15, 31}) {
                const cv::Mat expected = openCvBlur(picture, size);
                for (int n : {1, 2, 3, 8}) {
                    SCOPED_TRACE(p.name + ", size " + std::to_string(size) + ", threads " + std::to_string(n));
                    cv::setNumThreads(n);
                    cv::Mat actual = picture.clone();
                    sparse.Apply(actual, size);
                    EXPECT_EQ(cv::countNonZero(expected != actual), 0);
                }
            }
        }
    }
    cv::setNumThreads(threads);
}

TEST_P(SparseGaussianUnits, OneUnevenRowAtEveryLineBetweenBands)
{
    // The flat tiles are found in bands of rows too: a flat picture but for one pixel on the
    // last row of a band or the first of the next, for every number of bands 480 rows make.
    const int threads = cv::getNumThreads();
    SparseGaussian sparse;
    const cv::Mat flat(480, 200, CV_8UC1, cv::Scalar(40));
    for (int n : {2, 3, 8}) {
        cv::setNumThreads(n);
        for (int bands = 2; bands <= 7; ++bands)
            for (int b = 1; b < bands; ++b)
                for (int y : {480 * b / bands - 1, 480 * b / bands}) {
                    cv::Mat picture = flat.clone();
                    picture.at<std::uint8_t>(y, 100 + b) = 220;
                    expectSameAsOpenCv(sparse, picture, "threads " + std::to_string(n) + ", row " + std::to_string(y));
                }
    }
    cv::setNumThreads(threads);
}
