// The Hough gradient transform for circles as cv::HoughCircles computes it; see
// CircleTransform.h for the steps and why each gives OpenCV's result. This file runs them; it is
// also the baseline unit of the vector work, compiling CircleTransform.simd.hpp for the baseline
// instruction set. It is compiled without contraction of products into fused multiply-adds
// (vision/CMakeLists.txt), as OpenCV's baseline code is: every single-precision product and sum
// below is rounded on its own.
#include "vision/kernels/CircleTransform.h"

#include "vision/kernels/CircleKernel.h"
#include "vision/kernels/CircleTransform.simd.hpp"
#include "vision/kernels/OpenCvBuild.h"
#include "vision/kernels/VectorDispatch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

using circles::kPad;

const circles::Kernels& kernels()
{
    return vectordispatch::PickUnit<circles::Kernels, circles::baseline::kKernels, circles::avx2::kKernels>();
}

int padded(int n)
{
    return (n + kPad - 1) / kPad * kPad;
}

// Fewer accumulator rows a share would spend more on the pixels it shares with its neighbours
// than on its own.
constexpr int kMinShareRows = 64;
// Centres a share of the radius estimates takes at least.
constexpr int kMinShareCentres = 8;
// The radius bins of one pixel, as OpenCV has them.
constexpr int kBinsPerPixel = 10;

// OpenCV's order of the estimated circles: more edge pixels first, then the larger radius, then
// the smaller x, then the smaller y. Two circles never share a centre, so it is total.
bool before(const CircleTransform::Found& a, const CircleTransform::Found& b)
{
    if (a.count != b.count)
        return a.count > b.count;
    if (a.radius != b.radius)
        return a.radius > b.radius;
    if (a.x != b.x)
        return a.x < b.x;
    return a.y < b.y;
}

// OpenCV's test of a circle against those kept before it.
bool farFromAll(const std::vector<cv::Vec3f>& kept, size_t count, const cv::Vec3f& c, float minDist2)
{
    for (size_t j = 0; j < count; ++j) {
        const float dx = c[0] - kept[j][0];
        const float dy = c[1] - kept[j][1];
        if (dx * dx + dy * dy < minDist2)
            return false;
    }
    return true;
}

// For a trace: which circle kept before it a dropped one lies too close to, and how far.
void traceTooClose(CircleTransform::Trace::Centre& centre, const std::vector<cv::Vec3f>& kept, size_t count,
                   float minDist2)
{
    for (size_t j = 0; j < count; ++j) {
        const float dx = centre.x - kept[j][0];
        const float dy = centre.y - kept[j][1];
        if (dx * dx + dy * dy < minDist2) {
            centre.verdict = CircleTransform::Trace::Centre::Verdict::TooClose;
            centre.closeTo = static_cast<int>(j);
            centre.distance = std::sqrt(dx * dx + dy * dy);
            return;
        }
    }
}

}  // namespace

int CircleTransform::VectorBits()
{
    return kernels().vectorBits();
}

