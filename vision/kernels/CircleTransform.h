#pragma once

#include "vision/kernels/SparseCanny.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

/**
 * The Hough gradient transform for circles, circle for circle what cv::HoughCircles finds with
 * HOUGH_GRADIENT: the same centres and radii, in the same order.
 *
 * OpenCV's steps, each reproduced exactly:
 *  1. Canny edges of the picture with the L1 gradient of the 3 x 3 Sobel derivatives (border
 *     replicated), thresholds max(1, c / 2) and c for c = cvRound(param1): SparseCanny, which
 *     differentiates only where the picture is not flat, gives these edges byte for byte; the
 *     derivatives themselves are needed at the edge pixels only and are taken there.
 *  2. Every edge pixel votes along its gradient, both ways, for the cells at the radii
 *     minRadius .. maxRadius, stopping at the accumulator's edge: the step is cvRound(1024 d /
 *     |g|) in fixed point, computed in single precision exactly as OpenCV does, eight or
 *     sixteen pixels at a time. Counts are integers and sums of integers do not depend on their
 *     order, so the votes can be added in any order. The accumulator's counts are 16 bits wide
 *     when no cell can pass 65535: a pixel's steps along its gradient's larger component are at
 *     least 724 / 1024 of a cell, so it votes a cell at most twice each way; and a step moves
 *     at most one cell along each axis (|step| <= 1024), so only the pixels within maxRadius
 *     of a cell along both axes vote for it. With the finder's radii that is always the case.
 *  3. Centres: cells above cvRound(param2), above their left and upper neighbours and not below
 *     their right and lower ones, found with vector comparisons over the rows that got votes.
 *  4. For each centre the radius: the distances of the edge pixels within [minRadius,
 *     maxRadius] in bins of a tenth of a pixel, the best band of ten bins as OpenCV chooses it;
 *     a circle when its band holds more than cvRound(param2) pixels. The edge pixels are looked
 *     up around the centre only, and their bins computed eight or sixteen at a time.
 *  5. The circles in OpenCV's order (count, then larger radius, then smaller x, then smaller
 *     y: a total order, so the result does not depend on how the work was shared out), each
 *     dropped when it lies closer than minDist to one kept before it.
 * The vector work is in CircleTransform.simd.hpp (the unit VectorDispatch.h picks). The edge
 * list, the votes and the radii are shared over OpenCV's threads: bands of rows listing their
 * edge pixels, laid end to end in the bands' order; runs of edge pixels voting into windows of
 * their own, whose integer counts are then summed row by row; centres shared out and their
 * circles sorted by a total order. The result is the same with any number of threads.
 *
 * OpenCV's own call runs instead where its rules differ or cannot be shown the same here: a
 * dp above 1 (a coarser accumulator, where OpenCV rounds the pixel positions and steps in
 * other ways), a maxRadius of 0 or less (unknown radius, or centres only), a picture that is
 * empty, not 8-bit single-channel, or a view into a larger one (OpenCV's Sobel would read
 * past its edge), a dp, minDist, param1 or param2 that is not positive (OpenCV refuses them)
 * or param1 or param2 beyond 10^9, a radius beyond 1024 or a picture side beyond 16384 (where
 * the fixed-point arithmetic would need other bounds), and an OpenCV build other than the one
 * reproduced (opencvbuild::HoughTransformsReproduced()).
 *
 * Buffers are kept from one call to the next. One thread at a time per object.
 */
class CircleTransform {
public:
    /** What cv::HoughCircles(picture, circles, cv::HOUGH_GRADIENT, dp, minDist, param1, param2,
     *  minRadius, maxRadius) returns: centre x, centre y, radius. */
    std::vector<cv::Vec3f> Apply(const cv::Mat& picture, double dp, double minDist, double param1, double param2,
                                 int minRadius, int maxRadius);

    /** Whether the last Apply called OpenCV's transform instead (see above). */
    bool LastCalledOpenCv() const { return m_calledOpenCv; }

    /** A circle's own numbers: the accumulator's votes at its centre and the edge pixels in its
     *  band of radii (its support). */
    struct Score {
        int votes;
        int support;
    };
    /** The scores of the last Apply's circles, in their order; empty after OpenCV's own call. */
    const std::vector<Score>& LastScores() const { return m_scores; }

