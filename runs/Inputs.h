#pragma once

#include <cstddef>
#include <string>
#include <vector>

/**
 * The pictures of a batch run: names given one by one, the pictures of folders, and names read
 * from lists; and the names their saved pictures get. Nothing here opens a picture.
 */
namespace runs {

/** One picture of a run. */
struct Picture {
    std::string name;      // as it is read and as results name it
    std::string saveName;  // its name in a --save folder, before the extension becomes .png:
                           // the path under the folder it was found in, or the file name
};

/** True for the names a folder's pictures have: the extension of a picture the program reads
 *  (picturefile::PictureExtensions, the open dialog's "Pictures"), in any case. */
bool IsPictureFileName(const std::string& fileName);

/**
 * Appends the pictures of a folder: its regular files (links to them included) whose names
 * end as IsPictureFileName wants, sorted by name (byte by byte), and the links of such names
 * that lead nowhere (dangling, a loop), which then fail to load with their own reason. With
 * recursive, each sub-folder's pictures come at the sub-folder's place in that order; links to
 * folders are not followed. A folder that cannot be read is skipped, with "FOLDER: the folder
 * cannot be read: REASON" in errors: its own reading only, never an entry's. A folder that can be read but
 * gives no picture adds "FOLDER: no picture in the folder" (with recursive, "... or its sub-folders") to
 * errors. Only one folder's listing is held at a time for each level.
 */
void AddFolder(const std::string& folder, bool recursive, std::vector<Picture>& pictures,
               std::vector<std::string>& errors);

/**
 * Appends the names of a list read from the open file fd to its end, one a line; a carriage
 * return at a line's end is taken off (CR LF lists), and empty lines are skipped. False, with why in words for the user, when the list cannot be read to its end
 * (a read fails, as it does for a folder) or is no list of names: a line longer than any file
 * name can be, which also stops a file that never ends without a line (a device), or a line
 * holding a NUL byte, which no file name holds (the output of find -print0). The names read
 * before are appended all the same; the caller drops the run.
 */
bool AddList(int fd, std::vector<Picture>& pictures, std::string& why);

/** The longest line AddList takes, in bytes: the longest name the system opens. */
constexpr std::size_t kLongestListLine = 4095;

/** The file name part of a name ("b.png" of "a/b.png"). */
std::string FileNamePart(const std::string& name);

/** Where a picture is saved in folder: folder/saveName with its extension replaced by .png. */
std::string SavePath(const std::string& folder, const Picture& picture);

/**
 * The name with every symbolic link on its way followed, the last step's too, and dangling links
 * included (a link whose target does not exist yet stands for that target's path): absolute,
 * without "." and "..". Used to tell whether two names are one file or folder, wherever they
 * point. A loop of links gives the name made absolute.
 */
std::string Resolve(const std::string& name);

/**
 * The first two pictures that would be saved under the same name in any of the folders, as
 * "A and B would both be saved as PATH"; or a picture whose saved name another picture's needs
 * as a folder (a.jpg saved as a.png beside a recursive run's sub-folder a.png/); empty when
 * there is none. Two folders that are the same folder (however spelt, links followed, dangling
 * ones too) are a clash of every picture, said as such.
 */
std::string FindClash(const std::vector<Picture>& pictures, const std::vector<std::string>& folders);

/**
 * Saves that would replace or mix with the pictures themselves, as one line naming the save
 * folder and the pictures' folder (or the picture and its saved name); empty when there is none.
 * Unless overwriteAllowed: a save folder that is, or holds, a folder the pictures come from
 * (inputFolders, the folders given, or the folder of a picture given by name or list), and a
 * picture whose saved name is, links followed, the picture itself. Always: a saved name that is a
 * folder of the pictures (one of inputFolders or below, or a picture's own folder). Names are
 * compared after Resolve.
 */
std::string FindOverwrite(const std::vector<Picture>& pictures, const std::vector<std::string>& folders,
                          const std::vector<std::string>& inputFolders, bool overwriteAllowed);

}  // namespace runs
