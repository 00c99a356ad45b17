#pragma once
// Where the Settings window opens: beside the main window where the screen has room for it,
// otherwise over the main window's side away from the picture area, so that the picture stays
// in view while the settings change it. No widgets here: rectangles in screen coordinates.

#include <QRect>
#include <QSize>

namespace panelplacement {

/**
 * The frame rectangle for a panel whose frame is panelFrame big, on a screen whose available
 * area is screen: to the right of mainFrame (4 pixels apart) where that fits, else to its left;
 * else against the screen's edge on the side of the picture area with more room, which it then
 * covers as little as the panel's size allows. Always inside the screen, as high as the main
 * window's top allows, and no larger than the screen.
 */
QRect Place(const QRect& screen, const QRect& mainFrame, const QRect& pictureArea, const QSize& panelFrame);

}  // namespace panelplacement
