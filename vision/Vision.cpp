#include "vision/Vision.h"
#include "vision/kernels/VectorDispatch.h"
#include "vision/pictures/PictureFile.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

CVision* Vision = nullptr;

namespace {

// A header over r's pixels with no knowledge of the parent image: OpenCV's filters then
// treat the region's own edge as the image border.
cv::Mat isolated(cv::Mat& image, const cv::Rect& r)
{
    return cv::Mat(r.height, r.width, image.type(), image.ptr(r.y) + r.x * image.elemSize(), image.step);
}

// Every frame, OpenCV's filters and transforms allocate and free buffers of the picture's size.
// Left to its defaults, the allocator maps such blocks fresh and hands them back to the system
// on every free, so each frame pays for page faults on memory it had a moment ago. Keeping
// freed memory in the process makes the same blocks serve every frame, and the resident size
// stays flat over a long live run.
void keepFreedMemory()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    });
#endif
}

// True when any byte of the row is not zero. Four independent accumulators, so that the loop
// runs at the speed of the loads. (OpenCV's universal intrinsics at the baseline width.)
bool rowHasPixels(const std::uint32_t* row, int count)
{
    constexpr int kLanes = cv::v_uint32::nlanes;
    int x = 0;
    cv::v_uint32 a0 = cv::vx_setzero_u32(), a1 = a0, a2 = a0, a3 = a0;
    for (; x + 4 * kLanes <= count; x += 4 * kLanes) {
        a0 |= cv::vx_load(row + x);
        a1 |= cv::vx_load(row + x + kLanes);
        a2 |= cv::vx_load(row + x + 2 * kLanes);
        a3 |= cv::vx_load(row + x + 3 * kLanes);
    }
    bool any = cv::v_check_any((a0 | a1 | a2 | a3) != cv::vx_setzero_u32());
    for (; x < count; ++x)
        any = any || row[x] != 0;
    return any;
}

// One row of grey values as B, G, R, A pixels: the grey in B, G and R, 255 in A.
void greyToBgra(const std::uint8_t* in, std::uint32_t* out, int count)
{
    constexpr int kLanes = cv::v_uint8::nlanes;
    const cv::v_uint8 alpha = cv::vx_setall_u8(255);
    int x = 0;
    for (; x + kLanes <= count; x += kLanes) {
        const cv::v_uint8 g = cv::vx_load(in + x);
        cv::v_store_interleave(reinterpret_cast<std::uint8_t*>(out + x), g, g, g, alpha);
    }
    for (; x < count; ++x)
        out[x] = 0xFF000000u | (static_cast<std::uint32_t>(in[x]) * 0x010101u);
}

// The same into two rows at once, the display image's and the window surface's.
void greyToBgraTwice(const std::uint8_t* in, std::uint32_t* out, std::uint32_t* copy, int count)
{
    constexpr int kLanes = cv::v_uint8::nlanes;
    const cv::v_uint8 alpha = cv::vx_setall_u8(255);
    int x = 0;
    for (; x + kLanes <= count; x += kLanes) {
        const cv::v_uint8 g = cv::vx_load(in + x);
        cv::v_store_interleave(reinterpret_cast<std::uint8_t*>(out + x), g, g, g, alpha);
        cv::v_store_interleave(reinterpret_cast<std::uint8_t*>(copy + x), g, g, g, alpha);
    }
    for (; x < count; ++x)
        out[x] = copy[x] = 0xFF000000u | (static_cast<std::uint32_t>(in[x]) * 0x010101u);
}

// The first column (or row) of the part taken from a picture room pixels larger than the area,
// at a fraction of that room: floor(fraction * room + 0.5), so that 0.5 gives the centred crop
// the picture has always had, ceil(room / 2).
int partStart(int room, double fraction)
{
    return std::clamp(static_cast<int>(std::floor(fraction * room + 0.5)), 0, room);
}

}  // namespace

CVision::CVision(platform::PictureControl& picture, const cv::Scalar& background)
    : m_background(background),
      m_picture(picture),
      m_bitmap(picture.bitmap()),
      m_width(picture.width()),
      m_height(picture.height())
{
    keepFreedMemory();
    // Zeroed, so that nothing uninitialised is ever shown or read before the first load.
    m_working = cv::Mat::zeros(m_height, m_width, CV_8UC1);
    m_display = cv::Mat::zeros(m_height, m_width, CV_8UC4);
    m_region = cv::Rect(0, 0, m_width, m_height);
    m_overlay = std::make_unique<platform::Surface>(m_width, m_height);
    m_canvas = std::make_unique<platform::Canvas>(*m_overlay);
    m_canvas->fillBlack(0, 0, m_width, m_height);
}

CVision::~CVision()
{
    StopCamera();
    m_lastError.clear();
    m_lastReason.clear();
}

