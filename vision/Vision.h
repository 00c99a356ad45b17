#pragma once

#include "platform/Canvas.h"
#include "platform/PictureControl.h"
#include "platform/Surface.h"
#include "vision/Settings.h"
#include "vision/Trace.h"
#include "vision/kernels/BinarisedBilateral.h"
#include "vision/kernels/CircleTransform.h"
#include "vision/kernels/ExactBilateral.h"
#include "vision/kernels/SegmentPainter.h"
#include "vision/kernels/SegmentTransform.h"
#include "vision/kernels/SparseCanny.h"
#include "vision/kernels/SparseGaussian.h"
#include "vision/pictures/PictureFile.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** The background grey every program gives its engine: the colour of the picture area around a
 *  picture smaller than it. */
inline const cv::Scalar kBackgroundGrey(100, 100, 100, 0);

/** Smoothing types, with the numbers the legacy smoothing call used. */
enum SmoothType { kSmoothBlur = 1, kSmoothGaussian = 2, kSmoothBilateral = 4 };

/** Colour modes of LoadImage, the picture reader's flags: 0 grey, 1 colour, -1 unchanged. */
constexpr int kLoadGrey = 0;

/** A found circle: centre x, centre y, radius, in region coordinates. */
using Circle = cv::Vec3f;
struct CircleHoughParams;

/** Buffers the corner collectors reuse from one call to the next when given one. */
struct CornerScratch {
    cv::Mat edges;
    SparseCanny canny;
};

/** One shape a finder drew, in the coordinates it was drawn and listed at. */
struct Detection {
    using Kind = ShapeKind;
    Kind kind = Kind::Circle;
    int number = 0;                 // as listed (1, 2, ...); segments are numbered the same way
    cv::Point centre;               // as listed; for segments the midpoint
    int radius = 0;                 // circles only
    std::vector<cv::Point> points;  // corners of a polygon, or the two end points of a segment
    // The finder's own numbers, in the picture area's coordinates. Circles: the centre and the
    // radius as the transform gave them (the region's offset added, without the pixel right
    // and down the circle is listed at), the accumulator's votes at the centre and the edge
    // pixels in the chosen band of radii (-1 when OpenCV's own transform ran). Polygons: the
    // area of the polygon. -1 where a shape has none.
    cv::Point2f exactCentre{-1.0f, -1.0f};
    float exactRadius = -1.0f;
    int votes = -1;
    int support = -1;
    double area = -1.0;
};

/** The result line the engine writes for a shape ("Circle Found 1 (320,240)"): circles,
 *  squares and triangles by number and centre; empty for segments, which are drawn, not listed. */
std::string ResultLineOf(const Detection& shape);

/** How the last picture was placed in the picture area: its size in the file, the part of it
 *  that was taken (in the file's pixels: all of it unless it is larger than the area), and the
 *  scale it was taken at (below 1 when reduced to fit). Empty before anything is loaded. */
struct Placement {
    cv::Size size;
    cv::Rect part;
    double scale = 1.0;

    bool Known() const { return size.width > 0 && size.height > 0; }
    /** True when less than the whole picture was taken, or it was reduced. */
    bool Partial() const { return part.size() != size || scale != 1.0; }
    bool operator==(const Placement& o) const { return size == o.size && part == o.part && scale == o.scale; }
    bool operator!=(const Placement& o) const { return !(*this == o); }
};

/**
 * The vision engine. Owns the working image (grey, W x H, with a region that every filter
 * and finder stays inside), the display image (B, G, R, A, W x H), the backup of the last
 * load or grab, the overlay surface and its canvas, and the camera capture. Draws into the
 * picture control's surface, which it does not own.
 *
 * Operations return 1/0 or a count and record a message in LastError() where a load, a
 * frame retrieval or a camera start fails; none throws. The operations take no lock: an
 * engine that more than one thread uses (the window's, which its camera worker grabs into) is
 * held with Lock() around every call. Overlay operations need a QGuiApplication for text.
 */
class CVision {
public:
    /** Opens a capture device by index; replaceable so tests and the batch command can open
     *  an image sequence, a video file or a fake device instead. */
    using CaptureOpener = std::function<std::unique_ptr<cv::VideoCapture>(int index)>;