std::vector<cv::Vec3f> CircleTransform::Apply(const cv::Mat& picture, double dp, double minDist, double param1,
                                              double param2, int minRadius, int maxRadius)
{
    m_scores.clear();
    if (m_trace)
        *m_trace = Trace();
    // OpenCV's settings as HoughCircles derives them.
    const int minR = std::max(0, minRadius);
    const bool reproducible = opencvbuild::HoughTransformsReproduced() && !picture.empty() &&
                              picture.type() == CV_8UC1 && picture.dims == 2 && !picture.isSubmatrix() &&
                              picture.rows <= 16384 && picture.cols <= 16384 && dp > 0 &&
                              static_cast<float>(dp) <= 1.0f && minDist > 0 && param1 > 0 && param1 <= 1e9 &&
                              param2 > 0 && param2 <= 1e9 && maxRadius > 0 && minR <= 1024 && maxRadius <= 1024;
    m_calledOpenCv = !reproducible;
    if (m_calledOpenCv) {
        if (m_trace)
            m_trace->calledOpenCv = true;
        std::vector<cv::Vec3f> circles;
        cv::HoughCircles(picture, circles, cv::HOUGH_GRADIENT, dp, minDist, param1, param2, minRadius, maxRadius);
        return circles;
    }
    const int maxR = maxRadius <= minR ? minR + 2 : maxRadius;
    const int cannyThreshold = cvRound(param1);
    const int accThreshold = cvRound(param2);

    // 1. The edges, and the derivatives at them.
    m_canny.Apply(picture, m_edges, std::max(1, cannyThreshold / 2), cannyThreshold, 3);
    m_rows = picture.rows;
    m_cols = picture.cols;
    // Shares of the work, at most one per thread.
    const int shares = std::max(1, std::min(cv::getNumThreads(), m_rows / kMinShareRows));
    if (static_cast<int>(m_shares.size()) < shares)
        m_shares.resize(shares);
    gradientsAtEdges(picture, shares);
    if (m_trace) {
        m_trace->edges = m_edges.clone();
        m_trace->votes = cv::Mat::zeros(m_rows, m_cols, CV_32S);
        m_trace->voteThreshold = accThreshold;
        m_trace->minDistance = static_cast<float>(minDist);
        m_trace->minRadius = minR;
        m_trace->maxRadius = maxR;
    }
    if (m_x.empty())
        return {};
    // A cell gets at most four votes from one pixel, and only from the pixels within maxR of
    // it along both axes (see CircleTransform.h).
    const long long box = (2LL * maxR + 1) * (2LL * maxR + 1);
    if (4 * std::min(static_cast<long long>(m_x.size()), box) <= 65535)
        return transform(m_narrow, accThreshold, static_cast<float>(minDist), minR, maxR);
    return transform(m_wide, accThreshold, static_cast<float>(minDist), minR, maxR);
}

// The edge pixels of rows [y0, y1), with the 3 x 3 Sobel derivatives there (border replicated,
// as OpenCV's Sobel has it for a picture of its own) and the fixed-point steps along them, into
// the share's lists (padded to whole vectors).
void CircleTransform::edgePixelsOfRows(const cv::Mat& picture, int y0, int y1, Share& share)
{
    const circles::Kernels& k = kernels();
    const int rows = picture.rows;
    const int cols = picture.cols;
    share.columns.resize(static_cast<size_t>(cols) + kPad);
    // Room for a row's pixels is made once a row; count is how many are kept.
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* edge = m_edges.ptr<std::uint8_t>(y);
        const int n = k.listRow(edge, 0, cols, share.columns.data());
        if (n == 0)
            continue;
        // Each list on its own: x and y are swapped with the transform's (one band), dx and dy
        // are not, so their sizes can differ.
        const size_t need = static_cast<size_t>(count + n);
        auto room = [need](auto& list) {
            if (list.size() < need)
                list.resize(std::max(need, 2 * list.size()));
        };
        room(share.x);
        room(share.y);
        room(share.dx);
        room(share.dy);
        int* px = share.x.data() + count;
        int* py = share.y.data() + count;
        float* pdx = share.dx.data() + count;
        float* pdy = share.dy.data() + count;
        int kept = 0;
        const std::uint8_t* above = picture.ptr<std::uint8_t>(std::max(y - 1, 0));
        const std::uint8_t* here = picture.ptr<std::uint8_t>(y);
        const std::uint8_t* below = picture.ptr<std::uint8_t>(std::min(y + 1, rows - 1));
        for (int i = 0; i < n; ++i) {
            const int x = share.columns[i];
            const int l = std::max(x - 1, 0);
            const int r = std::min(x + 1, cols - 1);
            const int dx = (above[r] - above[l]) + 2 * (here[r] - here[l]) + (below[r] - below[l]);
            const int dy = (below[l] + 2 * below[x] + below[r]) - (above[l] + 2 * above[x] + above[r]);
            // OpenCV skips pixels without a gradient, and they are not among its points. An
            // edge pixel always has one (its magnitude is above the low threshold); should one
            // not, it leaves the edges, which serve as the set of points below.
            if (dx == 0 && dy == 0) {
                edge[x] = 0;
                continue;
            }
            px[kept] = x;
            py[kept] = y;
            pdx[kept] = static_cast<float>(dx);
            pdy[kept] = static_cast<float>(dy);
            ++kept;
        }
        count += kept;
    }
    share.x.resize(count);
    share.y.resize(count);
    share.dx.resize(count);
    share.dy.resize(count);
    share.dx.resize(padded(count), 1.0f);
    share.dy.resize(padded(count), 0.0f);
    share.sx.resize(padded(count));
    share.sy.resize(padded(count));
    k.stepsOf(share.dx.data(), share.dy.data(), padded(count), share.sx.data(), share.sy.data());
}

