#pragma once
// The parts of the module `shapebench`, each binding its classes and functions into it (Module.cpp
// calls them in order). A new part is a file with one more Bind function here.

#include <pybind11/pybind11.h>

namespace pyshapebench {

/** Shape, Candidate and Trace: what a command found and how it came to it. */
void BindRecords(pybind11::module_& m);
/** Bench and its settings: one engine, as the window or a batch worker has it. */
void BindBench(pybind11::module_& m);
/** find_circles, ..., smooth_1, ...: one finder or filter on a bare array. */
void BindOneCall(pybind11::module_& m);

/** Recipe: a size range, settings and commands, read and written as the programs' recipe files. */
void BindRecipe(pybind11::module_& m);
/** run_folder and csv_header: a recipe over many pictures on the batch command's worker pool. */
void BindRuns(pybind11::module_& m);

}  // namespace pyshapebench
