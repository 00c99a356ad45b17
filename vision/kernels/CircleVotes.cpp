// Step 2 of the circle transform, the votes (see CircleTransform.h): every edge pixel votes along
// its gradient, both ways, into the accumulator; on several threads, runs of edge pixels vote
// into windows of their own that are then summed row by row.
#include "vision/kernels/CircleTransform.h"

#include "vision/kernels/CircleKernel.h"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

namespace {

const circles::Kernels& kernels()
{
    return vectordispatch::PickUnit<circles::Kernels, circles::baseline::kKernels, circles::avx2::kKernels>();
}

int padded(int n)
{
    return (n + circles::kPad - 1) / circles::kPad * circles::kPad;
}

// Fewer accumulator rows a share would spend more on the pixels it shares with its neighbours
// than on its own.
constexpr int kMinShareRows = 64;
// Fewer edge pixels a share of the votes would spend more on adding its window to the others
// than on its own votes.
constexpr int kMinSharePixels = 2048;

// A share's window of the votes, in the accumulator's width.
std::vector<std::uint16_t>& windowOf(CircleTransform::Share& share, std::uint16_t*)
{
    return share.narrow;
}

std::vector<int>& windowOf(CircleTransform::Share& share, int*)
{
    return share.wide;
}

// The first edge pixel of share s of shares.
int firstPixel(int pixels, int shares, int s)
{
    return static_cast<int>(static_cast<long long>(pixels) * s / shares);
}

}  // namespace

// The accumulator has (rows + 2) x (cols + 2) cells and a vote at (x, y) goes to cell
// y * (cols + 2) + x, as in OpenCV. With one thread every pixel votes straight into it. With
// more, the edge pixels are split into runs of equal length, one per share, and each share adds
// its pixels' votes into a window of its own (voteInWindows): the rows its pixels reach, at most
// maxRadius above the first and below the last. Then every accumulator row is the sum of the
// windows' rows over it, row bands shared out again, and the windows are cleared for the next
// call (sumWindows). The counts are integers, so the sums are those of one thread whatever the
// split; no pixel is walked twice, as it would be if each share kept to rows of its own.
template <typename Count>
void CircleTransform::vote(std::vector<Count>& counts, int minRadius, int maxRadius)
{
    const int step = m_cols + 2;
    const size_t cells = static_cast<size_t>(m_rows + 2) * step;
    int* dirty = std::is_same<Count, std::uint16_t>::value ? m_narrowDirty : m_wideDirty;
    int& laidOutStep = std::is_same<Count, std::uint16_t>::value ? m_narrowStep : m_wideStep;
    if (counts.size() != cells || laidOutStep != step) {
        counts.assign(cells, 0);
        laidOutStep = step;
        dirty[0] = 0;
        dirty[1] = -1;
    }
    const int pixels = static_cast<int>(m_x.size());
    const int shares = std::max(1, std::min({cv::getNumThreads(), m_rows / kMinShareRows, pixels / kMinSharePixels,
                                             static_cast<int>(m_shares.size())}));
    if (shares == 1) {
        // Clear what the last call left, and vote.
        if (dirty[0] <= dirty[1])
            std::memset(counts.data() + static_cast<size_t>(dirty[0]) * step, 0,
                        sizeof(Count) * step * static_cast<size_t>(dirty[1] - dirty[0] + 1));
        Share& share = m_shares[0];
        castRays(share, counts.data(), 0, 0, pixels, minRadius, maxRadius);
        dirty[0] = share.top;
        dirty[1] = share.bottom;
        return;
    }
    voteInWindows<Count>(shares, minRadius, maxRadius);
    sumWindows(counts, shares, maxRadius, dirty);
}

