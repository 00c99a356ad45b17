// Recipe: the object size range, the settings and the commands, as the window records a recipe
// and shapebench-batch --recipe runs one; read and written through the engine's own recipe
// model (vision/Recipe.h), so the files are the same whichever program made them.
#include "python/Bindings.h"
#include "python/Interpreter.h"
#include "python/Values.h"

#include "platform/Files.h"
#include "vision/Recipe.h"

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace pyshapebench {

namespace {

// Gives Python a Recipe class over the engine's recipe model. The constructor and the setters
// convert Python values through SizeOf, settingsOf and commandsOf, which start from fresh values,
// so a refused one leaves an existing recipe as it was. Files, JSON text and pickles are all read
// through fromJson, so the same documents are accepted from each. The getters build new Python
// objects, and changing those does not change the recipe. Errors are raised with the interpreter's
// lock held.
[[noreturn]] void raise(PyObject* type, const std::string& message)
{
    // Has to come first: error_already_set takes over the Python error that is pending when it is
    // constructed.
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Converts the words in order, keeping repeats; an empty list gives no commands. A single string
// is refused up front because Python would iterate over its letters: "edge" would be read as the
// words "e", "d", "g" and "e".
std::vector<commands::Command> commandsOf(const py::handle& words)
{
    if (py::isinstance<py::str>(words) || !py::hasattr(words, "__iter__"))
        throw py::type_error("commands is a list of command words, such as [\"smooth-1\", \"find-circle\"]");
    std::vector<commands::Command> out;
    for (const py::handle word : words) {
        // Checked before the cast so that the message can name the type: a 3 in the list gives
        // "not int".
        if (!py::isinstance<py::str>(word))
            throw py::type_error("a command word is a string, not " +
                                 std::string(py::str(py::type::handle_of(word).attr("__name__"))));
        out.push_back(CommandOf(word.cast<std::string>()));
    }
    return out;
}

// Starts from the defaults each time, so assigning settings replaces them and does not merge.
// After {"line.votes": 60}, assigning {"circle.votes": 30} puts line.votes back to its default.
// None gives the defaults alone.
Settings settingsOf(const py::handle& mapping)
{
    Settings s;
    if (!mapping.is_none())
        ApplyMapping(s, mapping);
    return s;
}

// The model reports a refusal by its return value and a message; here that becomes a ValueError,
// and a partly filled recipe is never returned.
recipe::Recipe fromJson(const std::string& text)
{
    recipe::Recipe r;
    std::string error;
    if (!recipe::FromJson(text, r, error))
        throw py::value_error(error);
    return r;
}

// The file's text, or OSError (FileNotFoundError when it is missing) with the program's reason.
recipe::Recipe load(const py::object& path)
{
    const std::string name = PathBytes(path);
    platform::InputFile file;
    std::vector<unsigned char> bytes;
    // As recipe::Read reads it, with the reading's faults told from the document's.
    constexpr std::uint64_t kMaxBytes = 1 << 20;
    // ReadAll runs only when Open succeeded, and failure() then tells which fault it was. The
    // limit of 1 << 20 is 1,048,576 bytes, the 1 MiB the message names, so the two have to change
    // together.
    if (!file.Open(name) || !file.ReadAll(bytes, kMaxBytes)) {
        if (file.failure() == platform::InputFile::Failure::TooLarge)
            throw py::value_error("not a recipe: larger than 1 MiB");
        // FileNotFoundError is a kind of OSError, so a caller who catches OSError gets both.
        raise(file.failure() == platform::InputFile::Failure::Missing ? PyExc_FileNotFoundError : PyExc_OSError,
              file.reason());
    }
    // The bytes go on undecoded, and an empty file as an empty text: judging the content is left
    // to fromJson.
    return fromJson(std::string(bytes.begin(), bytes.end()));
}

// Builds a new list at each call, for the commands property and for repr.
py::list wordsOf(const recipe::Recipe& r)
{
    py::list words;
    for (commands::Command c : r.commands)
        words.append(commands::Word(c));
    return words;
}

}  // namespace

void BindRecipe(py::module_& m)
{
    py::class_<recipe::Recipe>(m, "Recipe",
                               R"(What was done to one picture, to be done again to others: the object size range,
the settings and the commands in order, as the window's Recipe window saves it and
shapebench-batch --recipe runs it.

Recipe(size=(30, 90), settings=None, commands=()): settings a mapping of settings-file names to
values (the rest at their defaults), commands a list of command words. Recipe.load(path) and
recipe.save(path) read and write recipe files; to_json() and Recipe.from_json(text) the same
document as text. Recipes are equal when their size ranges, settings and commands are.)")
        .def(py::init([](const py::object& size, const py::object& settings, const py::object& words) {
                 recipe::Recipe r;
                 const std::pair<int, int> range = SizeOf(size);
                 r.sizeMin = range.first;
                 r.sizeMax = range.second;
                 r.settings = settingsOf(settings);
                 r.commands = commandsOf(words);
                 return r;
             }),
             py::arg("size") = py::make_tuple(common::kObjectSizeMin, common::kObjectSizeMax),
             py::arg("settings") = py::none(), py::arg("commands") = py::tuple())
        .def_static("load", &load, py::arg("path"),
                    R"(Reads a recipe file, or a settings file (a recipe of settings alone), as the window's
"Open recipe..." and shapebench-batch --recipe read it. A file that cannot be read raises OSError
(FileNotFoundError when missing), a document the program refuses ValueError, both with the
program's message.)")
        .def(
            "save",
            [](const recipe::Recipe& r, const py::object& path) {
                // Converted to a plain string while the lock is held, since reading a path object
                // needs Python. The writing after it then runs without the lock.
                const std::string name = PathBytes(path);
                std::string reason;
                const bool written = WithoutInterpreter([&] { return recipe::Write(name, r, reason); });
                // Tested only once the lock is back, because setting a Python error needs it.
                if (!written)
                    raise(PyExc_OSError, reason);
            },
            py::arg("path"),
            "Writes the recipe file (to_json()), replacing the file whole or not at all. Raises OSError with the "
            "program's reason.")
        .def("to_json", &recipe::ToJson, "The recipe as the JSON document its file holds.")
        .def_static("from_json", &fromJson, py::arg("text"),
                    "The recipe of a JSON document; ValueError with the program's message for one it refuses.")
        .def_property(
            "size", [](const recipe::Recipe& r) { return py::make_tuple(r.sizeMin, r.sizeMax); },
            [](recipe::Recipe& r, const py::object& size) {
                // Converted before either field is written, so a refused size leaves the old range
                // whole.
                const std::pair<int, int> range = SizeOf(size);
                r.sizeMin = range.first;
                r.sizeMax = range.second;
            },
            "The object size range (MIN, MAX) of \"Find Circle\", as --size takes it.")
        .def_property(
            "settings", [](const recipe::Recipe& r) { return SettingsDict(r.settings); },
            [](recipe::Recipe& r, const py::object& mapping) { r.settings = settingsOf(mapping); },
            "Every setting by its settings-file name (a copy: assign a mapping to change them; the settings it "
            "leaves out take their defaults).")
        .def_property(
            "commands", &wordsOf, [](recipe::Recipe& r, const py::object& words) { r.commands = commandsOf(words); },
            "The command words in order (a copy: assign a list to change them).")
        // Pickled as its document: copies, and recipes handed to other processes.
        .def(py::pickle([](const recipe::Recipe& r) { return recipe::ToJson(r); },
                        [](const std::string& text) { return fromJson(text); }))
        .def(py::self == py::self)
        .def(py::self != py::self)
        .def("__repr__",
             [](const recipe::Recipe& r) {
                 // Collects only the settings that differ from the defaults, to keep the text
                 // short. A recipe made with no arguments shows as Recipe(size=(30, 90),
                 // settings={}, commands=[]).
                 py::dict changed;
                 const Settings defaults;
                 for (const SettingInfo& info : SettingTable())
                     if (ValueOf(r.settings, info) != ValueOf(defaults, info))
                         changed[info.name] = ValueObject(r.settings, info);
                 // Python's own repr quotes the names and words, so the text has the form of a
                 // constructor call.
                 return "Recipe(size=(" + std::to_string(r.sizeMin) + ", " + std::to_string(r.sizeMax) +
                        "), settings=" + std::string(py::repr(changed)) +
                        ", commands=" + std::string(py::repr(wordsOf(r))) + ")";
             })
        .attr("__hash__") = py::none();
}

}  // namespace pyshapebench
