// run_folder: a recipe run over many pictures on the batch command's engine (runs::RunMany),
// the pictures' results handed to Python one by one, in the order the pictures were given,
// while the workers go on.
#include "python/Bindings.h"
#include "python/Gui.h"
#include "python/Interpreter.h"
#include "python/Values.h"

#include "common/StandardStreams.h"
#include "platform/Files.h"
#include "results/Table.h"
#include "runs/Inputs.h"
#include "runs/Many.h"
#include "vision/Recipe.h"

#include <pybind11/stl.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace pyshapebench {

namespace {

// The workers' engines, kept from one run_folder to the next as a warm pool of processes keeps
// its workers (one a processor at most): a call takes them already made, their memory already
// the process's, rather than making and clearing every worker's again. Freed at the
// interpreter's exit (BindRuns); the object itself is never destroyed, so that a run still
// going then can give its engines back to it.
runs::KeptEngines& keptEngines()
{
    static runs::KeptEngines* kept = new runs::KeptEngines(static_cast<std::size_t>(runs::Processors()));
    return *kept;
}

// One picture's results, as the run handed them over.
struct PictureItem {
    std::string name;  // as given, the file system's bytes
    runs::PictureResult result;
    runs::Format format = runs::Format::Json;
    std::string text;  // what the batch command prints for the picture in that format

    // The text in a format: the run's own, or made from the shapes as the workers make it.
    std::string textIn(runs::Format wanted) const
    {
        if (wanted == format)
            return text;
        return result.loaded ? runs::ResultText(name, result, wanted, true) : std::string();
    }
};

// A run on threads of its own: a thread that runs the pool and hands each record into a short
// queue, which next() empties on the interpreter's thread. Nothing of Python is touched off it.
class FolderRun {
public:
    FolderRun(std::vector<runs::Picture> pictures, runs::ManyRun run)
        : m_pictures(std::move(pictures)), m_run(std::move(run)), m_threadsBefore(cv::getNumThreads())
    {
        if (m_pictures.empty()) {
            m_finished = true;
            return;
        }
        cv::setNumThreads(m_run.plan.engineThreads);
        m_thread = std::thread([this] { work(); });
    }
    FolderRun(const FolderRun&) = delete;
    FolderRun& operator=(const FolderRun&) = delete;
    ~FolderRun() { close(); }

    // The next picture's results, or none at the end. Called holding the interpreter.
    std::optional<PictureItem> next()
    {
        for (;;) {
            std::optional<PictureItem> item;
            bool finished = false;
            // The lock goes before the interpreter comes back, so neither waits on the other.
            WithoutInterpreter([&] {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait_for(lock, std::chrono::milliseconds(100),
                                   [&] { return !m_ready.empty() || m_finished; });
                if (!m_ready.empty()) {
                    item = std::move(m_ready.front());
                    m_ready.pop_front();
                    m_changed.notify_all();
                } else {
                    finished = m_finished;
                }
            });
            if (item)
                return item;
            if (finished) {
                join();
                if (m_error) {
                    const std::exception_ptr error = std::exchange(m_error, nullptr);
                    std::rethrow_exception(error);
                }
                return std::nullopt;
            }
            // Ctrl+C in the interpreter stops the run: the pictures under way end, no more start.
            if (PyErr_CheckSignals() != 0) {
                close();
                throw py::error_already_set();
            }
        }
    }

    // Takes no more pictures, lets the ones under way end and drops what is left. Called holding
    // the interpreter.
    void close()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_ready.clear();
        }
        m_changed.notify_all();
        join();
    }

