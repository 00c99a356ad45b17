#include "vision/SettingsFile.h"

#include "platform/Files.h"
#include "common/StandardStreams.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <set>
#include <vector>

namespace settingsfile {

namespace {

// Far more than any settings file needs; a bigger file is not one.
constexpr std::uint64_t kMaxBytes = 1 << 20;

std::string typeName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "true or false";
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

// The names of the members of the object a valid JSON text holds, as written, one for each member
// (a parsed object keeps one of each name, the last). Each is decoded as JSON decodes it, so
// that "a" and "\u0061" are one name.
std::vector<std::string> memberNames(const std::string& text)
{
    std::vector<std::string> names;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != '"')
                j += text[j] == '\\' ? 2 : 1;
            if (depth == 1) {
                size_t k = j + 1;
                while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r'))
                    ++k;
                if (k < text.size() && text[k] == ':') {
                    const std::string literal = "[" + text.substr(i, j + 1 - i) + "]";
                    const QJsonDocument one =
                        QJsonDocument::fromJson(QByteArray(literal.data(), static_cast<qsizetype>(literal.size())));
                    names.push_back(one.array().at(0).toString().toStdString());
                }
            }
            i = j;
        }
    }
    return names;
}

// A member's value as the setting's number: a number for numeric settings, one of the names
// for a choice (its place among them), true or false for a switch.
bool valueOf(const SettingInfo& info, const QJsonValue& value, double& number, std::string& error)
{
    const std::string name = info.name;
    switch (info.type) {
    case SettingInfo::Type::Choice: {
        const std::string text = value.isString() ? value.toString().toStdString() : std::string();
        for (int k = 0; value.isString() && k <= static_cast<int>(info.maximum); ++k)
            if (text == info.choices[k]) {
                number = k;
                return true;
            }
        const std::string given = value.isString()   ? "\"" + text + "\""
                                  : value.isDouble() ? std::string("a number")
                                                     : typeName(value);
        error = name + " must be " + ChoiceList(info) + ", not " + given;
        return false;
    }
    case SettingInfo::Type::Switch:
        if (!value.isBool()) {
            error = name + " must be true or false, not " +
                    (value.isDouble() ? std::string("a number") : typeName(value));
            return false;
        }
        number = value.toBool() ? 1.0 : 0.0;
        return true;
    case SettingInfo::Type::Int:
    case SettingInfo::Type::Real:
        break;
    }
    if (!value.isDouble()) {
        error = name + " must be a number, not " + typeName(value);
        return false;
    }
    number = value.toDouble();
    return true;
}

}  // namespace

std::string ToJson(const Settings& settings)
{
    const auto& table = SettingTable();
    std::string text = "{\n";
    for (size_t i = 0; i < table.size(); ++i) {
        const SettingInfo& info = table[i];
        text += "  \"" + std::string(info.name) + "\": " + FormatValue(info, ValueOf(settings, info));
        text += i + 1 < table.size() ? ",\n" : "\n";
    }
    text += "}\n";
    return text;
}

bool FromJson(const std::string& text, Settings& settings, std::string& error)
{
    QJsonParseError parse{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = "not a settings file: " + parse.errorString().toStdString() + " at offset " +
                std::to_string(parse.offset);
        return false;
    }
    if (!document.isObject()) {
        error = "not a settings file: it must hold one JSON object";
        return false;
    }
    // A name given twice would leave one of its values unsaid (the last one holds): refused.
    std::set<std::string> seen;
    for (const std::string& name : memberNames(text))
        if (!seen.insert(name).second) {
            error = "setting \"" + common::Printable(name) + "\" is given twice";
            return false;
        }
    // Everything is checked into a fresh set first, so that a fault leaves settings as they were.
    Settings read;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string name = it.key().toStdString();
        const SettingInfo* info = FindSetting(name);
        if (!info) {
            error = "unknown setting \"" + common::Printable(name) + "\"";
            return false;
        }
        const QJsonValue value = it.value();
        double number = 0.0;
        if (!valueOf(*info, value, number, error))
            return false;
        std::string why;
        double allowed = 0.0;
        if (!AllowedValue(*info, number, allowed, &why)) {
            error = name + " " + why;
            return false;
        }
        SetValue(read, *info, allowed);
    }
    settings = read;
    return true;
}

bool Read(const std::string& fileName, Settings& settings, std::string& error)
{
    platform::InputFile file;
    std::vector<unsigned char> bytes;
    if (!file.Open(fileName) || !file.ReadAll(bytes, kMaxBytes)) {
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