// The edge pixels row by row, in bands of rows over OpenCV's threads, then laid end to end in
// the bands' order: the lists are those of one pass over the rows whatever the number of bands
// (each pixel's derivatives and steps are its own).
void CircleTransform::gradientsAtEdges(const cv::Mat& picture, int shares)
{
    const int rows = picture.rows;
    auto bandStart = [&](int b) { return static_cast<int>(static_cast<long long>(rows) * b / shares); };
    if (shares == 1) {
        // One band: its lists are the whole lists.
        Share& only = m_shares[0];
        edgePixelsOfRows(picture, 0, rows, only);
        m_x.swap(only.x);
        m_y.swap(only.y);
        m_sx.swap(only.sx);
        m_sy.swap(only.sy);
        return;
    }
    cv::parallel_for_(cv::Range(0, shares), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            edgePixelsOfRows(picture, bandStart(b), bandStart(b + 1), m_shares[b]);
    });
    std::vector<int> offsets(static_cast<size_t>(shares) + 1, 0);
    for (int b = 0; b < shares; ++b)
        offsets[b + 1] = offsets[b] + static_cast<int>(m_shares[b].x.size());
    const int count = offsets[shares];
    m_x.resize(count);
    m_y.resize(count);
    m_sx.resize(padded(count));
    m_sy.resize(padded(count));
    cv::parallel_for_(cv::Range(0, shares), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const Share& band = m_shares[b];
            const size_t n = band.x.size();
            if (n == 0)
                continue;
            const size_t at = static_cast<size_t>(offsets[b]);
            std::memcpy(m_x.data() + at, band.x.data(), n * sizeof(int));
            std::memcpy(m_y.data() + at, band.y.data(), n * sizeof(int));
            std::memcpy(m_sx.data() + at, band.sx.data(), n * sizeof(int));
            std::memcpy(m_sy.data() + at, band.sy.data(), n * sizeof(int));
        }
    });
    // The padding past the last pixel, as one pass would have it: a gradient of (1, 0).
    std::fill(m_sx.begin() + count, m_sx.end(), 1024);
    std::fill(m_sy.begin() + count, m_sy.end(), 0);
}

template <typename Count>
std::vector<cv::Vec3f> CircleTransform::transform(std::vector<Count>& counts, int accThreshold, float minDist,
                                                  int minRadius, int maxRadius)
{
    vote(counts, minRadius, maxRadius);
    findCentres(counts, accThreshold);
    if (m_trace)
        traceCentres(counts, accThreshold);
    if (m_centres.empty())
        return {};
    estimateRadii(accThreshold, minRadius, maxRadius);

    // 5. All circles in OpenCV's order, then those too close to one before them dropped.
    std::vector<Found> found;
    std::vector<Found> unfound;
    for (Share& s : m_shares) {
        found.insert(found.end(), s.found.begin(), s.found.end());
        unfound.insert(unfound.end(), s.unfound.begin(), s.unfound.end());
        s.found.clear();
        s.unfound.clear();
    }
    std::sort(found.begin(), found.end(), before);
    std::vector<cv::Vec3f> circles;
    circles.reserve(found.size());
    for (const Found& f : found)
        circles.emplace_back(f.x, f.y, f.radius);
    std::vector<Trace::Centre> ranked;
    if (m_trace)
        for (const Found& f : found)
            ranked.push_back({Trace::Centre::Verdict::Kept, f.x, f.y, votesAt(counts, f.x, f.y), f.radius, f.count});
    if (circles.size() > 1) {
        const float minDist2 = minDist * minDist;
        size_t kept = 1;
        for (size_t i = 1; i < circles.size(); ++i)
            if (farFromAll(circles, kept, circles[i], minDist2)) {
                found[kept] = found[i];
                circles[kept++] = circles[i];
            } else if (m_trace) {
                traceTooClose(ranked[i], circles, kept, minDist2);
            }
        circles.resize(kept);
        found.resize(kept);
    }
    m_scores.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i)
        m_scores[i] = {votesAt(counts, found[i].x, found[i].y), found[i].count};
    if (m_trace) {
        for (const Found& f : unfound)
            ranked.push_back(
                {Trace::Centre::Verdict::NoRadius, f.x, f.y, votesAt(counts, f.x, f.y), f.radius, f.count});
        ranked.insert(ranked.end(), m_trace->centres.begin(), m_trace->centres.end());
        m_trace->centres.swap(ranked);
    }
    return circles;
}

