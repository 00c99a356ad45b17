// The Python module `shapebench`: the engine in a notebook, numpy arrays in and out.
//
// Each part binds itself (Bindings.h), in a file of its own, with one line below.
#include "python/Bindings.h"
#include "python/Interpreter.h"

#include <opencv2/core.hpp>

namespace py = pybind11;

PYBIND11_MODULE(shapebench, m)
{
    m.doc() = R"(shapebench: the engine of the shape-detection bench, numpy arrays in and out.

Bench() is one engine, as the window and shapebench-batch run it: load a picture (a file or an
array), run commands by their batch words, read the shapes, the pictures and the trace of the
last command. find_circles(), find_squares(), find_triangles(), find_lines(), smooth_1(),
smooth_2(), invert_color() and edge() run one finder or filter on a bare array, each the exact
equivalent of the plain sequence of OpenCV calls its docstring shows. A Recipe (a size range,
settings and commands, as the window saves them) runs on a bench's picture with bench.apply(),
and on folders of pictures with run_folder(), on the batch command's worker pool.)";
    // OpenCV's errors reach Python as RuntimeError with OpenCV's message; others as pybind11
    // translates them (MemoryError, RuntimeError, ...).
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const cv::Exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    });
    pyshapebench::NoteMainThread();
    pyshapebench::BindRecords(m);
    pyshapebench::BindRecipe(m);
    pyshapebench::BindBench(m);
    pyshapebench::BindOneCall(m);
    pyshapebench::BindRuns(m);
}
