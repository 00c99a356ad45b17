#pragma once

#include "Pacer.h"

#include <functional>
#include <memory>
#include <string>

class CVision;
namespace cv {
class VideoCapture;
}

/**
 * The live path of the batch command: frames from a camera, a video file or an image
 * sequence go through GrabFrame and the frame callback's sequence, paced as the camera
 * worker paces them, without a window and without a second thread.
 */
namespace live {

struct Settings {
    std::string source;        // a device index ("0", "700") or a file name or pattern
    int frames = 1;            // frames to process; the run ends earlier when a grab fails
    int fps = 30;              // grabs per second; 0 grabs as fast as the engine goes
    bool findCircles = false;  // run the circle finder on every frame
    bool findSquares = false;  // run the square finder on every frame
    std::function<bool()> stop;  // when given and true, the loop ends before the next grab
};

/** True when source names a device by its index: decimal digits only. */
bool IsDeviceIndex(const std::string& source);

/** The file name of frame index of an image-sequence pattern such as "f_%03d.png": one %d,
 *  with an optional width to pad to with zeros, and %% for a percent sign. False when the
 *  pattern has no such number or anything else after a %. */
bool FrameName(const std::string& pattern, int index, std::string& name);

/** Looks at the files a source will read, without opening them: a file source must exist and
 *  be a regular file, as must every frame an image-sequence pattern names, and a picture among
 *  them must be one whose frame fits in memory. False with the reason otherwise. Device indices
 *  and streams (names with "://") are left to the capture. */
bool CheckSource(const std::string& source, std::string& reason);

/** Opens the source through StartCamera: a device index with the engine's own opener,
 *  anything else (a video file, an image-sequence pattern such as "f_%03d.png") with an
 *  opener that hands the name to OpenCV, once CheckSource has let it through and provided
 *  its frames fit in memory. StartCamera's result; reason, when given, says why it failed
 *  where more can be said than "Error - StartCamera()". */
int OpenSource(CVision& engine, const std::string& source, std::string* reason = nullptr);

/** Hands a file name or pattern that CheckSource has let through to OpenCV's capture. A capture
 *  whose frames are too large to take in is released again before its first grab, with
 *  frameReason saying so; otherwise frameReason is empty. Never null. */
std::unique_ptr<cv::VideoCapture> OpenCapture(const std::string& source, std::string& frameReason);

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
