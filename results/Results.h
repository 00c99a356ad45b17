#pragma once

#include "vision/CommandWords.h"
#include "vision/Vision.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

/**
 * What the window's Results window lists and exports: the shapes the last finder drew, with
 * the picture and the command they came from. The rows and the exported files are those of the
 * batch command (Table.h, Json.h), so that a table saved from the window equals, byte for byte,
 * what `shapebench-batch --csv` or `--json` prints for the same picture and finder. Nothing
 * here needs a window.
 */
namespace results {

struct Found {
    /** The picture's name as the batch command prints it: the file name it was loaded by, or
     *  CameraPicture() for a camera's frames. */
    std::string picture;
    /** The finder's batch word ("find-circle", ...); empty while nothing has been found since
     *  the last load, filter or Reload. */
    std::string command;
    std::vector<Detection> shapes;
    /** How the picture was placed in the picture area (the engine's LastPlacement()). */
    Placement placement;

    bool operator==(const Found& other) const;
    bool operator!=(const Found& other) const { return !(*this == other); }
};

/** What the table holds after a command: the finder's shapes (the engine's LastDetections),
 *  or nothing after a filter or Reload, which draw no shapes. */
Found AfterCommand(const std::string& picture, commands::Command command, const std::vector<Detection>& lastDetections,
                   const Placement& placement);

/** The picture column of a camera's frames: "camera N", N its index in the camera list. */
std::string CameraPicture(int index);

/** The table's column names without those that are the same on every row (the picture, the
 *  command and the placement's): kind, number, x, y, radius, x1, y1 ... x4, y4, then exact_x,
 *  exact_y, exact_radius, votes, support and area. */
std::vector<std::string> ShapeColumns();

/** One shape's cells under ShapeColumns(), unquoted; empty where the shape has no use for one. */
std::vector<std::string> ShapeCells(const Found& found, std::size_t index);

/** How the picture was placed, in words for the line above the Results window's table: empty
 *  for a picture taken whole; "1600 × 1200, its centre part 640 × 480 at (480, 360)" or
 *  "1600 × 1200, reduced to 640 × 480 (scale 0.4)" otherwise. */
std::string PlacementText(const Placement& placement);

/** The table as the batch command's --csv prints it for one picture and this one command: the
 *  header, then a row per shape. */
std::string Csv(const Found& found);

/** The table as the batch command's --json prints it for one picture and this one command; the
 *  document lists no command while nothing has been found. */
std::string Json(const Found& found);

/** The colour a selected shape is outlined in (B, G, R, A): magenta, which nothing else in the
 *  picture area is drawn in. */
const cv::Scalar& OutlineColour();

/** Draws a shape's outline, 3 pixels wide, over its drawn shape into a B, G, R, A layer of the
 *  picture area's size: a ring for a circle, the closed outline of a square or triangle, the
 *  segment itself for a segment. Pixels drawn are OutlineColour() (opaque), the rest left as
 *  they are. */
void DrawOutline(cv::Mat& layer, const Detection& shape);

}  // namespace results
