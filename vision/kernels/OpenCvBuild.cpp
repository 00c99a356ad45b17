#include "vision/kernels/OpenCvBuild.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <sstream>

namespace opencvbuild {

namespace {

// The value of the first line of the build information that starts (after blanks) with the
// given label, e.g. "Baseline:"; empty when there is none.
std::string valueOf(const std::string& info, const std::string& label)
{
    std::istringstream lines(info);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, label.size(), label) != 0)
            continue;
        const size_t value = line.find_first_not_of(" \t", start + label.size());
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return std::string();
}

bool hasWord(const std::string& words, const std::string& word)
{
    std::istringstream in(words);
    std::string w;
    while (in >> w)
        if (w == word)
            return true;
    return false;
}

}  // namespace

bool HoughTransformsReproducedBy(int major, int minor, const std::string& info)
{
    if (major != 4 || minor != 6)
        return false;
    if (valueOf(info, "Host:") != "x86_64")
        return false;
    // Only SSE and SSE2 in the code every function is compiled with: the Hough transforms are
    // not among OpenCV's dispatched functions, so they are compiled with the baseline alone,
    // and without FMA3 the compiler cannot fuse a product into a sum.
    const std::string baseline = valueOf(info, "Baseline:");
    if (baseline.empty())
        return false;
    std::istringstream features(baseline);
    std::string feature;
    while (features >> feature)
        if (feature != "SSE" && feature != "SSE2")
            return false;
    // IPP replaces the segment transform with its own; a custom HAL may replace Canny.
    const std::string ipp = valueOf(info, "Intel IPP:");
    if (!ipp.empty() && !hasWord(ipp, "NO"))
        return false;
    const std::string hal = valueOf(info, "Custom HAL:");
    if (!hal.empty() && !hasWord(hal, "NO"))
        return false;
    return true;
}

bool HoughTransformsReproduced()
{
#if defined(__x86_64__) || defined(_M_X64)
    static const bool reproduced =
        HoughTransformsReproducedBy(cv::getVersionMajor(), cv::getVersionMinor(), cv::getBuildInformation());
    return reproduced;
#else
    // Elsewhere the compilers fuse products into sums by default, and OpenCV's build may or
    // may not have: not reproduced.
    return false;
#endif
}

}  // namespace opencvbuild
