#pragma once
// Runs the batch command built beside the tests, without a shell, and collects its outputs.

#include <string>
#include <vector>

namespace extras {

struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

/** Runs testpaths::BatchCommand() with the arguments; stdout and stderr are kept apart. */
Outcome RunBatch(const std::vector<std::string>& args);

}  // namespace extras
