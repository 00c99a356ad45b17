#pragma once
// Reading back what a test's program or code wrote: files as bytes, texts as lines.

#include <filesystem>
#include <string>
#include <vector>

namespace testtext {

/** The whole file's bytes; empty when it cannot be read. */
std::string Slurp(const std::filesystem::path& path);

/** The lines of a text, without their line ends. */
std::vector<std::string> Lines(const std::string& text);

}  // namespace testtext
