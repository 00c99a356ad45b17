#pragma once
// The settings of the filters and finders: every size, threshold and limit they work with, as
// one struct whose defaults are the values the program has always used. One table describes
// each setting (its name in files, its group and label in the window, its range and step);
// the Settings window, the settings files and the batch command all go by it.

#include <string>
#include <vector>

/** Every tunable value of the filters and finders. The defaults are the program's own. The
 *  object size range is not here: the window's sliders (and --size) own it. */
struct Settings {
    // Binarise, the first step of "Egde" and of the circle, square and triangle finders:
    // above the threshold 255, the rest 0.
    int binariseThreshold = 120;

    // "Smooth 1", and the Gaussian step of "Egde" and the square and triangle finders.
    int gaussianSize = 5;
    // The engine's box smoothing (Smooth with kSmoothBlur), which no button runs.
    int boxSize = 5;

    // "Smooth 2", and the bilateral step of "Egde" and the square and triangle finders.
    int bilateralDiameter = 17;
    double bilateralSigmaColour = 17.0;
    double bilateralSigmaSpace = 17.0;

    // "Egde": Canny thresholds and aperture.
    int edgeCannyLow = 0;
    int edgeCannyHigh = 50;
    int edgeAperture = 5;

    // "Find Circle": the blur after binarising, the Hough gradient transform, and the retries
    // on a picture blurred once more while nothing is found.
    int circleBlurSize = 15;
    double circleResolution = 1.0;   // inverse ratio of the accumulator's resolution
    double circleMinDistance = 1.0;  // between centres, in multiples of the largest radius
    int circleCannyThreshold = 5;    // the upper edge threshold (the lower is half of it)
    int circleVotes = 35;            // accumulator threshold for a centre
    int circleRetryBlurSize = 11;
    int circleRetries = 3;

    // "Find Square": Canny, dilation, polygon tolerance (a fraction of the outline's
    // length), least area, and the largest |cosine| allowed at the corners tested.
    int squareCannyLow = 0;
    int squareCannyHigh = 50;
    int squareAperture = 5;
    int squareDilation = 1;
    double squareTolerance = 0.02;
    int squareMinArea = 1000;
    double squareMaxCosine = 0.3;

    // "Find Triangle": as for squares, without the angle test.
    int triangleCannyLow = 0;
    int triangleCannyHigh = 50;
    int triangleAperture = 3;
    int triangleDilation = 1;
    double triangleTolerance = 0.04;
    int triangleMinArea = 400;

    // Which contours the square and triangle finders approximate: kContoursList (every one,
    // inner outlines too, as they always have) or kContoursOuter (the outermost only).
    int squareContours = 0;
    int triangleContours = 0;

    // "Find Line": Canny, then the probabilistic Hough transform.
    int lineCannyLow = 50;
    int lineCannyHigh = 200;
    int lineAperture = 3;
    double lineRho = 1.0;    // distance resolution in pixels
    double lineAngle = 1.0;  // angle resolution in degrees
    int lineVotes = 50;
    int lineMinLength = 25;
    int lineMaxGap = 10;

    // Loading a picture larger than the picture area: the part taken, as a fraction of the
    // room it has to move in (0 the left or top edge, 0.5 the centre, 1 the right or bottom
    // edge), or, with loadFit, the whole picture reduced to fit (cv::INTER_AREA).
    double loadPartX = 0.5;
    double loadPartY = 0.5;
    int loadFit = 0;

    bool operator==(const Settings& other) const;
    bool operator!=(const Settings& other) const { return !(*this == other); }
};

/** The values of squareContours and triangleContours. */
constexpr int kContoursList = 0;
constexpr int kContoursOuter = 1;

/** One setting: how files name it, where the window shows it, and which values it takes. A
 *  value is allowed when it lies in [minimum, maximum] on the grid minimum + k * step; every
 *  allowed value is one OpenCV's call takes without complaint. A choice is held as the number
 *  of its name in choices (0, 1, ...) and written in files as that name; a switch is held as
 *  0 or 1 and written as false or true. */
struct SettingInfo {
    enum class Type { Int, Real, Choice, Switch };

    const char* name;   // in settings files, e.g. "binarise.threshold"
    const char* group;  // the window's group: "Binarise", "Find Circle", ...
    const char* label;  // in the window, e.g. "Threshold"
    Type type;
    int decimals;  // digits after the point (0 for Int)
    double defaultValue;
    double minimum;
    double maximum;
    double step;
    int Settings::*intField;      // Int, Choice and Switch
    double Settings::*realField;  // Real
    const char* const* choices;   // Choice: the names, maximum + 1 of them; null otherwise
    bool logarithmic;             // a range so wide that the window's slider is logarithmic
    const char* help;             // what it does, and what raising it does: the window's tooltip
};

/** Every setting, grouped by filter and finder in the order the window shows them. */
const std::vector<SettingInfo>& SettingTable();

/** The setting of that name, or null. */
const SettingInfo* FindSetting(const std::string& name);

/** A setting's value in a set, as a double (exact for both types). */
double ValueOf(const Settings& settings, const SettingInfo& info);

/**
 * The allowed value a value stands for, or false with the reason ("must be from 0 to 255",
 * "must be an odd number", "must be a whole number", ...) when there is none. Values within
 * a millionth of a step of the grid are taken as on it, and the value returned is then the
 * grid value itself (k / 10^decimals, which is the same double as the decimal number written
 * with those digits).
 */
bool AllowedValue(const SettingInfo& info, double value, double& allowed, std::string* why = nullptr);

/** Sets one setting to an allowed value; false (and nothing changed) when it is not allowed. */
bool SetValue(Settings& settings, const SettingInfo& info, double value);

/** True when every setting holds an allowed value; otherwise false with the first that does
 *  not, named ("square.aperture must be 3, 5 or 7"). */
bool CheckSettings(const Settings& settings, std::string* why = nullptr);

/** The names a choice or switch takes, as a message gives them: "\"list\" or \"outer\"",
 *  "true or false". */
std::string ChoiceList(const SettingInfo& info);

/** The value as a settings file writes it: "120", "17.0", "0.02", "\"outer\"", "true". */
std::string FormatValue(const SettingInfo& info, double value);