void CVision::SetObjectSize(int minimum, int maximum)
{
    m_objectSizeMin = minimum;
    m_objectSizeMax = maximum;
}

bool CVision::SetSettings(const Settings& settings)
{
    if (!CheckSettings(settings))
        return false;
    m_settings = settings;
    return true;
}

CVision::PictureState CVision::SaveState() const
{
    return {m_working.clone(), m_region, m_display.clone(), m_canvas->state(), m_shownLines, m_detections};
}

void CVision::RestoreState(const PictureState& state)
{
    // Into the buffers in place, so that headers over them stay valid.
    state.working.copyTo(m_working);
    m_region = state.region;
    state.display.copyTo(m_display);
    ClearOverlay();
    m_canvas->setState(state.canvas);
    m_shownLines = state.shownLines;
    m_detections = state.detections;
}

void CVision::SetWorkingRegion(const cv::Rect& region)
{
    m_region = region & cv::Rect(0, 0, m_width, m_height);
}

cv::Mat CVision::Region()
{
    return isolated(m_working, m_region);
}

// ---------------------------------------------------------------- display pipeline

void CVision::ToDisplay()
{
    // What cv::cvtColor(COLOR_GRAY2BGRA) computes (B = G = R = grey, A = 255), row by row on
    // this thread: the copy is too short for handing it out to other threads to pay.
    const cv::Mat src = Region();
    cv::Mat dst = isolated(m_display, m_region);
    vectordispatch::ClearUpperHalves();
    for (int y = 0; y < src.rows; ++y)
        greyToBgra(src.ptr<std::uint8_t>(y), dst.ptr<std::uint32_t>(y), src.cols);
}

void CVision::Present()
{
    const size_t rowBytes = static_cast<size_t>(m_display.cols) * m_display.elemSize();
    const int rows = std::min(m_display.rows, m_bitmap.height());
    if (rows > 0 && m_display.isContinuous() && static_cast<size_t>(m_bitmap.stride()) == rowBytes &&
        m_bitmap.width() == m_display.cols) {
        // Both sides hold their rows back to back: one block.
        std::memcpy(m_bitmap.row(0), m_display.ptr(0), rowBytes * rows);
    } else {
        for (int r = 0; r < rows; ++r)
            std::memcpy(m_bitmap.row(r), m_display.ptr(r), rowBytes);
    }
    m_picture.invalidate();
}

void CVision::showPicture()
{
    // ToDisplay, then Present, in one pass: the region's rows are converted once and stored
    // into both, so that the display image's 1.2 MB are not read back for the window's copy;
    // the rest of each row is copied as Present copies it. Where the window surface's rows are
    // not the display image's width, the two steps run as they are.
    if (m_bitmap.width() != m_display.cols) {
        ToDisplay();
        Present();
        return;
    }
    const size_t rowBytes = static_cast<size_t>(m_display.cols) * m_display.elemSize();
    const int rows = std::min(m_display.rows, m_bitmap.height());
    const cv::Mat src = Region();
    const int left = m_region.x;
    const int right = m_region.x + m_region.width;
    vectordispatch::ClearUpperHalves();
    for (int y = 0; y < m_display.rows; ++y) {
        std::uint32_t* out = m_display.ptr<std::uint32_t>(y);
        std::uint32_t* copy = y < rows ? m_bitmap.row(y) : nullptr;
        const bool inRegion = y >= m_region.y && y < m_region.y + m_region.height && m_region.width > 0;
        if (!inRegion) {
            if (copy)
                std::memcpy(copy, out, rowBytes);
            continue;
        }
        const std::uint8_t* in = src.ptr<std::uint8_t>(y - m_region.y);
        if (!copy) {
            greyToBgra(in, out + left, m_region.width);
            continue;
        }
        std::memcpy(copy, out, static_cast<size_t>(left) * sizeof(std::uint32_t));
        greyToBgraTwice(in, out + left, copy + left, m_region.width);
        std::memcpy(copy + right, out + right, static_cast<size_t>(m_display.cols - right) * sizeof(std::uint32_t));
    }
    m_picture.invalidate();
}

void CVision::FillBackground()
{
    m_display.setTo(m_background);
}

void CVision::ClearOverlay()
{
    m_canvas->fillBlack(0, 0, m_overlay->width(), m_overlay->height());
    m_pendingLines.clear();
}

