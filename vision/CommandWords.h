#pragma once

#include <optional>
#include <string>

/**
 * The picture commands and the batch command's word for each. Nothing here needs the engine,
 * so that the batch command's option reader can tell commands from pictures without loading
 * the picture libraries.
 */
namespace commands {

enum class Command { Reload, Smooth1, Smooth2, InvertColor, Edge, FindCircle, FindSquare, FindTriangle, FindLine };

/** The batch command's word for each command ("reload", "smooth-1", ... "find-line"). */
const char* Word(Command command);
std::optional<Command> FromWord(const std::string& word);

/** True for the four finders, whose results are shapes. */
bool IsFinder(Command command);

}  // namespace commands
