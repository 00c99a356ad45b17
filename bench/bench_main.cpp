// shapebench-bench: the engine's display pipeline, filters, finders and live frame callback on
// 640 x 480 frames, each with one, two and all processors' OpenCV threads (--threads). Every
// benchmark measures its floor in the same loop, sample for sample, and reports the ratio of the
// two medians:
//   display  - against a memcpy of one 640 x 480 x 4 frame;
//   filter, finder, live - against the straightforward sequence of OpenCV calls (reference/);
//   transform - the engine's circle and segment transforms against cv::HoughCircles and
//               cv::HoughLinesP on the picture the finder hands them (its first try);
//   edges     - the segment finder's Canny (SparseCanny) against cv::Canny on the frame;
//   smooth-2  - "Smooth 2" against cv::bilateralFilter alone, at 1 thread and at every
//               processor the process may run on;
//   read      - the engine's grey readers on the folder's PNG and JPEG files, from their
//               bytes, against cv::imdecode(bytes, IMREAD_GRAYSCALE).
// At the end a summary compares the ratios with the performance targets, at each thread count.
//
// usage: shapebench-bench [--images DIR] [--threads N,...] [--baseline] [--no-avx512] [google benchmark options]
// --threads gives the OpenCV thread counts the display, filter, finder, transform and live
//           benchmarks run with, "all" for as many as the processors this process may run on
//           (1,2,all when not given; a count given twice runs once);
// --baseline runs the vector shortcuts' baseline unit even where the processor has AVX2;
// --no-avx512 holds back the exact bilateral filter's AVX-512 unit (its AVX2 unit runs).
#include "common/Common.h"
#include "common/Threads.h"
#include "frames.h"
#include "platform/PictureControl.h"
#include "tests/reference/Straightforward.h"
#include "vision/Commands.h"
#include "vision/Vision.h"
#include "vision/kernels/CircleTransform.h"
#include "vision/kernels/ExactBilateral.h"
#include "vision/kernels/SegmentTransform.h"
#include "vision/kernels/SparseCanny.h"
#include "vision/kernels/VectorDispatch.h"
#include "vision/pictures/GreyDecoders.h"
#include "vision/pictures/PictureFile.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The processors this process may run on (taskset narrows them).
int processors()
{
    return threads::Processors();
}

// The thread counts of --threads, in the order given, each once; empty for a malformed list.
std::vector<int> parseThreads(const std::string& list)
{
    std::vector<int> counts;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string word = list.substr(at, comma - at);
        int n = 0;
        if (word == "all") {
            n = processors();
        } else {
            char* end = nullptr;
            const long v = std::strtol(word.c_str(), &end, 10);
            if (word.empty() || *end != '\0' || v < 1 || v > 1024)
                return {};
            n = static_cast<int>(v);
        }
        if (std::find(counts.begin(), counts.end(), n) == counts.end())
            counts.push_back(n);
        at = comma + 1;
    }
    return counts;
}

// The thread counts of the benchmarks that run at more than one.
std::vector<int>& threadCounts()
{
    static std::vector<int> counts;
    return counts;
}

using Clock = std::chrono::steady_clock;

