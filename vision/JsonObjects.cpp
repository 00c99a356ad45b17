/*
 * Turns JSON text into checked settings or a recipe, refusing input at the first fault with a
 * message that says what is wrong. ParseObject comes first: it parses the text, then scans the
 * same text again for repeated names, which the parsed object can no longer show. IsRecipe then
 * tells the two kinds of object apart, and RecipeFromObject hands its "settings" member to
 * SettingsFromObject, so both kinds follow the same setting rules. Each reader fills a local
 * result and copies it out only at the end, so the caller's object, settings or recipe is
 * unchanged when false is returned.
 */
#include "vision/JsonObjects.h"

#include "common/StandardStreams.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <set>
#include <vector>

namespace jsonobjects {

namespace {

// The text of the string that starts at text[i] (a quote), quotes included; i is left after it.
// The text has been parsed already, so every string ends.
std::string stringToken(const std::string& text, std::size_t& i)
{
    const std::size_t start = i++;
    while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
    ++i;
    return text.substr(start, i - start);
}

// The name a string token stands for, its escapes undone by the JSON reader itself.
QString decodedName(const std::string& token)
{
    // A JSON document has an array or an object at its top, so the bare string is wrapped in a
    // list of one.
    const std::string list = "[" + token + "]";
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(list.data(), static_cast<qsizetype>(list.size())));
    return d.array().at(0).toString();
}

// The reader keeps the last of two members of one name; a document that names one twice says
// two things, and is refused. Walks the parsed text once, keeping each open object's names.
bool firstDuplicate(const std::string& text, std::string& name)
{
    // One entry per object or list still open, innermost last. expectKey is true after '{' or a
    // comma in an object and false once the name is read, which tells a name from a string value.
    struct Open {
        bool object;
        bool expectKey;
        std::set<QString> names;
    };
    std::vector<Open> open;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            // Taking the whole string at once keeps braces, brackets and commas inside it from
            // being counted as structure.
            const std::string token = stringToken(text, i);
            if (!open.empty() && open.back().object && open.back().expectKey) {
                open.back().expectKey = false;
                const QString key = decodedName(token);
                if (!open.back().names.insert(key).second) {
                    name = key.toStdString();
                    return true;
                }
            }
            // stringToken has already moved i past the string; the step at the end of the loop
            // would skip a character.
            continue;
        }
        // A list is pushed too, with object false, so its commas do not announce a name: {"k":
        // ["a", "a"]} holds no duplicate.
        if (c == '{' || c == '[')
            open.push_back({c == '{', c == '{', {}});
        else if ((c == '}' || c == ']') && !open.empty())
            open.pop_back();
        else if (c == ',' && !open.empty() && open.back().object)
            open.back().expectKey = true;
        ++i;
    }
    return false;
}

}  // namespace

bool ParseObject(const std::string& text, const char* what, QJsonObject& object, std::string& error)
{
    QJsonParseError parse{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = std::string("not a ") + what + ": " + parse.errorString().toStdString() + " at offset " +
                std::to_string(parse.offset);
        return false;
    }
    // A list at the top parses without error, so it has to be refused separately.
    if (!document.isObject()) {
        error = std::string("not a ") + what + ": it must hold one JSON object";
        return false;
    }
    // A name given twice would leave one of its values unsaid (the reader keeps the last).
    std::string name;
    // Must follow the successful parse: the scan relies on closed strings and matched brackets.
    if (firstDuplicate(text, name)) {
        // The wording hangs on the exact text of what; any other value gets the "duplicate key"
        // message.
        error = std::string(what) == "settings file" ? "setting \"" + common::Printable(name) + "\" is given twice"
                                                     : "duplicate key \"" + common::Printable(name) + "\"";
        return false;
    }
    object = document.object();
    return true;
}

std::string TypeName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "true or false";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "a string";
    case QJsonValue::Array:
        return "a list";
    case QJsonValue::Object:
        return "an object";
    default:
        return "nothing";
    }
}

namespace {

// A member's value as the setting's number: a number for numeric settings, one of the names
// for a choice (its place among them), true or false for a switch.
bool valueOf(const SettingInfo& info, const QJsonValue& value, double& number, std::string& error)
{
    const std::string name = info.name;
    switch (info.type) {
    case SettingInfo::Type::Choice: {
        // A value that is not a string leaves text empty, and the isString test in the loop keeps
        // that empty text from being compared with the choices.
        const std::string text = value.isString() ? value.toString().toStdString() : std::string();
        // For a choice, maximum is the last index, not the count: with maximum 2, choices 0, 1 and
        // 2 are tried, and a match on the third gives 2.
        for (int k = 0; value.isString() && k <= static_cast<int>(info.maximum); ++k)
            if (text == info.choices[k]) {
                number = k;
                return true;
            }
        const std::string given = value.isString() ? "\"" + common::Printable(text) + "\"" : TypeName(value);
        error = name + " must be " + ChoiceList(info) + ", not " + given;
        return false;
    }
    case SettingInfo::Type::Switch:
        if (!value.isBool()) {
            error = name + " must be true or false, not " + TypeName(value);
            return false;
        }
        number = value.toBool() ? 1.0 : 0.0;
        return true;
    case SettingInfo::Type::Int:
    case SettingInfo::Type::Real:
        // Both numeric types share the check below. A fraction given for an Int is not refused
        // here; the number goes on to AllowedValue as it is.
        break;
    }
    if (!value.isDouble()) {
        error = name + " must be a number, not " + TypeName(value);
        return false;
    }
    number = value.toDouble();
    return true;
}

}  // namespace

