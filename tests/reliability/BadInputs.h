#pragma once
// Awkward and broken picture files, made in code: the reliability tests load them, the fuzzer
// starts from them.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace badinputs {

/** The bytes of a PNG chunk: length, type, data and the CRC over type and data. */
std::string PngChunk(const char type[4], const std::string& data);

/**
 * A whole PNG written by hand: IHDR for width x height with the given bit depth and colour
 * type (0 grey, 2 RGB, 4 grey + alpha, 6 RGBA; no palette), one IDAT holding the rows
 * (each row is its filter byte 0 and then the samples, big-endian for 16 bits) in stored,
 * uncompressed deflate blocks, and IEND. samples holds width x height x channels values.
 */
std::string MakePng(int width, int height, int bitDepth, int colourType, const std::vector<std::uint16_t>& samples);

/** A PNG signature, an IHDR claiming width x height 8-bit grey, and IEND: no pixel data.
 *  With rowBytes > 0, an IDAT in between holds that many bytes of one row, far too few. */
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height, int rowBytes = 0);

/** Decompression bombs, small on disk. */
/** A PNG of width x height grey pixels, all black, its data really compressed: under a megabyte
 *  that decodes to width x height bytes. */
std::string PngBomb(std::uint32_t width, std::uint32_t height);
/** A JPEG of a few hundred bytes whose frame header claims width x height while its data hold a
 *  16 x 16 picture: the decoder fills in every row it does not get, so decoding it takes all
 *  the memory the header asks for. Grey, or colour (three components) and progressive. */
std::string JpegLyingHeader(std::uint16_t width, std::uint16_t height, bool colourProgressive = false);
/** A progressive grey JPEG of width x height, all one grey, with one of its scans repeated
 *  until it has the given number of scans: a few bytes each, and each a pass over the whole
 *  picture for the decoder. */
std::string JpegManyScans(int width, int height, int scans);
/** A Radiance HDR picture whose header says width x height and whose first rows rows follow,
 *  run-length coded: about 8 bytes for every 127 pixels of a row. With rows == height it is
 *  a whole picture. */
std::string HdrBomb(std::uint32_t width, std::uint32_t height, std::uint32_t rows);

/** A picture encoded in memory (format by extension, ".png", ".jpg", ".bmp"). */
std::string Encode(const std::string& extension, const cv::Mat& picture);

/** The first fraction of bytes. */
std::string Cut(const std::string& bytes, double fraction);

/** Writes bytes to a file; true when all of them were written. */
bool WriteBytes(const std::string& path, const std::string& bytes);
/** Reads a whole file; empty when it cannot be read. */
std::string ReadBytes(const std::string& path);

/** A grey test picture with structure in it (a disc, a square, a gradient), for pictures that
 *  are cut short or re-encoded. */
cv::Mat Pattern(int width, int height);

/** One generated input: a file name and its bytes. */
struct Sample {
    std::string name;
    std::string bytes;
};

/** Every generated bad or awkward file (no folders, no sample pictures), small enough to
 *  seed a fuzzer: empty, cut PNG/JPG/BMP, a header-only giant PNG, text named .png, 16-bit
 *  grey, grey + alpha, RGBA, 1 x 1, thin pictures, plain PNG, JPEG, BMP and floating-point
 *  HDR pictures, and JPEG and HDR headers that claim far more than they hold. */
std::vector<Sample> GeneratedSamples();

}  // namespace badinputs
