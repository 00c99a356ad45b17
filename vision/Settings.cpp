#include "vision/Settings.h"

#include <cmath>
#include <cstdio>

namespace {

using Type = SettingInfo::Type;

SettingInfo intSetting(const char* name, const char* group, const char* label, int Settings::*field, int minimum,
                       int maximum, int step = 1)
{
    return {name, group, label, Type::Int, 0, static_cast<double>(Settings().*field), static_cast<double>(minimum),
            static_cast<double>(maximum), static_cast<double>(step), field, nullptr};
}

SettingInfo realSetting(const char* name, const char* group, const char* label, double Settings::*field, int decimals,
                        double minimum, double maximum, double step)
{
    return {name, group, label, Type::Real, decimals, Settings().*field, minimum, maximum, step, nullptr, field};
}

// The ranges keep every call inside what OpenCV accepts: odd kernel sizes for the Gaussian,
// apertures of 3, 5 or 7 for Canny, positive resolutions and thresholds for the Hough
// transforms; and inside sizes that stay interactive on a 640 x 480 picture (no kernel wider
// than 31, no Hough accumulator finer than half a pixel and a quarter of a degree).
std::vector<SettingInfo> makeTable()
{
    std::vector<SettingInfo> t;
    t.push_back(intSetting("binarise.threshold", "Binarise", "Threshold", &Settings::binariseThreshold, 0, 255));

    t.push_back(intSetting("gaussian.size", "Gaussian blur", "Kernel size", &Settings::gaussianSize, 1, 31, 2));
    t.push_back(intSetting("box.size", "Box blur", "Kernel size", &Settings::boxSize, 1, 31, 2));

    t.push_back(intSetting("bilateral.diameter", "Bilateral filter", "Diameter", &Settings::bilateralDiameter, 1, 31));
    t.push_back(realSetting("bilateral.sigma-colour", "Bilateral filter", "Colour sigma",
                            &Settings::bilateralSigmaColour, 1, 0.5, 255.0, 0.5));
    t.push_back(realSetting("bilateral.sigma-space", "Bilateral filter", "Space sigma", &Settings::bilateralSigmaSpace,
                            1, 0.5, 255.0, 0.5));

    t.push_back(intSetting("edge.canny-low", "Egde", "Canny low", &Settings::edgeCannyLow, 0, 5000));
    t.push_back(intSetting("edge.canny-high", "Egde", "Canny high", &Settings::edgeCannyHigh, 0, 5000));
    t.push_back(intSetting("edge.aperture", "Egde", "Canny aperture", &Settings::edgeAperture, 3, 7, 2));

    t.push_back(intSetting("circle.blur-size", "Find Circle", "Blur size", &Settings::circleBlurSize, 1, 31, 2));
    t.push_back(realSetting("circle.resolution", "Find Circle", "Accumulator resolution", &Settings::circleResolution,
                            1, 1.0, 4.0, 0.1));
    t.push_back(realSetting("circle.min-distance", "Find Circle", "Min. distance (x largest radius)",
                            &Settings::circleMinDistance, 1, 0.1, 5.0, 0.1));
    t.push_back(intSetting("circle.canny-threshold", "Find Circle", "Canny threshold",
                           &Settings::circleCannyThreshold, 1, 1000));
    t.push_back(intSetting("circle.votes", "Find Circle", "Accumulator threshold", &Settings::circleVotes, 1, 300));
    t.push_back(intSetting("circle.retry-blur-size", "Find Circle", "Retry blur size", &Settings::circleRetryBlurSize,
                           1, 31, 2));
    t.push_back(intSetting("circle.retries", "Find Circle", "Retries", &Settings::circleRetries, 0, 10));

    t.push_back(intSetting("square.canny-low", "Find Square", "Canny low", &Settings::squareCannyLow, 0, 5000));
    t.push_back(intSetting("square.canny-high", "Find Square", "Canny high", &Settings::squareCannyHigh, 0, 5000));
    t.push_back(intSetting("square.aperture", "Find Square", "Canny aperture", &Settings::squareAperture, 3, 7, 2));
    t.push_back(intSetting("square.dilation", "Find Square", "Dilations", &Settings::squareDilation, 0, 10));
    t.push_back(realSetting("square.tolerance", "Find Square", "Polygon tolerance", &Settings::squareTolerance, 3,
                            0.005, 0.2, 0.005));
    t.push_back(intSetting("square.min-area", "Find Square", "Min. area", &Settings::squareMinArea, 0, 300000));
    t.push_back(realSetting("square.max-cosine", "Find Square", "Max. |cosine|", &Settings::squareMaxCosine, 2, 0.0,
                            1.0, 0.01));

    t.push_back(intSetting("triangle.canny-low", "Find Triangle", "Canny low", &Settings::triangleCannyLow, 0, 5000));
    t.push_back(intSetting("triangle.canny-high", "Find Triangle", "Canny high", &Settings::triangleCannyHigh, 0, 5000));
    t.push_back(intSetting("triangle.aperture", "Find Triangle", "Canny aperture", &Settings::triangleAperture, 3, 7, 2));
    t.push_back(intSetting("triangle.dilation", "Find Triangle", "Dilations", &Settings::triangleDilation, 0, 10));
    t.push_back(realSetting("triangle.tolerance", "Find Triangle", "Polygon tolerance", &Settings::triangleTolerance, 3,
                            0.005, 0.2, 0.005));
    t.push_back(intSetting("triangle.min-area", "Find Triangle", "Min. area", &Settings::triangleMinArea, 0, 300000));

    t.push_back(intSetting("line.canny-low", "Find Line", "Canny low", &Settings::lineCannyLow, 0, 5000));
    t.push_back(intSetting("line.canny-high", "Find Line", "Canny high", &Settings::lineCannyHigh, 0, 5000));
    t.push_back(intSetting("line.aperture", "Find Line", "Canny aperture", &Settings::lineAperture, 3, 7, 2));
    t.push_back(realSetting("line.rho", "Find Line", "Distance resolution (pixels)", &Settings::lineRho, 1, 0.5, 10.0,
                            0.5));
    t.push_back(realSetting("line.angle", "Find Line", "Angle resolution (degrees)", &Settings::lineAngle, 2, 0.25,
                            10.0, 0.25));
    t.push_back(intSetting("line.votes", "Find Line", "Accumulator threshold", &Settings::lineVotes, 1, 500));
    t.push_back(intSetting("line.min-length", "Find Line", "Min. length", &Settings::lineMinLength, 0, 800));
    t.push_back(intSetting("line.max-gap", "Find Line", "Max. gap", &Settings::lineMaxGap, 0, 800));
    return t;
}

double powerOfTen(int decimals)
{
    double p = 1.0;
    for (int i = 0; i < decimals; ++i)
        p *= 10.0;
    return p;
}

// A value in units of the last decimal, which the grid is whole numbers of.
long long units(const SettingInfo& info, double v)
{
    return std::llround(v * powerOfTen(info.decimals));
}

}  // namespace