// Based on the steady clock, so a change of the system time during a run cannot make a duration
// jump or turn negative.
double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Takes the vector by value because nth_element reorders it. For an even count it returns the
// upper of the two middle values: {1, 2, 3, 4} gives index 2, so 3, with no averaging. No samples
// give 0, which runCase's check on the floor turns into a ratio of 0 instead of a division by
// zero.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Resident size of the process in KiB.
long residentKiB()
{
    long pages = 0;
    long resident = 0;
    // The first two numbers in statm are the total and the resident size, both in pages. The total
    // is read just to get past it. If the file can't be opened or either number fails to parse,
    // the result is 0.
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    // The page size is brought to KiB before multiplying: with 4096-byte pages the factor is 4, so
    // 250 resident pages give 1000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Running total for the whole process since it started, worker threads included, so a caller has
// to subtract two readings. Minor faults are the ones served without disk access, such as the
// first touch of newly mapped memory.
long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The engine and the reference, each with its own surfaces, shared by every benchmark.
struct Engines {
    platform::PictureControl picture{common::kPictureWidth, common::kPictureHeight};
    CVision engine{picture, kBackgroundGrey};
    reference::StraightforwardEngine plain{common::kPictureWidth, common::kPictureHeight};

    Engines() { engine.SetObjectSize(common::kObjectSizeMin, common::kObjectSizeMax); }

    // Both engines get the frame as a camera grab gives it: the whole working image.
    void setFrame(const cv::Mat& grey)
    {
        // Copies the pixels, so whatever a filter does to the working image leaves the caller's
        // frame untouched for the next iteration.
        grey.copyTo(engine.WorkingImage());
        engine.SetWorkingRegion(cv::Rect(0, 0, grey.cols, grey.rows));
        plain.SetFrame(grey);
    }
    void setSettings(const Settings& settings)
    {
        // Both sides get the same settings, so that a ratio compares equal work.
        engine.SetSettings(settings);
        plain.SetSettings(settings);
    }
    void clearOverlays()
    {
        engine.ClearOverlay();
        plain.OverlayCanvas().fillBlack(0, 0, plain.Overlay().width(), plain.Overlay().height());
    }
};

// Built on the first call, which comes from a running benchmark and thus after main has created
// the QGuiApplication. The one instance lives on across all benchmarks, so settings, image and
// overlay left by one case are still there when the next starts; a prepare step has to set
// whatever its case depends on.
Engines& engines()
{
    static Engines e;
    return e;
}

// One operation, its floor, and what has to be set up (untimed) before each of them.
struct Case {
    // Called before the product and again before the floor, so the second one does not start from
    // what the first left behind. It runs outside both timed spans.
    std::function<void()> prepare;
    std::function<void()> product;
    std::function<void()> floor;
    // Switches on the page fault and memory growth counters; the live cases set it.
    bool countFaults = false;
};

// Times product and floor alternately within one loop, so that a slow phase of the machine falls
// on both sample sets and largely cancels out in the ratio. Medians keep single outliers, such as
// a preemption, from shifting the result.
void runCase(benchmark::State& state, int threads, const Case& c)
{
    // This is OpenCV's process-wide setting and would carry over from the previous benchmark, so
    // it is set at the start of every run, before the warm-up round.
    cv::setNumThreads(threads);
    std::vector<double> productTimes;
    std::vector<double> floorTimes;
    long faults = 0;
    // One untimed round first, so that buffers kept between calls exist.
    c.prepare();
    c.product();
    c.prepare();
    c.floor();
    // Read after the warm-up, so buffers created by the first calls don't count as growth.
    const long residentBefore = residentKiB();
    for (auto _ : state) {
        c.prepare();
        const long before = minorFaults();
        auto t = Clock::now();
        c.product();
        const double productTime = secondsSince(t);
        // The counter is read outside the timed span and before the next prepare, so the faults
        // are the product's alone, without those of prepare or the floor.
        faults += minorFaults() - before;
        c.prepare();
        t = Clock::now();
        c.floor();
        const double floorTime = secondsSince(t);
        // The library is given the product's time alone; registerCase asks for manual timing, so
        // the time spent in prepare and in the floor stays out of the library's own figures.
        state.SetIterationTime(productTime);
        productTimes.push_back(productTime);
        floorTimes.push_back(floorTime);
    }
    const double p = median(productTimes);
    const double f = median(floorTimes);
    state.counters["ms"] = p * 1e3;
    state.counters["floor_ms"] = f * 1e3;
    // Below 1 the engine is faster: a product median of 2 ms against a floor of 8 ms gives 0.25.
    // PrintSummary looks these counters up by name, so renaming one here silently drops its
    // targets from the summary.
    state.counters["ratio"] = f > 0 ? p / f : 0.0;
    if (c.countFaults) {
        // A live run allocates nothing that stays: no page faults, no growth.
        state.counters["faults/frame"] = static_cast<double>(faults) / std::max<size_t>(productTimes.size(), 1);
        // Spans the whole loop, so memory kept by the floor or by the two sample vectors counts as
        // well.
        state.counters["rss_growth_KiB"] = static_cast<double>(residentKiB() - residentBefore);
    }
}

void registerCase(const std::string& name, int iterations, std::function<Case()> make,
                  std::vector<int> counts = threadCounts())
{
    for (int threads : counts) {
        benchmark::RegisterBenchmark((name + "/threads:" + std::to_string(threads)).c_str(),
                                     [make, threads](benchmark::State& state) { runCase(state, threads, make()); })
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

// The processors the process may run on (taskset's list, or all of them).
void registerAll(const std::vector<benchframes::Frame>& frames)
{
    using commands::Command;
    static std::vector<unsigned char> source(static_cast<size_t>(common::kPictureWidth) * common::kPictureHeight * 4,
                                             1);
    static std::vector<unsigned char> target(source.size());

    for (const benchframes::Frame& frame : frames) {
        const cv::Mat grey = frame.grey;
        auto prepare = [grey] {
            engines().setSettings(Settings());
            engines().setFrame(grey);
            engines().clearOverlays();
        };

        registerCase("display/" + frame.name, 500, [=] {
            return Case{prepare,
                        [] {
                            CVision& e = engines().engine;
                            e.ToDisplay();
                            e.Present();
                            e.DrawOverlay();
                        },
                        [] { std::memcpy(target.data(), source.data(), source.size()); }};
        });

        struct Filter {
            const char* name;
            std::function<void(CVision&)> product;
            std::function<void(reference::StraightforwardEngine&)> floor;
            int iterations;
        };
        const Filter filters[] = {
            {"smooth-1", [](CVision& e) { e.Smooth(kSmoothGaussian); }, [](auto& r) { r.Smooth(kSmoothGaussian); },
             100},
            {"smooth-2", [](CVision& e) { e.Smooth(kSmoothBilateral); }, [](auto& r) { r.Smooth(kSmoothBilateral); },
             10},
            {"invert-color", [](CVision& e) { e.InvertColor(); }, [](auto& r) { r.InvertColor(); }, 100},
            {"edge", [](CVision& e) { e.EdgeDetect(); }, [](auto& r) { r.EdgeDetect(); }, 15},
        };
        for (const Filter& f : filters)
            registerCase(std::string("filter/") + f.name + "/" + frame.name, f.iterations, [=] {
                return Case{prepare, [f] { f.product(engines().engine); }, [f] { f.floor(engines().plain); }};
            });

        // "Smooth 2" (ExactBilateral) against cv::bilateralFilter with the program's settings
        // alone, at one thread and at every processor the process may run on.
        registerCase("smooth-2/" + frame.name, 20,
                     [=] {
                         static cv::Mat filtered;
                         return Case{prepare, [] { engines().engine.Smooth(kSmoothBilateral); },
                                     [grey] {
                                         const Settings s;
                                         cv::bilateralFilter(grey, filtered, s.bilateralDiameter,
                                                             s.bilateralSigmaColour, s.bilateralSigmaSpace,
                                                             cv::BORDER_REPLICATE);
                                     }};
                     },
                     {1, processors()});

        const Filter finders[] = {
            {"circles", [](CVision& e) { e.FindCircles(); }, [](auto& r) { r.FindCircles(); }, 20},
            {"squares", [](CVision& e) { e.FindSquares(); }, [](auto& r) { r.FindSquares(); }, 15},
            {"triangles", [](CVision& e) { e.FindTriangles(); }, [](auto& r) { r.FindTriangles(); }, 15},
            {"lines", [](CVision& e) { e.FindLines(); }, [](auto& r) { r.FindLines(); }, 30},
        };
        for (const Filter& f : finders)
            registerCase(std::string("finder/") + f.name + "/" + frame.name, f.iterations, [=] {
                return Case{prepare, [f] { f.product(engines().engine); }, [f] { f.floor(engines().plain); }};
            });

        // The transforms alone, on what their finders hand them: the circle finder's first try
        // (binarised at 120, blurred 15 x 15) and the segment finder's Canny edges.
        registerCase("transform/circles/" + frame.name, 20, [=] {
            static CircleTransform transform;
            cv::Mat blurred;
            cv::threshold(grey, blurred, 120.0, 255.0, cv::THRESH_BINARY);
            cv::GaussianBlur(blurred, blurred, cv::Size(15, 15), 0.0, 0.0, cv::BORDER_REPLICATE);
            const double rMin = common::kObjectSizeMin >> 1;
            const double rMax = common::kObjectSizeMax >> 1;
            return Case{[] {},
                        [=] { benchmark::DoNotOptimize(transform.Apply(blurred, 1.0, rMax, 5.0, 35.0, rMin, rMax)); },
                        [=] {
                            std::vector<cv::Vec3f> circles;
                            cv::HoughCircles(blurred, circles, cv::HOUGH_GRADIENT, 1.0, rMax, 5.0, 35.0, rMin, rMax);
                            benchmark::DoNotOptimize(circles);
                        }};
        });
        // The segment finder's edges alone: the engine's Canny against cv::Canny, on the frame
        // as the finder takes it (the default settings: 50 / 200, aperture 3).
        registerCase("edges/lines/" + frame.name, 100, [=] {
            static SparseCanny canny;
            static cv::Mat edges;
            const Settings s;
            return Case{[] {},
                        [=] {
                            canny.Apply(grey, edges, s.lineCannyLow, s.lineCannyHigh, s.lineAperture);
                            benchmark::DoNotOptimize(edges.data);
                        },
                        [=] {
                            cv::Canny(grey, edges, s.lineCannyLow, s.lineCannyHigh, s.lineAperture);
                            benchmark::DoNotOptimize(edges.data);
                        }};
        });
        registerCase("transform/segments/" + frame.name, 30, [=] {
            static SegmentTransform transform;
            cv::Mat edges;
            cv::Canny(grey, edges, 50.0, 200.0, 3);
            return Case{[] {},
                        [=] { benchmark::DoNotOptimize(transform.Apply(edges, 1.0, CV_PI / 180.0, 50, 25.0, 10.0)); },
                        [=] {
                            std::vector<cv::Vec4i> segments;
                            cv::HoughLinesP(edges, segments, 1.0, CV_PI / 180.0, 50, 25.0, 10.0);
                            benchmark::DoNotOptimize(segments);
                        }};
        });

        struct Mode {
            const char* name;
            bool circles;
            bool squares;
            int iterations;
        };
        for (const Mode& m :
             {Mode{"plain", false, false, 200}, Mode{"circle", true, false, 20}, Mode{"square", false, true, 20}})
            registerCase(std::string("live/") + m.name + "/" + frame.name, m.iterations, [=] {
                Case c{prepare, [m] { commands::ShowFrame(engines().engine, m.circles, m.squares); },
                       [m] { engines().plain.ShowFrame(m.circles, m.squares); }};
                c.countFaults = true;
                return c;
            });
    }

    // What the Settings window does on each change: the state before the last command put
    // back, and the command run again, at the defaults and at the slowest settings (largest
    // kernels and sigmas, aperture 7 with every edge kept, most dilations, finest Hough
    // accumulators, most retries). Against the reference running the command alone.
    Settings slowest;
    slowest.gaussianSize = 31;
    slowest.bilateralDiameter = 31;
    slowest.bilateralSigmaColour = 255.0;
    slowest.bilateralSigmaSpace = 255.0;
    slowest.edgeCannyHigh = 0;
    slowest.edgeAperture = 7;
    slowest.circleBlurSize = 31;
    slowest.circleMinDistance = 0.1;
    slowest.circleCannyThreshold = 1;
    slowest.circleVotes = 300;
    slowest.circleRetryBlurSize = 31;
    slowest.circleRetries = 10;
    for (int* high : {&slowest.squareCannyHigh, &slowest.triangleCannyHigh})
        *high = 0;
    slowest.squareAperture = slowest.triangleAperture = 7;
    slowest.squareDilation = slowest.triangleDilation = 10;
    slowest.squareMinArea = slowest.triangleMinArea = 0;
    slowest.lineCannyLow = slowest.lineCannyHigh = 0;
    slowest.lineAperture = 7;
    slowest.lineRho = 0.5;
    slowest.lineAngle = 0.25;
    slowest.lineVotes = 1;
    slowest.lineMinLength = 0;
    slowest.lineMaxGap = 800;
    const Command rerun[] = {Command::Smooth1,    Command::Smooth2,    Command::InvertColor,  Command::Edge,
                             Command::FindCircle, Command::FindSquare, Command::FindTriangle, Command::FindLine};
    for (const benchframes::Frame& frame : frames)
        for (const auto& [settingsName, settings] :
             {std::make_pair("defaults", Settings()), std::make_pair("slowest", slowest)})
            for (Command command : rerun) {
                const cv::Mat grey = frame.grey;
                const Settings s = settings;
                auto state = std::make_shared<CVision::PictureState>();
                auto prepare = [grey, s, state] {
                    engines().setSettings(s);
                    engines().setFrame(grey);
                    engines().clearOverlays();
                    commands::Refresh(engines().engine);
                    if (state->working.empty())
                        *state = engines().engine.SaveState();
                };
                registerCase(std::string("rerun/") + settingsName + "/" + commands::Word(command) + "/" + frame.name,
                             std::string(settingsName) == "defaults" ? 10 : 3,
                             [=] {
                                 return Case{prepare,
                                             [state, command] {
                                                 engines().engine.RestoreState(*state);
                                                 commands::Run(engines().engine, command);
                                             },
                                             [command] { engines().plain.Run(command); }};
                             },
                             {1});
            }
}

// Reading a picture file as the picture runner does, from the bytes already in memory: every PNG
// and JPEG file of the folder, in name order, with its size in the name.
void registerReads(const std::string& dir)
{
    namespace fs = std::filesystem;
    if (dir.empty())
        return;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        auto bytes = std::make_shared<std::vector<std::uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                                 std::istreambuf_iterator<char>());
        const picturefile::Format format = picturefile::Detect(bytes->data(), bytes->size());
        if (format != picturefile::Format::Png && format != picturefile::Format::Jpeg)
            continue;
        const cv::Mat reference = cv::imdecode(*bytes, cv::IMREAD_GRAYSCALE);
        if (reference.empty())
            continue;
        const std::string name = "read/" + file.filename().string() + "/" + std::to_string(reference.cols) + "x" +
                                 std::to_string(reference.rows);
        registerCase(name, 100,
                     [bytes, format] {
                         return Case{[] {},
                                     [bytes, format] {
                                         cv::Mat picture;
                                         greydecoders::Decode(format, bytes->data(), bytes->size(), picture);
                                         benchmark::DoNotOptimize(picture.data);
                                     },
                                     [bytes] {
                                         cv::Mat picture = cv::imdecode(*bytes, cv::IMREAD_GRAYSCALE);
                                         benchmark::DoNotOptimize(picture.data);
                                     }};
                     },
                     {1});
    }
}

// Collects every run for the summary, and shows them as the console reporter does.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // The library calls this as results come in. Counters are filed under the name given to
    // registerCase plus the thread suffix, without the iteration and timing suffixes the library
    // adds for display. A later run of the same name overwrites the earlier values.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            Result& res = m_results[r.run_name.function_name];
            for (const auto& [key, counter] : r.counters)
                res[key] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintSummary(const std::vector<benchframes::Frame>& frames) const
    {
        std::printf("\nTargets (ratio = engine median / floor median, same run), at each thread count run\n");
        // A target holds at one thread count, or (0) at every count the benchmarks ran with.
        struct Target {
            const char* what;
            const char* prefix;
            const char* counter;
            double limit;
            int threads;
        };
        const Target targets[] = {
            {"live square frame, 1 thread, ratio <= 0.25", "live/square/", "ratio", 0.25, 1},
            {"live square frame, 1 thread, under 8 ms", "live/square/", "ms", 8.0, 1},
            {"triangle finder, 1 thread, ratio <= 0.3", "finder/triangles/", "ratio", 0.3, 1},
            {"\"Egde\", 1 thread, ratio <= 0.3", "filter/edge/", "ratio", 0.3, 1},
            {"live plain frame, 1 thread, <= 3 memcpy", "display/", "ratio", 3.0, 1},
            {"circle finder, 1 thread, ratio <= 0.6", "finder/circles/", "ratio", 0.6, 1},
            {"live circle frame, 1 thread, ratio <= 0.6", "live/circle/", "ratio", 0.6, 1},
            {"segment finder, 1 thread, ratio <= 0.6", "finder/lines/", "ratio", 0.6, 1},
            // With two threads OpenCV's transforms share their work too: no slower than them.
            {"circle finder, 2 threads, ratio <= 1", "finder/circles/", "ratio", 1.0, 2},
            {"live circle frame, 2 threads, ratio <= 1", "live/circle/", "ratio", 1.0, 2},
            {"segment finder, 2 threads, ratio <= 1", "finder/lines/", "ratio", 1.0, 2},
            // "Find Circle" and "Find Line" at half the plain sequence's time, whatever the
            // number of threads both get.
            {"circle finder, every thread count, ratio <= 0.5", "finder/circles/", "ratio", 0.5, 0},
            {"live circle frame, every thread count, ratio <= 0.5", "live/circle/", "ratio", 0.5, 0},
            {"segment finder, every thread count, ratio <= 0.5", "finder/lines/", "ratio", 0.5, 0},
        };
        for (const Target& t : targets) {
            std::printf("  %s\n", t.what);
            for (const benchframes::Frame& f : frames) {
                std::string line;
                for (int threads : threadCounts()) {
                    if (t.threads != 0 && threads != t.threads)
                        continue;
                    const std::string name = std::string(t.prefix) + f.name + "/threads:" + std::to_string(threads);
                    auto it = m_results.find(name);
                    if (it == m_results.end() || !it->second.count(t.counter))
                        continue;
                    const double v = it->second.at(t.counter);
                    char cell[64];
                    std::snprintf(cell, sizeof cell, "  %2d thread%s %8.3f %-6s", threads, threads > 1 ? "s" : " ", v,
                                  v <= t.limit ? "met" : "MISSED");
                    line += cell;
                }
                if (!line.empty())
                    std::printf("    %-12s%s\n", f.name.c_str(), line.c_str());
            }
        }
        // "Smooth 2" against cv::bilateralFilter at one thread and at every processor.
        std::printf("  \"Smooth 2\" against cv::bilateralFilter, ratio <= 0.5 (1 thread, %d processors)\n",
                    processors());
        for (const benchframes::Frame& f : frames)
            for (int threads : {1, processors()}) {
                auto it = m_results.find("smooth-2/" + f.name + "/threads:" + std::to_string(threads));
                if (it == m_results.end() || !it->second.count("ratio") || (threads > 1 && processors() == 1))
                    continue;
                const double v = it->second.at("ratio");
                std::printf("    %-12s %2d thread%s %8.3f  (%.2f ms against %.2f ms)  %s\n", f.name.c_str(), threads,
                            threads > 1 ? "s" : " ", v, it->second.at("ms"), it->second.at("floor_ms"),
                            v <= 0.5 ? "met" : "MISSED");
            }
    }

private:
    using Result = std::map<std::string, double>;
    std::map<std::string, Result> m_results;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    std::string imagesArg;
    std::string threadsArg = "1,2,all";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc)
            imagesArg = argv[++i];
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threadsArg = argv[++i];
        else if (std::strcmp(argv[i], "--baseline") == 0)
            vectordispatch::ForceBaseline(true);
        else if (std::strcmp(argv[i], "--no-avx512") == 0)
            ExactBilateral::AllowAvx512(false);
        else
            rest.push_back(argv[i]);
    }
    threadCounts() = parseThreads(threadsArg);
    if (threadCounts().empty()) {
        std::fprintf(stderr,
                     "shapebench-bench: --threads takes thread counts from 1 to 1024 or \"all\", "
                     "separated by commas, not \"%s\"\n",
                     threadsArg.c_str());
        return 2;
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    const std::string dir = benchframes::ImagesDir(imagesArg);
    if (dir.empty())
        std::fprintf(stderr,
                     "shapebench-bench: no sample pictures found (--images DIR or SHAPEBENCH_IMAGES); "
                     "running on the plain frame only\n");
    const std::vector<benchframes::Frame> frames = benchframes::LoadFrames(dir);
    registerAll(frames);
    registerReads(dir);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary(frames);
    benchmark::Shutdown();
    return 0;
}
