#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

/**
 * The probabilistic Hough transform, segment for segment what cv::HoughLinesP finds: the same
 * segments, with the same end points, in the same order.
 *
 * The order and the end points depend on everything OpenCV does, and so this does all of it
 * the same way: the non-zero points listed row by row; OpenCV's random generator (cv::RNG
 * seeded with all ones) drawing one index per remaining point, a drawn point replaced by the
 * last one; each point still unclaimed voting once at every angle, the first angle with the
 * most votes (after the vote) naming the line; the fixed-point walk along that line in both
 * directions with OpenCV's gap rule; and, for a segment long enough, the votes of every point
 * it claims taken back. The cell a point votes for at an angle is
 * cvRound(x * cos + y * sin) with OpenCV's table of single-precision cosines and sines (each
 * computed in double precision and scaled by 1 / rho), the products and the sum each rounded
 * to single precision.
 *
 * Where the time goes differs:
 *  - the cells of the 180 (or however many) angles of a point are computed in vectors, lane
 *    for lane the same single-precision operations (SegmentTransform.simd.hpp, the unit
 *    VectorDispatch.h picks);
 *  - the accumulator keeps, for each angle, only the distances the picture can reach: which
 *    these are follows from its four corners, since the rounded distance only grows (or only
 *    shrinks) along a row and along a column. About a third of OpenCV's cells;
 *  - its counts are 16 bits wide whenever no count can leave that range: a count is at most
 *    the number of points in its cell's strip, which is bounded by the picture's size (or by
 *    the number of points). Together a sixth of OpenCV's memory, which stays in the cache;
 *  - the order OpenCV draws the points in depends on their number alone, so it is drawn first
 *    in a loop of its own; the main loop then fetches ahead what the next draws and votes
 *    touch (a point's mark, the rows of the next angles), votes four angles a step with the
 *    highest count kept in the counts' width, and takes a segment's votes back angle by angle
 *    with one subtraction a point, four stretches of it side by side, without a branch;
 *  - buffers and tables are kept from one call to the next.
 *
 * OpenCV's own call runs instead for settings this cannot prove the same for: a picture that
 * is not 8-bit single-channel or is empty, a non-positive or non-finite rho or theta, more than
 * 65536 angles, a picture side of 32768 or more (the walk's fixed point would overflow), a
 * threshold of INT_MIN, an accumulator cell outside OpenCV's own rows (which OpenCV itself
 * would write past), and an OpenCV build other than the one reproduced
 * (opencvbuild::HoughTransformsReproduced()).
 *
 * One thread at a time per object.
 */
class SegmentTransform {
public:
    /** What cv::HoughLinesP(edges, segments, rho, theta, threshold, minLineLength, maxLineGap)
     *  returns. */
    std::vector<cv::Vec4i> Apply(const cv::Mat& edges, double rho, double theta, int threshold, double minLineLength,
                                 double maxLineGap);

    /** Whether the last Apply called OpenCV's transform instead (see above). */
    bool LastCalledOpenCv() const { return m_calledOpenCv; }

    /** The width in bits of the vectors the next call works with: 256 where it runs the AVX2
     *  unit, else 128. */
    static int VectorBits();

private:
    bool prepare(int width, int height, float rho, float theta);
    template <typename Count>
    void walkAndVote(std::vector<Count>& counts, int width, int height, int threshold, int lineLength, int lineGap,
                     std::vector<cv::Vec4i>& segments);
    void drawOrder(int width);
    template <typename Count>
    void takeBackVotes(Count* count);

    // The tables of the last picture size, rho and theta.
    int m_width = -1;
    int m_height = -1;
    float m_rho = 0.0f;
    float m_theta = 0.0f;
    bool m_exact = false;  // whether those settings can be reproduced
    int m_angles = 0;
    int m_paddedAngles = 0;
    std::vector<float> m_cosines;  // OpenCV's table, padded with zeros
    std::vector<float> m_sines;
    std::vector<int> m_base;  // cell of distance 0 at each angle, in the packed accumulator
    size_t m_cellCount = 0;
    int m_stripBound = 0;  // a bound on the points in one cell's strip, from the size alone

    std::vector<std::int16_t> m_narrow;
    std::vector<int> m_wide;
    std::vector<std::uint8_t> m_mask;  // 1 where a point is still unclaimed
    std::vector<cv::Point> m_points;
    std::vector<int> m_order;  // the points' offsets in the order OpenCV draws them
    std::vector<int> m_columns;
    std::vector<int> m_cells;
    std::vector<float> m_claimedX;  // the points a segment claims
    std::vector<float> m_claimedY;
    std::vector<int> m_claimedCells;
    bool m_calledOpenCv = false;
};