void CVision::drawFixedOverlay(platform::Canvas& c) const
{
    using platform::BrushStyle;
    using platform::PenStyle;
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

    int d = std::min(w, h);
    d = static_cast<int>(d * 0.8);
    const int x1 = (w - d) >> 1;
    const int y1 = (h - d) >> 1;
    const int x2 = w - x1;
    const int y2 = h - y1;
    c.setPenStyle(PenStyle::Dotted);
    c.setPenColour(common::kLime);
    c.ellipse(x1, y1, x2, y2);

    c.setPenStyle(PenStyle::Solid);
    c.setBrushColour(common::kSilver);
    c.setBrushStyle(BrushStyle::Solid);
    c.setFontColour(common::kBlue);
    c.textOut(10, h - 50, QStringLiteral("Length 40 :"));
    c.moveTo(70, h - 44);
    c.lineTo(110, h - 44);
    c.textOut(10, h - 30, QStringLiteral("Length 80 :"));
    c.moveTo(70, h - 24);
    c.lineTo(150, h - 24);
}

void CVision::renderFixedOverlay()
{
    // Every call draws the same opaque, unantialiased pixels over whatever the overlay holds,
    // so drawing it once on a blank surface gives every pixel it ever sets.
    platform::Surface blank(m_overlay->width(), m_overlay->height());
    platform::Canvas canvas(blank);
    drawFixedOverlay(canvas);
    m_fixedPixels.clear();
    // Row by row through the surface's own pixels: asking the image for the row of every pixel
    // (a check that it is not shared, each time) took a millisecond or so of every engine's
    // first picture.
    const platform::Surface& drawn = blank;
    const int rows = drawn.height(), cols = drawn.width();
    for (int y = 0; y < rows; ++y) {
        const std::uint32_t* row = drawn.row(y);
        for (int x = 0; x < cols; ++x) {
            const std::uint32_t v = row[x] & 0x00FFFFFFu;
            if (v != 0)
                m_fixedPixels.push_back({y, x, v});
        }
    }
    m_fixedState = canvas.state();
    m_fixedRendered = true;
}

void CVision::compositeAndClearOverlay()
{
    // One pass over the overlay: a row with nothing drawn on it is all zero and is skipped;
    // any other row is composited and cleared while it is at hand.
    const int rows = m_overlay->height();
    const int cols = m_overlay->width();
    const int h = std::min(rows, m_bitmap.height());
    const int w = std::min(cols, m_bitmap.width());
    const size_t rowBytes = static_cast<size_t>(cols) * sizeof(std::uint32_t);
    vectordispatch::ClearUpperHalves();
    for (int y = 0; y < rows; ++y) {
        std::uint32_t* src = m_overlay->row(y);
        if (!rowHasPixels(src, cols))
            continue;
        if (y < h) {
            std::uint32_t* dst = m_bitmap.row(y);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = src[x] & 0x00FFFFFFu;
                dst[x] = v != 0 ? v : dst[x];
            }
        }
        std::memset(src, 0, rowBytes);
    }
}

void CVision::DrawOverlay()
{
    if (!m_fixedRendered)
        renderFixedOverlay();
    // The canvas is left as drawing the fixed overlay leaves it.
    m_canvas->setState(m_fixedState);

    // Every pixel whose colour bytes are not all zero was drawn; it reaches the window with
    // a fourth byte of 0. Zero pixels leave the window surface as it is. The fixed overlay
    // lies on top of whatever the finders wrote.
    compositeAndClearOverlay();
    const int h = std::min(m_overlay->height(), m_bitmap.height());
    const int w = std::min(m_overlay->width(), m_bitmap.width());
    std::uint32_t* rowStart = nullptr;
    int rowIndex = -1;
    for (const FixedPixel& p : m_fixedPixels) {
        if (p.y >= h || p.x >= w)
            continue;
        if (p.y != rowIndex) {
            rowIndex = p.y;
            rowStart = m_bitmap.row(p.y);
        }
        rowStart[p.x] = p.value;
    }
    m_shownLines.swap(m_pendingLines);
    m_pendingLines.clear();
}

void CVision::writeResult(int x, int y, const std::string& text)
{
    m_canvas->textOut(x, y, QString::fromStdString(text));
    m_pendingLines.push_back(text);
}

// ---------------------------------------------------------------- loading

int CVision::LoadImage(const std::string& fileName, int colourMode)
{
    // Only a regular file is opened, and a picture too large to decode is refused before it
    // is; the reason says which of these, or what else, kept the picture out.
    return LoadImage(picturefile::Read(fileName, colourMode));
}

