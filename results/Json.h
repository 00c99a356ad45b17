#pragma once

#include "vision/Vision.h"

#include <string>
#include <vector>

/**
 * The batch command's JSON output, written by hand: a handful of objects, arrays, integers
 * and strings. Every function returns text; nothing here touches the engine.
 */
namespace batchjson {

/** text as a JSON string literal, quotes included. Control characters become \u00XX;
 *  bytes that are not valid UTF-8 (a file name can hold any bytes) become U+FFFD. */
std::string Quote(const std::string& text);

/** One shape as a single-line object: kind ("circle", "square", "triangle", "segment"),
 *  number and centre as listed, then radius, corners or ends. */
std::string Shape(const Detection& shape);

/** What one command of a picture run found. Commands that find nothing by nature
 *  (filters, reload) have no shapes. */
struct CommandShapes {
    std::string command;  // the batch word
    std::vector<Detection> shapes;
};

/** What one frame of a live run found. */
struct FrameShapes {
    int frame = 0;  // 1 for the first frame grabbed
    std::vector<Detection> shapes;
};

/** {"picture": ..., "commands": [{"command": ..., "shapes": [...]}, ...], "size": {"width": ...,
 *  "height": ...}, "part": {"x": ..., "y": ..., "width": ..., "height": ...}, "scale": ...}: the
 *  last three say how the picture was placed (see batchtable::PlacementCells), and are left out
 *  when that is not known. */
std::string PictureDocument(const std::string& picture, const std::vector<CommandShapes>& commands,
                            const Placement& placement = Placement());

/** The same as PictureDocument on one line, for JSON Lines: one picture's document a line. */
std::string PictureLine(const std::string& picture, const std::vector<CommandShapes>& commands,
                        const Placement& placement = Placement());

/** A scale as the documents and the table write it: at most six significant digits, no
 *  exponent for the scales a picture can have ("1", "0.4", "0.333333"). */
std::string Number(double value);

/** The kind of a shape as the documents name it: "circle", "square", "triangle", "segment". */
const char* KindName(Detection::Kind kind);

/** {"source": ..., "command": ... or null, "frames": [{"frame": n, "shapes": [...]}, ...]} */
std::string LiveDocument(const std::string& source, const std::string& command, const std::vector<FrameShapes>& frames);

}  // namespace batchjson
