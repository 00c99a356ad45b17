#pragma once

#include <memory>
#include <string>

class CVision;
namespace cv {
class VideoCapture;
}

/**
 * Opening what a live run reads: a camera by its index, a video file, an image sequence or,
 * when asked for, a stream. Shared by the window's camera commands and drops and by the batch
 * command's live runner, so that both refuse the same sources for the same reasons before
 * OpenCV sees them.
 */
namespace capture {

/** True when source names a device by its index: decimal digits only. */
bool IsDeviceIndex(const std::string& source);

/** The file name of frame index of an image-sequence pattern such as "f_%03d.png": one %d,
 *  with an optional width to pad to with zeros, and %% for a percent sign. False when the
 *  pattern has no such number or anything else after a %. */
bool FrameName(const std::string& pattern, int index, std::string& name);

/** True when source names a stream: a URL of a scheme other than "file" (rtsp://, http://...):
 *  a scheme (a letter, then letters, digits, "+", "-" or ".") followed by "://". Such a source
 *  is opened only when the user asked for a stream (--allow-stream): it may wait on the network
 *  for ever, and no file of ours can be looked at first. */
bool IsStream(const std::string& source);

/** The file a source that is no device and no stream reads, as OpenCV's FFmpeg back end takes
 *  the name: a "file:" URL (in any case) is the path after "file:", taken as it is
 *  (file:///tmp/a.avi is /tmp/a.avi, file:a.avi is a.avi; no %-decoding, as FFmpeg does none);
 *  any other source is a file name or pattern as it stands. */
std::string FilePath(const std::string& source);

/** A file name as the video back ends must be handed it to take it for a file and nothing else:
 *  a relative name gets "./" before it, so that neither FFmpeg (which reads "rtmp:clip.avi" as
 *  a URL) nor GStreamer (which reads a missing name as a pipeline) makes anything else of it. */
std::string PlainFileName(const std::string& path);

/** Looks at the files a source will read, without opening them: a file source must exist and
 *  be a regular file, as must every frame an image-sequence pattern names, and a picture among
 *  them must be one whose frame fits in memory. A "file:" URL is checked as the file it names
 *  (FilePath). False with the reason otherwise. Device indices are left to the capture; a stream
 *  passes only when allowStream is set. */
bool CheckSource(const std::string& source, std::string& reason, bool allowStream = false);

/** CheckSource for a name that is a file name whatever it looks like (the window's files):
 *  it must exist, be a regular file, and if a picture, one whose frame fits. */
bool CheckFile(const std::string& fileName, std::string& reason);

/** Opens the source through StartCamera: a device index with the engine's own opener,
 *  anything else (a video file, an image-sequence pattern such as "f_%03d.png", a stream when
 *  allowStream is set) with an opener that hands the name to OpenCV (a file as PlainFileName
 *  of FilePath), once CheckSource has let it through and provided its frames fit in memory.
 *  StartCamera's result; reason, when given, says why it failed (the second line under
 *  "Error - StartCamera()"). */
int OpenSource(CVision& engine, const std::string& source, std::string* reason = nullptr, bool allowStream = false);

/** Hands a name that CheckSource has let through (a file as PlainFileName gives it) to OpenCV's
 *  capture, and grabs its first frame: a capture that no back end opens, that gives no frame,
 *  or whose first frame is too large to take in is released again, with reason saying why
 *  ("not a video this program plays", "the video has no frames", "the frame is too large: ...");
 *  otherwise reason is empty and the first GrabFrame gets that first frame. Never null. */
std::unique_ptr<cv::VideoCapture> OpenCapture(const std::string& source, std::string& reason);

}  // namespace capture
