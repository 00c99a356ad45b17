#pragma once

#include <string>

namespace testpaths {

/** The project's folder of sample pictures (samples/ in the checkout). */
std::string SamplesDir();
/** A sample picture by file name. When it is missing, the running test fails with a message
 *  naming the file (the path is returned all the same, so the test goes on to fail at its use). */
std::string Image(const std::string& name);
/** The batch command built beside the tests. */
std::string BatchCommand();
/** A fresh, empty temporary folder for one test. It lies inside one folder per test process,
 *  which is removed with everything in it when the process ends, pass or fail; callers may
 *  remove theirs earlier. Empty when no folder could be made. */
std::string MakeTempDir(const std::string& tag);

}  // namespace testpaths
