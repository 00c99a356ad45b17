/*
 * Maps picture commands to their words and back through one table, which both lookups scan from
 * the top, so a command needs a row there to be known in either direction.
 */
#include "vision/CommandWords.h"

namespace commands {

namespace {

struct Entry {
    Command command;
    const char* word;
};

constexpr Entry kWords[] = {
    {Command::Reload, "reload"},
    {Command::Smooth1, "smooth-1"},
    {Command::Smooth2, "smooth-2"},
    {Command::InvertColor, "invert-color"},
    {Command::Edge, "edge"},
    {Command::FindCircle, "find-circle"},
    {Command::FindSquare, "find-square"},
    {Command::FindTriangle, "find-triangle"},
    {Command::FindLine, "find-line"},
};

}  // namespace

const char* Word(Command command)
{
    for (const Entry& e : kWords)
        if (e.command == command)
            return e.word;
    // A command without a row gives an empty string, never null.
    return "";
}

std::optional<Command> FromWord(const std::string& word)
{
    // The match is exact and case-sensitive: "Edge" finds no row and gives nullopt.
    for (const Entry& e : kWords)
        if (word == e.word)
            return e.command;
    return std::nullopt;
}

bool IsFinder(Command command)
{
    return command == Command::FindCircle || command == Command::FindSquare || command == Command::FindTriangle ||
           command == Command::FindLine;
}

}  // namespace commands
