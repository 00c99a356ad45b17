#pragma once

#include "results/Json.h"

#include <string>
#include <vector>

/**
 * The batch command's results table (--csv): a header row, then one row per shape found, for a
 * spreadsheet or a script. Fields are quoted by the usual CSV rules (RFC 4180): a field holding
 * a comma, a double quote or a line break is put in double quotes, and its double quotes are
 * doubled. Rows end with a line feed. Text cells are kept from being taken for formulas (see
 * TextField). Nothing here touches the engine.
 */
namespace batchtable {

/** "picture,command,kind,number,x,y,radius,x1,y1,x2,y2,x3,y3,x4,y4,exact_x,exact_y,exact_radius,
 *  votes,support,area,size,part,scale" and a line end: the picture's name, the command's word,
 *  the shape's kind and number as listed, its centre as listed, its radius (circles), then the
 *  corners of a square or triangle, or the two ends of a segment; then the finder's own numbers:
 *  a circle's centre and radius as the transform gave them, its votes and support, a polygon's
 *  area (Detection); cells a shape has no use for are empty. The last three are the picture's
 *  (PlacementCells). */
std::string Header();

/** How the picture was placed, as the last three cells: its size in the file ("1600x1200"),
 *  the part of it taken in the file's pixels as width x height + left + top ("640x480+480+360";
 *  the whole picture unless it was larger than the picture area), and the scale it was taken
 *  at ("1", or below 1 when reduced to fit). Empty cells when the placement is not known. */
std::vector<std::string> PlacementCells(const Placement& placement);

/** The cells of one shape's row, unquoted, in the header's order: picture, command, kind,
 *  number, x, y, radius (empty but for circles), the eight point cells (empty where the shape
 *  has fewer points), the six cells of the finder's own numbers and the placement's three. */
std::vector<std::string> Cells(const std::string& picture, const std::string& command, const Detection& shape,
                               const Placement& placement = Placement());

/** One field, quoted when it has to be. */
std::string Field(const std::string& text);

/** One text cell (a picture name, a word): a name that is not valid UTF-8 in its
 *  batchjson::PercentEscaped form, so that the table stays UTF-8; then, when it starts with a
 *  character a spreadsheet would take for the start of a formula ('=', '+', '-', '@', a tab or
 *  a carriage return: OWASP's list for CSV injection), an apostrophe before it and the whole in
 *  double quotes; else Field. Numbers are no text cells: a negative number stays a number. */
std::string TextField(const std::string& text);

/** The rows of one picture's shapes, command by command, in the order they were found. */
std::string Rows(const std::string& picture, const std::vector<batchjson::CommandShapes>& commands,
                 const Placement& placement = Placement());

}  // namespace batchtable