// The votes of pixels [first, last) into c, whose row 0 is the accumulator's row `origin`;
// share.top and share.bottom become the accumulator rows they reached.
template <typename Count>
void CircleTransform::castRays(Share& share, Count* c, int origin, int first, int last, int minRadius,
                               int maxRadius) const
{
    share.cells.resize(2 * static_cast<size_t>(padded(maxRadius - minRadius + 1)));
    const circles::Rays rays{m_x.data(), m_y.data(), m_sx.data(), m_sy.data(),       m_cols, m_rows, minRadius,
                             maxRadius,  m_cols + 2, origin,      share.cells.data()};
    if constexpr (std::is_same<Count, std::uint16_t>::value)
        kernels().castRays16(rays, first, last, c, &share.top, &share.bottom);
    else
        kernels().castRays32(rays, first, last, c, &share.top, &share.bottom);
}

// The first accumulator row of share s's window: a step moves at most one row, so a pixel's
// votes lie within maxRadius rows of it.
int CircleTransform::windowTop(int shares, int s, int maxRadius) const
{
    return std::max(0, m_y[firstPixel(static_cast<int>(m_x.size()), shares, s)] - maxRadius - 1);
}

// Each share's pixels vote into its window, the shares over OpenCV's threads.
template <typename Count>
void CircleTransform::voteInWindows(int shares, int minRadius, int maxRadius)
{
    const int step = m_cols + 2;
    const int pixels = static_cast<int>(m_x.size());
    cv::parallel_for_(cv::Range(0, shares), [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            Share& share = m_shares[s];
            const int top = windowTop(shares, s, maxRadius);
            const int bottom = std::min(m_rows - 1, m_y[firstPixel(pixels, shares, s + 1) - 1] + maxRadius + 1);
            std::vector<Count>& window = windowOf(share, static_cast<Count*>(nullptr));
            const size_t size = static_cast<size_t>(bottom - top + 1) * step;
            if (window.size() < size)
                window.resize(size, 0);  // windows are all zero between calls
            castRays(share, window.data(), top, firstPixel(pixels, shares, s), firstPixel(pixels, shares, s + 1),
                     minRadius, maxRadius);
        }
    });
}

// Every accumulator row the shares voted for now, or the last call dirtied, becomes the sum of
// the windows over it (0 where none is), in row bands over OpenCV's threads; the windows are
// cleared as they are read.
template <typename Count>
void CircleTransform::sumWindows(std::vector<Count>& counts, int shares, int maxRadius, int* dirty)
{
    const int step = m_cols + 2;
    int from = INT_MAX;
    int to = -1;
    for (int s = 0; s < shares; ++s) {
        from = std::min(from, m_shares[s].top);
        to = std::max(to, m_shares[s].bottom);
    }
    const int lastFrom = dirty[0];
    const int lastTo = dirty[1];
    const int mergeFrom = std::min(from, lastFrom);
    const int mergeTo = std::max(to, lastTo);
    dirty[0] = from;
    dirty[1] = to;
    if (mergeFrom > mergeTo)
        return;
    const int rows = mergeTo - mergeFrom + 1;
    const int bands = std::max(1, std::min(shares, rows / kMinShareRows));
    auto bandStart = [&](int b) { return mergeFrom + static_cast<int>(static_cast<long long>(rows) * b / bands); };
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            for (int y = bandStart(b); y < bandStart(b + 1); ++y) {
                Count* out = counts.data() + static_cast<size_t>(y) * step;
                bool written = false;
                for (int s = 0; s < shares; ++s) {
                    Share& share = m_shares[s];
                    if (y < share.top || y > share.bottom)
                        continue;
                    Count* in = windowOf(share, static_cast<Count*>(nullptr)).data() +
                                static_cast<size_t>(y - windowTop(shares, s, maxRadius)) * step;
                    if (written) {
                        for (int x = 0; x < step; ++x)
                            out[x] += in[x];
                    } else {
                        std::memcpy(out, in, sizeof(Count) * step);
                        written = true;
                    }
                    std::memset(in, 0, sizeof(Count) * step);
                }
                if (!written && y >= lastFrom && y <= lastTo)
                    std::memset(out, 0, sizeof(Count) * step);
            }
    });
}

// The transform runs in CircleTransform.cpp with both widths of counts.
template void CircleTransform::vote(std::vector<std::uint16_t>& counts, int minRadius, int maxRadius);
template void CircleTransform::vote(std::vector<int>& counts, int minRadius, int maxRadius);
