#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

/**
 * Canny edge detection with the L1 gradient, byte for byte as cv::Canny(src, dst, low, high,
 * aperture) for apertures 3 and 5 and a low threshold of 0 or more; any other aperture is
 * handed to cv::Canny itself. Like cv::Canny it takes a view into a larger picture as a
 * picture of its own, its edge replicated.
 *
 * The finders run it on binarised, lightly blurred pictures, which are flat almost
 * everywhere. Where the aperture's whole window is flat both derivatives are zero, so the
 * pixel is no edge candidate; only the columns near something that is not flat are
 * differentiated. On a photograph nearly every window is uneven, and after a row with at most
 * half its chunks of columns flat the next is differentiated whole, without looking for flat
 * windows.
 * A pixel whose magnitude is at most the low threshold is no candidate, and a candidate beside
 * it outweighs it whatever its value: so the non-maximum suppression passes over every group
 * of columns (a vector's lanes) whose magnitudes all stay at or below it, which on photographs
 * is a good part of them and on sensor noise most. It suppresses in 16-bit lanes, as many
 * pixels a vector as the derivatives have, its direction test exact in 16 bits
 * (SparseCanny.simd.hpp). The rest follows OpenCV's rules exactly:
 * non-maximum suppression with the same fixed-point direction test and tie rules, candidates
 * above the low threshold, and every candidate connected (8 neighbours) to one above the high
 * threshold is an edge.
 *
 * Every edge is grown from a pixel whose magnitude is above the high threshold; where no pixel
 * of the picture has one, none is an edge. Sensor noise on a plain scene is such a picture:
 * its windows are all uneven and many of its magnitudes are above the low threshold, so the
 * steps below would pass over little of it. So the calling thread first scans the rows from the
 * top for the largest magnitude alone (derivatives in vectors, nothing stored), and stops at the
 * first row with one above the high threshold, which on a photograph is one of the first. When
 * no row has one, the output is all zero, and OpenCV's threads are not woken for it.
 *
 * Otherwise it runs in four phases: differentiate each row, suppress non-maxima on it (in the
 * vector unit VectorDispatch.h picks, see SparseCanny.simd.hpp), trace hysteresis from the
 * pixels above the high threshold, and write the output. All but the end of the trace run band
 * by band over OpenCV's threads: each band pads its own rows of the source, traces within its
 * own rows and lists the edge pixels on its first and last row, from which one pass on the
 * calling thread traces on across the bands.
 *
 * dst may be src. Buffers are kept between calls. One thread at a time per object.
 */
class SparseCanny {
public:
    void Apply(const cv::Mat& src, cv::Mat& dst, double low, double high, int aperture);

    /** The width in bits of the vectors the next call works with: 256 where it runs the AVX2
     *  unit, else 128. */
    static int VectorBits();

    /** Scratch of one band of rows; public only so that the source file can name it. */
    struct Band {
        std::vector<std::int16_t> mag;  // three rows of cols + 2 gradient magnitudes
        std::vector<short> dx, dy;      // three rows of derivatives
        std::vector<std::int16_t> smoothed, differenced;
        std::vector<std::uint8_t> flat;
        std::vector<std::uint32_t> candidates;  // per row of the ring: each chunk's candidate bits
        std::vector<int> strongColumns;         // of one row
        std::vector<std::uint8_t*> stack;       // pixels above the high threshold, then the trace's
        std::vector<std::uint8_t*> border;      // edge pixels on the band's first and last row
        std::vector<std::uint8_t> padded;       // the band's source rows, their edge replicated
        int paddedFirst = 0;                    // the source row of padded's first
        size_t paddedStep = 0;
    };

    /** Scratch of the scan for a magnitude above the high threshold; public only so that the
     *  source file can name it. */
    struct Scan {
        std::vector<std::uint8_t> rows;  // a ring of the aperture's padded source rows
        std::vector<std::int16_t> smoothed, differenced;
    };

private:
    void traceAcrossBands(int bands);
    void writeOutput(cv::Mat& dst, int bands) const;

    std::vector<std::uint8_t> m_map;  // (rows + 2) x (cols + 2): 1 no edge, 0 candidate, 2 edge
    size_t m_mapStep = 0;
    std::vector<std::int16_t> m_zeroRow;
    std::vector<Band> m_bands;
    std::vector<std::uint8_t*> m_stack;
    Scan m_scan;
};
