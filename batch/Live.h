#pragma once

#include "platform/Pacer.h"

#include <functional>
#include <memory>
#include <string>

class CVision;

/**
 * The live path of the batch command: frames from a camera, a video file or an image
 * sequence go through GrabFrame and the frame callback's sequence, paced as the camera
 * worker paces them, without a window and without a second thread.
 */
namespace live {

struct Settings {
    std::string source;          // a device index ("0", "700") or a file name or pattern
    int frames = 1;              // frames to process; the run ends earlier when a grab fails
    int fps = 30;                // grabs per second; 0 grabs as fast as the engine goes
    bool findCircles = false;    // run the circle finder on every frame
    bool findSquares = false;    // run the square finder on every frame
    std::function<bool()> stop;  // when given and true, the loop ends before the next grab
};

/** The time the loop runs on; tests replace it with a fake clock. */
using Clock = platform::PaceClock;
/** The system's millisecond tick and sleep. */
Clock SystemClock();

/**
 * Processes up to settings.frames frames from the open capture, paced by a platform::Pacer as
 * the camera worker is: a pass of the loop grabs when at least 1000 / fps ms (whole
 * milliseconds) have passed since the last grab was due, then rests 1 ms; with fps 0 there is
 * no wait at all.
 * After each frame's sequence (ToDisplay, the finder asked for, Present, DrawOverlay),
 * onFrame gets the frame's number, counted from 1. A failed grab ends the loop, and so does
 * settings.stop (asked before each grab and while waiting for one).
 * Returns the number of frames processed.
 */
int Run(CVision& engine, const Settings& settings, const std::function<void(int frame)>& onFrame,
        const Clock& clock = SystemClock());

}  // namespace live
