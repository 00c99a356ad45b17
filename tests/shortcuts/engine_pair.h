#pragma once
// The engine and the straightforward reference side by side, and the comparison of
// everything a command leaves behind: working image and region, display image, window
// surface, overlay, result lines and the overlay canvas's state.

#include "platform/PictureControl.h"
#include "tests/reference/Straightforward.h"
#include "vision/Commands.h"
#include "vision/Vision.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace shortcuts {

/** The engine and the reference, each with its own surfaces, both with the window's size
 *  range (30, 90) and default settings. */
struct Pair {
    platform::PictureControl picture;
    CVision engine;
    reference::StraightforwardEngine plain;

    Pair() : Pair(640, 480) {}
    /** A picture area of another size, as a one-call function sizes its engine to the array. */
    Pair(int width, int height) : picture(width, height), engine(picture, kBackgroundGrey), plain(width, height)
    {
        engine.SetObjectSize(30, 90);
    }

    /** Both engines take the same frame as a camera grab gives it. */
    void setFrame(const cv::Mat& frame);
    /** Both engines take these settings; false when the engine refuses them. */
    bool setSettings(const Settings& settings);
};

::testing::AssertionResult SameMat(const char* what, const cv::Mat& a, const cv::Mat& b);
::testing::AssertionResult SameSurface(const char* what, platform::Surface& a, platform::Surface& b);
/** Everything the two engines hold is equal. */
::testing::AssertionResult SameState(Pair& p);

/** Runs one command on both and compares results and state. */
void RunBoth(Pair& p, commands::Command c);

}  // namespace shortcuts
