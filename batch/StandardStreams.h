#pragma once

namespace batchstreams {

/**
 * Opens /dev/null, read-only, on each of the descriptors 0, 1 and 2 that the program was
 * started without (as by `>&-`). Otherwise the next file, pipe or event descriptor opened takes
 * the number, and results or messages meant for the standard output or error go into it. Read
 * only, so that results written to a standard output that was closed still fail ("Bad file
 * descriptor") and the run says so. Call first, before anything opens a file.
 */
void KeepOpen();

}  // namespace batchstreams
