#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>

class CVision;

/**
 * The engine sequence behind each picture command, shared by the window's buttons, the
 * camera worker's frame callback and the batch command, so that all of them compute the
 * same pixels and result lines. The caller holds EngineMutex() around each call.
 */
namespace commands {

enum class Command { Reload, Smooth1, Smooth2, InvertColor, Edge, FindCircle, FindSquare, FindTriangle, FindLine };

/** ToDisplay, Present, DrawOverlay: the tail of most commands. */
void Refresh(CVision& engine);

/** LoadImage in grey, then Refresh whatever the result (a failed load shows the current
 *  picture again). Returns LoadImage's result. */
int LoadPicture(CVision& engine, const std::string& fileName);

/** Runs one command. Reload here is RestoreImage followed by Refresh when there is a backup;
 *  its result is RestoreImage's. Finders return their count, filters 1. */
int Run(CVision& engine, Command command);

/** The frame callback of live mode: ToDisplay, the finders asked for, Present, DrawOverlay. */
void ShowFrame(CVision& engine, bool findCircles, bool findSquares);

/** "Capture"'s tail after a successful grab: ToDisplay and Present, no overlay. */
void ShowStill(CVision& engine);

/** Writes a picture, its format chosen by the file name's extension. False with a reason
 *  ("could not find a writer for the specified extension", ...) when nothing was written. */
bool WritePicture(const std::string& fileName, const cv::Mat& picture, std::string& reason);

/** The message shown when a save fails: "Error - SaveImage()" and the reason on a second line. */
std::string SaveErrorText(const std::string& reason);

/** The batch command's word for each command ("reload", "smooth-1", ... "find-line"). */
const char* Word(Command command);
std::optional<Command> FromWord(const std::string& word);

}  // namespace commands
