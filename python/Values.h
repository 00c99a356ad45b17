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

/** The allowed value a script's value stands for, checked as a settings file's value is: a
 *  number (Python's or numpy's, not a bool), on the setting's grid. Raises TypeError for what is
 *  no number and ValueError for a refused value, both naming the setting ("gaussian.size must be
 *  an odd number from 1 to 31"). */
double SettingValue(const SettingInfo& info, const pybind11::handle& value);

/** The setting's value as Python holds it: an int for whole-number settings, else a float. */
pybind11::object ValueObject(const Settings& settings, const SettingInfo& info);

/** Sets every setting a mapping names (settings-file names) to its value, all or nothing. */
void ApplyMapping(Settings& settings, const pybind11::handle& mapping);

/** The command of a batch word ("find-circle"), or ValueError listing the words. */
commands::Command CommandOf(const std::string& word);

/** The object size range (MIN, MAX) as --size takes it: MIN from 10 to 100, MAX from 10 to 200.
 *  Raises TypeError or ValueError otherwise. */
std::pair<int, int> SizeOf(const pybind11::handle& value);

}  // namespace pyshapebench
