// libshapebench-codecs.so: OpenCV's picture reader and writer behind a few C functions, for
// CodecLibrary.cpp to load with dlopen. No exception leaves it.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <string>
#include <vector>

#define SHAPEBENCH_CODECS_EXPORT extern "C" __attribute__((visibility("default")))

// The version of these functions' contract; CodecLibrary.cpp refuses a library of another.
SHAPEBENCH_CODECS_EXPORT int shapebench_codecs_version()
{
    return 1;
}

SHAPEBENCH_CODECS_EXPORT void shapebench_codecs_read(const char* fileName, int flags, cv::Mat* picture)
{
    try {
        *picture = cv::imread(fileName, flags);
    } catch (...) {
        // A decoder that gives up on a hostile file has met a broken picture.
        picture->release();
    }
}

SHAPEBENCH_CODECS_EXPORT int shapebench_codecs_have_writer(const char* fileName)
{
    try {
        return cv::haveImageWriter(fileName) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

SHAPEBENCH_CODECS_EXPORT int shapebench_codecs_encode(const char* extension, const cv::Mat* picture,
                                                      std::vector<std::uint8_t>* bytes)
{
    try {
        return cv::imencode(extension, *picture, *bytes) ? 1 : 0;
    } catch (...) {
        bytes->clear();
        return 0;
    }
}