// The votes of the cell whose centre is (x, y).
template <typename Count>
int CircleTransform::votesAt(const std::vector<Count>& counts, float x, float y) const
{
    const int cx = static_cast<int>(x);
    const int cy = static_cast<int>(y);
    return counts[static_cast<size_t>(cy) * (m_cols + 2) + cx];
}

// A trace of the centres: the accumulator as it stands after the votes, and the peaks the
// threshold keeps out (OpenCV's test of a centre, but for the threshold), those with at least
// half of it.
template <typename Count>
void CircleTransform::traceCentres(const std::vector<Count>& counts, int accThreshold)
{
    const int step = m_cols + 2;
    for (int y = 0; y < m_rows; ++y) {
        int* row = m_trace->votes.ptr<int>(y);
        const Count* from = counts.data() + static_cast<size_t>(y) * step;
        for (int x = 0; x < m_cols; ++x)
            row[x] = from[x];
    }
    const int least = std::max(1, (accThreshold + 1) / 2);
    for (int y = 1; y <= m_rows; ++y) {
        const Count* row = counts.data() + static_cast<size_t>(y) * step;
        for (int x = 1; x <= m_cols; ++x) {
            const int c = row[x];
            if (c >= least && c <= accThreshold && c > row[x - 1] && c >= row[x + 1] && c > row[x - step] &&
                c >= row[x + step])
                m_trace->centres.push_back({Trace::Centre::Verdict::FewVotes, x + 0.5f, y + 0.5f, c});
        }
    }
}

// 2. The votes: CircleVotes.cpp.

// 3. The centres: OpenCV scans rows 1 .. rows and columns 1 .. cols of the accumulator. Only
// cells that were voted for can pass the threshold (at least 0), so only the voted rows are
// scanned. OpenCV then sorts the centres by count, but their circles are sorted again in step 5,
// by an order that is total: the order the centres are taken in cannot show, and they are left
// in row-major order.
template <typename Count>
void CircleTransform::findCentres(const std::vector<Count>& counts, int accThreshold)
{
    const circles::Kernels& k = kernels();
    const int step = m_cols + 2;
    const int* dirty = std::is_same<Count, std::uint16_t>::value ? m_narrowDirty : m_wideDirty;
    m_centres.clear();
    const int from = std::max(1, dirty[0]);
    const int to = std::min(m_rows, dirty[1]);
    m_columns.resize(static_cast<size_t>(m_cols) + 2);
    for (int y = from; y <= to; ++y) {
        const Count* row = counts.data() + static_cast<size_t>(y) * step;
        int n;
        if constexpr (std::is_same<Count, std::uint16_t>::value)
            n = k.peaks16(row, step, 1, m_cols + 1, accThreshold, m_columns.data());
        else
            n = k.peaks32(row, step, 1, m_cols + 1, accThreshold, m_columns.data());
        for (int i = 0; i < n; ++i)
            m_centres.push_back(y * step + m_columns[i]);
    }
}