private:
    static constexpr std::size_t kQueued = 16;

    // Two threads of the interpreter may both be at the end of the same run.
    void join()
    {
        WithoutInterpreter([&] {
            const std::lock_guard<std::mutex> hold(m_joining);
            if (m_thread.joinable())
                m_thread.join();
        });
    }

    void work()
    {
        try {
            runs::RunMany(
                m_pictures, m_run,
                [this](std::size_t index, ordered::Record& r) {
                    PictureItem item;
                    item.name = m_pictures[index].name;
                    item.format = m_run.format;
                    item.text = std::move(r.out);
                    if (auto* result = std::any_cast<runs::PictureResult>(&r.result))
                        item.result = std::move(*result);
                    else  // the worker failed outright; its reason is the record's message
                        item.result.failures.push_back(r.err.substr(0, r.err.find_last_not_of('\n') + 1));
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_changed.wait(lock, [&] { return m_ready.size() < kQueued || m_stop; });
                    if (m_stop)
                        return;
                    m_ready.push_back(std::move(item));
                    m_changed.notify_all();
                },
                [this] {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    return m_stop;
                },
                [](const ordered::Totals&) {});
        } catch (...) {
            m_error = std::current_exception();
        }
        cv::setNumThreads(m_threadsBefore);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
    }

    const std::vector<runs::Picture> m_pictures;
    const runs::ManyRun m_run;
    const int m_threadsBefore;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<PictureItem> m_ready;
    bool m_finished = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::mutex m_joining;
    std::thread m_thread;
};

runs::Format formatOf(const py::object& format)
{
    if (format.is_none())
        return runs::Format::Json;
    const std::string name = py::isinstance<py::str>(format) ? format.cast<std::string>() : std::string();
    if (name == "json")
        return runs::Format::Json;
    if (name == "csv")
        return runs::Format::Csv;
    throw py::value_error("format is \"json\" or \"csv\" (or None, \"json\")");
}

// The pictures as the batch command takes them: a folder's pictures (runs::AddFolder), or a file.
std::vector<runs::Picture> picturesOf(const py::object& paths, bool recursive)
{
    std::vector<std::string> given;
    if (IsPath(paths)) {
        given.push_back(PathBytes(paths));
    } else {
        if (!py::hasattr(paths, "__iter__"))
            throw py::type_error("paths is a folder, a picture's file name or a list of them");
        for (const py::handle path : paths) {
            if (!IsPath(path))
                throw py::type_error("paths is a folder, a picture's file name or a list of them, not a list holding " +
                                     std::string(py::str(py::type::handle_of(path).attr("__name__"))));
            given.push_back(PathBytes(path));
        }
    }
    std::vector<runs::Picture> pictures;
    std::vector<std::string> errors;
    WithoutInterpreter([&] {
        for (const std::string& path : given) {
            if (platform::KindOf(path) == platform::FileKind::Folder)
                runs::AddFolder(path, recursive, pictures, errors);
            else
                pictures.push_back({path, runs::FileNamePart(path)});
        }
    });
    if (!errors.empty()) {
        std::string message;
        for (const std::string& e : errors)
            message += (message.empty() ? "" : "; ") + common::Printable(e);
        PyErr_SetString(PyExc_OSError, message.c_str());
        throw py::error_already_set();
    }
    return pictures;
}

std::unique_ptr<FolderRun> runFolder(const recipe::Recipe& recipe, const py::object& paths, const py::object& jobs,
                                     const py::object& format, bool recursive)
{
    int workers = 0;
    if (!jobs.is_none()) {
        if (py::isinstance<py::bool_>(jobs) || !py::isinstance<py::int_>(jobs))
            throw py::type_error("jobs is a whole number of workers, or None for one a processor");
        const long long n = jobs.cast<long long>();
        if (n < 1 || n > 1024)
            throw py::value_error("jobs must be from 1 to 1024");
        workers = static_cast<int>(n);
    }
    runs::ManyRun run;
    run.format = formatOf(format);
    std::vector<runs::Picture> pictures = picturesOf(paths, recursive);
    EnsureGui();
    run.request.settings = recipe.settings;
    run.request.sizeMin = recipe.sizeMin;
    run.request.sizeMax = recipe.sizeMax;
    run.request.commands = recipe.commands;
    run.plan = runs::PlanFor(workers, pictures.size(), cv::getNumThreads());
    run.kept = &keptEngines();
    return std::make_unique<FolderRun>(std::move(pictures), std::move(run));
}

py::str nameOf(const std::string& bytes)
{
    return py::module_::import("os").attr("fsdecode")(py::bytes(bytes));
}

}  // namespace

