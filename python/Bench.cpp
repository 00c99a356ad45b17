// Bench: one engine with an off-screen picture control, as a batch worker has it, and its
// settings by name.
#include "python/Arrays.h"
#include "python/Bindings.h"
#include "python/Gui.h"
#include "python/Interpreter.h"
#include "python/Values.h"

#include "common/Common.h"
#include "platform/PictureControl.h"
#include "vision/Commands.h"
#include "vision/Recipe.h"
#include "vision/Settings.h"
#include "vision/SettingsFile.h"
#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <pybind11/stl.h>
#include <opencv2/imgproc.hpp>

#include <utility>

namespace py = pybind11;

namespace pyshapebench {

namespace {

// The engine works on the control it is given, so the two live and die together here. Both carry
// state from one call to the next, which is why the functions below reach the engine through
// withEngine.
struct Bench {
    Bench(bool tracing, std::pair<int, int> size)
        : control(common::kPictureWidth, common::kPictureHeight), engine(control, kBackgroundGrey)
    {
        // Size and tracing are set on the engine directly, without its lock: no other thread can
        // know of a bench that is still being built.
        engine.SetObjectSize(size.first, size.second);
        engine.SetTracing(tracing);
    }

    // Must stay declared before engine: members are built in this order and destroyed in reverse,
    // so the control exists before the engine's constructor receives it and is still there when
    // the engine is destroyed.
    platform::PictureControl control;
    CVision engine;
};

// Runs f on the bench's engine without the GIL, holding the engine (so that threads sharing a
// bench take turns, and others run meanwhile).
template <class F>
auto withEngine(Bench& bench, F f)
{
    // f must not touch Python objects, as the GIL is not held while it runs. Callers therefore
    // convert arguments before the call and build results or raise Python errors after it. The
    // lambda returns by value, so when f yields a reference into the engine, the copy is made
    // while the engine is still held. For a cv::Mat that copy is only a header over the same
    // pixels.
    return WithoutInterpreter([&] {
        // Taken after the GIL is released: a thread waiting here for a busy engine does not stop
        // the other Python threads.
        const CVision::Hold hold = bench.engine.Lock();
        return f(bench.engine);
    });
}

// For Python exception types thrown by their C API object, such as FileNotFoundError. Needs the
// GIL, so it is called after withEngine has returned, never from inside f.
[[noreturn]] void raise(PyObject* type, const std::string& message)
{
    // The error has to be set first: error_already_set picks up the pending Python error when it
    // is constructed.
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Takes one of two roads, by the type of source: a path is read from disk, anything else has to be
// a numpy array. On both, failure is carried out of withEngine as text and raised once the GIL is
// held again. An empty message means the picture was loaded.
void load(Bench& bench, const py::object& source)
{
    std::string message;
    picturefile::Failure failure = picturefile::Failure::None;
    if (IsPath(source)) {
        // The name is copied out of the Python object while the GIL is still held; the reading
        // below then needs only this string.
        const std::string name = PathBytes(source);
        withEngine(bench, [&](CVision& engine) {
            // Reading happens inside the hold, so a slow disk keeps other users of this bench
            // waiting, but not other Python threads.
            picturefile::Result read = picturefile::Read(name, kLoadGrey);
            // Kept aside before read is moved into LoadPicture; it decides the exception type
            // further down.
            failure = read.failure;
            if (!commands::LoadPicture(engine, std::move(read)))
                message = commands::LoadErrorText(engine);
        });
        if (message.empty())
            return;
        // FileNotFoundError is a subclass of OSError in Python, so a script that catches OSError
        // gets both cases.
        raise(failure == picturefile::Failure::Missing ? PyExc_FileNotFoundError : PyExc_OSError, message);
    }
    if (!py::isinstance<py::array>(source))
        throw py::type_error("load takes a file name or a numpy array, not " +
                             std::string(py::str(py::type::handle_of(source).attr("__name__"))));
    // The array's pixels take the road of a picture read from a file: LoadImage places it,
    // converting B, G, R to grey.
    picturefile::Result read;
    // Only a header over the array's pixels, without a copy. The caller's reference in source
    // keeps the array alive until load returns. An array PictureOf refuses raises here, before the
    // engine is touched.
    read.picture = PictureOf(source);
    withEngine(bench, [&](CVision& engine) {
        if (!commands::LoadPicture(engine, std::move(read)))
            message = commands::LoadErrorText(engine);
    });
    // ValueError rather than OSError, since no file is involved on this road.
    if (!message.empty())
        throw py::value_error(message);
}

py::list run(Bench& bench, const std::string& word)
{
    const commands::Command command = CommandOf(word);
    // The command and the reading of its shapes share one hold; with two, another thread's command
    // could run in between and its shapes be returned instead.
    std::vector<Detection> shapes = withEngine(bench, [&](CVision& engine) {
        commands::Run(engine, command);
        // After a filter, LastDetections would not be that command's own result, so an empty list
        // is given instead.
        return commands::IsFinder(command) ? engine.LastDetections() : std::vector<Detection>();
    });
    // The conversion creates Python objects and so waits until the GIL is back.
    return py::cast(std::move(shapes));
}

// "Open recipe..." on the bench: its size range and settings set, back to the picture as loaded,
// then its commands; each command's shapes.
py::list apply(Bench& bench, const recipe::Recipe& r)
{
    // Set inside the hold and read again after it, to tell an early return for want of a picture
    // from a recipe that ran.
    bool picture = true;
    std::vector<std::vector<Detection>> found = withEngine(bench, [&](CVision& engine) {
        std::vector<std::vector<Detection>> out;
        picture = engine.HasBackup();
        // Nothing changes when the commands have nothing to run on.
        if (!picture && !r.commands.empty())
            return out;
        // Reached without a picture only when the recipe has no commands: its size range and
        // settings are then still set, and the result is an empty list.
        engine.SetObjectSize(r.sizeMin, r.sizeMax);
        engine.SetSettings(r.settings);
        if (!picture)
            return out;
        // Starts from the picture as loaded, so that filters run earlier on this bench do not
        // influence the recipe's result.
        commands::Run(engine, commands::Command::Reload);
        for (commands::Command c : r.commands) {
            commands::Run(engine, c);
            // One entry for each command, filters included, so that positions match the recipe:
            // for "smooth-1" then "find-circle" the result is [[], [circles]].
            out.push_back(commands::IsFinder(c) ? engine.LastDetections() : std::vector<Detection>());
        }
        return out;
    });
    // The same condition as the early return above. Without it the caller would get an empty list,
    // as from a recipe with no commands.
    if (!picture && !r.commands.empty())
        throw std::runtime_error("the recipe's commands need a picture: load one first");
    return py::cast(std::move(found));
}

// The window surface as --save-window writes it: B, G, R.
cv::Mat windowPicture(CVision& engine)
{
    platform::Surface& s = engine.WindowBitmap();
    // A header over the surface's own memory, with the surface's stride as row step. It is valid
    // only while the engine is held.
    const cv::Mat bgra(s.height(), s.width(), CV_8UC4, s.row(0), static_cast<size_t>(s.stride()));
    cv::Mat bgr;
    // Drops the fourth byte and writes into newly allocated memory, so the returned picture no
    // longer depends on the surface and may leave the hold.
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

void save(Bench& bench, const py::object& path, bool window)
{
    const std::string name = PathBytes(path);
    std::string reason;
    const bool written = withEngine(bench, [&](CVision& engine) {
        // The file is written inside the hold as well: the display image is not cloned, and no
        // command may draw on it while it is being written.
        return commands::WritePicture(name, window ? windowPicture(engine) : engine.GetDisplayImage(), reason);
    });
    if (!written)
        raise(PyExc_OSError, commands::SaveErrorText(reason));
}

// The bench's settings as a mapping of settings-file names to values, read and written.
struct SettingsView {
    // Not owned. A view holds no settings itself, so two views of one bench see each other's
    // changes; the bench has to outlive them.
    Bench* bench;

    // Gives a copy: changing it has no effect on the engine until it is passed to set().
    Settings get() const
    {
        return withEngine(*bench, [](CVision& engine) { return engine.CurrentSettings(); });
    }
    void set(const Settings& settings) const
    {
        withEngine(*bench, [&](CVision& engine) { engine.SetSettings(settings); });
    }
};

void bindSettings(py::module_& m)
{
    py::class_<SettingsView>(m, "Settings", R"(A bench's settings by their settings-file names ("binarise.threshold",
"circle.votes", ...; shapebench-batch --print-settings lists them), read and written like a dict.
A value is checked as a settings file's is: a refused one raises ValueError naming the setting
with the program's reason, and nothing changes; an unknown name raises KeyError.)")
        .def("__getitem__",
             [](const SettingsView& v, const std::string& name) { return ValueObject(v.get(), SettingNamed(name)); })
        .def("__setitem__",
             [](const SettingsView& v, const std::string& name, const py::object& value) {
                 // Looked up first, so an unknown name is reported before the value is examined.
                 const SettingInfo& info = SettingNamed(name);
                 // The change is made on a copy and handed over whole. If converting or setting
                 // the value raises, v.set is not reached and the bench keeps its settings.
                 Settings s = v.get();
                 SetValue(s, info, SettingValue(info, value));
                 v.set(s);
             })
        .def("__contains__", [](const SettingsView&, const std::string& name) { return FindSetting(name) != nullptr; })
        .def("__len__", [](const SettingsView&) { return SettingTable().size(); })
        .def("__iter__", [](const SettingsView& v) { return py::iter(py::cast(v).attr("keys")()); })
        .def("keys",
             [](const SettingsView&) {
                 py::list names;
                 // Names come from the table and not from the bench, so keys, items and len agree
                 // and have the same order for each bench.
                 for (const SettingInfo& info : SettingTable())
                     names.append(info.name);
                 return names;
             })
        .def("items",
             [](const SettingsView& v) {
                 // One copy for the whole loop, so all pairs show the settings of the same moment.
                 const Settings s = v.get();
                 py::list items;
                 for (const SettingInfo& info : SettingTable())
                     items.append(py::make_tuple(info.name, ValueObject(s, info)));
                 return items;
             })
        .def("as_dict", [](const SettingsView& v) { return py::dict(py::cast(v).attr("items")()); })
        .def(
            "update",
            [](const SettingsView& v, const py::object& mapping) {
                // Starts from the current settings, so names the mapping leaves out keep their
                // values; assigning to bench.settings starts from the defaults instead.
                Settings s = v.get();
                ApplyMapping(s, mapping);
                v.set(s);
            },
            py::arg("settings"), "Sets every setting the mapping names, all or nothing.")
        .def(
            "reset", [](const SettingsView& v) { v.set(Settings()); }, "Every setting back to its default.")
        .def(
            "to_json", [](const SettingsView& v) { return settingsfile::ToJson(v.get()); },
            "The settings as the Settings window saves them (and shapebench-batch --settings reads them).")
        .def("__repr__", [](const SettingsView& v) { return std::string(py::repr(py::cast(v).attr("as_dict")())); });
}

// The class, how it is made, and what it does: load, run, reload, save.
py::class_<Bench> bindCommands(py::module_& m)
{
    py::class_<Bench> bench(m, "Bench", R"(One engine, as the window or one worker of shapebench-batch has it.

Bench(trace=False, size=(30, 90), settings=None): trace keeps every command's stage pictures and
candidates for trace() (it costs time only: results are the same); size is the object size range
of "Find Circle" (diameters, as --size); settings a mapping of settings-file names to values.
A bench may be shared by threads: each call holds it, and releases the interpreter meanwhile.)");
    bench
        .def(py::init([](bool tracing, const py::object& size, const py::object& settings) {
                 EnsureGui();
                 auto made = std::make_unique<Bench>(tracing, SizeOf(size));
                 if (!settings.is_none()) {
                     // The mapping is laid over the defaults. If it is refused, the exception
                     // destroys the new bench and the script never receives it.
                     Settings s;
                     ApplyMapping(s, settings);
                     made->engine.SetSettings(s);
                 }
                 return made;
             }),
             py::arg("trace") = false, py::arg("size") = py::make_tuple(common::kObjectSizeMin, common::kObjectSizeMax),
             py::arg("settings") = py::none())
        .def("load", &load, py::arg("picture"),
             R"(Loads a picture as "Load Image" and shapebench-batch do: read as grey, centred in the
640 x 480 picture area and cropped to it, then shown. picture is a file name, or a numpy array of
uint8: H x W grey, or H x W x 3 B, G, R as cv2.imread gives it (converted as
cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY)). A file that cannot be read raises OSError
(FileNotFoundError when missing) with the program's message; a refused array TypeError or
ValueError. A failed load changes nothing.)")
        .def("run", &run, py::arg("command"),
             R"(Runs one command as its button and shapebench-batch do: "reload", "smooth-1", "smooth-2",
"invert-color", "edge", "find-circle", "find-square", "find-triangle" or "find-line". Returns the
shapes a finder drew (a list of Shape), or [] for the others.)")
        .def(
            "reload",
            [](Bench& b) {
                // Run's result tells whether there was a picture to go back to; the exception is
                // thrown only after the engine has been released.
                if (!withEngine(b, [](CVision& engine) { return commands::Run(engine, commands::Command::Reload); }))
                    throw std::runtime_error("nothing to reload: no picture has been loaded");
            },
            "Goes back to the picture as loaded (the command \"reload\").")
        .def("apply", &apply, py::arg("recipe"),
             R"(Runs a Recipe on the loaded picture as the window's "Open recipe..." does: sets the
recipe's size range and settings on the bench, goes back to the picture as loaded (as reload()),
then runs the recipe's commands in order. Returns each command's shapes, one list per command
([] for a filter), as shapebench-batch --recipe ... --json lists them; bench.shapes is then the
last finder's. The load.* settings take effect on the next load. A recipe with commands and no
picture loaded raises RuntimeError and changes nothing.)")
        .def(
            "save", [](Bench& b, const py::object& path) { save(b, path, false); }, py::arg("path"),
            "Writes the display image (what shapebench-batch --save writes), PNG or BMP by the name's extension, "
            "replacing the file whole or not at all. Raises OSError with the program's message.")
        .def(
            "save_window", [](Bench& b, const py::object& path) { save(b, path, true); }, py::arg("path"),
            "Writes the picture area as the window shows it, overlay included (shapebench-batch --save-window).");
    // Handed on so that bindState adds its properties to this same Python class.
    return bench;
}

// What it holds: its pictures, lines and shapes, size range, settings and trace.
void bindState(py::class_<Bench>& bench)
{
    // ArrayOf shares pixels instead of copying them, so the getters for working and display clone
    // the picture inside the hold; otherwise a later command could change an array the script
    // already has. The window getter needs no clone, because windowPicture returns pixels of its
    // own.
    bench
        .def_property_readonly(
            "working",
            [](Bench& b) { return ArrayOf(withEngine(b, [](CVision& e) { return e.WorkingImage().clone(); })); },
            "A copy of the working image (480 x 640 grey), the picture the filters and finders work on.")
        .def_property_readonly(
            "region",
            [](Bench& b) {
                const cv::Rect r = withEngine(b, [](CVision& e) { return e.WorkingRegion(); });
                return py::make_tuple(r.x, r.y, r.width, r.height);
            },
            "The working region, (x, y, width, height): where the picture lies in the picture area.")
        .def_property_readonly(
            "display",
            [](Bench& b) { return ArrayOf(withEngine(b, [](CVision& e) { return e.GetDisplayImage().clone(); })); },
            "A copy of the display image (480 x 640 x 4, B, G, R, A): the picture with the shapes drawn, what save() "
            "writes.")
        .def_property_readonly(
            "window", [](Bench& b) { return ArrayOf(withEngine(b, &windowPicture)); },
            "A copy of the picture area as the window shows it, overlay included (480 x 640 x 3, B, G, R).")
        .def_property_readonly(
            "lines", [](Bench& b) { return withEngine(b, [](CVision& e) { return e.ShownResultLines(); }); },
            "The result lines the last command listed (\"Circle Found 1 (227,55)\"), as shapebench-batch prints them.")
        .def_property_readonly(
            "shapes", [](Bench& b) { return withEngine(b, [](CVision& e) { return e.LastDetections(); }); },
            "The shapes the last finder drew.")
        .def_property(
            "size",
            [](Bench& b) {
                // Both ends are read in one hold, so they belong to the same range even if another
                // thread sets a new one.
                return withEngine(b, [](CVision& e) { return std::make_pair(e.ObjectSizeMin(), e.ObjectSizeMax()); });
            },
            [](Bench& b, const py::object& size) {
                // Converted before the engine is held, as reading the Python object needs the GIL.
                const std::pair<int, int> range = SizeOf(size);
                withEngine(b, [&](CVision& e) { e.SetObjectSize(range.first, range.second); });
            },
            "The object size range (MIN, MAX) of \"Find Circle\", diameters in pixels, as --size takes it.")
        .def_property(
            "settings", [](Bench& b) { return SettingsView{&b}; },
            [](Bench& b, const py::object& mapping) {
                // Fresh defaults, not the bench's current settings: with {"circle.votes": n}
                // assigned, a "binarise.threshold" set earlier goes back to its default.
                Settings s;
                ApplyMapping(s, mapping);
                withEngine(b, [&](CVision& e) { e.SetSettings(s); });
            },
            py::keep_alive<0, 1>(),
            "The settings by name (see Settings). Assigning a mapping sets those settings and the rest to their "
            "defaults.")
        .def_property(
            "tracing", [](Bench& b) { return withEngine(b, [](CVision& e) { return e.Tracing(); }); },
            [](Bench& b, bool on) { withEngine(b, [&](CVision& e) { e.SetTracing(on); }); },
            "Whether commands keep their trace (see trace()).")
        .def(
            "trace",
            [](Bench& b) {
                // Asked first so that a bench without tracing raises an error that says how to
                // turn it on, instead of returning a trace with nothing in it.
                if (!withEngine(b, [](CVision& e) { return e.Tracing(); }))
                    throw std::runtime_error(
                        "the bench keeps no trace: make it with Bench(trace=True) or set "
                        "bench.tracing = True, then run the command");
                return withEngine(b, [](CVision& e) { return e.LastTrace(); });
            },
            R"(The trace of the last filter or finder (a Trace): its stage pictures and its candidates with
their verdicts. Empty (command "") after a load; after reload, the command "reload" alone.)")
        .def("__repr__", [](Bench& b) {
            // Region and size range are read in one hold, so the text describes a single state of
            // the bench; the string is put together after the engine is released.
            const auto state = withEngine(b, [](CVision& e) {
                return std::make_pair(e.WorkingRegion(), std::make_pair(e.ObjectSizeMin(), e.ObjectSizeMax()));
            });
            const cv::Rect& r = state.first;
            return "Bench(region=(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " +
                   std::to_string(r.width) + ", " + std::to_string(r.height) + "), size=(" +
                   std::to_string(state.second.first) + ", " + std::to_string(state.second.second) + "))";
        });
}

}  // namespace

void BindBench(py::module_& m)
{
    // Settings is registered before Bench, so pybind11 already knows its Python name when it
    // writes the signature of the property that returns it.
    bindSettings(m);
    py::class_<Bench> bench = bindCommands(m);
    bindState(bench);
}

}  // namespace pyshapebench
