#pragma once

#include <memory>
#include <string>

class CVision;
namespace cv {
class VideoCapture;
}

/**
 * Opening what a live run reads: a camera by its index, a video file or an image sequence.
 * Shared by the window's camera commands and drops and by the batch command's live runner, so
 * that both refuse the same sources for the same reasons before OpenCV sees them.
 */
namespace capture {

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

}  // namespace capture
