#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

/**
 * Gaussian smoothing of an 8-bit grey picture in place, byte for byte as
 * cv::GaussianBlur(picture, picture, cv::Size(size, size), 0, 0, cv::BORDER_REPLICATE) on a
 * picture of its own: OpenCV's fixed-point filter for 8-bit pictures, with the same weights
 * (eight fraction bits, computed in the same soft floating point), the same horizontal then
 * vertical pass and the same single rounding at the end. A view into a larger picture is taken
 * as a picture of its own, its edge replicated, and nothing outside it changes.
 *
 * The circle finder smooths binarised pictures, which are one grey over large parts. Where a
 * block's whole window is one grey, every weighted mean in it is that grey again (the weights
 * sum to exactly one), so the block is left as it is; only blocks near something uneven are
 * computed. The greys of the rows' blocks are found, and the blocks computed, band by band over
 * OpenCV's threads, in the vector unit VectorDispatch.h picks.
 *
 * Buffers are kept between calls. One thread at a time per object.
 */
class SparseGaussian {
public:
    /** Smooths the picture (CV_8UC1) with an odd size. Returns false, having changed nothing,
     *  when the picture is one grey throughout. */
    bool Apply(cv::Mat& picture, int size);

    /** The fixed-point weights OpenCV's 8-bit filter takes for this odd size and sigma 0:
     *  eight fraction bits, summing to 256. */
    static std::vector<std::uint16_t> Weights(int size);

    /** The width in bits of the vectors the next call works with: 256 where it runs the AVX2
     *  unit, else 128. */
    static int VectorBits();

    /** Scratch of one band of rows; public only so that the source file can name it. */
    struct Band {
        std::vector<std::uint16_t> ring;   // 2r + 1 rows of the horizontal pass
        std::vector<std::uint8_t> padded;  // one source row with r pixels replicated each side
        std::vector<std::uint8_t> needed;  // blocks of one row to pass horizontally
    };

private:
    std::vector<std::uint16_t>& weights(int size);
    /** Marks the tiles whose window holds more than one grey (m_uneven); true when one does. */
    bool markUnevenTiles(const cv::Mat& picture, int r);
    /** Keeps the source rows that neighbouring bands read before either writes them. */
    void saveBandEdges(const cv::Mat& picture, int bands, int r);
    /** Blurs band b of bands in place: the horizontal pass into a ring of rows, then the
     *  vertical pass, both over the uneven tiles only. */
    void blurBand(cv::Mat& picture, int b, int bands, int size);

    std::vector<std::vector<std::uint16_t>> m_weights;  // by size, made on first use
    std::vector<std::int16_t> m_chunkGreys;             // rows x chunks
    std::vector<std::int16_t> m_blockGreys;             // rows x blocks
    std::vector<std::uint8_t> m_uneven;                 // bands x blocks
    cv::Mat m_saved;                                    // the source rows that bands share, kept before any is written
    std::vector<Band> m_bands;
};