bool Settings::operator==(const Settings& other) const
{
    for (const SettingInfo& info : SettingTable())
        if (ValueOf(*this, info) != ValueOf(other, info))
            return false;
    return true;
}

const std::vector<SettingInfo>& SettingTable()
{
    static const std::vector<SettingInfo> table = makeTable();
    return table;
}

const SettingInfo* FindSetting(const std::string& name)
{
    for (const SettingInfo& info : SettingTable())
        if (name == info.name)
            return &info;
    return nullptr;
}

double ValueOf(const Settings& settings, const SettingInfo& info)
{
    return info.type == SettingInfo::Type::Int ? static_cast<double>(settings.*info.intField) : settings.*info.realField;
}

bool AllowedValue(const SettingInfo& info, double value, double& allowed, std::string* why)
{
    auto refuse = [&](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    const std::string range = "from " + FormatValue(info, info.minimum) + " to " + FormatValue(info, info.maximum);
    if (!std::isfinite(value))
        return refuse("must be a number " + range);
    const double scale = powerOfTen(info.decimals);
    const double scaled = value * scale;
    if (info.type == SettingInfo::Type::Int && scaled != std::floor(scaled))
        return refuse("must be a whole number " + range);
    // Within a millionth of a step of the ends counts as at them.
    const double slack = 1e-6 * info.step;
    if (value < info.minimum - slack || value > info.maximum + slack)
        return refuse("must be " + range);
    const long long k = std::llround(scaled);
    const long long step = units(info, info.step);
    const long long offset = k - units(info, info.minimum);
    if (std::fabs(scaled - static_cast<double>(k)) > 1e-6 * static_cast<double>(step) || offset % step != 0) {
        if (info.type == SettingInfo::Type::Int && info.step == 2.0)
            return refuse(info.maximum - info.minimum == 4.0 && info.minimum == 3.0 ? "must be 3, 5 or 7"
                                                                                    : "must be an odd number " + range);
        return refuse("must be " + range + " in steps of " + FormatValue(info, info.step));
    }
    allowed = static_cast<double>(k) / scale;
    return true;
}

bool SetValue(Settings& settings, const SettingInfo& info, double value)
{
    double allowed = 0.0;
    if (!AllowedValue(info, value, allowed))
        return false;
    if (info.type == SettingInfo::Type::Int)
        settings.*info.intField = static_cast<int>(allowed);
    else
        settings.*info.realField = allowed;
    return true;
}

bool CheckSettings(const Settings& settings, std::string* why)
{
    for (const SettingInfo& info : SettingTable()) {
        double allowed = 0.0;
        std::string reason;
        const double value = ValueOf(settings, info);
        if (!AllowedValue(info, value, allowed, &reason) || allowed != value) {
            if (why)
                *why = std::string(info.name) + " " + (reason.empty() ? "is off its grid" : reason);
            return false;
        }
    }
    return true;
}

std::string FormatValue(const SettingInfo& info, double value)
{
    char text[64];
    if (info.type == SettingInfo::Type::Int) {
        std::snprintf(text, sizeof text, "%lld", std::llround(value));
        return text;
    }
    // With the setting's digits, less the zeros at the end, but always one after the point.
    std::snprintf(text, sizeof text, "%.*f", info.decimals, value);
    std::string s = text;
    while (s.size() > 2 && s.back() == '0' && s[s.size() - 2] != '.')
        s.pop_back();
    return s;
}
