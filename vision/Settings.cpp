/*
 * Describes each setting as a row of a table and does all work on values through those rows:
 * reading, comparing, checking, storing and printing. SettingTable builds the table on first use
 * with makeTable, whose helper functions fill in one row each. A row points to its field in
 * Settings by member pointer, and values travel as double whatever the field's type. AllowedValue
 * decides which values a setting takes; SetValue stores through it and CheckSettings tests a whole
 * Settings against it. Its messages are made with FormatValue and ChoiceList, so limits read there
 * as values do in a settings file.
 */
#include "vision/Settings.h"

#include <cmath>
#include <cstdio>

namespace {

using Type = SettingInfo::Type;

// Names of the choices, in the order of their numbers.
const char* const kContourChoices[] = {"list", "outer", nullptr};

// How a setting's slider moves: evenly, or on a logarithmic scale for ranges so wide that
// the useful values would be squeezed into a few pixels at one end.
enum class Scale { Even, Log };

// The general form for whole numbers; the shorter helpers below call it with a fixed step and
// scale. The default comes from a freshly made Settings, so it is written down in one place only
// and the table cannot disagree with it.
SettingInfo intSetting(const char* name, const char* group, const char* label, int Settings::*field, int minimum,
                       int maximum, int step, Scale scale, const char* help)
{
    // The values go in by position, so they must follow the order of SettingInfo's fields. Of the
    // two member pointers only the int one is set, and ValueOf and SetValue pick the field by
    // that.
    return {name,
            group,
            label,
            Type::Int,
            0,
            static_cast<double>(Settings().*field),
            static_cast<double>(minimum),
            static_cast<double>(maximum),
            static_cast<double>(step),
            field,
            nullptr,
            nullptr,
            scale == Scale::Log,
            help};
}

SettingInfo realSetting(const char* name, const char* group, const char* label, double Settings::*field, int decimals,
                        double minimum, double maximum, double step, const char* help)
{
    return {name,    group, label,   Type::Real, decimals, Settings().*field, minimum, maximum, step,
            nullptr, field, nullptr, false,      help};
}

// The field holds the position of the chosen name, so the order of the names is the meaning of the
// numbers.
SettingInfo choiceSetting(const char* name, const char* group, const char* label, int Settings::*field,
                          const char* const* choices, const char* help)
{
    int count = 0;
    // The list has to end with nullptr, which is what stops the count. For kContourChoices the
    // count is 2, so the values run from 0 to 1.
    while (choices[count])
        ++count;
    return {name,    group,
            label,   Type::Choice,
            0,       static_cast<double>(Settings().*field),
            0.0,     static_cast<double>(count - 1),
            1.0,     field,
            nullptr, choices,
            false,   help};
}

SettingInfo switchSetting(const char* name, const char* group, const char* label, int Settings::*field,
                          const char* help)
{
    return {name,  group,   label,   Type::Switch, 0,   static_cast<double>(Settings().*field), 0.0, 1.0, 1.0,
            field, nullptr, nullptr, false,        help};
}

SettingInfo intSetting(const char* name, const char* group, const char* label, int Settings::*field, int minimum,
                       int maximum, const char* help)
{
    return intSetting(name, group, label, field, minimum, maximum, 1, Scale::Even, help);
}

// A step of 2 from the minimum gives odd numbers only if the minimum is odd: 3 to 7 allows 3, 5
// and 7.
SettingInfo oddSetting(const char* name, const char* group, const char* label, int Settings::*field, int minimum,
                       int maximum, const char* help)
{
    return intSetting(name, group, label, field, minimum, maximum, 2, Scale::Even, help);
}

SettingInfo logSetting(const char* name, const char* group, const char* label, int Settings::*field, int minimum,
                       int maximum, const char* help)
{
    return intSetting(name, group, label, field, minimum, maximum, 1, Scale::Log, help);
}

// Help texts that several rows share, so that the same control reads the same in each group that
// has it.
constexpr const char* kCannyLow =
    "Canny's lower hysteresis threshold: an edge goes on through pixels whose gradient is above it. "
    "Raising it ends edges sooner, leaving fewer and shorter edges.";
constexpr const char* kCannyHigh =
    "Canny's upper hysteresis threshold: an edge starts only where the gradient is above it. "
    "Raising it keeps only the strongest edges.";
constexpr const char* kAperture =
    "The size of the Sobel kernel behind Canny (3, 5 or 7). Raising it takes the gradient over more "
    "pixels: smoother, stronger gradients, so more edges at the same thresholds.";
constexpr const char* kDilations =
    "How many times the edges are dilated before outlines are traced, closing small gaps. Raising it "
    "closes wider gaps but thickens and merges outlines.";
constexpr const char* kTolerance =
    "How far the polygon may stray from the outline, as a fraction of the outline's length. Raising "
    "it gives polygons with fewer corners; lowering it keeps more corners.";
constexpr const char* kContours =
    "Which outlines are tried as polygons: \"list\" every one, inner outlines too (a drawn shape often "
    "gives two); \"outer\" only outermost ones (OpenCV's RETR_EXTERNAL), none inside another.";

// The ranges keep every call inside what OpenCV accepts: odd kernel sizes for the Gaussian,
// apertures of 3, 5 or 7 for Canny, positive resolutions and thresholds for the Hough
// transforms; and inside sizes that stay interactive on a 640 x 480 picture (no kernel wider
// than 31, no Hough accumulator finer than half a pixel and a quarter of a degree).
// Longer than a function should be, and kept whole: it is a table, a row a setting in the order
// the files and the window list them, and a reader looks a setting up in one place.
std::vector<SettingInfo> makeTable()
{
    std::vector<SettingInfo> t;
    // The group is more than a heading: recipe::Uses compares it to decide which commands a
    // setting affects, so a new group or another spelling has to be carried over there.
    t.push_back(intSetting("binarise.threshold", "Binarise", "Threshold", &Settings::binariseThreshold, 0, 255,
                           "Pixels above it become white (255), the rest black, before \"Egde\" and the circle, "
                           "square and triangle finders. Raising it turns more of the picture black."));

    t.push_back(oddSetting("gaussian.size", "Gaussian blur", "Kernel size", &Settings::gaussianSize, 1, 31,
                           "The width of the Gaussian blur of \"Smooth 1\", \"Egde\" and the square and triangle "
                           "finders (odd). Raising it blurs more: less noise, rounder corners."));
    t.push_back(oddSetting("box.size", "Box blur", "Kernel size", &Settings::boxSize, 1, 31,
                           "The width of the engine's box blur (odd), which no button runs. Raising it blurs more."));

    t.push_back(intSetting("bilateral.diameter", "Bilateral filter", "Diameter", &Settings::bilateralDiameter, 1, 31,
                           "The neighbourhood of the bilateral filter of \"Smooth 2\", \"Egde\" and the polygon "
                           "finders. Raising it smooths over a wider area, and takes longer."));
    t.push_back(realSetting("bilateral.sigma-colour", "Bilateral filter", "Colour sigma",
                            &Settings::bilateralSigmaColour, 1, 0.5, 255.0, 0.5,
                            "How different a grey may be and still be averaged in. Raising it smooths across "
                            "stronger edges too, towards a plain blur."));
    t.push_back(realSetting("bilateral.sigma-space", "Bilateral filter", "Space sigma", &Settings::bilateralSigmaSpace,
                            1, 0.5, 255.0, 0.5,
                            "How far away a pixel may be and still weigh. Raising it lets distant pixels count "
                            "as much as near ones."));

    t.push_back(logSetting("edge.canny-low", "Egde", "Canny low", &Settings::edgeCannyLow, 0, 5000, kCannyLow));
    t.push_back(logSetting("edge.canny-high", "Egde", "Canny high", &Settings::edgeCannyHigh, 0, 5000, kCannyHigh));
    t.push_back(oddSetting("edge.aperture", "Egde", "Canny aperture", &Settings::edgeAperture, 3, 7, kAperture));

    t.push_back(oddSetting("circle.blur-size", "Find Circle", "Blur size", &Settings::circleBlurSize, 1, 31,
                           "The Gaussian blur after binarising (odd). Raising it rounds the binarised shapes "
                           "more, which helps the transform with ragged outlines."));
    t.push_back(realSetting("circle.resolution", "Find Circle", "Accumulator resolution", &Settings::circleResolution,
                            1, 1.0, 4.0, 0.1,
                            "The inverse ratio of the accumulator's resolution to the picture's. Raising it "
                            "makes the accumulator coarser: quicker, more forgiving, less exact."));
    t.push_back(realSetting("circle.min-distance", "Find Circle", "Min. distance (x largest radius)",
                            &Settings::circleMinDistance, 1, 0.1, 5.0, 0.1,
                            "The least distance between two centres, in multiples of the largest radius the "
                            "sliders allow. Raising it keeps fewer circles close together."));
    t.push_back(logSetting("circle.canny-threshold", "Find Circle", "Canny threshold", &Settings::circleCannyThreshold,
                           1, 1000,
                           "The upper Canny threshold of the transform (the lower is half of it). Raising it "
                           "keeps only stronger edges."));
    t.push_back(intSetting("circle.votes", "Find Circle", "Accumulator threshold", &Settings::circleVotes, 1, 300,
                           "The votes a centre needs. Raising it lists fewer, surer circles; lowering it finds "
                           "more, false ones too."));
    t.push_back(oddSetting("circle.retry-blur-size", "Find Circle", "Retry blur size", &Settings::circleRetryBlurSize,
                           1, 31,
                           "The blur added before each retry while nothing is found (odd). Raising it blurs "
                           "more on each retry."));
    t.push_back(intSetting("circle.retries", "Find Circle", "Retries", &Settings::circleRetries, 0, 10,
                           "How many times the transform runs again, on a picture blurred once more, while it "
                           "finds nothing. Raising it tries harder, and takes longer when nothing is there."));

    t.push_back(
        logSetting("square.canny-low", "Find Square", "Canny low", &Settings::squareCannyLow, 0, 5000, kCannyLow));
    t.push_back(
        logSetting("square.canny-high", "Find Square", "Canny high", &Settings::squareCannyHigh, 0, 5000, kCannyHigh));
    t.push_back(
        oddSetting("square.aperture", "Find Square", "Canny aperture", &Settings::squareAperture, 3, 7, kAperture));
    t.push_back(
        intSetting("square.dilation", "Find Square", "Dilations", &Settings::squareDilation, 0, 10, kDilations));
    t.push_back(realSetting("square.tolerance", "Find Square", "Polygon tolerance", &Settings::squareTolerance, 3,
                            0.005, 0.2, 0.005, kTolerance));
    t.push_back(logSetting("square.min-area", "Find Square", "Min. area", &Settings::squareMinArea, 0, 300000,
                           "The least area of a square, in pixels. Raising it leaves out smaller squares."));
    t.push_back(realSetting("square.max-cosine", "Find Square", "Max. |cosine|", &Settings::squareMaxCosine, 2, 0.0,
                            1.0, 0.01,
                            "The largest |cosine| allowed at the corners tested (0 is a right angle). Raising "
                            "it accepts corners further from square."));
    t.push_back(choiceSetting("square.contours", "Find Square", "Contours", &Settings::squareContours, kContourChoices,
                              kContours));

    t.push_back(logSetting("triangle.canny-low", "Find Triangle", "Canny low", &Settings::triangleCannyLow, 0, 5000,
                           kCannyLow));
    t.push_back(logSetting("triangle.canny-high", "Find Triangle", "Canny high", &Settings::triangleCannyHigh, 0, 5000,
                           kCannyHigh));
    t.push_back(oddSetting("triangle.aperture", "Find Triangle", "Canny aperture", &Settings::triangleAperture, 3, 7,
                           kAperture));
    t.push_back(
        intSetting("triangle.dilation", "Find Triangle", "Dilations", &Settings::triangleDilation, 0, 10, kDilations));
    t.push_back(realSetting("triangle.tolerance", "Find Triangle", "Polygon tolerance", &Settings::triangleTolerance, 3,
                            0.005, 0.2, 0.005, kTolerance));
    t.push_back(logSetting("triangle.min-area", "Find Triangle", "Min. area", &Settings::triangleMinArea, 0, 300000,
                           "The least area of a triangle, in pixels. Raising it leaves out smaller triangles."));
    t.push_back(choiceSetting("triangle.contours", "Find Triangle", "Contours", &Settings::triangleContours,
                              kContourChoices, kContours));

    t.push_back(logSetting("line.canny-low", "Find Line", "Canny low", &Settings::lineCannyLow, 0, 5000, kCannyLow));
    t.push_back(
        logSetting("line.canny-high", "Find Line", "Canny high", &Settings::lineCannyHigh, 0, 5000, kCannyHigh));
    t.push_back(oddSetting("line.aperture", "Find Line", "Canny aperture", &Settings::lineAperture, 3, 7, kAperture));
    t.push_back(realSetting("line.rho", "Find Line", "Distance resolution (pixels)", &Settings::lineRho, 1, 0.5, 10.0,
                            0.5,
                            "The accumulator's step in distance. Raising it makes it coarser: nearby parallel "
                            "lines merge, and more pixels vote for each line."));
    // Two decimals are needed for the step of 0.25, which is then 25 units; with one decimal it
    // would round to 0.3.
    t.push_back(realSetting("line.angle", "Find Line", "Angle resolution (degrees)", &Settings::lineAngle, 2, 0.25,
                            10.0, 0.25,
                            "The accumulator's step in angle. Raising it makes it coarser: lines of nearly the "
                            "same direction merge."));
    t.push_back(intSetting("line.votes", "Find Line", "Accumulator threshold", &Settings::lineVotes, 1, 500,
                           "The votes a line needs. Raising it keeps fewer, longer or straighter lines."));
    t.push_back(intSetting("line.min-length", "Find Line", "Min. length", &Settings::lineMinLength, 0, 800,
                           "The shortest segment kept, in pixels. Raising it leaves out shorter segments."));
    t.push_back(intSetting("line.max-gap", "Find Line", "Max. gap", &Settings::lineMaxGap, 0, 800,
                           "The widest gap bridged between two pieces of one segment, in pixels. Raising it "
                           "joins more pieces into longer segments."));

    // The "Load" rows are tied to none of the commands listed in recipe::Uses, where Reload uses
    // no setting at all, so a change to them does not make Differ report a difference for those
    // commands.
    t.push_back(realSetting("load.part-x", "Load", "Part across (0 left, 1 right)", &Settings::loadPartX, 3, 0.0, 1.0,
                            0.001,
                            "For a picture wider than the picture area: which part is loaded, from its left "
                            "edge (0) through the centre (0.5) to its right edge (1). Raising it moves the part "
                            "right. Takes effect on the next load."));
    t.push_back(realSetting("load.part-y", "Load", "Part down (0 top, 1 bottom)", &Settings::loadPartY, 3, 0.0, 1.0,
                            0.001,
                            "For a picture taller than the picture area: which part is loaded, from its top "
                            "(0) through the centre (0.5) to its bottom (1). Raising it moves the part down. "
                            "Takes effect on the next load."));
    t.push_back(switchSetting("load.fit", "Load", "Reduce to fit", &Settings::loadFit,
                              "On: a picture larger than the picture area is loaded whole, reduced to fit "
                              "(OpenCV's INTER_AREA), and the finders' sizes and positions are then those of "
                              "the reduced picture. Off: only a part of it is loaded, at full size."));
    return t;
}

// Repeated multiplication by 10 is exact for the few decimals the table uses (0 to 3), so the
// factor adds no error of its own.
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
    // Rounded, not cut off: 0.29 * 100 comes out just below 29 in binary, and cutting it off would
    // give 28.
    return std::llround(v * powerOfTen(info.decimals));
}

}  // namespace