    CVision(platform::PictureControl& picture, const cv::Scalar& background);
    virtual ~CVision();
    CVision(const CVision&) = delete;
    CVision& operator=(const CVision&) = delete;

    // Holding the engine.
    /** This engine held by one thread; released when the hold goes, or earlier by unlock(). */
    using Hold = std::unique_lock<std::mutex>;
    /** Waits until no other thread holds this engine, then holds it. Where threads share an
     *  engine, each grab and each command's whole sequence of engine calls runs under one hold,
     *  and nobody waits for another thread (a dialog, a worker's end) while holding it. An
     *  engine that only one thread uses (each batch worker's own) needs no hold. Not
     *  recursive: a thread that holds the engine must not ask for it again. Other engines are
     *  not affected. */
    [[nodiscard]] Hold Lock() { return Hold(m_mutex); }

    // Display pipeline.
    /** Copies the working image's region into the display image as grey B = G = R, A = 255. */
    void ToDisplay();
    /** Copies the display image into the window surface and asks for a repaint. */
    void Present();
    /** Sets every pixel of the display image to the background colour. */
    void FillBackground();
    /** Puts crosshair, target circle and scale bars over everything drawn on the overlay,
     *  copies every drawn pixel into the window surface, then clears the overlay. Leaves the
     *  overlay canvas with a solid lime pen, a solid silver brush and blue text. */
    void DrawOverlay();
    /** Sets every overlay pixel to zero ("nothing drawn"). */
    void ClearOverlay();
    /** Stores the object size range (diameters); no checks. */
    void SetObjectSize(int minimum, int maximum);
    /** The settings every filter and finder works with from the next call on. False, and
     *  nothing changed, when a value is not one the table allows (CheckSettings). */
    bool SetSettings(const Settings& settings);
    const Settings& CurrentSettings() const { return m_settings; }
    /** The display image itself (not a copy); what Save writes. */
    cv::Mat& GetDisplayImage() { return m_display; }

    // Loading and restoring.
    /** Reads a picture (name in UTF-8), converts it to grey and places it centred. One larger
     *  than W x H is cropped to its part at the settings' position (the centre by default) or,
     *  with loadFit, reduced to fit with cv::INTER_AREA (LastPlacement tells which). 1 on
     *  success; 0 with LastError() and LastErrorReason() set and nothing
     *  changed otherwise. Only a regular file is read, and a picture whose decoding would take
     *  more than 1 GiB is refused before it is decoded (see picturefile::Read). */
    int LoadImage(const std::string& fileName, int colourMode);
    /** LoadImage of a file already read by picturefile::Read (on any thread, so that the next
     *  file can be read while this engine works): the same checks, placing and failures. */
    int LoadImage(picturefile::Result read);
    /** Puts back the backup, pixels and region. 1, or 0 when there is no backup yet. */
    int RestoreImage();

    // Filters, in place inside the working region, with the current settings (the defaults
    // in brackets).
    /** Gaussian (5 x 5) or box (5 x 5), or from a copy bilateral (diameter 17, sigmas 17) or
     *  median (17). Always 1. */
    int Smooth(int type);
    /** Threshold (120): above becomes 255, the rest 0. */
    void Binarise();
    void InvertColor();
    /** Bilateral, binarise, Gaussian, then Canny (0 / 50, aperture 5). */
    void EdgeDetect();

    // Finders: draw into the display image, list on the overlay, return the count.
    int FindCircles();
    int FindSquares();
    int FindTriangles();
    /** Shows the picture first (ToDisplay, Present), then finds and draws segments. */
    int FindLines();

    /** What a filter or finder starts from and changes: the working image and its region, the
     *  display image, the canvas state, and the last finder's shapes and result lines. */
    struct PictureState {
        cv::Mat working;
        cv::Rect region;
        cv::Mat display;
        platform::CanvasState canvas;
        std::vector<std::string> shownLines;
        std::vector<Detection> detections;
    };
    /** A copy of the state between two commands (the overlay is clear then). */
    PictureState SaveState() const;
    /** Puts a saved state back, so that a command run next gives exactly what it gave when
     *  run from that state. Clears the overlay. */
    void RestoreState(const PictureState& state);

