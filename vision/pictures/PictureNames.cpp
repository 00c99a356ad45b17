/*
 * Lowers what follows a file name's last dot and looks it up in one fixed list, which callers can
 * also read.
 */
#include "vision/pictures/PictureNames.h"

#include <algorithm>
#include <cctype>

namespace picturefile {

const std::vector<std::string>& PictureExtensions()
{
    // Entries must be lower case: the search below compares exactly.
    static const std::vector<std::string> list = {"bmp", "dib",  "jpg", "jpeg", "jpe", "png", "webp",
                                                  "tif", "tiff", "pbm", "pgm",  "ppm", "pnm"};
    return list;
}

bool HasPictureExtension(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = fileName.find_last_of('.');
    // In "a.b/c" the dot is at 1 and start is 4, so a folder's dot doesn't count.
    if (dot == std::string::npos || dot <= start)
        return false;
    std::string extension = fileName.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, hence the unsigned cast.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<std::string>& list = PictureExtensions();
    return std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace picturefile
