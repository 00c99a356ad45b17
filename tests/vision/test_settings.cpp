// The settings: their defaults, which values each takes, and settings files read whole or not
// at all.
#include "engine_test.h"
#include "paths.h"
#include "vision/SettingsFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The temporary stream closes before the function returns, so the caller can read the file at
// once. Binary mode keeps the text exactly as given.
std::string writeText(const std::string& dir, const std::string& name, const std::string& text)
{
    const std::string path = (fs::path(dir) / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Every setting at a value of its range other than its default.
Settings allChanged()
{
    Settings s;
    for (const SettingInfo& info : SettingTable()) {
        // One step up where the range allows it, otherwise one step down. For square.tolerance,
        // 0.02 plus a step of 0.005 gives 0.025, well under the maximum of 0.2. Moving by a whole
        // step keeps the value on the setting's grid, as SetValue requires.
        const double other = info.defaultValue + info.step <= info.maximum ? info.defaultValue + info.step
                                                                           : info.defaultValue - info.step;
        // A failure here is reported in whichever test called the helper, and the loop goes on to
        // the remaining settings.
        EXPECT_TRUE(SetValue(s, info, other)) << info.name;
    }
    return s;
}

}  // namespace

TEST(Settings, DefaultsAreTheValuesTheFiltersAndFindersHaveAlwaysHad)
{
    // By name, as files know them: a default that moved would change every result.
    const std::pair<const char*, double> expected[] = {
        {"binarise.threshold", 120},
        {"gaussian.size", 5},
        {"box.size", 5},
        {"bilateral.diameter", 17},
        {"bilateral.sigma-colour", 17},
        {"bilateral.sigma-space", 17},
        {"edge.canny-low", 0},
        {"edge.canny-high", 50},
        {"edge.aperture", 5},
        {"circle.blur-size", 15},
        {"circle.resolution", 1},
        {"circle.min-distance", 1},
        {"circle.canny-threshold", 5},
        {"circle.votes", 35},
        {"circle.retry-blur-size", 11},
        {"circle.retries", 3},
        {"square.canny-low", 0},
        {"square.canny-high", 50},
        {"square.aperture", 5},
        {"square.dilation", 1},
        {"square.tolerance", 0.02},
        {"square.min-area", 1000},
        {"square.max-cosine", 0.3},
        {"triangle.canny-low", 0},
        {"triangle.canny-high", 50},
        {"triangle.aperture", 3},
        {"triangle.dilation", 1},
        {"triangle.tolerance", 0.04},
        {"triangle.min-area", 400},
        {"line.canny-low", 50},
        {"line.canny-high", 200},
        {"line.aperture", 3},
        {"line.rho", 1},
        {"line.angle", 1},
        {"line.votes", 50},
        {"line.min-length", 25},
        {"line.max-gap", 10},
        {"square.contours", kContoursList},
        {"triangle.contours", kContoursList},
        {"load.part-x", 0.5},
        {"load.part-y", 0.5},
        {"load.fit", 0},
    };
    // Equal sizes mean that a setting added to the table without a line above fails here, instead
    // of going unchecked by the loop, which only walks the expected names.
    ASSERT_EQ(SettingTable().size(), std::size(expected));
    const Settings defaults;
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        const SettingInfo* info = FindSetting(name);
        ASSERT_NE(info, nullptr);
        // The default is held in two places, the Settings fields and the table. Both are compared
        // with the written value, so they cannot drift apart. The comparison is exact: 0.02 has to
        // be the very same double.
        EXPECT_EQ(ValueOf(defaults, *info), value);
        EXPECT_EQ(info->defaultValue, value);
    }
    // The angle resolution in radians is exactly the one the line finder has always used.
    EXPECT_EQ(SegmentParams(defaults).theta, CV_PI / 180.0);
    // The untouched defaults must pass the check by which the engine test below sees bad settings
    // refused.
    EXPECT_TRUE(CheckSettings(defaults));
}

