#pragma once
// The names picture files go by: the extensions of the formats the program reads, shared by the
// window's open dialog and the batch command's folder walk, so that both take the same files.

#include <string>
#include <vector>

namespace picturefile {

/** The extensions (lower case, no dot) of the pictures the program reads, in the order the open
 *  dialog lists them: what the picture reader decodes on this build, less the formats it refuses
 *  and those that hold floating-point pictures. */
const std::vector<std::string>& PictureExtensions();

/** True when a file name ends in a dot and one of PictureExtensions, in any case (".PNG",
 *  ".Jpg"); a name that is nothing but the extension (".png") is none. */
bool HasPictureExtension(const std::string& fileName);

}  // namespace picturefile
