/*
 * Turns a recipe into text and back: JSON for files, plain lines for people and a shell command
 * line for the batch tool. Reading goes from Read through FromJson into the jsonobjects helpers,
 * and writing from ToJson through Write. The description and the command line both take their
 * settings from ChangedSettings, which yields only what differs from a default Settings. Single
 * settings are looked up in SettingTable, so a new row there is written, compared and listed
 * without changes here; only Uses has to know its group name.
 */
#include "vision/Recipe.h"

#include "platform/Files.h"
#include "vision/JsonObjects.h"
#include "vision/SettingsFile.h"

#include <QJsonObject>

#include <cstdio>

namespace recipe {

namespace {

// As for settings files: far more than any recipe needs.
constexpr std::uint64_t kMaxBytes = 1 << 20;

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t utf8Length(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    std::size_t n = 0;
    unsigned int code = 0;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        code = b & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop reads on, so a sequence cut off by the end of the text counts as
    // none.
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds its low six bits: for C3 A9 the code starts as 3 and becomes
        // 3 * 64 + 0x29 = 0xE9.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    // The C1 controls (U+0080 to U+009F) are control characters too.
    if (code >= 0x80 && code <= 0x9F)
        return 0;
    return n;
}

bool plainCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string("_@%+=:,./-").find(c) != std::string::npos;
}

}  // namespace

bool Recipe::operator==(const Recipe& other) const
{
    return sizeMin == other.sizeMin && sizeMax == other.sizeMax && settings == other.settings &&
           commands == other.commands;
}

std::string ToJson(const Recipe& recipe)
{
    std::string text = "{\n  \"size\": [" + std::to_string(recipe.sizeMin) + ", " + std::to_string(recipe.sizeMax) +
                       "],\n  \"settings\": {\n";
    const auto& table = SettingTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingInfo& info = table[i];
        text += "    \"" + std::string(info.name) + "\": " + FormatValue(info, ValueOf(recipe.settings, info));
        text += i + 1 < table.size() ? ",\n" : "\n";
    }
    text += "  },\n  \"commands\": [";
    for (std::size_t i = 0; i < recipe.commands.size(); ++i)
        text += (i ? ", \"" : "\"") + std::string(commands::Word(recipe.commands[i])) + "\"";
    text += "]\n}\n";
    return text;
}

bool FromJson(const std::string& text, Recipe& recipe, std::string& error)
{
    QJsonObject object;
    if (!jsonobjects::ParseObject(text, "recipe", object, error))
        return false;
    // An empty object has no key to tell the two kinds apart, so it goes the way of a recipe with
    // all its keys left out.
    if (object.isEmpty() || jsonobjects::IsRecipe(object))
        return jsonobjects::RecipeFromObject(object, recipe, error);
    // A settings file: a recipe of settings alone.
    Settings settings;
    if (!jsonobjects::SettingsFromObject(object, settings, error))
        return false;
    // Assigned only after the settings passed, and starting from a fresh Recipe, so that the size
    // range and commands the caller had before do not stay behind.
    recipe = Recipe();
    recipe.settings = settings;
    return true;
}

bool Read(const std::string& fileName, Recipe& recipe, std::string& error)
{
    platform::InputFile file;
    std::vector<unsigned char> bytes;
    if (!file.Open(fileName) || !file.ReadAll(bytes, kMaxBytes)) {
        // The message states kMaxBytes in words, so the two have to change together.
        error = file.failure() == platform::InputFile::Failure::TooLarge ? "not a recipe: larger than 1 MiB"
                                                                         : file.reason();
        return false;
    }
    return FromJson(std::string(bytes.begin(), bytes.end()), recipe, error);
}

bool Write(const std::string& fileName, const Recipe& recipe, std::string& reason)
{
    const std::string text = ToJson(recipe);
    return platform::ReplaceFile(fileName, text.data(), text.size(), reason);
}

std::vector<std::string> ChangedSettings(const Settings& settings)
{
    const Settings defaults;
    std::vector<std::string> changed;
    for (const SettingInfo& info : SettingTable()) {
        const double value = ValueOf(settings, info);
        // Compared exactly, with no tolerance. This works for values stored by SetValue, which
        // keeps the same double a decimal literal gives.
        if (value != ValueOf(defaults, info))
            changed.push_back(std::string(info.name) + "=" + FormatValue(info, value));
    }
    return changed;
}

bool Uses(commands::Command command, const SettingInfo& setting)
{
    using commands::Command;
    // Groups are matched as text, so the names here must be spelled exactly as in the setting
    // table, "Egde" included. A group renamed in only one place would no longer match, and Differ
    // would miss its changes.
    const std::string group = setting.group;
    const bool blurs = group == "Gaussian blur" || group == "Bilateral filter";
    switch (command) {
    case Command::Reload:
    case Command::InvertColor:
        return false;
    case Command::Smooth1:
        return group == "Gaussian blur";
    case Command::Smooth2:
        return group == "Bilateral filter";
    case Command::Edge:
        return group == "Binarise" || blurs || group == "Egde";
    case Command::FindCircle:
        // No blurs here: the circle finder's own blur sizes are in its "Find Circle" group.
        return group == "Binarise" || group == "Find Circle";
    case Command::FindSquare:
        return group == "Binarise" || blurs || group == "Find Square";
    case Command::FindTriangle:
        return group == "Binarise" || blurs || group == "Find Triangle";
    case Command::FindLine:
        return group == "Find Line";
    }
    // Reached only by a value outside the cases above. It counts as using every setting, so Differ
    // reports a change rather than missing one.
    return true;
}

