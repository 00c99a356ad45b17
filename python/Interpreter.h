#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

/**
 * Work done without the interpreter's lock. The lock is taken back in a plain call, not in a
 * destructor as py::gil_scoped_release takes it back: at the interpreter's exit, a daemon
 * thread that takes the lock back is ended by the thread library's unwinding, and an unwinding
 * out of a destructor ends the whole process. Such a thread waits instead for the process to
 * end, as the interpreter's own daemon threads do from Python 3.14 on.
 */
namespace pyshapebench {

/** Remembers the interpreter's main thread, which is the one that ends it. Called once, at
 *  the module's import, holding the interpreter. */
void NoteMainThread();

/** Takes the interpreter's lock back for state (from PyEval_SaveThread); another thread than
 *  the main one waits here for the process's end once the interpreter ends. */
void TakeInterpreterBack(PyThreadState* state);

/** Runs work() without the interpreter's lock and returns what it returns (or throws what it
 *  throws) once the lock is back. Called holding the interpreter. */
template <typename Work>
auto WithoutInterpreter(Work&& work) -> decltype(work())
{
    using Result = decltype(work());
    PyThreadState* const state = PyEval_SaveThread();
    std::exception_ptr error;
    if constexpr (std::is_void_v<Result>) {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        TakeInterpreterBack(state);
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<Result> result;
        try {
            result.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        TakeInterpreterBack(state);
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace pyshapebench
