#pragma once

#include "vision/CommandWords.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

class CVision;
namespace picturefile {
struct Result;
}

/**
 * The engine sequence behind each picture command, shared by the window's buttons, the
 * camera worker's frame callback and the batch command, so that all of them compute the
 * same pixels and result lines. None of them takes the engine's lock: the window holds its
 * engine (CVision::Lock) around each call, and the camera worker holds the same engine around
 * each grab and each frame callback, so that the two never run into each other. Each batch
 * worker calls an engine of its own, which no other thread touches, and holds nothing.
 */
namespace commands {

/** ToDisplay, Present, DrawOverlay: the tail of most commands. */
void Refresh(CVision& engine);

/** LoadImage in grey, then Refresh when it loaded. A failed load changes nothing that is
 *  shown: the picture, what the finders drew and the result list stay. Returns LoadImage's
 *  result. */
int LoadPicture(CVision& engine, const std::string& fileName);
/** The same with the file already read (picturefile::Read in grey). */
int LoadPicture(CVision& engine, picturefile::Result read);

/** The message of a failed load: the engine's error ("Error - LoadImage() file not found" or
 *  the channel message) and, on a second line, why. */
std::string LoadErrorText(const CVision& engine);

/** Runs one command. Reload here is RestoreImage followed by Refresh when there is a backup;
 *  its result is RestoreImage's. Finders return their count, filters 1. */
int Run(CVision& engine, Command command);
/** A command's filter or finder alone (Reload: RestoreImage), without what Run shows around it:
 *  the filters and finders read and write the working image and the shapes, and nothing they
 *  compute reads the display image, the window surface or the overlay. Returns what Run does. */
int Apply(CVision& engine, Command command);

/** The frame callback of live mode: ToDisplay, the finders asked for, Present, DrawOverlay. */
void ShowFrame(CVision& engine, bool findCircles, bool findSquares);

/** A stream's start, before its first frame: the display filled with the background colour and
 *  shown with the overlay, so that frames smaller than the picture area sit on nothing that was
 *  there before (a picture, the shapes drawn on it). */
void StartStream(CVision& engine);

/** "Capture"'s tail after a successful grab: ToDisplay and Present, no overlay. */
void ShowStill(CVision& engine);

/** Encodes a picture in memory for saving, in the format its file name's extension names; a
 *  fourth channel is saved opaque (255). False with the reason when it cannot be encoded. */
bool EncodePicture(const std::string& fileName, const cv::Mat& picture, std::vector<std::uint8_t>& bytes,
                   std::string& reason);

/** Saves a picture: EncodePicture, then platform::ReplaceFile, so that the file is replaced as a
 *  whole or not at all. False with the reason ("No space left on device", "not a regular file
 *  (a named pipe)", ...) when the file at that name was left as it was. */
bool WritePicture(const std::string& fileName, const cv::Mat& picture, std::string& reason);

/** The message shown when a save fails: "Error - SaveImage()" and the reason on a second line. */
std::string SaveErrorText(const std::string& reason);

}  // namespace commands
