#pragma once
// What a script hands over besides pictures: settings by name, command words, the size range.

#include "vision/CommandWords.h"
#include "vision/Settings.h"

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace pyshapebench {

/** The setting of that name as settings files name it ("binarise.threshold"), or, with
 *  underscores allowed, as a keyword argument names it ("binarise_threshold"). Raises KeyError
 *  ('unknown setting "edge.sigma"') when there is none. */
const SettingInfo& SettingNamed(const std::string& name, bool keyword = false);

/** The allowed value a script's value stands for, checked as a settings file's value is: for a
 *  number setting a number (Python's or numpy's, not a bool) on the setting's grid; for a choice
 *  one of its names ("outer"); for a switch True or False. Raises TypeError for a value of
 *  another type and ValueError for a refused one, both naming the setting ("gaussian.size must
 *  be an odd number from 1 to 31", "square.contours must be \"list\" or \"outer\", not
 *  \"inner\""). */
double SettingValue(const SettingInfo& info, const pybind11::handle& value);

/** The setting's value as Python holds it: an int for whole-number settings, a float for the
 *  others, a choice's name as a str, a switch as a bool. */
pybind11::object ValueObject(const Settings& settings, const SettingInfo& info);

/** Every setting as a dict of settings-file names to values (ValueObject), in the table's order. */
pybind11::dict SettingsDict(const Settings& settings);

/** Sets every setting a mapping names (settings-file names) to its value, all or nothing. */
void ApplyMapping(Settings& settings, const pybind11::handle& mapping);

/** The command of a batch word ("find-circle"), or ValueError listing the words. */
commands::Command CommandOf(const std::string& word);

/** The object size range (MIN, MAX) as --size takes it: MIN from 10 to 100, MAX from 10 to 200.
 *  Raises TypeError or ValueError otherwise. */
std::pair<int, int> SizeOf(const pybind11::handle& value);

/** True for what names a file: str, bytes or an os.PathLike. */
bool IsPath(const pybind11::handle& object);

/** A file name's bytes, as the file system has them (os.fsencode). Raises ValueError for a name
 *  holding a NUL byte. */
std::string PathBytes(const pybind11::handle& object);

}  // namespace pyshapebench
