/*
 * Converts between Python objects and the engine's settings, commands, size ranges and file names.
 * A setting passes through name lookup, a check of its Python type and then its allowed range
 * before it is stored as a double, and the way back uses the setting's type to choose the Python
 * object. A wrong kind of object raises TypeError, a value outside its range ValueError and an
 * unknown setting name KeyError. The functions touch Python objects throughout, so the caller must
 * hold the interpreter.
 */
#include "python/Values.h"

#include "common/Common.h"
#include "common/StandardStreams.h"

#include <algorithm>
#include <cmath>

namespace py = pybind11;

namespace pyshapebench {

namespace {

std::string typeName(const py::handle& value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// A number as Python and numpy hold them: int, float, and what has __index__ or __float__.
bool numberOf(const py::handle& value, double& number)
{
    // Python's bool is a subclass of int, so this test has to come before the integer one, or True
    // would pass as 1. numpy's bool is a separate type, recognised here by its dtype.
    const bool numpyBool = py::hasattr(value, "dtype") && py::str(value.attr("dtype")).equal(py::str("bool"));
    if (py::isinstance<py::bool_>(value) || numpyBool)
        return false;
    // __index__ lets in numpy's integers, which are not Python ints.
    if (py::isinstance<py::int_>(value) || py::hasattr(value, "__index__")) {
        // A whole number too large for a double's exact range is still refused by its range.
        number = py::reinterpret_borrow<py::object>(value).attr("__float__")().cast<double>();
        return true;
    }
    if (py::isinstance<py::float_>(value) || py::hasattr(value, "__float__")) {
        number = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
        return true;
    }
    // Text ends up here: "12" has neither __index__ nor __float__, so it is refused rather than
    // parsed, and number is left untouched.
    return false;
}

}  // namespace

const SettingInfo& SettingNamed(const std::string& name, bool keyword)
{
    if (const SettingInfo* info = FindSetting(name))
        return *info;
    // A Python keyword argument cannot contain a dot or a dash, so each table name is compared
    // with both turned into underscores: a.b-c is found as a_b_c. The exact name was tried first,
    // and without keyword it is the only spelling accepted.
    if (keyword)
        for (const SettingInfo& info : SettingTable()) {
            std::string spelled = info.name;
            std::replace(spelled.begin(), spelled.end(), '.', '_');
            std::replace(spelled.begin(), spelled.end(), '-', '_');
            if (spelled == name)
                return info;
        }
    throw py::key_error("unknown setting \"" + name + "\"");
}

namespace {

bool isBool(const py::handle& value)
{
    return py::isinstance<py::bool_>(value) ||
           (py::hasattr(value, "dtype") && py::str(value.attr("dtype")).equal(py::str("bool")));
}

// A choice by one of its names ("outer"), as a settings file writes it.
double choiceValue(const SettingInfo& info, const py::handle& value)
{
    if (!py::isinstance<py::str>(value))
        throw py::type_error(std::string(info.name) + " must be " + ChoiceList(info) + ", not " + typeName(value));
    const std::string text = value.cast<std::string>();
    // The bound is inclusive, so maximum is the index of the last choice: with 2, choices 0, 1 and
    // 2 are tried. The index of the matching name is what the setting stores, and the match is
    // exact, including case.
    for (int k = 0; k <= static_cast<int>(info.maximum); ++k)
        if (text == info.choices[k])
            return k;
    throw py::value_error(std::string(info.name) + " must be " + ChoiceList(info) + ", not \"" +
                          common::Printable(text) + "\"");
}

}  // namespace

// Choices and switches are settled first because each accepts one kind of object only; whatever
// remains must be a number. A switch refuses 1 and 0, and a numeric setting refuses True and
// False.
double SettingValue(const SettingInfo& info, const py::handle& value)
{
    if (info.type == SettingInfo::Type::Choice)
        return choiceValue(info, value);
    if (info.type == SettingInfo::Type::Switch) {
        if (!isBool(value))
            throw py::type_error(std::string(info.name) + " must be True or False, not " + typeName(value));
        return py::reinterpret_borrow<py::object>(value).attr("__bool__")().cast<bool>() ? 1.0 : 0.0;
    }
    double number = 0.0;
    if (!numberOf(value, number))
        throw py::type_error(std::string(info.name) + " must be a number, not " + typeName(value));
    double allowed = 0.0;
    std::string why;
    if (!AllowedValue(info, number, allowed, &why))
        throw py::value_error(std::string(info.name) + " " + why);
    // Returns the value AllowedValue filled in, not the number as it was given.
    return allowed;
}

// The reverse of SettingValue: a choice stored as 2.0 comes back as the name choices[2], a switch
// as a bool, and a whole number as an int, so that Python shows 5 and not 5.0.
py::object ValueObject(const Settings& settings, const SettingInfo& info)
{
    const double value = ValueOf(settings, info);
    if (info.type == SettingInfo::Type::Choice)
        return py::str(info.choices[static_cast<int>(value)]);
    if (info.type == SettingInfo::Type::Switch)
        return py::bool_(value != 0.0);
    if (info.type == SettingInfo::Type::Int)
        return py::int_(static_cast<long long>(value));
    return py::float_(value);
}

py::dict SettingsDict(const Settings& settings)
{
    py::dict out;
    for (const SettingInfo& info : SettingTable())
        out[info.name] = ValueObject(settings, info);
    return out;
}

void ApplyMapping(Settings& settings, const py::handle& mapping)
{
    if (!py::hasattr(mapping, "items"))
        throw py::type_error("settings must be a mapping of setting names to values, not " + typeName(mapping));
    // Changes are made to a copy and assigned only after the last entry succeeds. If the third of
    // four entries raises, the caller's settings still hold none of the first two.
    Settings changed = settings;
    for (const py::handle item : mapping.attr("items")()) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (!py::isinstance<py::str>(pair[0]))
            throw py::type_error("a setting is named by a string, not " + typeName(pair[0]));
        const SettingInfo& info = SettingNamed(pair[0].cast<std::string>());
        SetValue(changed, info, SettingValue(info, pair[1]));
    }
    settings = changed;
}

commands::Command CommandOf(const std::string& word)
{
    if (const auto command = commands::FromWord(word))
        return *command;
    // This list serves only the error message. A new command is recognised through FromWord, but
    // has to be added here to be named among the choices.
    std::string words;
    for (commands::Command c :
         {commands::Command::Reload, commands::Command::Smooth1, commands::Command::Smooth2,
          commands::Command::InvertColor, commands::Command::Edge, commands::Command::FindCircle,
          commands::Command::FindSquare, commands::Command::FindTriangle, commands::Command::FindLine})
        words += std::string(words.empty() ? "" : ", ") + commands::Word(c);
    throw py::value_error("unknown command \"" + word + "\"; the commands are " + words);
}

std::pair<int, int> SizeOf(const py::handle& value)
{
    constexpr const char* kRange = "the size range is (MIN, MAX) with MIN from 10 to 100 and MAX from 10 to 200";
    // A string is a sequence too, so one of two characters would otherwise get through to the
    // checks on its ends.
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) || py::len(value) != 2)
        throw py::type_error(kRange);
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
    int ends[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const py::object end = pair[static_cast<size_t>(k)];
        // A float has no __index__, so 20.0 is refused, while numpy integers pass. bool does have
        // one and needs its own test.
        if (py::isinstance<py::bool_>(end) || !py::hasattr(end, "__index__"))
            throw py::type_error(kRange);
        long long n = 0;
        try {
            // An integer too large for long long, such as 10**30, fails in the cast; it is
            // reported like any other number out of range.
            n = end.attr("__index__")().cast<long long>();
        } catch (const py::cast_error&) {
            throw py::value_error(kRange);
        }
        // Each end is checked against its own slider's limits; the two are not compared with each
        // other.
        const bool inRange = k == 0 ? n >= common::kSliderMinLow && n <= common::kSliderMinHigh
                                    : n >= common::kSliderMaxLow && n <= common::kSliderMaxHigh;
        if (!inRange)
            throw py::value_error(kRange);
        ends[k] = static_cast<int>(n);
    }
    return {ends[0], ends[1]};
}

// picturesOf asks this before it iterates, since a str can be iterated too and would be taken
// letter by letter.
bool IsPath(const py::handle& object)
{
    return py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object) || py::hasattr(object, "__fspath__");
}

std::string PathBytes(const py::handle& object)
{
    // os.fsencode turns a str into the file system's bytes, leaves bytes as they are and asks a
    // path object for its __fspath__. nameOf applies the matching fsdecode, so names that are not
    // valid text survive the round trip.
    const std::string name = py::module_::import("os").attr("fsencode")(object).cast<std::string>();
    // The system would take the name to end there, and open another file.
    if (name.find('\0') != std::string::npos)
        throw py::value_error("a file name cannot hold a NUL byte");
    return name;
}

}  // namespace pyshapebench
