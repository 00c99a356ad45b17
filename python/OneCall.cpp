// The one-call functions: one finder or filter of an engine sized to a bare array, the exact
// equivalent of the plain sequence of OpenCV calls each docstring shows.
#include "python/Arrays.h"
#include "python/Bindings.h"
#include "python/Gui.h"
#include "python/Interpreter.h"
#include "python/Values.h"

#include "common/Common.h"
#include "platform/PictureControl.h"
#include "vision/Settings.h"
#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <opencv2/imgproc.hpp>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace pyshapebench {

namespace {

// Runs one finder or filter on a bare array and returns shapes or a picture. A call first turns
// its Python arguments into a Request, then works without the interpreter's lock on an engine from
// the pool, and builds the numpy result once the lock is back. The Step value goes along the whole
// way: it picks the engine's method, the half of the result pair that is filled and the layout of
// the returned array, so these places have to agree. The pool is the state that calls of several
// threads share, and its mutex guards it. EnsureGui has to run before an engine is made.
enum class Step { FindCircles, FindSquares, FindTriangles, FindLines, Smooth1, Smooth2, InvertColor, Edge };

// An engine whose picture area is the array's size: its region is the whole array, so that the
// finders and filters see the array's own edges as its border, as OpenCV's calls on it do.
struct Scratch {
    // The shapes are all a finder hands back: drawing and listing them is not wanted.
    Scratch(int width, int height) : control(width, height), engine(control, kBackgroundGrey)
    {
        // Set once for the engine's life: nothing later in a call sets it again, and a pooled
        // engine keeps it.
        engine.SetListOnly(true);
    }
    // Has to stay declared before engine: members are constructed in the order of their
    // declaration, and the engine is given this control. For the same reason it is destroyed after
    // the engine.
    platform::PictureControl control;
    CVision engine;
};

// Engines kept from one call to the next, a few sizes at most; any thread takes one of its own.
// Kept for the life of the process (never destroyed, so that nothing depends on the order in
// which the interpreter and Qt end).
class Pool {
public:
    // Hands out an engine of exactly this size, since the working region has to be the whole
    // picture area. The engine leaves the list while it is in use, so two threads cannot work on
    // the same one. When none fits a new one is made, so the number in use at a time is not
    // limited by the number kept.
    std::unique_ptr<Scratch> take(int width, int height)
    {
        {
            // The inner block ends the hold before a new engine is made below, so that other
            // threads need not wait for its construction.
            const std::lock_guard<std::mutex> hold(m_mutex);
            for (auto it = m_engines.begin(); it != m_engines.end(); ++it)
                if ((*it)->control.width() == width && (*it)->control.height() == height) {
                    // The pointer is moved out first, so that erase removes an empty entry and not
                    // the engine. The erase also invalidates the iterator, hence the return
                    // straight after it.
                    std::unique_ptr<Scratch> found = std::move(*it);
                    m_engines.erase(it);
                    return found;
                }
        }
        return std::make_unique<Scratch>(width, height);
    }
    // Takes ownership back and drops the engine returned longest ago when there are too many. With
    // sizes A, B, C, D kept, returning E leaves B, C, D, E.
    void giveBack(std::unique_ptr<Scratch> scratch)
    {
        constexpr std::size_t kKept = 4;
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_engines.push_back(std::move(scratch));
        if (m_engines.size() > kKept)
            m_engines.erase(m_engines.begin());
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Scratch>> m_engines;
};

Pool& pool()
{
    // First reached without the interpreter's lock, perhaps by several threads at once: the
    // language makes the initialisation of a local static happen once even then.
    static Pool* kept = new Pool();
    return *kept;
}

// What one call asks for, as C++ values, so that the work without the interpreter's lock needs no
// Python call to read it.
struct Request {
    cv::Mat picture;
    Settings settings;
    // The range goes to the engine for every step, but only find_circles lets the caller change
    // it. The other functions keep these defaults.
    std::pair<int, int> size{common::kObjectSizeMin, common::kObjectSizeMax};
};

// Reads the arguments in order of precedence: the defaults, then the settings mapping, then the
// keywords, each writing over the one before. With settings={"circle.votes": 30} and
// circle_votes=40 the engine gets 40. Anything refused throws from here, before an engine is taken
// from the pool. Needs the interpreter's lock.
Request requestOf(const char* function, const py::handle& picture, const py::handle& settings, const py::kwargs& kwargs,
                  bool takesSize)
{
    Request r;
    r.picture = PictureOf(picture);
    RequireGreyOrColour(r.picture);
    // Worked out from the width and height alone, so that a picture over the budget is refused
    // before an engine of its size is made. The message shifts bytes by 20 to get MiB, which
    // rounds down.
    const std::uint64_t bytes = WorkingBytes(r.picture.cols, r.picture.rows);
    if (bytes > picturefile::kDecodeBudget)
        throw py::value_error("the picture is too large: " + std::to_string(r.picture.cols) + " x " +
                              std::to_string(r.picture.rows) + " pixels would take " + std::to_string(bytes >> 20) +
                              " MiB to work on, more than " + std::to_string(picturefile::kDecodeBudget >> 20) +
                              " MiB");
    if (!settings.is_none())
        ApplyMapping(r.settings, settings);
    for (const auto item : kwargs) {
        const std::string name = item.first.cast<std::string>();
        // Looked at before the settings table, because size is no setting but a pair of its own.
        // In a function that does not take it, the word goes on to the lookup like any other
        // keyword.
        if (takesSize && name == "size") {
            r.size = SizeOf(item.second);
            continue;
        }
        const SettingInfo* info = nullptr;
        try {
            info = &SettingNamed(name, true);
        } catch (const py::key_error&) {
            // A wrong keyword is a TypeError in Python, so the lookup's KeyError becomes one that
            // names the function. Only the lookup stands inside the try: an error over the value,
            // raised below, goes out as it is.
            throw py::type_error(std::string(function) + "() got an unknown setting \"" + name + "\"");
        }
        SetValue(r.settings, *info, SettingValue(*info, item.second));
    }
    return r;
}

// Runs the step on an engine of the picture's size; the shapes it found, or the picture it left.
std::pair<std::vector<Detection>, cv::Mat> computeHere(Step step, const Request& r)
{
    // Owned here until giveBack. Should a step throw, the engine is destroyed with this pointer
    // and does not return to the pool half way through its work.
    std::unique_ptr<Scratch> scratch = pool().take(r.picture.cols, r.picture.rows);
    CVision& e = scratch->engine;
    // Checking a whole set of settings takes longer than a finder on a small picture: a set is
    // checked as it is made (requestOf), and given to the engine only when it changed.
    if (e.CurrentSettings() != r.settings)
        e.SetSettings(r.settings);
    // Given on each call, since an engine from the pool still holds the range of the call before.
    e.SetObjectSize(r.size.first, r.size.second);
    // Three channels are taken as B, G, R; the other pictures let through are grey already. A grey
    // one is copied rather than shared, so that a filter changing the working image cannot reach
    // the caller's array.
    if (r.picture.channels() == 3)
        cv::cvtColor(r.picture, e.WorkingImage(), cv::COLOR_BGR2GRAY);
    else
        r.picture.copyTo(e.WorkingImage());
    // Covers every pixel: for a 640 x 480 picture x runs from 0 to 639 and y from 0 to 479.
    e.SetWorkingRegion(cv::Rect(0, 0, r.picture.cols, r.picture.rows));
    std::pair<std::vector<Detection>, cv::Mat> out;
    // A new Step needs a case here. If it finds shapes it also has to join the test below and get
    // a case in resultOf, whose default takes a step for one that leaves a picture.
    switch (step) {
    case Step::FindCircles:
        e.FindCircles();
        break;
    case Step::FindSquares:
        e.FindSquares();
        break;
    case Step::FindTriangles:
        e.FindTriangles();
        break;
    case Step::FindLines:
        e.FindLines();
        break;
    case Step::Smooth1:
        e.Smooth(kSmoothGaussian);
        break;
    case Step::Smooth2:
        e.Smooth(kSmoothBilateral);
        break;
    case Step::InvertColor:
        e.InvertColor();
        break;
    case Step::Edge:
        e.EdgeDetect();
        break;
    }
    // Fills one half of the pair only: a finder leaves the picture empty, a filter the list of
    // shapes.
    if (step == Step::FindCircles || step == Step::FindSquares || step == Step::FindTriangles ||
        step == Step::FindLines) {
        out.first = e.LastDetections();
    } else {
        // A plain assignment would share the pixels with the engine's image, and the next call to
        // use this engine would write over a result already handed out.
        out.second = e.WorkingImage().clone();
    }
    // Comes after the results are copied out. From here on another thread may take the engine, so
    // e must not be used again.
    pool().giveBack(std::move(scratch));
    return out;
}

// The same without the interpreter's lock.
std::pair<std::vector<Detection>, cv::Mat> compute(Step step, const Request& r)
{
    // Capturing by reference is sound because the call returns only when the work is done. An
    // exception from the engine is thrown again with the lock held, where it can become a Python
    // error.
    return WithoutInterpreter([&] { return computeHere(step, r); });
}

// One row for each circle, in the engine's order. With no circles the matrix has 0 rows and still
// 3 columns.
py::array circlesOf(const std::vector<Detection>& shapes)
{
    cv::Mat circles(static_cast<int>(shapes.size()), 3, CV_32F);
    for (int i = 0; i < circles.rows; ++i) {
        const Detection& d = shapes[static_cast<size_t>(i)];
        circles.at<float>(i, 0) = d.exactCentre.x;
        circles.at<float>(i, 1) = d.exactCentre.y;
        circles.at<float>(i, 2) = d.exactRadius;
    }
    return ArrayOf(circles);
}

// Polygons as N x corners x 2 (x, y); segments as N x 4 (x1, y1, x2, y2).
py::array pointsOf(const std::vector<Detection>& shapes, int corners, bool flat)
{
    // Both layouts hold 2 * corners ints in a row, so one loop fills either. A segment is 4
    // columns of one channel; a square is 4 columns of two channels, 8 ints, its last corner (k =
    // 3) at places 6 and 7.
    cv::Mat points(static_cast<int>(shapes.size()), flat ? 2 * corners : corners, flat ? CV_32S : CV_32SC2);
    for (int i = 0; i < points.rows; ++i) {
        const std::vector<cv::Point>& p = shapes[static_cast<size_t>(i)].points;
        int* row = points.ptr<int>(i);
        // Reads this many points without checking the length, so the count resultOf passes has to
        // match what the step's finder stores for each shape.
        for (int k = 0; k < corners; ++k) {
            row[2 * k] = p[static_cast<size_t>(k)].x;
            row[2 * k + 1] = p[static_cast<size_t>(k)].y;
        }
    }
    return ArrayOf(points);
}

// Makes Python objects, so it runs after compute has taken the lock back. The default serves the
// steps that leave a picture.
py::array resultOf(Step step, const std::pair<std::vector<Detection>, cv::Mat>& out)
{
    switch (step) {
    case Step::FindCircles:
        return circlesOf(out.first);
    case Step::FindSquares:
        return pointsOf(out.first, 4, false);
    case Step::FindTriangles:
        return pointsOf(out.first, 3, false);
    case Step::FindLines:
        return pointsOf(out.first, 2, true);
    default:
        return ArrayOf(out.second);
    }
}

// One row for each Python function. The name serves twice, for the binding and in the message
// about an unknown keyword.
struct Function {
    const char* name;
    Step step;
    const char* doc;
};

// Each docstring gives the plain sequence the function is the exact equivalent of, with the
// settings' defaults (the setting behind each number in the comments). grey is the picture, or
// cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY) for a B, G, R one.
const Function kFunctions[] = {
    {"find_circles", Step::FindCircles,
     R"(find_circles(picture, settings=None, *, size=(30, 90), **settings) -> N x 3 float32 (x, y, radius)

"Find Circle" on the whole array: the circles exactly as this plain sequence of OpenCV calls
gives them (the settings' defaults shown):

    _, b = cv2.threshold(grey, 120, 255, cv2.THRESH_BINARY)                # binarise.threshold
    b = cv2.GaussianBlur(b, (15, 15), 0, borderType=cv2.BORDER_REPLICATE)  # circle.blur-size
    r_min, r_max = 30 >> 1, 90 >> 1                                        # size (diameters)
    def hough(b):
        return cv2.HoughCircles(b, cv2.HOUGH_GRADIENT, 1.0, r_max * 1.0,   # circle.resolution, circle.min-distance
                                param1=5, param2=35,                       # circle.canny-threshold, circle.votes
                                minRadius=r_min, maxRadius=r_max)
    circles = hough(b)
    for _ in range(3):                                                     # circle.retries
        if circles is not None:
            break
        b = cv2.GaussianBlur(b, (11, 11), 0, borderType=cv2.BORDER_REPLICATE)  # circle.retry-blur-size
        circles = hough(b)
    circles = circles[0] if circles is not None else np.empty((0, 3), np.float32)

Settings are given by their settings-file names in a mapping (settings={"circle.votes": 30}, or
a Bench's settings) or as keywords with underscores (circle_votes=30).)"},
    {"find_squares", Step::FindSquares,
     R"(find_squares(picture, settings=None, **settings) -> N x 4 x 2 int32 (corners x, y)

"Find Square" on the whole array: the corners of each square exactly as this plain sequence of
OpenCV calls gives them (the settings' defaults shown):

    b = cv2.bilateralFilter(grey, 17, 17, 17, borderType=cv2.BORDER_REPLICATE)  # bilateral.*
    _, b = cv2.threshold(b, 120, 255, cv2.THRESH_BINARY)                  # binarise.threshold
    b = cv2.GaussianBlur(b, (5, 5), 0, borderType=cv2.BORDER_REPLICATE)  # gaussian.size
    edges = cv2.Canny(b, 0, 50, apertureSize=5)                           # square.canny-low, -high, aperture
    edges = cv2.dilate(edges, None, iterations=1)                         # square.dilation
    contours, _ = cv2.findContours(edges, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)
    def cosine(p1, p2, p0):
        d1, d2 = (p1 - p0).astype(float), (p2 - p0).astype(float)
        return d1 @ d2 / np.sqrt((d1 @ d1) * (d2 @ d2) + 1e-10)
    squares = []
    for c in contours:
        p = cv2.approxPolyDP(c, cv2.arcLength(c, True) * 0.02, True)     # square.tolerance
        if len(p) != 4 or abs(cv2.contourArea(p)) <= 1000 or not cv2.isContourConvex(p):  # square.min-area
            continue
        p = p.reshape(4, 2)
        if max(abs(cosine(p[i], p[i - 2], p[i - 1])) for i in (2, 3)) < 0.3:  # square.max-cosine
            squares.append(p)
    squares = np.array(squares, np.int32).reshape(-1, 4, 2))"},
    {"find_triangles", Step::FindTriangles,
     R"(find_triangles(picture, settings=None, **settings) -> N x 3 x 2 int32 (corners x, y)

"Find Triangle" on the whole array: the corners of each triangle exactly as this plain sequence
of OpenCV calls gives them (the settings' defaults shown):

    _, b = cv2.threshold(grey, 120, 255, cv2.THRESH_BINARY)               # binarise.threshold
    b = cv2.bilateralFilter(b, 17, 17, 17, borderType=cv2.BORDER_REPLICATE)  # bilateral.*
    b = cv2.GaussianBlur(b, (5, 5), 0, borderType=cv2.BORDER_REPLICATE)  # gaussian.size
    edges = cv2.Canny(b, 0, 50, apertureSize=3)                           # triangle.canny-low, -high, aperture
    edges = cv2.dilate(edges, None, iterations=1)                         # triangle.dilation
    contours, _ = cv2.findContours(edges, cv2.RETR_LIST, cv2.CHAIN_APPROX_SIMPLE)
    triangles = []
    for c in contours:
        p = cv2.approxPolyDP(c, cv2.arcLength(c, True) * 0.04, True)     # triangle.tolerance
        if len(p) == 3 and abs(cv2.contourArea(p)) > 400 and cv2.isContourConvex(p):  # triangle.min-area
            triangles.append(p.reshape(3, 2))
    triangles = np.array(triangles, np.int32).reshape(-1, 3, 2))"},
    {"find_lines", Step::FindLines, R"(find_lines(picture, settings=None, **settings) -> N x 4 int32 (x1, y1, x2, y2)

"Find Line" on the whole array: the segments exactly as this plain sequence of OpenCV calls
gives them (the settings' defaults shown):

    edges = cv2.Canny(grey, 50, 200, apertureSize=3)                 # line.canny-low, -high, aperture
    lines = cv2.HoughLinesP(edges, 1.0, 1.0 * (np.pi / 180.0), 50,   # line.rho, line.angle (degrees), line.votes
                            minLineLength=25, maxLineGap=10)         # line.min-length, line.max-gap
    lines = lines.reshape(-1, 4) if lines is not None else np.empty((0, 4), np.int32))"},
    {"smooth_1", Step::Smooth1, R"(smooth_1(picture, settings=None, **settings) -> grey array

"Smooth 1" on the whole array, exactly:

    cv2.GaussianBlur(grey, (5, 5), 0, borderType=cv2.BORDER_REPLICATE)  # gaussian.size)"},
    {"smooth_2", Step::Smooth2, R"(smooth_2(picture, settings=None, **settings) -> grey array

"Smooth 2" on the whole array, exactly:

    # bilateral.diameter, bilateral.sigma-colour, bilateral.sigma-space
    cv2.bilateralFilter(grey, 17, 17, 17, borderType=cv2.BORDER_REPLICATE))"},
    {"invert_color", Step::InvertColor, R"(invert_color(picture, settings=None, **settings) -> grey array

"Invert Color" on the whole array, exactly:

    cv2.bitwise_not(grey))"},
    {"edge", Step::Edge, R"(edge(picture, settings=None, **settings) -> grey array

"Egde" on the whole array, exactly:

    b = cv2.bilateralFilter(grey, 17, 17, 17, borderType=cv2.BORDER_REPLICATE)  # bilateral.*
    _, b = cv2.threshold(b, 120, 255, cv2.THRESH_BINARY)                  # binarise.threshold
    b = cv2.GaussianBlur(b, (5, 5), 0, borderType=cv2.BORDER_REPLICATE)  # gaussian.size
    edges = cv2.Canny(b, 0, 50, apertureSize=5)                           # edge.canny-low, -high, aperture)"},
};

}  // namespace

// One lambda serves the whole table, told apart by the step and name it captures. A new function
// is therefore a Step, its cases above and a row in the table.
void BindOneCall(py::module_& m)
{
    for (const Function& f : kFunctions) {
        // Step and name are copied into the lambda, which outlives the loop. The name points to a
        // string literal, which lasts as long as the process.
        const Step step = f.step;
        const char* name = f.name;
        m.def(
            f.name,
            [step, name](const py::object& picture, const py::object& settings, const py::kwargs& kwargs) {
                // Done at the call and not while binding, so that binding these functions starts
                // no Qt application. The lock is still held here, as EnsureGui asks.
                EnsureGui();
                const Request r = requestOf(name, picture, settings, kwargs, step == Step::FindCircles);
                return resultOf(step, compute(step, r));
            },
            py::arg("picture"), py::arg("settings") = py::none(), f.doc);
    }
    // The count belongs to the process and not to one call or engine, so it stays until it is set
    // again. It is passed on unchecked.
    m.def(
        "set_num_threads", [](int n) { cv::setNumThreads(n); }, py::arg("count"),
        "The threads OpenCV's own parallel loops use, the engine's among them (cv2.setNumThreads; the module and cv2 "
        "share one OpenCV).");
    m.def(
        "get_num_threads", [] { return cv::getNumThreads(); }, "cv2.getNumThreads().");
}

}  // namespace pyshapebench