bool Settings::operator==(const Settings& other) const
{
    // Only fields with a row are compared, so a field added to Settings without one would not
    // count. A NaN in a compared field makes the two unequal, even a Settings with itself.
    for (const SettingInfo& info : SettingTable())
        if (ValueOf(*this, info) != ValueOf(other, info))
            return false;
    return true;
}

const std::vector<SettingInfo>& SettingTable()
{
    // Built once, at the first call, and kept until the program ends. Addresses of rows therefore
    // stay good, and FindSetting can hand them out.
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
    // Choices and switches come out as their number too. An int fits a double exactly, so
    // comparing these doubles compares the fields themselves.
    return info.realField ? settings.*info.realField : static_cast<double>(settings.*info.intField);
}

// Tests in turn that the value is finite, in range and on the setting's grid, and gives back the
// exact grid value in allowed. On refusal allowed is left as it was and the reason goes to why, if
// the caller passed one.
bool AllowedValue(const SettingInfo& info, double value, double& allowed, std::string* why)
{
    auto refuse = [&](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    if (info.type == Type::Choice || info.type == Type::Switch) {
        const double k = std::round(value);
        if (!std::isfinite(value) || value != k || k < info.minimum || k > info.maximum)
            return refuse("must be " + ChoiceList(info));
        allowed = k;
        return true;
    }
    const std::string range = "from " + FormatValue(info, info.minimum) + " to " + FormatValue(info, info.maximum);
    // This has to come before the range test: both comparisons there are false for a NaN, so it
    // would pass and reach llround, whose result for it means nothing.
    if (!std::isfinite(value))
        return refuse("must be a number " + range);
    const double scale = powerOfTen(info.decimals);
    const double scaled = value * scale;
    // Int rows have 0 decimals, so scaled is the value itself. Testing for whole numbers first
    // gives 20.5 a plainer message than one about steps.
    if (info.type == SettingInfo::Type::Int && scaled != std::floor(scaled))
        return refuse("must be a whole number " + range);
    // Within a millionth of a step of the ends counts as at them.
    const double slack = 1e-6 * info.step;
    // Past this point the value is near the row's range, so the rounding to long long below cannot
    // overflow.
    if (value < info.minimum - slack || value > info.maximum + slack)
        return refuse("must be " + range);
    const long long k = std::llround(scaled);
    const long long step = units(info, info.step);
    // Counted from the minimum and not from zero, as the grid starts there. For a kernel size from
    // 1 in steps of 2, 4 gives 3 % 2 = 1 and is refused, while 5 gives 4 % 2 = 0 and passes.
    const long long offset = k - units(info, info.minimum);
    // Two ways to miss the grid: lying between units, or on a unit that no step reaches. For a
    // tolerance from 0.005 in steps of 0.005, 0.0204 scales to 20.4 and fails the first test,
    // 0.022 is unit 22 and fails the second (17 % 5 = 2), and 0.02 is unit 20 and passes (15 % 5 =
    // 0).
    if (std::fabs(scaled - static_cast<double>(k)) > 1e-6 * static_cast<double>(step) || offset % step != 0) {
        if (info.type == SettingInfo::Type::Int && info.step == 2.0)
            return refuse(info.maximum - info.minimum == 4.0 && info.minimum == 3.0 ? "must be 3, 5 or 7"
                                                                                    : "must be an odd number " + range);
        return refuse("must be " + range + " in steps of " + FormatValue(info, info.step));
    }
    // A division of two whole numbers gives the double nearest to the decimal, the same one its
    // literal gives: 3 / 10 equals 0.3, while 3 * 0.1 does not. Exact comparisons elsewhere, as in
    // CheckSettings, depend on it.
    allowed = static_cast<double>(k) / scale;
    return true;
}

// Stores the grid value and not the one passed in, so tiny rounding errors do not build up. A
// refused value leaves settings as they were.
bool SetValue(Settings& settings, const SettingInfo& info, double value)
{
    double allowed = 0.0;
    if (!AllowedValue(info, value, allowed))
        return false;
    if (info.realField)
        settings.*info.realField = allowed;
    else
        settings.*info.intField = static_cast<int>(allowed);
    return true;
}

bool CheckSettings(const Settings& settings, std::string* why)
{
    for (const SettingInfo& info : SettingTable()) {
        double allowed = 0.0;
        std::string reason;
        const double value = ValueOf(settings, info);
        // A field can fail although AllowedValue accepts it: 3 * 0.1 in circle.min-distance lies
        // within the tolerance, but is not the very double 0.3. Then no reason was given, and the
        // message is "is off its grid".
        if (!AllowedValue(info, value, allowed, &reason) || allowed != value) {
            if (why)
                *why = std::string(info.name) + " " + (reason.empty() ? "is off its grid" : reason);
            return false;
        }
    }
    return true;
}

std::string ChoiceList(const SettingInfo& info)
{
    if (info.type == Type::Switch)
        return "true or false";
    std::string list;
    const int count = static_cast<int>(info.maximum) + 1;
    // The separator goes before each name but the first, and is " or " before the last: three
    // names would read "a", "b" or "c", and the contours read "list" or "outer".
    for (int k = 0; k < count; ++k)
        list += (k == 0 ? "" : k + 1 == count ? " or " : ", ") + std::string("\"") + info.choices[k] + "\"";
    return list;
}

std::string FormatValue(const SettingInfo& info, double value)
{
    if (info.type == Type::Switch)
        return value != 0.0 ? "true" : "false";
    if (info.type == Type::Choice) {
        // A number with no name, from a field filled by other means than SetValue, is written as a
        // bare number, so choices is not read past its end.
        const long long k = std::llround(value);
        return k >= 0 && k <= static_cast<long long>(info.maximum) ? "\"" + std::string(info.choices[k]) + "\""
                                                                   : std::to_string(k);
    }
    char text[64];
    if (info.type == Type::Int) {
        std::snprintf(text, sizeof text, "%lld", std::llround(value));
        return text;
    }
    // With the setting's digits, less the zeros at the end, but always one after the point.
    std::snprintf(text, sizeof text, "%.*f", info.decimals, value);
    std::string s = text;
    // Stops when one digit is left after the point: "0.500" becomes "0.5", and "1.0" stays as it
    // is.
    while (s.size() > 2 && s.back() == '0' && s[s.size() - 2] != '.')
        s.pop_back();
    return s;
}
