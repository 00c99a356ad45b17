#pragma once
// Reading back what a test's program or code wrote: files as bytes, texts as lines, and what
// a shell command prints.

#include <filesystem>
#include <string>
#include <vector>

namespace testtext {

/** The whole file's bytes; empty when it cannot be read. */
std::string Slurp(const std::filesystem::path& path);

/** The lines of a text, without their line ends. */
std::vector<std::string> Lines(const std::string& text);

/** What a shell command prints on its standard output and error together; its exit status in
 *  status where given (-1 when it did not exit normally or could not be started). */
std::string CommandOutput(const std::string& command, int* status = nullptr);

}  // namespace testtext