// 4. The radius of each centre, shared out over the threads: the bins of the distances of the
// edge pixels around it, and OpenCV's choice of the best band of bins.
void CircleTransform::estimateRadii(int accThreshold, int minRadius, int maxRadius)
{
    const circles::Kernels& k = kernels();
    const int step = m_cols + 2;
    const int centres = static_cast<int>(m_centres.size());
    const int shares = std::max(1, std::min({cv::getNumThreads(), static_cast<int>(m_shares.size()),
                                             (centres + kMinShareCentres - 1) / kMinShareCentres}));
    // OpenCV: cvRound((maxRadius - minRadius) / dr * nBinsPerDr), dr 1.
    const int bins = cvRound(static_cast<float>(maxRadius - minRadius) * kBinsPerPixel);
    auto shareStart = [&](int s) { return static_cast<int>(static_cast<long long>(centres) * s / shares); };

    cv::parallel_for_(cv::Range(0, shares), [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            Share& share = m_shares[s];
            share.found.clear();
            share.unfound.clear();
            share.bins.resize(bins);
            share.columns.resize(static_cast<size_t>(m_cols) + kPad);
            for (int i = shareStart(s); i < shareStart(s + 1); ++i) {
                const int y = m_centres[i] / step;
                const int x = m_centres[i] - y * step;
                // Every pixel within maxRadius of (x + 0.5, y + 0.5), and a few more.
                const int x0 = std::max(x - maxRadius, 0);
                const int x1 = std::min(x + maxRadius + 1, m_cols);
                const int y0 = std::max(y - maxRadius, 0);
                const int y1 = std::min(y + maxRadius + 1, m_rows);
                share.q.clear();
                for (int py = y0; py < y1; ++py) {
                    const int n = k.listRow(m_edges.ptr<std::uint8_t>(py), x0, x1, share.columns.data());
                    const int ty = 2 * (py - y) - 1;
                    for (int j = 0; j < n; ++j) {
                        const int tx = 2 * (share.columns[j] - x) - 1;
                        share.q.push_back(tx * tx + ty * ty);
                    }
                }
                const int points = static_cast<int>(share.q.size());
                share.q.resize(padded(points), 0);
                share.binned.resize(padded(points));
                k.binsOf(share.q.data(), padded(points), minRadius, maxRadius, bins, share.binned.data());
                std::fill(share.bins.begin(), share.bins.end(), 0);
                int inside = 0;
                for (int j = 0; j < points; ++j)
                    if (share.binned[j] >= 0) {
                        ++share.bins[share.binned[j]];
                        ++inside;
                    }
                // No band holds more pixels than the whole range.
                if (inside <= accThreshold) {
                    if (m_trace)
                        share.unfound.push_back({x + 0.5f, y + 0.5f, 0.0f, inside});
                    continue;
                }

                // OpenCV's choice: from the largest radius down, each band of ten bins that
                // starts at a bin with pixels (after a band, the bin just below it is passed
                // over, as OpenCV's loop does), kept when it holds at least as many pixels per
                // radius as the best so far.
                const int* b = share.bins.data();
                int maxCount = 0;
                float rBest = 0;
                for (int j = bins - 1; j > 0; j--) {
                    if (b[j]) {
                        const int upbin = j;
                        int curCount = 0;
                        for (; j > upbin - kBinsPerPixel && j >= 0; j--)
                            curCount += b[j];
                        const float rCur = (upbin + j) / 2.f / kBinsPerPixel * 1.0f + minRadius;
                        if ((curCount * rBest >= maxCount * rCur) || (rBest < FLT_EPSILON && curCount >= maxCount)) {
                            rBest = rCur;
                            maxCount = curCount;
                        }
                    }
                }
                if (maxCount > accThreshold)
                    share.found.push_back({x + 0.5f, y + 0.5f, rBest, maxCount});
                else if (m_trace)
                    share.unfound.push_back({x + 0.5f, y + 0.5f, rBest, maxCount});
            }
        }
    });
}
