#include "window/SliderScale.h"

#include <algorithm>
#include <cmath>

namespace sliderscale {

namespace {

// The even scale: position k is minimum + k * step.
int evenPositions(const SettingInfo& info)
{
    return static_cast<int>(std::llround((info.maximum - info.minimum) / info.step));
}

int evenPositionOf(const SettingInfo& info, double value)
{
    return static_cast<int>(std::llround((value - info.minimum) / info.step));
}

// The logarithmic scale runs over log(1 + value - minimum), so that a range starting at 0 has
// room for 0, 1, 2 ... at its low end.
double logSpan(const SettingInfo& info)
{
    return std::log1p(info.maximum - info.minimum);
}

}  // namespace

int Positions(const SettingInfo& info)
{
    return info.logarithmic ? kLogPositions : evenPositions(info);
}

double NearestAllowed(const SettingInfo& info, double value)
{
    double allowed = info.defaultValue;
    const int k = std::clamp(evenPositionOf(info, value), 0, evenPositions(info));
    AllowedValue(info, info.minimum + k * info.step, allowed);
    return allowed;
}

double ValueAt(const SettingInfo& info, int position)
{
    const int last = Positions(info);
    position = std::clamp(position, 0, last);
    if (!info.logarithmic)
        return NearestAllowed(info, info.minimum + position * info.step);
    if (position == last)
        return info.maximum;
    return NearestAllowed(info, info.minimum + std::expm1(logSpan(info) * position / last));
}

int PositionOf(const SettingInfo& info, double value)
{
    if (!info.logarithmic)
        return std::clamp(evenPositionOf(info, value), 0, evenPositions(info));
    const double offset = std::max(0.0, value - info.minimum);
    const int guess = static_cast<int>(std::lround(kLogPositions * std::log1p(offset) / logSpan(info)));
    // Several positions can stand for one value at the low end: of the neighbours, the one
    // whose value is nearest, the lowest of equals.
    int best = std::clamp(guess, 0, kLogPositions);
    for (int p = std::max(0, guess - 2); p <= std::min(kLogPositions, guess + 2); ++p) {
        const double d = std::fabs(ValueAt(info, p) - value);
        const double bestD = std::fabs(ValueAt(info, best) - value);
        if (d < bestD || (d == bestD && p < best))
            best = p;
    }
    return best;
}

}  // namespace sliderscale