TEST(Settings, EveryRangeHoldsItsDefaultOnItsGridAndEveryNameIsUnique)
{
    std::set<std::string> names;
    for (const SettingInfo& info : SettingTable()) {
        SCOPED_TRACE(info.name);
        // insert reports false for a name already in the set, which is how a repeated name is
        // found.
        EXPECT_TRUE(names.insert(info.name).second);
        EXPECT_LE(info.minimum, info.defaultValue);
        EXPECT_LE(info.defaultValue, info.maximum);
        EXPECT_GT(info.step, 0.0);
        // Starts at 0 and must come back as the default itself, which shows that rounding to the
        // grid does not shift a default.
        double allowed = 0.0;
        EXPECT_TRUE(AllowedValue(info, info.defaultValue, allowed));
        EXPECT_EQ(allowed, info.defaultValue);
        // Both ends of the range must lie on the grid too. A maximum that fell between two steps
        // would be refused here.
        EXPECT_TRUE(AllowedValue(info, info.minimum, allowed));
        EXPECT_TRUE(AllowedValue(info, info.maximum, allowed));
        // Exactly the real-valued settings have decimals; whole numbers, choices and switches have
        // none.
        EXPECT_EQ(info.type != SettingInfo::Type::Real, info.decimals == 0);
        // Each says what it does, for the window's tooltip; a choice names each of its values.
        ASSERT_NE(info.help, nullptr);
        // The null check comes first because building a std::string from a null pointer is
        // undefined.
        EXPECT_GT(std::string(info.help).size(), 40u);
        EXPECT_EQ(info.type == SettingInfo::Type::Choice, info.choices != nullptr);
        // A choice's value is an index into its names, counted from 0, so the maximum is the last
        // index and is included. For other types the null choices pointer ends the loop before it
        // starts.
        for (int k = 0; info.choices && k <= static_cast<int>(info.maximum); ++k)
            EXPECT_NE(info.choices[k], nullptr) << k;
    }
}

