/*
 * Applies picture filters, shape finders and overlay drawing one plain OpenCV step after another,
 * on pictures it owns. Run and ShowFrame drive it: filters and finders change the working region
 * in place, finders mark their shapes on the display image, and circle, square and triangle
 * finders also write text on the overlay canvas. Present then copies the display to the window and
 * DrawOverlay lays the canvas over that. The order matters: ToDisplay after a finder would wipe
 * its marks, and Present after DrawOverlay would wipe the overlay. CopyPicturesFrom takes over a
 * CVision's pictures and settings, so both can go on from the same state.
 */
#include "tests/reference/Straightforward.h"

#include "common/Common.h"
#include "vision/Vision.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace reference {

namespace {

// Channels are in blue, green, red, alpha order. The alpha of 0 means that marks drawn on the
// display differ in their top byte from the grey picture, which cvtColor gives an alpha of 255.
const cv::Scalar kBlue(255, 0, 0, 0);
const cv::Scalar kGreen(0, 255, 0, 0);
const cv::Scalar kRed(0, 0, 255, 0);

// A header over r's pixels that does not know its parent, as a region of interest behaves.
cv::Mat isolated(cv::Mat& image, const cv::Rect& r)
{
    // OpenCV filters on an ordinary sub-matrix read real pixels beyond its edge; without a known
    // parent they make up the border from the region alone. The header owns nothing, so it is
    // valid only while image keeps its buffer. The step stays that of the whole picture, so rows
    // still line up.
    return cv::Mat(r.height, r.width, image.type(), image.ptr(r.y) + r.x * image.elemSize(), image.step);
}

int roundHalfAway(double v)
{
    return static_cast<int>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

// The pattern must take exactly three ints, in the order number, x, y. Text beyond 95 characters
// is cut off.
std::string line(const char* pattern, int n, int x, int y)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, pattern, n, x, y);
    return buf;
}

// Cosine of the angle at p0 between the directions to p1 and p2. With p0 (0,0), p1 (10,0) and p2
// (0,10) it is 0; with p2 (10,10) it is 100 / sqrt(100 * 200), about 0.71. The 1e-10 keeps the
// divisor above zero when points coincide.
double cosineAngle(cv::Point p1, cv::Point p2, cv::Point p0)
{
    const double dx1 = p1.x - p0.x;
    const double dy1 = p1.y - p0.y;
    const double dx2 = p2.x - p0.x;
    const double dy2 = p2.y - p0.y;
    return (dx1 * dx2 + dy1 * dy2) / std::sqrt((dx1 * dx1 + dy1 * dy1) * (dx2 * dx2 + dy2 * dy2) + 1e-10);
}

// Contours of the dilated Canny edges of a copy of the image, as the corner collectors take them.
std::vector<std::vector<cv::Point>> contoursOf(const cv::Mat& image, int low, int high, int aperture, int dilations,
                                               int contours)
{
    // Edges, dilation and contour search all work in this copy, so the caller's region keeps its
    // pixels. The empty kernel means a 3x3 square, which closes small gaps in the edges.
    cv::Mat copy = image.clone();
    cv::Canny(image, copy, low, high, aperture);
    cv::dilate(copy, copy, cv::Mat(), cv::Point(-1, -1), dilations);
    std::vector<std::vector<cv::Point>> found;
    // RETR_LIST also returns the inner borders of closed edges, so one drawn shape can yield two
    // contours and be counted twice.
    cv::findContours(copy, found, contours == kContoursOuter ? cv::RETR_EXTERNAL : cv::RETR_LIST,
                     cv::CHAIN_APPROX_SIMPLE);
    return found;
}

// Returns a flat list, four consecutive points for one square, shifted by offset from region to
// whole-picture coordinates. FindSquares relies on this grouping.
std::vector<cv::Point> squareCorners(const cv::Mat& image, cv::Point offset, const Settings& s)
{
    std::vector<cv::Point> result;
    for (const auto& contour :
         contoursOf(image, s.squareCannyLow, s.squareCannyHigh, s.squareAperture, s.squareDilation, s.squareContours)) {
        std::vector<cv::Point> approx;
        // The allowed deviation grows with the outline: a tolerance of 0.02 on a 400-pixel contour
        // lets the polygon stray by 8 pixels.
        cv::approxPolyDP(contour, approx, cv::arcLength(contour, true) * s.squareTolerance, true);
        if (approx.size() != 4 || std::fabs(cv::contourArea(approx)) <= s.squareMinArea || !cv::isContourConvex(approx))
            continue;
        double m = 0.0;
        // i = 2 measures the angle at approx[1] and i = 3 the one at approx[2]. m keeps the larger
        // absolute cosine, 0 for right angles, so a smaller squareMaxCosine is stricter.
        for (int i = 2; i < 4; ++i)
            m = std::max(m, std::fabs(cosineAngle(approx[i], approx[i - 2], approx[i - 1])));
        if (m < s.squareMaxCosine)
            for (const cv::Point& p : approx)
                result.push_back(p + offset);
    }
    return result;
}

