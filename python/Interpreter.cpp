#include "python/Interpreter.h"

#include <chrono>
#include <thread>

namespace py = pybind11;

namespace pyshapebench {

namespace {

unsigned long g_mainThread = 0;

bool interpreterEnding()
{
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace

void NoteMainThread()
{
    g_mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

void TakeInterpreterBack(PyThreadState* state)
{
    // Should the exit begin just after this check, the unwinding still passes: it leaves no
    // destructor of ours.
    while (interpreterEnding() && PyThread_get_thread_ident() != g_mainThread)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    PyEval_RestoreThread(state);
}

}  // namespace pyshapebench