// Kept whole: the steps of a load (the checks, the placement, the copy into the working image,
// the background, the backup) are the program's fixed order, each commented where it stands.
int CVision::LoadImage(picturefile::Result read)
{
    constexpr const char* kNotFound = "Error - LoadImage() file not found";
    cv::Mat& picture = read.picture;
    if (picture.empty()) {
        m_lastError = kNotFound;
        m_lastReason = read.reason;
        return 0;
    }
    // Check what can be placed before touching anything, so that a failure changes nothing.
    if (picture.channels() != 1 && picture.channels() != 3) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Error - LoadImage() Unsupport channel (%d)", picture.channels());
        m_lastError = msg;
        m_lastReason = "not a picture this program reads (" + std::to_string(picture.channels()) + " channels)";
        return 0;
    }
    if (picture.depth() != CV_8U) {
        // Only reachable with a colour mode other than grey; 8-bit grey reads never get here.
        try {
            // 16-bit samples span 0 to 65535, floating-point ones 0 to 1 (as HDR and EXR
            // pictures hold them); other depths are taken as grey levels and saturated.
            double scale = 1.0;
            if (picture.depth() == CV_16U)
                scale = 1.0 / 257.0;
            else if (picture.depth() == CV_32F || picture.depth() == CV_64F)
                scale = 255.0;
            cv::Mat eight;
            picture.convertTo(eight, CV_8U, scale);
            picture = eight;
        } catch (const cv::Exception&) {
            m_lastError = kNotFound;
            m_lastReason = "the picture is broken or cut off";
            return 0;
        }
    }

    const int W = m_display.cols;
    const int H = m_display.rows;
    Placement placement{picture.size(), cv::Rect(0, 0, picture.cols, picture.rows), 1.0};
    if (m_settings.loadFit && (picture.cols > W || picture.rows > H)) {
        // The whole picture, reduced to the largest size that fits; grey first, as a grey read
        // gives it.
        const double scale = std::min(static_cast<double>(W) / picture.cols, static_cast<double>(H) / picture.rows);
        const cv::Size size(std::clamp(static_cast<int>(std::lround(picture.cols * scale)), 1, W),
                            std::clamp(static_cast<int>(std::lround(picture.rows * scale)), 1, H));
        cv::Mat grey;
        if (picture.channels() == 3)
            cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        else
            grey = picture;
        cv::Mat reduced;
        cv::resize(grey, reduced, size, 0.0, 0.0, cv::INTER_AREA);
        picture = reduced;
        placement.scale = scale;
    }
    const int dx = (W - picture.cols) >> 1;  // arithmetic shift: -1 stays -1
    const int dy = (H - picture.rows) >> 1;
    // Where the picture is larger, the part taken: at the settings' place in the room it has
    // (at 0.5 exactly the centred crop: -dx).
    const int sx = dx < 0 ? partStart(picture.cols - W, m_settings.loadPartX) : 0;
    const int sy = dy < 0 ? partStart(picture.rows - H, m_settings.loadPartY) : 0;
    const cv::Rect pictureRegion =
        cv::Rect(sx, sy, m_working.cols, m_working.rows) & cv::Rect(0, 0, picture.cols, picture.rows);
    const cv::Rect workRegion =
        cv::Rect(dx, dy, picture.cols, picture.rows) & cv::Rect(0, 0, m_working.cols, m_working.rows);
    if (placement.scale == 1.0)
        placement.part = pictureRegion;

    m_region = workRegion;
    cv::Mat dst = Region();
    if (picture.channels() == 3)
        cv::cvtColor(picture(pictureRegion), dst, cv::COLOR_BGR2GRAY);
    else
        picture(pictureRegion).copyTo(dst);
    m_placement = placement;

    m_working.copyTo(m_backup);
    m_backupRegion = m_region;
    FillBackground();
    // A new picture: nothing has been traced on it yet.
    if (m_tracing)
        m_trace = trace::Trace();
    return 1;
}

int CVision::RestoreImage()
{
    if (m_backup.empty())
        return 0;
    m_backup.copyTo(m_working);
    m_region = m_backupRegion;
    if (m_tracing && !m_traceOpen) {
        m_trace = trace::Trace();
        m_trace.command = "reload";
    }
    return 1;
}

// ---------------------------------------------------------------- trace

void CVision::SetTracing(bool on)
{
    m_tracing = on;
    if (!on)
        m_trace = trace::Trace();
}

CVision::TraceScope::TraceScope(CVision& engine, const char* command)
    : m_engine(engine), m_began(engine.m_tracing && !engine.m_traceOpen)
{
    if (!m_began)
        return;
    engine.m_trace = trace::Trace();
    engine.m_trace.command = command;
    engine.m_traceOpen = true;
    engine.traceStage("input", engine.Region());
}

CVision::TraceScope::~TraceScope()
{
    if (m_began)
        m_engine.m_traceOpen = false;
}

void CVision::traceStage(const char* name, const cv::Mat& picture, double threshold)
{
    if (m_traceOpen)
        m_trace.stages.push_back({name, picture.clone(), threshold});
}

void CVision::traceStage(const std::string& name, const cv::Mat& picture, double threshold)
{
    if (m_traceOpen)
        m_trace.stages.push_back({name, picture.clone(), threshold});
}
