// Filters of the vision engine: each works in place inside the working region, with the
// engine's current settings.
#include "vision/Vision.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// Pixels of a picture small enough for "Smooth 1" on the calling thread alone.
constexpr size_t kSmallPicture = 64 * 64;

}  // namespace

bool BilateralKeepsBinaryPictures(double sigmaColour)
{
    // The colour weight as OpenCV's filter computes it (a sigma of 0 or less counts as 1).
    const double sigma = sigmaColour > 0.0 ? sigmaColour : 1.0;
    const double coeff = -0.5 / (sigma * sigma);
    return static_cast<float>(std::exp(255 * 255 * coeff)) == 0.0f;
}

int CVision::Smooth(int type)
{
    const Settings& s = m_settings;
    const TraceScope scope(*this, type == kSmoothGaussian ? "smooth-1"
                                  : type == kSmoothBlur   ? "smooth-box"
                                                          : "smooth-2");
    cv::Mat region = Region();
    switch (type) {
    case kSmoothBlur:
        cv::blur(region, region, cv::Size(s.boxSize, s.boxSize), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        traceStage("box", region);
        break;
    case kSmoothGaussian:
        // OpenCV's call shares even a picture of a few rows out over its threads, and on a small
        // one waking them takes longer than the blur: there the sparse blur, the same bytes for
        // a picture of its own as the region is (SparseGaussian.h), runs on this thread.
        if (region.total() <= kSmallPicture)
            m_gaussian.Apply(region, s.gaussianSize);
        else
            cv::GaussianBlur(region, region, cv::Size(s.gaussianSize, s.gaussianSize), 0.0, 0.0, cv::BORDER_REPLICATE);
        traceStage("gaussian", region);
        break;
    default:
        // The bilateral filter (kSmoothBilateral, and any other type) cannot work in place: it
        // reads from a copy of the region, kept between calls. cv::bilateralFilter byte for byte
        // (ExactBilateral.h), which it calls itself for what the shortcut is not made for.
        region.copyTo(m_smoothSource);
        m_exactBilateral.Apply(m_smoothSource, region, s.bilateralDiameter, s.bilateralSigmaColour,
                               s.bilateralSigmaSpace, cv::BORDER_REPLICATE);
        traceStage("bilateral", region);
        break;
    }
    return 1;
}

void CVision::Binarise()
{
    const TraceScope scope(*this, "binarise");
    cv::Mat region = Region();
    cv::threshold(region, region, m_settings.binariseThreshold, 255.0, cv::THRESH_BINARY);
    traceStage("binarise", region);
}

void CVision::InvertColor()
{
    const TraceScope scope(*this, "invert-color");
    cv::Mat region = Region();
    cv::bitwise_not(region, region);
    traceStage("invert", region);
}

void CVision::bilateralThenBinarise(cv::Mat& region)
{
    const Settings& s = m_settings;
    // Only the side of the threshold each filtered pixel falls on is kept, and that is all
    // BinarisedBilateral computes, at any threshold; it is made for one filter, though.
    if (BinarisedBilateral::Covers(s.bilateralDiameter, s.bilateralSigmaColour, s.bilateralSigmaSpace)) {
        m_binarisedBilateral.Apply(region, s.binariseThreshold);
        // One step: the bilateral filter's picture is never made, only the side of the
        // threshold each of its pixels falls on.
        traceStage("bilateral-binarise", region);
        return;
    }
    Smooth(kSmoothBilateral);
    Binarise();
}

void CVision::EdgeDetect()
{
    const Settings& s = m_settings;
    const TraceScope scope(*this, "edge");
    cv::Mat region = Region();
    bilateralThenBinarise(region);
    Smooth(kSmoothGaussian);
    m_canny.Apply(region, region, s.edgeCannyLow, s.edgeCannyHigh, s.edgeAperture);
    traceStage("edges", region);
}