bool Differ(commands::Command command, const Settings& a, const Settings& b)
{
    for (const SettingInfo& info : SettingTable())
        if (Uses(command, info) && ValueOf(a, info) != ValueOf(b, info))
            return true;
    return false;
}

const char* Caption(commands::Command command)
{
    using commands::Command;
    switch (command) {
    case Command::Reload:
        return "Reload";
    case Command::Smooth1:
        return "Smooth 1";
    case Command::Smooth2:
        return "Smooth 2";
    case Command::InvertColor:
        return "Invert Color";
    case Command::Edge:
        return "Egde";
    case Command::FindCircle:
        return "Find Circle";
    case Command::FindSquare:
        return "Find Square";
    case Command::FindTriangle:
        return "Find Triangle";
    case Command::FindLine:
        return "Find Line";
    }
    return "";
}

std::vector<std::string> Describe(const Recipe& recipe)
{
    std::vector<std::string> lines;
    lines.push_back("Object size " + std::to_string(recipe.sizeMin) + " to " + std::to_string(recipe.sizeMax));
    const std::vector<std::string> changed = ChangedSettings(recipe.settings);
    for (const std::string& setting : changed) {
        // Names in the table hold no '=', so the first one ends the name. FindSetting cannot
        // return null here, because ChangedSettings took the name from the same table.
        // "binarise.threshold=100" becomes "Setting Binarise / Threshold (binarise.threshold) =
        // 100".
        const std::size_t eq = setting.find('=');
        const SettingInfo* info = FindSetting(setting.substr(0, eq));
        lines.push_back("Setting " + std::string(info->group) + " / " + info->label + " (" + setting.substr(0, eq) +
                        ") = " + setting.substr(eq + 1));
    }
    if (changed.empty())
        lines.push_back("Settings: all at their defaults");
    for (std::size_t i = 0; i < recipe.commands.size(); ++i)
        lines.push_back(std::to_string(i + 1) + ". " + Caption(recipe.commands[i]) + " (" +
                        commands::Word(recipe.commands[i]) + ")");
    if (recipe.commands.empty())
        lines.push_back("No command yet");
    return lines;
}

std::string ShellQuote(const std::string& word)
{
    // Without the quotes an empty word would vanish from the command line and shift the arguments
    // after it.
    if (word.empty())
        return "''";
    bool plain = true;
    for (char c : word)
        plain = plain && plainCharacter(c);
    if (plain)
        return word;
    // Single quotes keep every byte but the quote itself, in every POSIX shell. Control
    // characters and bytes that are no UTF-8 are written as printf's octal escapes instead, so
    // that the line stays text a clipboard and a terminal carry as it is ($'...' is not
    // understood by every sh). A line break stays itself, inside the quotes: a command
    // substitution would drop it.
    std::string out;
    bool quoted = false;
    // Opens or closes the single quotes only when the state changes, so neighbouring characters
    // share one pair. The word it's comes out as 'it'\''s': closed before the quote mark, which
    // stands escaped outside, then opened again.
    auto quote = [&](bool open) {
        if (quoted != open)
            out += '\'';
        quoted = open;
    };
    for (std::size_t i = 0; i < word.size();) {
        const unsigned char b = static_cast<unsigned char>(word[i]);
        const std::size_t n = utf8Length(word, i);
        if (b == '\n' || (n > 0 && b >= 0x20 && b != 0x7F)) {
            if (b == '\'') {
                quote(false);
                out += "\\'";
            } else {
                quote(true);
                out.append(word, i, n);
            }
            i += n;
            continue;
        }
        quote(false);
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\%03o", b);
        // The double quotes keep the shell from splitting the substitution's result, which would
        // lose a tab. A tab between a and b gives 'a'"$(printf '\011')"'b'.
        out += std::string("\"$(printf '") + escape + "')\"";
        // One byte only, so the bytes after a broken sequence are judged afresh and a valid
        // character among them is kept as it is.
        ++i;
    }
    quote(false);
    return out;
}

std::string CommandLine(const Recipe& recipe, const std::string& picture)
{
    std::string line = "shapebench-batch";
    if (recipe.sizeMin != common::kObjectSizeMin || recipe.sizeMax != common::kObjectSizeMax)
        line += " --size " + std::to_string(recipe.sizeMin) + "," + std::to_string(recipe.sizeMax);
    // Quoting matters for choices, whose values carry double quotes: square.contours="outer" is
    // passed as 'square.contours="outer"', and the shell leaves the inner quotes in place.
    for (const std::string& setting : ChangedSettings(recipe.settings))
        line += " --set " + ShellQuote(setting);
    // A picture named like an option or like a command word is written as a path, as the batch
    // command's help says.
    const bool pathNeeded = (!picture.empty() && picture[0] == '-') || commands::FromWord(picture);
    line += " " + ShellQuote(pathNeeded ? "./" + picture : picture);
    for (commands::Command command : recipe.commands)
        line += std::string(" ") + commands::Word(command);
    return line;
}

}  // namespace recipe