bool SettingsFromObject(const QJsonObject& object, Settings& settings, std::string& error)
{
    // Everything is checked into a fresh set first, so that a fault leaves settings as they were.
    Settings read;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string name = it.key().toStdString();
        const SettingInfo* info = FindSetting(name);
        if (!info) {
            error = "unknown setting \"" + common::Printable(name) + "\"";
            return false;
        }
        double number = 0.0;
        if (!valueOf(*info, it.value(), number, error))
            return false;
        std::string why;
        double allowed = 0.0;
        // valueOf has settled only the kind of value; this decides whether the number is
        // permitted. What gets stored is allowed, not number, and why completes a sentence that
        // starts with the setting's name.
        if (!AllowedValue(*info, number, allowed, &why)) {
            error = name + " " + why;
            return false;
        }
        SetValue(read, *info, allowed);
    }
    settings = read;
    return true;
}

bool IsRecipe(const QJsonObject& object)
{
    // One key is enough, so a recipe with a stray name still counts as one and RecipeFromObject
    // reports the stray. An empty object is not a recipe here.
    return object.contains(QStringLiteral("size")) || object.contains(QStringLiteral("settings")) ||
           object.contains(QStringLiteral("commands"));
}

namespace {

// One bound of the size range: a whole number within its slider's range.
bool sizeBound(const QJsonValue& value, const char* which, int low, int high, int& bound, std::string& error)
{
    const double v = value.toDouble();
    if (!value.isDouble() || v < low || v > high || v != std::floor(v)) {
        error = std::string("\"size\": ") + which + " must be a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + (value.isDouble() ? "" : ", not " + TypeName(value));
        return false;
    }
    bound = static_cast<int>(v);
    return true;
}

}  // namespace

bool RecipeFromObject(const QJsonObject& object, recipe::Recipe& recipe, std::string& error)
{
    // Keys left out of the object keep the values a new Recipe starts with.
    recipe::Recipe read;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string key = it.key().toStdString();
        const QJsonValue value = it.value();
        if (key == "size") {
            const QJsonArray pair = value.toArray();
            // toArray gives an empty list for any other kind, so the kind is tested as well, and
            // the message can name either the wrong kind or the wrong length.
            if (!value.isArray() || pair.size() != 2) {
                error = "\"size\" must be a list of two whole numbers, MIN and MAX, not " +
                        (value.isArray() ? "a list of " + std::to_string(pair.size()) : TypeName(value));
                return false;
            }
            // MIN and MAX each have their own slider range; when MIN fails, MAX is not looked at
            // and the message is about MIN.
            if (!sizeBound(pair.at(0), "MIN", common::kSliderMinLow, common::kSliderMinHigh, read.sizeMin, error) ||
                !sizeBound(pair.at(1), "MAX", common::kSliderMaxLow, common::kSliderMaxHigh, read.sizeMax, error))
                return false;
        } else if (key == "settings") {
            if (!value.isObject()) {
                error = "\"settings\" must be an object of settings, not " + TypeName(value);
                return false;
            }
            std::string why;
            if (!SettingsFromObject(value.toObject(), read.settings, why)) {
                error = "\"settings\": " + why;
                return false;
            }
        } else if (key == "commands") {
            if (!value.isArray()) {
                error = "\"commands\" must be a list of command words, not " + TypeName(value);
                return false;
            }
            for (const QJsonValue word : value.toArray()) {
                // Only strings reach FromWord; other kinds become an empty optional, so both
                // faults share the branch below.
                const auto command = word.isString() ? commands::FromWord(word.toString().toStdString()) : std::nullopt;
                if (!command) {
                    error = "\"commands\": " + (word.isString()
                                                    ? "unknown command word \"" + word.toString().toStdString() + "\""
                                                    : "a command word must be a string, not " + TypeName(word));
                    return false;
                }
                // Commands keep the order of the list, and a repeated word is added again.
                read.commands.push_back(*command);
            }
        } else {
            error =
                "unknown key \"" + common::Printable(key) + "\" (a recipe has \"size\", \"settings\" and \"commands\")";
            return false;
        }
    }
    recipe = read;
    return true;
}

}  // namespace jsonobjects
