/*
 * Makes a temporary directory, hands it to testchild::Run with the batch command and the
 * arguments, then copies out the exit status and both outputs.
 */
#include "run.h"

#include "child.h"
#include "paths.h"
#include "text.h"

#include <unistd.h>

namespace extras {

Outcome RunBatch(const std::vector<std::string>& args)
{
    Outcome outcome;
    const std::string dir = testpaths::MakeTempDir("run");
    const testchild::Outcome run = testchild::Run(testpaths::BatchCommand(), args, dir);
    outcome.status = run.status;
    outcome.out = run.out;
    outcome.err = run.err;
    ::rmdir(dir.c_str());
    return outcome;
}

}  // namespace extras