    // Camera.
    int StartCamera(int index);
    int StopCamera();
    /** Takes a capture opened elsewhere (a video file) as the camera, so that GrabFrame reads
     *  it as it reads a device. 1 when taken; 0, and the capture is dropped, when it is not
     *  open or a camera is open already. */
    int AdoptCapture(std::unique_ptr<cv::VideoCapture> capture);
    /** Grabs a frame into the top-left of the working image; 1 when a frame was taken. A frame
     *  too large to take in (picturefile::FrameFits), whatever the video's header said, is
     *  refused before it is converted: 0, with LastError() "Error - GrabFrame()" and the reason
     *  in LastErrorReason() and FrameRefusal(). */
    int GrabFrame();
    /** Why the last GrabFrame refused the frame it grabbed; empty when it took it or when there
     *  was no frame (the video's end, a failed grab). */
    const std::string& FrameRefusal() const { return m_frameRefusal; }
    bool CameraOpen() const { return m_capture != nullptr; }
    void SetCaptureOpener(CaptureOpener opener);
    /** Frames grabbed since the capture was opened or last went back to its start: the number of
     *  the frame in the working image, from 1; 0 before the first grab or without a capture. */
    int FrameNumber() const { return m_frameNumber; }
    /** The frames the capture says it holds (a video's length), or 0 when it does not say (a
     *  camera, a stream). */
    int FrameCount() const { return m_frameCount; }
    /** With loop on, a grab that fails at the end of a video takes the video back to its first
     *  frame (CAP_PROP_POS_FRAMES 0) and grabs that, which is frame 1 again; a capture that cannot
     *  go back ends as without loop. Off at first; kept from one capture to the next. */
    void SetLoop(bool on) { m_loop = on; }
    bool Loop() const { return m_loop; }