    /** What one Apply examined, for a trace of it. Filled by every Apply while it is set (see
     *  SetTrace), from the buffers the transform itself computes; never read by the transform.
     *  Positions are in the picture's coordinates. */
    struct Trace {
        cv::Mat edges;          // 255 at the edge pixels that voted (8-bit)
        cv::Mat votes;          // the accumulator's counts (32-bit), cell (x, y) for centre (x + 0.5, y + 0.5)
        int voteThreshold = 0;  // cvRound(param2): a centre, and a radius's support, needs more
        float minDistance = 0;  // between the centres of two circles
        int minRadius = 0;
        int maxRadius = 0;
        bool calledOpenCv = false;
        /** A centre the transform looked at, and what became of it. */
        struct Centre {
            enum class Verdict {
                Kept,      // a circle of the result
                FewVotes,  // a peak of the accumulator with no more votes than the threshold
                NoRadius,  // no band of radii with more edge pixels than the threshold
                TooClose,  // closer than minDistance to a circle ranked before it
            };
            Verdict verdict = Verdict::Kept;
            float x = 0;
            float y = 0;
            int votes = 0;
            float radius = 0;    // the band chosen (0 when none was)
            int support = 0;     // its edge pixels; NoRadius without a band: those at all radii
            int closeTo = -1;    // TooClose: the index in the result of the circle it is near
            float distance = 0;  // TooClose: and how far
        };
        /** The circles in the result's order, each dropped one at its place in that order (after
         *  the circle that kept it out), then the centres without a radius, then the peaks with
         *  too few votes (those with at least half the threshold), each in row-major order. */
        std::vector<Centre> centres;
    };
    /** Makes the following Apply calls fill the trace (null: stop); the caller owns it. */
    void SetTrace(Trace* trace) { m_trace = trace; }

    /** The width in bits of the vectors the next call works with: 256 where it runs the AVX2
     *  unit, else 128. */
    static int VectorBits();

    /** A circle with the edge pixels in its band of radii; public only so that the source
     *  file can name it, as the next. */
    struct Found {
        float x;
        float y;
        float radius;
        int count;
    };
    /** Scratch of one share of the work, on cache lines of its own: the threads that work on
     *  neighbouring shares would otherwise wait on each other's writes. */
    struct alignas(64) Share {
        std::vector<int> cells;
        std::vector<int> columns;
        std::vector<int> q;
        std::vector<int> bins;
        std::vector<int> binned;
        std::vector<Found> found;
        std::vector<Found> unfound;  // traced only: centres without a radius (count: best support)
        // Its band's edge pixels, derivatives and steps (gradientsAtEdges).
        std::vector<int> x;
        std::vector<int> y;
        std::vector<float> dx;
        std::vector<float> dy;
        std::vector<int> sx;
        std::vector<int> sy;
        // Its window of the votes (in one width or the other), all zero between calls.
        std::vector<std::uint16_t> narrow;
        std::vector<int> wide;
        int top = 0;  // the accumulator rows its votes reached
        int bottom = -1;
    };

private:
    template <typename Count>
    std::vector<cv::Vec3f> transform(std::vector<Count>& counts, int accThreshold, float minDist, int minRadius,
                                     int maxRadius);
    void gradientsAtEdges(const cv::Mat& picture, int shares);
    void edgePixelsOfRows(const cv::Mat& picture, int y0, int y1, Share& share);
    template <typename Count>
    void vote(std::vector<Count>& counts, int minRadius, int maxRadius);
    template <typename Count>
    void castRays(Share& share, Count* c, int origin, int first, int last, int minRadius, int maxRadius) const;
    int windowTop(int shares, int s, int maxRadius) const;
    template <typename Count>
    void voteInWindows(int shares, int minRadius, int maxRadius);
    template <typename Count>
    void sumWindows(std::vector<Count>& counts, int shares, int maxRadius, int* dirty);
    template <typename Count>
    void findCentres(const std::vector<Count>& counts, int accThreshold);
    void estimateRadii(int accThreshold, int minRadius, int maxRadius);
    template <typename Count>
    void traceCentres(const std::vector<Count>& counts, int accThreshold);
    template <typename Count>
    int votesAt(const std::vector<Count>& counts, float x, float y) const;

    SparseCanny m_canny;
    cv::Mat m_edges;  // 255 at the edge pixels (all with a gradient)
    int m_rows = 0;
    int m_cols = 0;
    // The edge pixels, row by row, and their steps (padded to whole vectors).
    std::vector<int> m_x;
    std::vector<int> m_y;
    std::vector<int> m_sx;
    std::vector<int> m_sy;
    std::vector<int> m_columns;
    // Accumulators of (rows + 2) x (cols + 2) cells, all zero between calls; the rows the last
    // call dirtied are cleared at the start of the next. A row is only a row of the width it was
    // laid out for: a picture of another width (even with as many cells, 320 x 240 after
    // 240 x 320) starts from a fresh accumulator.
    std::vector<std::uint16_t> m_narrow;
    std::vector<int> m_wide;
    int m_narrowDirty[2] = {0, -1};
    int m_wideDirty[2] = {0, -1};
    int m_narrowStep = 0;
    int m_wideStep = 0;
    std::vector<int> m_centres;  // cell indices
    std::vector<Share> m_shares;
    bool m_calledOpenCv = false;
    std::vector<Score> m_scores;
    Trace* m_trace = nullptr;
};