void BindRuns(py::module_& m)
{
    py::class_<PictureItem>(m, "PictureResult",
                            R"(One picture of run_folder(): its name as given (name), whether it loaded
(loaded), why it failed (error, or None; failures, every message), each command's shapes (shapes,
one list of Shape per command of the recipe, [] for a filter), and what shapebench-batch prints
for it: csv (its rows of the results table, without the header: csv_header()) and json (its line
of JSON Lines). A picture that did not load has no shapes, rows or line.)")
        .def_property_readonly("name", [](const PictureItem& i) { return nameOf(i.name); })
        .def_property_readonly("loaded", [](const PictureItem& i) { return i.result.loaded; })
        .def_property_readonly("failures", [](const PictureItem& i) { return i.result.failures; })
        .def_property_readonly("error",
                               [](const PictureItem& i) {
                                   if (i.result.failures.empty())
                                       return py::object(py::none());
                                   std::string text;
                                   for (const std::string& f : i.result.failures)
                                       text += (text.empty() ? "" : "\n") + f;
                                   return py::object(py::str(text));
                               })
        .def_property_readonly("shapes",
                               [](const PictureItem& i) {
                                   py::list out;
                                   for (const batchjson::CommandShapes& c : i.result.found)
                                       out.append(py::cast(c.shapes));
                                   return out;
                               })
        .def_property_readonly("csv", [](const PictureItem& i) { return i.textIn(runs::Format::Csv); })
        .def_property_readonly("json", [](const PictureItem& i) { return i.textIn(runs::Format::Json); })
        .def("__repr__", [](const PictureItem& i) {
            std::size_t shapes = 0;
            for (const batchjson::CommandShapes& c : i.result.found)
                shapes += c.shapes.size();
            return "PictureResult(" + std::string(py::repr(nameOf(i.name))) +
                   (i.result.loaded ? ", " + std::to_string(shapes) + " shapes)" : ", not loaded)");
        });

    py::class_<FolderRun>(m, "FolderRun",
                          R"(The pictures' results of a run_folder() as they come, in the order the pictures were
given (an iterator; close() or leaving a with block stops the run).)")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__",
             [](FolderRun& run) {
                 std::optional<PictureItem> item = run.next();
                 if (!item)
                     throw py::stop_iteration();
                 return std::move(*item);
             })
        .def("close", &FolderRun::close, "Stops the run: the pictures under way end, no other starts.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](FolderRun& run, const py::args&) { run.close(); });

    m.def("run_folder", &runFolder, py::arg("recipe"), py::arg("paths"), py::arg("jobs") = py::none(),
          py::arg("format") = py::none(), py::arg("recursive") = false,
          R"(Runs a Recipe on many pictures as shapebench-batch runs them: paths is a folder (its
pictures, sorted by name; with recursive=True its sub-folders' too, as --recursive), a picture's
file name, or a list of them. The pictures run on the batch command's worker pool, jobs workers
(None: one a processor, never more than pictures), each with an engine of its own, without the
interpreter's lock; the engines are kept for the next call (up to one a processor) and freed at
the interpreter's exit; their results come back as a FolderRun, an iterator of PictureResult in the
order the pictures were given, while the later ones are still being worked on. A picture that
fails is reported in its PictureResult, and the run goes on. format ("json", the default, or
"csv") is the text the workers write as they go; the other is made when asked for. While the
run goes on, OpenCV's thread count is the run's (1 with several workers); it is put back at its
end. A folder that cannot be read, or that holds no picture, raises OSError before any work.)");
    // At the interpreter's exit, before the module and Qt's objects go, the engines kept are
    // freed; a run still going then frees its own at its end.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { keptEngines().Close(); }));
    m.def(
        "_kept_engines", [] { return keptEngines().Kept(); },
        "How many workers' engines are kept for the next run_folder (for the module's tests).");
    m.def(
        "csv_header", [] { return batchtable::Header(); },
        "The header row of the results table (shapebench-batch --csv), with its line end.");
}

}  // namespace pyshapebench