    // State, for the window, the batch command and tests.
    const std::string& LastError() const { return m_lastError; }
    /** Why the last load failed, in words for the user ("the file does not exist", "not a
     *  regular file (a named pipe)", "the picture is too large: ..."); kept beside the error
     *  text, which stays as it always was. */
    const std::string& LastErrorReason() const { return m_lastReason; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int ObjectSizeMin() const { return m_objectSizeMin; }
    int ObjectSizeMax() const { return m_objectSizeMax; }
    cv::Mat& WorkingImage() { return m_working; }
    cv::Rect WorkingRegion() const { return m_region; }
    void SetWorkingRegion(const cv::Rect& region);
    /** The working region as an image of its own: a header over the region's pixels that
     *  does not know its parent, so border handling replicates the region's own edge. */
    cv::Mat Region();
    bool HasBackup() const { return !m_backup.empty(); }
    const cv::Mat& BackupImage() const { return m_backup; }
    cv::Rect BackupRegion() const { return m_backupRegion; }
    platform::Surface& Overlay() { return *m_overlay; }
    platform::Canvas& OverlayCanvas() { return *m_canvas; }
    platform::Surface& WindowBitmap() { return m_bitmap; }
    /** Result lines composited by the last DrawOverlay, in order. */
    const std::vector<std::string>& ShownResultLines() const { return m_shownLines; }
    /** Shapes drawn by the last finder that ran. */
    const std::vector<Detection>& LastDetections() const { return m_detections; }
    /** How the picture of the last load (or frame of the last grab) was placed. */
    const Placement& LastPlacement() const { return m_placement; }

    // The trace of the last command ("See why").
    /** From the next filter or finder on, keeps the pictures of its stages and the candidates
     *  its tests examined (LastTrace). Off at first: an engine that does not trace copies and
     *  allocates nothing for it, and tracing changes no result. Turning it off drops the trace. */
    void SetTracing(bool on);
    bool Tracing() const { return m_tracing; }
    /** Off at first: a finder draws each shape into the display image and lists it on the
     *  overlay. On: it records the same shapes in LastDetections() and leaves the display image
     *  and the overlay as they were, for a caller that takes the shapes alone (the Python
     *  module's one-call finders). */
    void SetListOnly(bool on) { m_listOnly = on; }
    /** What the last filter or finder did while tracing: its command word, its stages from the
     *  region it started from ("input") to the last, and for a finder every candidate with its
     *  verdict; the kept candidates are LastDetections(), in order. After a load, or with
     *  tracing off, empty; after Reload, the command "reload" alone. */
    const trace::Trace& LastTrace() const { return m_trace; }

private:
    /** One pixel of the fixed overlay: where it is in the window surface and its value there. */
    struct FixedPixel {
        int y;
        int x;
        std::uint32_t value;
    };

    void writeResult(int x, int y, const std::string& text);
    /** A capture has just been taken: frames are counted from its start. */
    void captureTaken();
    /** A command's trace: the outermost filter or finder call begins it (when tracing), the
     *  steps it calls add their stages to it. */
    class TraceScope {
    public:
        TraceScope(CVision& engine, const char* command);
        ~TraceScope();
        TraceScope(const TraceScope&) = delete;
        TraceScope& operator=(const TraceScope&) = delete;

    private:
        CVision& m_engine;
        bool m_began;
    };
    /** Adds a stage (a copy of the picture) to the trace being taken; nothing when none is. */
    void traceStage(const char* name, const cv::Mat& picture, double threshold = -1.0);
    void traceStage(const std::string& name, const cv::Mat& picture, double threshold = -1.0);
    bool traceOpen() const { return m_traceOpen; }
    /** The circle transform on the region, traced as the attempt-th try when a trace is taken. */
    std::vector<Circle> houghCircles(const cv::Mat& region, const CircleHoughParams& params, int attempt);
    /** The bilateral smoothing followed by Binarise, on the region: the shortcut where the
     *  settings are the ones it is made for, else the two steps as they are. */
    void bilateralThenBinarise(cv::Mat& region);
    /** The finders' one reporting step. startResultList begins the list (a finder that lists
     *  shapes calls it once, found or not); reportShape draws a shape into the display image
     *  as its finder always has, lists it on the overlay (all but segments) and records it in
     *  LastDetections(). Shapes are reported in the order found, numbered from 1. */
    void startResultList();
    void reportShape(const Detection& shape);
    /** ToDisplay, then Present: the same pixels, in one pass over the region. */
    void showPicture();
    void drawFixedOverlay(platform::Canvas& canvas) const;
    void renderFixedOverlay();
    void compositeAndClearOverlay();

    // What Lock() holds; guards every field below.
    std::mutex m_mutex;
    // Field order follows ownership: images, then surfaces, then the device.
    cv::Mat m_backup;
    cv::Rect m_backupRegion;
    cv::Mat m_working;
    cv::Rect m_region;
    cv::Mat m_display;
    cv::Scalar m_background;
    platform::PictureControl& m_picture;
    platform::Surface& m_bitmap;
    std::unique_ptr<platform::Surface> m_overlay;
    std::unique_ptr<platform::Canvas> m_canvas;
    std::unique_ptr<cv::VideoCapture> m_capture;
    CaptureOpener m_openCapture;
    int m_frameNumber = 0;
    int m_frameCount = 0;
    bool m_loop = false;
    cv::Mat m_frame;
    int m_objectSizeMin = 0;
    int m_objectSizeMax = 0;
    Settings m_settings;
    std::string m_lastError;
    std::string m_lastReason;
    std::string m_frameRefusal;
    int m_width;
    int m_height;
    std::vector<std::string> m_pendingLines;
    std::vector<std::string> m_shownLines;
    std::vector<Detection> m_detections;
    Placement m_placement;
    // Working buffers kept from one call to the next, so that a live frame allocates nothing.
    BinarisedBilateral m_binarisedBilateral;
    ExactBilateral m_exactBilateral;
    SparseCanny m_canny;
    SparseGaussian m_gaussian;
    cv::Mat m_smoothSource;
    CornerScratch m_corners;
    std::vector<double> m_areas;
    CircleTransform m_circleTransform;
    SegmentTransform m_segmentTransform;
    SegmentPainter m_segmentPainter;
    // The fixed overlay is the same on every pass: drawn once, then copied as a list of pixels.
    std::vector<FixedPixel> m_fixedPixels;
    // The canvas state drawing the fixed overlay ends with.
    platform::CanvasState m_fixedState;
    bool m_fixedRendered = false;
    bool m_tracing = false;
    bool m_traceOpen = false;  // a command's trace is being taken
    bool m_listOnly = false;   // finders record their shapes without drawing or listing them
    trace::Trace m_trace;
};

/** Cosine of the angle at p0 between the directions to p1 and p2. */
double CosineAngle(cv::Point p1, cv::Point p2, cv::Point p0);

/** What a corner collector works with: the Canny edges of the region, dilated, then each
 *  contour (every one, or the outermost only) approximated by a polygon with a tolerance of
 *  that fraction of its length, kept
 *  when its area is above the least one (and, for squares, the |cosine| at its second and
 *  third corners below the largest one). */
struct PolygonParams {
    double cannyLow;
    double cannyHigh;
    int aperture;
    int dilations;
    double tolerance;
    double minArea;
    double maxCosine;  // squares only
    int retrieval;     // cv::RETR_LIST (every contour) or cv::RETR_EXTERNAL (the outermost only)
};
PolygonParams SquareParams(const Settings& settings);
PolygonParams TriangleParams(const Settings& settings);

/** Corners of every accepted four-cornered polygon in a binarised region, four points per
 *  shape, shifted by offset. The region is not changed. With areas given, each shape's area is
 *  added to it; with a trace given, the edges and the dilated edges are added to its stages and
 *  every contour to its candidates, with its polygon and verdict. */
std::vector<cv::Point> FindSquareCorners(const cv::Mat& region, cv::Point offset,
                                         const PolygonParams& params = SquareParams(Settings()),
                                         CornerScratch* scratch = nullptr, std::vector<double>* areas = nullptr,
                                         trace::Trace* trace = nullptr);
/** Corners of every accepted triangle, three points per shape, shifted by offset. */
std::vector<cv::Point> FindTriangleCorners(const cv::Mat& region, cv::Point offset,
                                           const PolygonParams& params = TriangleParams(Settings()),
                                           CornerScratch* scratch = nullptr, std::vector<double>* areas = nullptr,
                                           trace::Trace* trace = nullptr);

/** The circle transform's parameters, as OpenCV's Hough gradient method takes them. */
struct CircleHoughParams {
    double resolution;      // dp
    double minDistance;     // between centres
    double cannyThreshold;  // param1
    double votes;           // param2
    int minRadius;
    int maxRadius;
};
/** The circle finder's parameters for an object size range (diameters): radii half of it
 *  (rounded down), the least distance between centres a multiple of the largest radius. */
CircleHoughParams CircleParams(const Settings& settings, int objectSizeMin, int objectSizeMax);

/** The circle transform on a prepared region: what cv::HoughCircles finds there with these
 *  parameters. With a transform given, its buffers are used again. */
std::vector<Circle> HoughCirclesInRegion(const cv::Mat& region, const CircleHoughParams& params,
                                         CircleTransform* transform = nullptr);

/** The segment transform's parameters, as OpenCV's probabilistic Hough transform takes them. */
struct SegmentHoughParams {
    double rho;    // distance resolution in pixels
    double theta;  // angle resolution in radians
    int votes;
    double minLength;
    double maxGap;
};
SegmentHoughParams SegmentParams(const Settings& settings);
/** The segment transform on an edge picture: what cv::HoughLinesP finds there, each segment as
 *  x1, y1, x2, y2. With a transform given, its buffers are used again. */
std::vector<cv::Vec4i> HoughSegmentsInRegion(const cv::Mat& edges, const SegmentHoughParams& params,
                                             SegmentTransform* transform = nullptr);

/** Whether the bilateral filter with this colour sigma leaves every picture of only 0 and 255
 *  as it is: true when the colour weight it gives a difference of 255 is zero in single
 *  precision, as it is up to a sigma of about 17.6. Each pixel's mean is then taken over
 *  pixels of its own value only. */
bool BilateralKeepsBinaryPictures(double sigmaColour);

/** The one engine of the program, created by the window; null before that. */
extern CVision* Vision;
