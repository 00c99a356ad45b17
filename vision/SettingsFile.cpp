/*
 * Turns a Settings set into JSON text and back, on disk or in memory. Writing walks
 * SettingTable(), so a setting added to the table appears in files with no change here. Reading
 * goes from bytes to text to one parsed object, which is then taken either as a recipe or as plain
 * settings. Each step that can fail returns false and leaves its message in the caller's string.
 */
#include "vision/SettingsFile.h"

#include "platform/Files.h"
#include "vision/JsonObjects.h"
#include "vision/Recipe.h"

#include <QJsonObject>

#include <vector>

namespace settingsfile {

namespace {

// Far more than any settings file needs; a bigger file is not one.
constexpr std::uint64_t kMaxBytes = 1 << 20;

}  // namespace

std::string ToJson(const Settings& settings)
{
    const auto& table = SettingTable();
    std::string text = "{\n";
    for (size_t i = 0; i < table.size(); ++i) {
        const SettingInfo& info = table[i];
        text += "  \"" + std::string(info.name) + "\": " + FormatValue(info, ValueOf(settings, info));
        // JSON allows no comma after the last member, so that one gets only the line end.
        text += i + 1 < table.size() ? ",\n" : "\n";
    }
    text += "}\n";
    return text;
}

bool FromJson(const std::string& text, Settings& settings, std::string& error)
{
    QJsonObject object;
    if (!jsonobjects::ParseObject(text, "settings file", object, error))
        return false;
    // A recipe carries settings too: its settings are taken, once the whole recipe is right.
    if (jsonobjects::IsRecipe(object)) {
        // Parsed into a local, so a recipe that fails halfway leaves the caller's settings as they
        // were.
        recipe::Recipe read;
        if (!jsonobjects::RecipeFromObject(object, read, error))
            return false;
        settings = read.settings;
        return true;
    }
    return jsonobjects::SettingsFromObject(object, settings, error);
}

bool Read(const std::string& fileName, Settings& settings, std::string& error)
{
    platform::InputFile file;
    std::vector<unsigned char> bytes;
    if (!file.Open(fileName) || !file.ReadAll(bytes, kMaxBytes)) {
        // Either call may have failed; only the size limit gets its own wording, and other
        // failures pass on the file's reason.
        error = file.failure() == platform::InputFile::Failure::TooLarge ? "not a settings file: larger than 1 MiB"
                                                                         : file.reason();
        return false;
    }
    return FromJson(std::string(bytes.begin(), bytes.end()), settings, error);
}

bool Write(const std::string& fileName, const Settings& settings, std::string& reason)
{
    const std::string text = ToJson(settings);
    return platform::ReplaceFile(fileName, text.data(), text.size(), reason);
}

}  // namespace settingsfile
