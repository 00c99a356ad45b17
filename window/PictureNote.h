#pragma once

#include "vision/Settings.h"
#include "vision/Vision.h"

#include <QLabel>

/**
 * The line under the picture area that says when the picture shown is not the whole picture of
 * the file: its size, and which part of it is shown or that it is shown reduced, with where to
 * change that (the Settings window's "Load" group). Blank while the picture is shown whole.
 * UI thread only.
 */
class PictureNote : public QLabel {
    Q_OBJECT
public:
    /** A note under the picture area, as wide as it, in the window that holds it. */
    explicit PictureNote(QWidget& pictureArea);

    /** Says how the picture last loaded was placed. */
    void Show(const Placement& placement);

    /** The note's text for a placement; empty for a picture shown whole. */
    static QString TextFor(const Placement& placement);

    /** True when two sets of settings load a picture differently (part position or fit). */
    static bool LoadsDifferently(const Settings& a, const Settings& b);
};
