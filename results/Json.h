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

/** True when text is valid UTF-8 throughout (overlong forms, surrogates and code points above
 *  U+10FFFF are not). */
bool IsUtf8(const std::string& text);

/** The exact bytes of a name that is not valid UTF-8, in valid UTF-8: every byte that is no
 *  part of a valid UTF-8 sequence, and every '%', written as %XX (two upper-case hexadecimal
 *  digits); the rest as it is. Percent-decoding it gives the name's bytes back, so two names
 *  that differ keep differing. */
std::string PercentEscaped(const std::string& text);

/** One shape as a single-line object: kind ("circle", "square", "triangle", "segment"),
 *  number and centre as listed, then radius, corners or ends; then the finder's own numbers:
 *  a circle's "exact" centre and radius ({"x", "y", "radius"}, as the transform gave them, when
 *  known) and,
 *  when known, its "votes" and "support"; a polygon's "area". */
std::string Shape(const Detection& shape);

/** What one command of a picture run found. Commands that find nothing by nature
 *  (filters, reload) have no shapes. */
struct CommandShapes {
    std::string command;  // the batch word
    std::vector<Detection> shapes;
    /** A command run with its trace asked for: the document lists its candidates and its
     *  stages as well (PictureDocument only). */
    struct StageFile {
        std::string name;
        std::string file;  // where the stage's picture was written; empty when it was not
    };
    bool traced = false;
    std::vector<trace::Candidate> candidates{};
    std::vector<StageFile> stages{};
};

/** One candidate of a trace as a single-line object: kind, number, x, y, size, votes and
 *  support (circles) or area and corners (polygons), try (circles), verdict ("kept" or
 *  "dropped"), shape (its number as listed when kept), reason and setting. */
std::string Candidate(const trace::Candidate& candidate);

/** What one frame of a live run found. */
struct FrameShapes {
    int frame = 0;  // 1 for the first frame grabbed
    std::vector<Detection> shapes;
};

/** {"picture": ..., "commands": [{"command": ..., "shapes": [...]}, ...], "size": {"width": ...,
 *  "height": ...}, "part": {"x": ..., "y": ..., "width": ..., "height": ...}, "scale": ...}: the
 *  last three say how the picture was placed (see batchtable::PlacementCells), and are left out
 *  when that is not known. A traced command also has "candidates": [...] and "stages":
 *  [{"name": ..., "file": ... or null}, ...]. A picture name that is not valid UTF-8 also gets
 *  "picture_bytes" after "picture": its PercentEscaped form, which keeps its exact bytes
 *  ("picture" has U+FFFD for each invalid byte). */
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

/** {"source": ..., "command": ... or null, "frames": [{"frame": n, "shapes": [...]}, ...]}, with
 *  "source_bytes" after "source" for a source name that is not valid UTF-8, as for pictures. */
std::string LiveDocument(const std::string& source, const std::string& command, const std::vector<FrameShapes>& frames);

}  // namespace batchjson
