#pragma once
// OpenCV's picture reader and writer, reached through a small library of our own
// (libshapebench-codecs.so) that is loaded on first need. OpenCV's reader brings more than a
// hundred shared libraries (GDAL, DICOM, OpenEXR and more); a program that links it pays for
// loading and binding all of them at every start, even when it reads its pictures itself.
// Nothing here names the reader's symbols, so a program linked with --as-needed does not load
// it until a picture needs it.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace codeclibrary {

/** The library's file name, as it is installed and built. */
constexpr const char* kFileName = "libshapebench-codecs.so";

/** Loads the library once per process (any thread); false with the reason (the library's
 *  name and the loader's own words) when it cannot be loaded. */
bool Load(std::string& reason);

/** Where the library was loaded from; empty before or if it could not be. */
std::string LoadedPath();

/** cv::imread(fileName, flags). False with the reason when the library is missing; otherwise
 *  true, and picture is empty where the reader made nothing of the file (or threw). */
bool Read(const std::string& fileName, int flags, cv::Mat& picture, std::string& reason);

/** cv::haveImageWriter(fileName). False with the reason when the library is missing. */
bool HaveWriter(const std::string& fileName, bool& have, std::string& reason);

/** cv::imencode(extension, picture, bytes). False with the reason when the library is missing;
 *  otherwise true, and encoded says whether the writer made anything. */
bool Encode(const std::string& extension, const cv::Mat& picture, std::vector<std::uint8_t>& bytes, bool& encoded,
            std::string& reason);

}  // namespace codeclibrary