TEST(Settings, ValuesOffTheRangeOrTheGridAreRefusedWithTheReason)
{
    struct Case {
        const char* setting;
        double value;
        const char* why;  // empty: allowed
        // Compared only when the value is allowed; in the refused cases the 0 is just a filler.
        double allowed;
    };
    // NaN compares false with both ends of a range, so a plain test for "below minimum or above
    // maximum" would let it through. It gets its own message, as infinity does.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The range is reported before the grid: an aperture of 9 is told "from 3 to 7", while 4,
    // inside the range, is told "3, 5 or 7". On the tolerance grid of 0.005, 0.025 is allowed and
    // 0.0234 falls between two steps. A mere rounding error is forgiven: 0.30000000000000004 is
    // taken as 0.3.
    const Case cases[] = {
        {"binarise.threshold", 0, "", 0},
        {"binarise.threshold", 255, "", 255},
        {"binarise.threshold", 256, "must be from 0 to 255", 0},
        {"binarise.threshold", -1, "must be from 0 to 255", 0},
        {"binarise.threshold", 120.5, "must be a whole number from 0 to 255", 0},
        {"binarise.threshold", nan, "must be a number from 0 to 255", 0},
        {"binarise.threshold", inf, "must be a number from 0 to 255", 0},
        {"gaussian.size", 4, "must be an odd number from 1 to 31", 0},
        {"gaussian.size", 33, "must be from 1 to 31", 0},
        {"edge.aperture", 9, "must be from 3 to 7", 0},
        {"edge.aperture", 4, "must be 3, 5 or 7", 0},
        {"square.tolerance", 0.025, "", 0.025},
        {"square.tolerance", 0.0234, "must be from 0.005 to 0.2 in steps of 0.005", 0},
        {"square.tolerance", 0.3, "must be from 0.005 to 0.2", 0},
        {"square.max-cosine", 0.30000000000000004, "", 0.3},
        {"line.rho", 0.25, "must be from 0.5 to 10.0", 0},
        {"line.angle", 0.75, "", 0.75},
        {"circle.resolution", 1.05, "must be from 1.0 to 4.0 in steps of 0.1", 0},
        {"circle.min-distance", 0.0, "must be from 0.1 to 5.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.value));
        const SettingInfo* info = FindSetting(c.setting);
        ASSERT_NE(info, nullptr);
        // No case expects -1, so a call that reports success without storing a value is caught.
        double allowed = -1.0;
        std::string why;
        const bool ok = AllowedValue(*info, c.value, allowed, &why);
        EXPECT_EQ(ok, std::string(c.why).empty()) << why;
        if (ok) {
            // The grid value itself: the same double as the decimal number written out.
            EXPECT_EQ(allowed, c.allowed);
        } else {
            EXPECT_EQ(why, c.why);
        }
        // SetValue changes nothing when the value is refused.
        Settings s;
        // SetValue has to reach the same verdict as AllowedValue for the same number.
        EXPECT_EQ(SetValue(s, *info, c.value), ok);
        if (!ok) {
            EXPECT_TRUE(s == Settings());
        }
    }
}

TEST(Settings, TheEngineRefusesSettingsOutsideTheTableAndKeepsItsOwn)
{
    platform::PictureControl picture{640, 480};
    CVision engine(picture, kBackgroundGrey);
    // A threshold of 90 instead of the default 120 lets the last check tell settings that were
    // kept from settings that were reset.
    Settings good;
    good.binariseThreshold = 90;
    ASSERT_TRUE(engine.SetSettings(good));
    // An even Gaussian size, which OpenCV refuses, and a Canny aperture it refuses.
    Settings even = good;
    // The field is written directly, not through SetValue, which would have refused the 4. That
    // leaves the refusal to CheckSettings and the engine.
    even.gaussianSize = 4;
    std::string why;
    EXPECT_FALSE(CheckSettings(even, &why));
    // CheckSettings puts the setting's name in front of the reason AllowedValue gives.
    EXPECT_EQ(why, "gaussian.size must be an odd number from 1 to 31");
    EXPECT_FALSE(engine.SetSettings(even));
    Settings aperture = good;
    // OpenCV's Canny takes an aperture of 3, 5 or 7 only.
    aperture.lineAperture = 9;
    EXPECT_FALSE(engine.SetSettings(aperture));
    EXPECT_TRUE(engine.CurrentSettings() == good);
}

TEST(SettingsFile, WrittenAndReadBackGivesTheSameSettings)
{
    for (const Settings& s : {Settings(), allChanged()}) {
        // Starting from changed values means that, in the pass for the defaults, every setting has
        // to move.
        Settings read = allChanged();
        std::string error;
        ASSERT_TRUE(settingsfile::FromJson(settingsfile::ToJson(s), read, error)) << error;
        EXPECT_TRUE(read == s);
    }
    // One member a line, in the table's order, values as written by hand.
    const std::string text = settingsfile::ToJson(Settings());
    // Searching backwards from position 0 matches only at the start, so this pins the opening
    // brace, the two-space indent and the order of the first two members.
    EXPECT_EQ(text.rfind("{\n  \"binarise.threshold\": 120,\n  \"gaussian.size\": 5,\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n  \"square.tolerance\": 0.02,\n"), std::string::npos);
    // A real-valued setting keeps a decimal place even when its value is whole, while whole-number
    // settings such as gaussian.size are written without one.
    EXPECT_NE(text.find("\n  \"bilateral.sigma-colour\": 17.0,\n"), std::string::npos);
    // Choices by name, switches as true or false.
    EXPECT_NE(text.find("\n  \"square.contours\": \"list\",\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"load.part-x\": 0.5,\n"), std::string::npos);
    // The last member has no comma after it, and the text ends with a line break.
    const std::string end = "  \"load.fit\": false\n}\n";
    // The subtraction below is unsigned: with a shorter text it would wrap round to a huge
    // position and substr would throw.
    ASSERT_GT(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST(SettingsFile, SettingsTheDocumentLeavesOutTakeTheirDefaults)
{
    // All settings start off their defaults, so those the document does not name have to be put
    // back, not just left alone.
    Settings s = allChanged();
    std::string error;
    ASSERT_TRUE(settingsfile::FromJson(R"({"binarise.threshold": 77, "square.tolerance": 0.035})", s, error)) << error;
    Settings expected;
    expected.binariseThreshold = 77;
    expected.squareTolerance = 0.035;
    EXPECT_TRUE(s == expected);
    // s still holds the 77 and 0.035 from the read above, and an empty object must clear them as
    // well: nothing carries over from one document to the next.
    ASSERT_TRUE(settingsfile::FromJson("{}", s, error));
    EXPECT_TRUE(s == Settings());
    // A choice by its name and a switch by true or false.
    ASSERT_TRUE(settingsfile::FromJson(R"({"triangle.contours": "outer", "load.fit": true})", s, error)) << error;
    expected = Settings();
    expected.triangleContours = kContoursOuter;
    // A switch is true or false in the file but is held as 1 or 0 in Settings.
    expected.loadFit = 1;
    EXPECT_TRUE(s == expected);
}

TEST(SettingsFile, AnythingWrongRefusesTheWholeDocumentNamingIt)
{
    struct Case {
        const char* document;
        const char* error;  // the message, or its start where Qt words the rest
        bool prefix;
    };
    // The first case puts a valid threshold of 100 ahead of the unknown name, so a reader that
    // applied members as it met them would be caught. Types are strict: "5" is not taken as a
    // number, nor 1 as true, and a choice is not accepted by its number. For line.angle, 1.1 falls
    // between the steps 1.0 and 1.25.
    const Case cases[] = {
        {R"({"binarise.threshold": 100, "edge.sigma": 3})", "unknown setting \"edge.sigma\"", false},
        {R"({"binarise.threshold": 300})", "binarise.threshold must be from 0 to 255", false},
        {R"({"gaussian.size": 6})", "gaussian.size must be an odd number from 1 to 31", false},
        {R"({"gaussian.size": "5"})", "gaussian.size must be a number, not a string", false},
        {R"({"circle.votes": true})", "circle.votes must be a number, not true or false", false},
        {R"({"circle.votes": null})", "circle.votes must be a number, not null", false},
        {R"({"circle.votes": [35]})", "circle.votes must be a number, not a list", false},
        {R"({"circle.votes": 35.5})", "circle.votes must be a whole number from 1 to 300", false},
        {R"({"line.angle": 1.1})", "line.angle must be from 0.25 to 10.0 in steps of 0.25", false},
        {R"({"square.contours": "inner"})", "square.contours must be \"list\" or \"outer\", not \"inner\"", false},
        {R"({"square.contours": 1})", "square.contours must be \"list\" or \"outer\", not a number", false},
        {R"({"triangle.contours": null})", "triangle.contours must be \"list\" or \"outer\", not null", false},
        {R"({"load.fit": 1})", "load.fit must be true or false, not a number", false},
        {R"({"load.fit": "true"})", "load.fit must be true or false, not a string", false},
        {R"({"load.part-x": 1.5})", "load.part-x must be from 0.0 to 1.0", false},
        {R"([{"binarise.threshold": 100}])", "not a settings file: it must hold one JSON object", false},
        {R"({"binarise.threshold": 100,})", "not a settings file: ", true},
        {"", "not a settings file: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // Never half applied: the set given stays exactly as it was.
        Settings s = allChanged();
        std::string error;
        EXPECT_FALSE(settingsfile::FromJson(c.document, s, error));
        if (c.prefix) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_TRUE(s == allChanged());
    }
}

TEST(SettingsFile, FilesAreReadOnlyWhenRegularAndWrittenWhole)
{
    const std::string dir = testpaths::MakeTempDir("settings");
    // With an empty folder name the paths below would become relative and the files would land in
    // the working directory.
    ASSERT_FALSE(dir.empty());
    std::string error;
    // This one set is handed to each of the four refused reads below and compared once after them,
    // so a change made by any of them would show.
    Settings s = allChanged();

    const std::string path = (fs::path(dir) / "tuned.json").string();
    ASSERT_TRUE(settingsfile::Write(path, allChanged(), error)) << error;
    // Starts from the defaults, so the match with the changed settings has to come from the file.
    Settings read;
    ASSERT_TRUE(settingsfile::Read(path, read, error)) << error;
    EXPECT_TRUE(read == allChanged());

    EXPECT_FALSE(settingsfile::Read((fs::path(dir) / "missing.json").string(), s, error));
    EXPECT_EQ(error, "the file does not exist");
    EXPECT_FALSE(settingsfile::Read(dir, s, error));
    EXPECT_EQ(error, "not a regular file (a folder)");
    // 2 << 20 is 2097152 spaces, twice the 1 MiB limit. The padding is legal JSON whitespace
    // around an empty object, so size is the only reason to refuse it.
    const std::string huge = writeText(dir, "huge.json", "{" + std::string(2 << 20, ' ') + "}");
    EXPECT_FALSE(settingsfile::Read(huge, s, error));
    EXPECT_EQ(error, "not a settings file: larger than 1 MiB");
    const std::string wrong = writeText(dir, "wrong.json", R"({"square.min-area": -5})");
    EXPECT_FALSE(settingsfile::Read(wrong, s, error));
    // A bad value inside a file is reported in the same words as FromJson uses, without the path.
    EXPECT_EQ(error, "square.min-area must be from 0 to 300000");
    EXPECT_TRUE(s == allChanged());

    // A save that cannot be made leaves the file there as it was.
    const std::string before = settingsfile::ToJson(allChanged());
    // The folder does not exist, so the write has to fail and say why; the exact wording is left
    // open.
    EXPECT_FALSE(settingsfile::Write((fs::path(dir) / "no-such-folder" / "x.json").string(), Settings(), error));
    EXPECT_FALSE(error.empty());
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This also confirms that Write stored exactly the text ToJson gives.
    EXPECT_EQ(kept, before);
    // Reached only if no ASSERT above has ended the test; after such a failure the folder stays on
    // disk.
    fs::remove_all(dir);
}