// Works like squareCorners with three points per shape and no test of the angles.
std::vector<cv::Point> triangleCorners(const cv::Mat& image, cv::Point offset, const Settings& s)
{
    std::vector<cv::Point> result;
    for (const auto& contour : contoursOf(image, s.triangleCannyLow, s.triangleCannyHigh, s.triangleAperture,
                                          s.triangleDilation, s.triangleContours)) {
        std::vector<cv::Point> approx;
        cv::approxPolyDP(contour, approx, cv::arcLength(contour, true) * s.triangleTolerance, true);
        if (approx.size() != 3 || std::fabs(cv::contourArea(approx)) <= s.triangleMinArea ||
            !cv::isContourConvex(approx))
            continue;
        for (const cv::Point& p : approx)
            result.push_back(p + offset);
    }
    return result;
}

}  // namespace

StraightforwardEngine::StraightforwardEngine(int width, int height)
    : m_width(width),
      m_height(height),
      m_working(cv::Mat::zeros(height, width, CV_8UC1)),
      m_region(0, 0, width, height),
      m_display(cv::Mat::zeros(height, width, CV_8UC4)),
      m_window(width, height),
      m_overlay(width, height),
      m_canvas(m_overlay)
{
    // Black counts as transparent in DrawOverlay, so the canvas has to start out black.
    m_canvas.fillBlack(0, 0, width, height);
}

// Takes deep copies, so later work on either side leaves the other alone. The engine's window must
// be at least as large as this one, since m_width * 4 bytes are read from m_height rows. Overlay
// drawings and text lines are not taken over.
void StraightforwardEngine::CopyPicturesFrom(CVision& engine)
{
    engine.WorkingImage().copyTo(m_working);
    m_region = engine.WorkingRegion();
    if (engine.HasBackup()) {
        engine.BackupImage().copyTo(m_backup);
        m_backupRegion = engine.BackupRegion();
    } else {
        // An empty backup is how RestoreImage knows that there is nothing to restore.
        m_backup.release();
    }
    engine.GetDisplayImage().copyTo(m_display);
    for (int y = 0; y < m_height; ++y)
        std::memcpy(m_window.row(y), engine.WindowBitmap().row(y), static_cast<size_t>(m_width) * 4);
    m_sizeMin = engine.ObjectSizeMin();
    m_sizeMax = engine.ObjectSizeMax();
    m_settings = engine.CurrentSettings();
}

// The frame becomes both the working picture and the backup, so a later Reload returns to it. The
// region is reset to the whole picture. A frame of another size or type makes CV_Assert throw
// before anything has changed.
void StraightforwardEngine::SetFrame(const cv::Mat& grey)
{
    CV_Assert(grey.type() == CV_8UC1 && grey.cols == m_width && grey.rows == m_height);
    grey.copyTo(m_working);
    m_region = cv::Rect(0, 0, m_width, m_height);
    m_working.copyTo(m_backup);
    m_backupRegion = m_region;
}

// The sizes are diameters; FindCircles halves them into radii.
void StraightforwardEngine::SetObjectSize(int minimum, int maximum)
{
    m_sizeMin = minimum;
    m_sizeMax = maximum;
}

// The result shares m_working's pixels, so a filter writing to it changes the working picture
// directly.
cv::Mat StraightforwardEngine::region()
{
    return isolated(m_working, m_region);
}

// ---------------------------------------------------------------- display pipeline

void StraightforwardEngine::ToDisplay()
{
    // dst already has the size and type cvtColor wants, so the result goes straight into
    // m_display. Pixels outside the region keep what they showed before.
    cv::Mat dst = isolated(m_display, m_region);
    cv::cvtColor(region(), dst, cv::COLOR_GRAY2BGRA);
}

