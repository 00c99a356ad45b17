// Filters of the vision engine: each works in place inside the working region.
#include "Vision.h"

#include <opencv2/imgproc.hpp>

int CVision::Smooth(int type)
{
    cv::Mat region = Region();
    switch (type) {
    case kSmoothBlur:
        cv::blur(region, region, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        break;
    case kSmoothGaussian:
        cv::GaussianBlur(region, region, cv::Size(5, 5), 0.0, 0.0, cv::BORDER_REPLICATE);
        break;
    default:
        // The bilateral filter cannot work in place: it reads from a copy of the region,
        // kept between calls.
        region.copyTo(m_smoothSource);
        if (type == kSmoothMedian)
            cv::medianBlur(m_smoothSource, region, 17);
        else
            cv::bilateralFilter(m_smoothSource, region, 17, 17.0, 17.0, cv::BORDER_REPLICATE);
        break;
    }
    return 1;
}

void CVision::Binarise()
{
    constexpr double kBinariseThreshold = 120.0;
    cv::Mat region = Region();
    cv::threshold(region, region, kBinariseThreshold, 255.0, cv::THRESH_BINARY);
}

void CVision::InvertColor()
{
    cv::Mat region = Region();
    cv::bitwise_not(region, region);
}

void CVision::EdgeDetect()
{
    cv::Mat region = Region();
    // Smooth with the bilateral filter, then binarise: only the side of the threshold each
    // filtered pixel falls on is kept, and that is all BinarisedBilateral computes.
    m_binarisedBilateral.Apply(region);
    Smooth(kSmoothGaussian);
    m_canny.Apply(region, region, 0.0, 50.0, 5);
}
