#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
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
 *    the number of points). Together a sixth of OpenCV's memory, which stays in the cache.
 *    They are kept biased by the threshold, so that a count is one vote short of it (or
 *    beyond) exactly where its top bit is set: a vote is an or of the count it finds and an
 *    increment in place, and the highest count and its first angle are read back only at the
 *    points whose votes reached the threshold;
 *  - the order OpenCV draws the points in depends on their number alone, so it is drawn first
 *    in a loop of its own; the main loop then fetches ahead the mark of the points a few draws
 *    on, votes eight angles a step (bound by its instructions: nothing fetched ahead), and takes
 *    a segment's votes back with one subtraction a point and angle, without a branch: point by
 *    point for a short segment (no subtraction waits for another at the same cell), angle by
 *    angle for a longer one (a row's cells in order); the claim follows the pixels the search
 *    for the ends kept;
 *  - with more than one OpenCV thread (cv::getNumThreads(): at most 3, at most one per 8
 *    angles, and with 2048 points or more) the votes are shared out by angle: each thread
 *    votes its own angles, into rows of its own, for the points in draw order, and runs ahead
 *    of the others until its own counts reach the threshold or it learns that another's did at
 *    an earlier draw; there they agree on the point and its angle (the first of the highest
 *    count over all), each takes back what it voted past that point, makes the same walk on
 *    its own copy of the marks and takes the segment's votes back at its own angles. The same
 *    segments in the same order with any number of threads. A thread that has to sleep while
 *    it waits for the others (one had no processor for a while) ends the sharing at the next
 *    walk: from there the first thread goes on alone over all the rows, and the next calls
 *    take one thread fewer (one more again after 8 calls without). On the samples two or
 *    three threads take about 0.65 to 0.9 of one thread's time, the more the busier the
 *    machine: each walk costs an exchange between the threads, and the walks are frequent
 *    (one every ten or so points that vote, once the first is found);
 *  - buffers and tables are kept from one call to the next.
 *
 * OpenCV's own call runs instead for settings this cannot prove the same for: a picture that
 * is not 8-bit single-channel or is empty, a non-positive or non-finite rho or theta, more than
 * 65536 angles, a picture side of 32768 or more (the walk's fixed point would overflow), a
 * threshold of INT_MIN, an accumulator cell outside OpenCV's own rows (which OpenCV itself
 * would write past), and an OpenCV build other than the one reproduced
 * (opencvbuild::HoughTransformsReproduced()).
 *
 * One caller at a time per object.
 */
class SegmentTransform {
public:
    /** What cv::HoughLinesP(edges, segments, rho, theta, threshold, minLineLength, maxLineGap)
     *  returns. */
    std::vector<cv::Vec4i> Apply(const cv::Mat& edges, double rho, double theta, int threshold, double minLineLength,
                                 double maxLineGap);

    /** Whether the last Apply called OpenCV's transform instead (see above). */
    bool LastCalledOpenCv() const { return m_calledOpenCv; }

    /** How many threads the last Apply voted on (1 where it ran on one, or called OpenCV's). */
    int LastShares() const { return m_lastShares; }

    /** The width in bits of the vectors the next call works with: 256 where it runs the AVX2
     *  unit, else 128. */
    static int VectorBits();

    /** How long a thread waiting for the others spins (in pause instructions, 4000 at first)
     *  before it sleeps and counts as stalled. For tests: with 0 the threads stall at the first
     *  wait, and one goes on alone. */
    static void SetSpinsBeforeSleep(int spins);

    /** For tests: the thread of the given share throws std::bad_alloc at the start of the given
     *  round of its votes (share -1: none, as at first), as a share whose buffers cannot grow
     *  would. The call must end with that exception, the other threads no longer waiting. */
    static void FailShareForTests(int share, int round);

private:
    // What the take-back of a segment's votes works in: the cells of a point at every angle, or
    // of every point at one angle (with the points' coordinates as the vector units take them).
    struct TakeBackScratch {
        std::vector<int> cells;
        std::vector<float> xs;
        std::vector<float> ys;
    };
    // The pixels a walk visits, each way from its start: up to the last unclaimed one (the
    // end), the claim follows them again.
    struct Path {
        std::vector<cv::Point> pixels[2];
        int ends[2] = {0, 0};  // the index of each way's end in pixels
    };
    // One thread's part of the parallel votes: a range of angles, its rows of the accumulator,
    // its own copy of the points' marks (one bit a pixel) and its own buffers.
    struct alignas(64) Share {
        int firstAngle = 0;
        int angles = 0;
        int paddedAngles = 0;
        std::vector<float> cosines;  // its angles' part of the tables, padded with zeros
        std::vector<float> sines;
        std::vector<int> base;  // cell of distance 0 at each of its angles, in its own rows
        std::vector<std::uint16_t> narrow;
        std::vector<unsigned> wide;
        std::vector<std::uint64_t> marks;
        std::vector<int> cells;
        std::vector<cv::Point> claimed;
        TakeBackScratch takeBack;
        Path path;
    };
    // What a share tells the others when it stops: where its own first signal came (INT_MAX for
    // none) and, there, its highest count and first angle of it. Two per share, one for even
    // and one for odd rounds, each on a cache line of its own.
    struct alignas(64) Slot {
        std::atomic<int> round{-1};
        int trigger = 0;
        unsigned highest = 0;
        int angle = 0;
        bool stalled = false;  // whether the share has had to sleep in an exchange before
    };

    bool prepare(int width, int height, float rho, float theta);
    template <typename Count>
    void walkAndVote(std::vector<Count>& counts, int width, int height, int lineLength, int lineGap,
                     std::vector<cv::Vec4i>& segments);
    template <typename Count>
    void voteInShares(int shares, Count initial, int width, int height, int lineLength, int lineGap,
                      std::vector<cv::Vec4i>& segments);
    void failShares(std::exception_ptr error, int shares);
    template <typename Count>
    void runShare(int s, int shares, Count initial, int width, int height, int lineLength, int lineGap,
                  std::vector<cv::Vec4i>& segments);
    template <typename Count>
    void runAlone(int start, int shares, int width, int height, int lineLength, int lineGap,
                  std::vector<cv::Vec4i>& segments, Count*);
    void drawOrder(int width);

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
    std::vector<int> m_base;   // cell of distance 0 at each angle, in the packed accumulator
    std::vector<int> m_start;  // first cell of each angle, and the number of cells at the end
    size_t m_cellCount = 0;
    int m_stripBound = 0;  // a bound on the points in one cell's strip, from the size alone

    std::vector<std::uint16_t> m_narrow;
    std::vector<unsigned> m_wide;
    std::vector<std::uint8_t> m_mask;  // 1 where a point is still unclaimed
    std::vector<cv::Point> m_points;
    std::vector<int> m_order;        // the points' offsets in the order OpenCV draws them
    std::vector<cv::Point> m_drawn;  // the points themselves in that order
    std::vector<int> m_columns;
    std::vector<int> m_cells;
    std::vector<cv::Point> m_claimed;  // the points a segment claims
    TakeBackScratch m_takeBack;
    Path m_path;
    bool m_calledOpenCv = false;

    // The parallel votes: the shares, their slots, the earliest signal any share has seen in
    // the current round (round << 32 | draw), and the count of threads that joined (with a
    // flag once no more may).
    std::vector<std::unique_ptr<Share>> m_shares;
    std::unique_ptr<Slot[]> m_slots;
    std::vector<std::uint64_t> m_marks;  // the points as bits, before any is claimed
    alignas(64) std::atomic<long long> m_hint{-1};
    alignas(64) std::atomic<unsigned> m_door{0};
    alignas(64) std::atomic<int> m_sleepers{0};  // threads asleep in an exchange
    std::atomic<int> m_stalls{0};                // exchanges of this call that had to sleep
    std::atomic<bool> m_failed{false};           // a share threw: the others leave their waits
    std::mutex m_errorMutex;
    std::exception_ptr m_error;  // what the first share to fail threw, thrown again by Apply
    int m_shareLimit = 3;        // the most shares the next call takes (kMostShares)
    int m_calmCalls = 0;         // calls since the limit last changed
    int m_lastShares = 1;
};