void StraightforwardEngine::Present()
{
    // Copied row by row, because the two pictures may pad their rows differently.
    for (int r = 0; r < m_display.rows; ++r)
        std::memcpy(m_window.row(r), m_display.ptr(r), static_cast<size_t>(m_display.cols) * m_display.channels());
}

void StraightforwardEngine::DrawOverlay()
{
    using platform::BrushStyle;
    using platform::PenStyle;
    platform::Canvas& c = m_canvas;
    const int w = m_display.cols;
    const int h = m_display.rows;
    c.setPenColour(common::kRed);
    c.setPenStyle(PenStyle::Dotted);
    c.setPenWidth(1);
    c.setBrushStyle(BrushStyle::Clear);
    c.moveTo(0, h >> 1);
    c.lineTo(w, h >> 1);
    c.moveTo(w >> 1, 0);
    c.lineTo(w >> 1, h);
    // The ellipse is a centred circle of 80% of the shorter side. For 640 x 480, d is 384, x1 is
    // 128 and y1 is 48, so the box runs from (128,48) to (512,432).
    int d = std::min(w, h);
    d = static_cast<int>(d * 0.8);
    const int x1 = (w - d) >> 1;
    const int y1 = (h - d) >> 1;
    c.setPenStyle(PenStyle::Dotted);
    c.setPenColour(common::kLime);
    c.ellipse(x1, y1, w - x1, h - y1);
    c.setPenStyle(PenStyle::Solid);
    c.setBrushColour(common::kSilver);
    c.setBrushStyle(BrushStyle::Solid);
    c.setFontColour(common::kBlue);
    c.textOut(10, h - 50, QStringLiteral("Length 40 :"));
    // The bars are as long as their labels say: lineTo leaves out its end point, so 70 to 110
    // draws 40 pixels, and 70 to 150 below draws 80.
    c.moveTo(70, h - 44);
    c.lineTo(110, h - 44);
    c.textOut(10, h - 30, QStringLiteral("Length 80 :"));
    c.moveTo(70, h - 24);
    c.lineTo(150, h - 24);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Only pixels with some colour reach the window; black ones let the picture show
            // through.
            const std::uint32_t v = m_overlay.row(y)[x] & 0x00FFFFFFu;
            if (v != 0)
                m_window.row(y)[x] = v;
        }
    // Text written by a finder stays on the canvas until this point. Clearing it here keeps old
    // results out of the next drawing, and the pending lines become the shown ones at the same
    // moment.
    m_canvas.fillBlack(0, 0, m_overlay.width(), m_overlay.height());
    m_shownLines = m_pendingLines;
    m_pendingLines.clear();
}

// Keeps the drawn text and its string together, so m_shownLines tells what the overlay displayed.
void StraightforwardEngine::writeLine(int x, int y, const std::string& text)
{
    m_canvas.textOut(x, y, QString::fromStdString(text));
    m_pendingLines.push_back(text);
}

// ---------------------------------------------------------------- filters

