#pragma once
// Settings sets as JSON files: one object with a member per setting, named as SettingTable()
// names it. The window saves and loads them, and the batch command runs with one
// (--settings) and prints the settings in effect as one (--print-settings).

#include "vision/Settings.h"

#include <string>

namespace settingsfile {

/** The settings as a JSON document: one object, one member per setting in the table's order,
 *  each on a line of its own, and a line end after the closing brace. */
std::string ToJson(const Settings& settings);

/**
 * Reads a settings document. It must be one JSON object; each member must name a setting, once,
 * and hold an allowed value of its type (a number; a whole number for whole-number settings; one
 * of the names of a choice, as a string; true or false for a switch). Settings the document does
 * not name take their defaults. False, with a message naming the first member at fault ("unknown
 * setting \"edge.sigma\"", "setting \"binarise.threshold\" is given twice", "binarise.threshold
 * must be from 0 to 255", "gaussian.size must be a number, not a string") and settings left
 * untouched, when anything is wrong: a document is taken whole or not at all. Control characters
 * of a name in a message are written as \xHH. A recipe (vision/Recipe.h) is read too, whole, and
 * gives its settings.
 */
bool FromJson(const std::string& text, Settings& settings, std::string& error);

/** Reads a settings file (a regular file of at most 1 MiB) with FromJson. False with the reason
 *  ("the file does not exist", or FromJson's message) and settings untouched otherwise. */
bool Read(const std::string& fileName, Settings& settings, std::string& error);

/** Writes ToJson(settings) to the file, replacing it as a whole or not at all
 *  (platform::ReplaceFile). False with the reason when nothing was written. */
bool Write(const std::string& fileName, const Settings& settings, std::string& reason);

}  // namespace settingsfile
