#pragma once
// Where a setting's slider puts each of its values. Narrow ranges move evenly, one position per
// allowed value; the wide ones (Canny thresholds up to 5000, areas up to 300 000) move on a
// logarithmic scale, so that the values that matter most often (the small ones) get most of the
// slider's length and the large ones are still in reach. No widgets here.

#include "vision/Settings.h"

namespace sliderscale {

/** The positions of a logarithmic slider, 0 to this. */
constexpr int kLogPositions = 1000;

/** The slider's last position (its first is 0). */
int Positions(const SettingInfo& info);

/** The allowed value at a position: both ends are the range's ends. */
double ValueAt(const SettingInfo& info, int position);

/** The position that shows a value: the one whose value is nearest to it. For every position p,
 *  ValueAt(PositionOf(ValueAt(p))) == ValueAt(p). */
int PositionOf(const SettingInfo& info, double value);

/** The allowed value nearest to a value of the range: a typed 4 for an odd size becomes 5. */
double NearestAllowed(const SettingInfo& info, double value);

}  // namespace sliderscale