void StraightforwardEngine::Smooth(int type)
{
    const Settings& s = m_settings;
    cv::Mat r = region();
    if (type == kSmoothGaussian) {
        cv::GaussianBlur(r, r, cv::Size(s.gaussianSize, s.gaussianSize), 0.0, 0.0, cv::BORDER_REPLICATE);
        return;
    }
    if (type == kSmoothBlur) {
        cv::blur(r, r, cv::Size(s.boxSize, s.boxSize), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        return;
    }
    // bilateralFilter cannot work in place, so it reads from a copy.
    const cv::Mat copy = r.clone();
    cv::bilateralFilter(copy, r, s.bilateralDiameter, s.bilateralSigmaColour, s.bilateralSigmaSpace,
                        cv::BORDER_REPLICATE);
}

void StraightforwardEngine::Binarise()
{
    cv::Mat r = region();
    // The comparison is strict: with a threshold of 128, a pixel of 128 becomes 0 and one of 129
    // becomes 255.
    cv::threshold(r, r, m_settings.binariseThreshold, 255.0, cv::THRESH_BINARY);
}

void StraightforwardEngine::InvertColor()
{
    cv::Mat r = region();
    cv::bitwise_not(r, r);
}

void StraightforwardEngine::EdgeDetect()
{
    Smooth(kSmoothBilateral);
    Binarise();
    Smooth(kSmoothGaussian);
    cv::Mat r = region();
    // The edge picture has r's size and type, so it replaces the working region itself and later
    // commands start from the edges.
    cv::Canny(r, r, m_settings.edgeCannyLow, m_settings.edgeCannyHigh, m_settings.edgeAperture);
}

// Brings back the region together with the picture. Without a backup it returns 0 and changes
// nothing.
int StraightforwardEngine::RestoreImage()
{
    if (m_backup.empty())
        return 0;
    m_backup.copyTo(m_working);
    m_region = m_backupRegion;
    return 1;
}

// ---------------------------------------------------------------- finders

int StraightforwardEngine::FindCircles()
{
    const Settings& s = m_settings;
    // The working region stays binarised and blurred afterwards; only RestoreImage or a new frame
    // brings the grey picture back.
    Binarise();
    cv::Mat r = region();
    cv::GaussianBlur(r, r, cv::Size(s.circleBlurSize, s.circleBlurSize), 0.0, 0.0, cv::BORDER_REPLICATE);
    // Diameters become radii: sizes of 40 and 81 give 20 and 40.
    const int rMin = m_sizeMin >> 1;
    const int rMax = m_sizeMax >> 1;
    const double minDistance = rMax * s.circleMinDistance;
    std::vector<cv::Vec3f> circles;
    cv::HoughCircles(r, circles, cv::HOUGH_GRADIENT, s.circleResolution, minDistance, s.circleCannyThreshold,
                     s.circleVotes, rMin, rMax);
    // Each retry blurs the already blurred region once more, so the smoothing adds up until a
    // circle appears or circleRetries is used up.
    for (int tries = 0; tries < s.circleRetries && circles.empty(); ++tries) {
        cv::GaussianBlur(r, r, cv::Size(s.circleRetryBlurSize, s.circleRetryBlurSize), 0.0, 0.0, cv::BORDER_REPLICATE);
        cv::HoughCircles(r, circles, cv::HOUGH_GRADIENT, s.circleResolution, minDistance, s.circleCannyThreshold,
                         s.circleVotes, rMin, rMax);
    }
    const int x = m_display.cols - 150;
    int y = 10;
    m_canvas.setFontColour(common::kWhite);
    for (size_t j = 0; j < circles.size(); ++j) {
        // Centres are relative to the region, so its origin is added, plus one pixel. A centre at
        // 99.6 in a region starting at 10 becomes 100 + 10 + 1 = 111.
        const int cx = roundHalfAway(circles[j][0]) + m_region.x + 1;
        const int cy = roundHalfAway(circles[j][1]) + m_region.y + 1;
        const int radius = roundHalfAway(circles[j][2]);
        cv::circle(m_display, cv::Point(cx, cy), 1, kGreen, 2, cv::LINE_8);
        cv::circle(m_display, cv::Point(cx, cy), radius, kBlue, 2, cv::LINE_8);
        writeLine(x, y, line("Circle Found %d (%d,%d)", static_cast<int>(j) + 1, cx, cy));
        y += 20;
    }
    return static_cast<int>(circles.size());
}

int StraightforwardEngine::FindSquares()
{
    // The order counts: bilateral smoothing first evens out the grey values, then the threshold
    // splits them, and the Gaussian softens the steps before the edge search.
    Smooth(kSmoothBilateral);
    Binarise();
    Smooth(kSmoothGaussian);
    const std::vector<cv::Point> corners = squareCorners(region(), m_region.tl(), m_settings);
    const int x = m_display.cols - 150;
    int y = 10;
    m_canvas.setFontColour(common::kWhite);
    int count = 0;
    for (size_t i = 0; i + 4 <= corners.size(); i += 4) {
        const cv::Point* p = &corners[i];
        // The mean of the corners, rounded down by the shift: 10 + 50 + 51 + 10 = 121 gives 30.
        const int cx = (p[0].x + p[1].x + p[2].x + p[3].x) >> 2;
        const int cy = (p[0].y + p[1].y + p[2].y + p[3].y) >> 2;
        const cv::Point* pts[] = {p};
        const int npts[] = {4};
        cv::polylines(m_display, pts, npts, 1, true, kBlue, 2, cv::LINE_4);
        cv::circle(m_display, cv::Point(cx, cy), 1, kGreen, 2, cv::LINE_8);
        ++count;
        writeLine(x, y, line("Square Found %d (%d,%d)", count, cx, cy));
        y += 20;
    }
    return count;
}

int StraightforwardEngine::FindTriangles()
{
    // Here the threshold comes before the bilateral filter, the reverse of FindSquares, so the two
    // finders search different pictures even from the same start.
    Binarise();
    Smooth(kSmoothBilateral);
    Smooth(kSmoothGaussian);
    const std::vector<cv::Point> corners = triangleCorners(region(), m_region.tl(), m_settings);
    const int x = m_display.cols - 150;
    int y = 10;
    m_canvas.setFontColour(common::kWhite);
    int count = 0;
    for (size_t i = 0; i + 3 <= corners.size(); i += 3) {
        const cv::Point* p = &corners[i];
        // The mean is rounded to the nearest pixel for coordinates from zero up: a sum of 61 gives
        // 20, a sum of 62 gives 21.
        const int cx = static_cast<int>((p[0].x + p[1].x + p[2].x) * (1.0 / 3.0) + 0.5);
        const int cy = static_cast<int>((p[0].y + p[1].y + p[2].y) * (1.0 / 3.0) + 0.5);
        const cv::Point* pts[] = {p};
        const int npts[] = {3};
        cv::polylines(m_display, pts, npts, 1, true, kBlue, 2, cv::LINE_4);
        cv::circle(m_display, cv::Point(cx, cy), 1, kGreen, 2, cv::LINE_8);
        ++count;
        writeLine(x, y, line("Triangle Found %d (%d,%d)", count, cx, cy));
        y += 20;
    }
    return count;
}

int StraightforwardEngine::FindLines()
{
    // The grey picture is taken to the display and window before Canny overwrites the region, so
    // the red lines end up on the picture and not on its edges.
    ToDisplay();
    Present();
    cv::Mat r = region();
    const Settings& s = m_settings;
    cv::Canny(r, r, s.lineCannyLow, s.lineCannyHigh, s.lineAperture);
    std::vector<cv::Vec4i> segments;
    // lineAngle is in degrees and HoughLinesP wants radians: 1 becomes about 0.0175.
    cv::HoughLinesP(r, segments, s.lineRho, s.lineAngle * (CV_PI / 180.0), s.lineVotes, s.lineMinLength, s.lineMaxGap);
    for (const cv::Vec4i& g : segments)
        cv::line(m_display, cv::Point(g[0], g[1]) + m_region.tl(), cv::Point(g[2], g[3]) + m_region.tl(), kRed, 2,
                 cv::LINE_8);
    return static_cast<int>(segments.size());
}

// ---------------------------------------------------------------- commands

int StraightforwardEngine::Run(commands::Command command)
{
    using commands::Command;
    // Filters and a successful Reload return 1. Finders return how many shapes they found, so 0
    // there means none.
    int result = 1;
    switch (command) {
    case Command::Reload:
        result = RestoreImage();
        // With no backup the command ends here, leaving display, window and overlay untouched.
        if (!result)
            return 0;
        break;
    case Command::Smooth1:
        Smooth(kSmoothGaussian);
        break;
    case Command::Smooth2:
        Smooth(kSmoothBilateral);
        break;
    case Command::InvertColor:
        InvertColor();
        break;
    case Command::Edge:
        EdgeDetect();
        break;
    case Command::FindCircle:
        // The display is filled before the search because the finder binarises the working region:
        // the marks then lie on the picture as it was before.
        ToDisplay();
        result = FindCircles();
        Present();
        DrawOverlay();
        return result;
    case Command::FindSquare:
        ToDisplay();
        result = FindSquares();
        Present();
        DrawOverlay();
        return result;
    case Command::FindTriangle:
        ToDisplay();
        result = FindTriangles();
        Present();
        DrawOverlay();
        return result;
    case Command::FindLine:
        ToDisplay();
        result = FindLines();
        Present();
        DrawOverlay();
        return result;
    }
    // Reload and the filters arrive here after changing the region, so the window shows their
    // result.
    ToDisplay();
    Present();
    DrawOverlay();
    return result;
}

// With both flags set, FindSquares works on the region FindCircles has already binarised and
// blurred, so its result can differ from a search on its own. Both draw on the same display, which
// is presented once at the end.
void StraightforwardEngine::ShowFrame(bool findCircles, bool findSquares)
{
    ToDisplay();
    if (findCircles)
        FindCircles();
    if (findSquares)
        FindSquares();
    Present();
    DrawOverlay();
}

}  // namespace reference
