#pragma once
// A recipe: what was done to one picture in the window, to be done again to others. The object
// size range, the settings and the commands in order, as one JSON document:
//
//   {"size": [20, 50], "settings": {"binarise.threshold": 100}, "commands": ["smooth-1", "find-circle"]}
//
// Every key may be left out (the size range 30 to 90, the default settings, no command). The
// window records one and saves and opens it; shapebench-batch --recipe runs one.

#include "common/Common.h"
#include "vision/CommandWords.h"
#include "vision/Settings.h"

#include <string>
#include <vector>

namespace recipe {

struct Recipe {
    int sizeMin = common::kObjectSizeMin;
    int sizeMax = common::kObjectSizeMax;
    Settings settings;
    std::vector<commands::Command> commands;

    bool operator==(const Recipe& other) const;
    bool operator!=(const Recipe& other) const { return !(*this == other); }
};

/** The recipe as a JSON document: the size range, every setting (as a settings file lists them)
 *  and the command words, and a line end after the closing brace. */
std::string ToJson(const Recipe& recipe);

/**
 * Reads a recipe document, or a settings file, which is a recipe of settings alone. Taken whole
 * or not at all: false, with a message naming the key at fault, and recipe untouched, for a key
 * that is not one of the three, a key given twice, a size range that is not two whole numbers
 * within the sliders' ranges (MIN 10 to 100, MAX 10 to 200), settings a settings file would
 * refuse, or commands that are not a list of the batch command's command words.
 */
bool FromJson(const std::string& text, Recipe& recipe, std::string& error);

/** Reads a recipe file (a regular file of at most 1 MiB) with FromJson. False with the reason
 *  and recipe untouched otherwise. */
bool Read(const std::string& fileName, Recipe& recipe, std::string& error);

/** Writes ToJson(recipe), replacing the file as a whole or not at all (platform::ReplaceFile).
 *  False with the reason when nothing was written. */
bool Write(const std::string& fileName, const Recipe& recipe, std::string& reason);

/** The settings that differ from the defaults, in the table's order, as "name=value" (the value
 *  as a settings file writes it). */
std::vector<std::string> ChangedSettings(const Settings& settings);

/** The recipe in words, one line a step: the size range, each setting that differs from its
 *  default, then each command as its button is captioned, numbered. */
std::vector<std::string> Describe(const Recipe& recipe);

/** Whether a command works with a setting (by the setting's group: "Smooth 1" with the Gaussian
 *  blur, "Find Square" with the binarise threshold, both blurs and its own, ...), so that
 *  another value of it could change what the command gives. */
bool Uses(commands::Command command, const SettingInfo& setting);

/** Whether two sets of settings could make the command give different results: they differ in
 *  a setting it uses. */
bool Differ(commands::Command command, const Settings& a, const Settings& b);

/** The caption of the button that runs a command ("Smooth 1", "Egde", "Find Circle", ...). */
const char* Caption(commands::Command command);

/** A word quoted for a POSIX shell: as it is when it is made only of characters no shell
 *  treats specially, else in single quotes; a word that holds control characters or bytes that
 *  are no UTF-8 as $'...' with those bytes escaped (\n, \t, \xHH). */
std::string ShellQuote(const std::string& word);

/** The shapebench-batch command line that runs the recipe on the picture and gives what the
 *  window showed: the size range, each setting that differs from its default (--set
 *  name=value), the picture and the command words, each word quoted for a POSIX shell. */
std::string CommandLine(const Recipe& recipe, const std::string& picture);

}  // namespace recipe
