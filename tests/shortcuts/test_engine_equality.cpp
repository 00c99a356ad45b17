// The engine against the straightforward reference, byte for byte: working image and region,
// display image, window surface, result lines and the overlay canvas's state, after every
// command, every live frame and every sequence of them.
#include "engine_pair.h"
#include "fixtures.h"
#include "paths.h"
#include "pictures.h"
#include "vector_units.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

using commands::Command;
using shortcuts::Picture;

namespace {

const Command kAllCommands[] = {Command::Reload,      Command::Smooth1,      Command::Smooth2,
                                Command::InvertColor, Command::Edge,         Command::FindCircle,
                                Command::FindSquare,  Command::FindTriangle, Command::FindLine};

using shortcuts::Pair;
using shortcuts::RunBoth;
using shortcuts::SameState;

std::string writeTemp(const std::string& dir, const std::string& name, const cv::Mat& picture)
{
    const std::string path = (std::filesystem::path(dir) / (name + ".png")).string();
    return fixtures::WritePicture(path, picture) ? path : std::string();
}

// Each test runs on both vector units of the shortcuts.
class EngineMatchesStraightforward : public shortcuts::EachUnit {};

}  // namespace

SHORTCUTS_ON_EACH_UNIT(EngineMatchesStraightforward);

TEST_P(EngineMatchesStraightforward, EveryCommandTwiceOnEverySamplePicture)
{
    const std::vector<Picture> samples = shortcuts::SamplePictures();
    ASSERT_FALSE(samples.empty());
    for (const Picture& s : samples) {
        for (Command c : kAllCommands) {
            SCOPED_TRACE(s.name);
            // A fresh pair for each command: its first overlay pass is the very first one,
            // when the canvas still has its initial white brush.
            Pair p;
            ASSERT_EQ(p.engine.LoadImage(testpaths::Image(s.name), kLoadGrey), 1);
            p.plain.CopyPicturesFrom(p.engine);
            RunBoth(p, c);
            RunBoth(p, c);
        }
    }
}

TEST_P(EngineMatchesStraightforward, RandomPicturesOfOtherSizesThroughEveryCommand)
{
    const std::string dir = testpaths::MakeTempDir("shortcuts");
    ASSERT_FALSE(dir.empty());
    unsigned seed = 40;
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(301, 207), cv::Size(700, 520)}) {
        for (const Picture& r : shortcuts::RandomPictures(size.width, size.height, seed++)) {
            SCOPED_TRACE(r.name + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
            const std::string path = writeTemp(dir, "random", r.grey);
            ASSERT_FALSE(path.empty());
            Pair p;
            ASSERT_EQ(p.engine.LoadImage(path, kLoadGrey), 1);
            p.plain.CopyPicturesFrom(p.engine);
            for (Command c :
                 {Command::FindSquare, Command::Reload, Command::Edge, Command::FindTriangle, Command::Reload,
                  Command::FindCircle, Command::Reload, Command::Smooth2, Command::FindSquare, Command::Reload,
                  Command::FindLine, Command::Edge, Command::FindLine})
                RunBoth(p, c);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST_P(EngineMatchesStraightforward, CommandsAccumulateAsTheyDoStepByStep)
{
    const std::vector<Picture> samples = shortcuts::SamplePictures();
    ASSERT_FALSE(samples.empty());
    const Command sequence[] = {Command::Smooth1,  Command::FindSquare, Command::Reload,       Command::InvertColor,
                                Command::Edge,     Command::FindSquare, Command::FindTriangle, Command::Reload,
                                Command::Smooth2,  Command::Edge,       Command::FindCircle,   Command::FindLine,
                                Command::FindLine, Command::Reload,     Command::FindTriangle, Command::FindSquare};
    for (const Picture& s : samples) {
        SCOPED_TRACE(s.name);
        Pair p;
        ASSERT_EQ(p.engine.LoadImage(testpaths::Image(s.name), kLoadGrey), 1);
        p.plain.CopyPicturesFrom(p.engine);
        for (Command c : sequence)
            RunBoth(p, c);
    }
}

TEST_P(EngineMatchesStraightforward, LiveFramesInEveryMode)
{
    std::vector<cv::Mat> frames;
    for (const Picture& s : shortcuts::SamplePictures())
        frames.push_back(shortcuts::AsFrame(s.grey));
    for (const Picture& r : shortcuts::RandomPictures(640, 480, 77))
        frames.push_back(r.grey);
    frames.push_back(cv::Mat(480, 640, CV_8UC1, cv::Scalar(100)));

    struct Mode {
        const char* name;
        bool circles;
        bool squares;
    };
    for (const Mode m : {Mode{"plain", false, false}, Mode{"circle", true, false}, Mode{"square", false, true},
                         Mode{"both", true, true}}) {
        SCOPED_TRACE(m.name);
        // One pair for the whole run, as in live mode: the canvas state carries over.
        Pair p;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            p.setFrame(frames[i]);
            commands::ShowFrame(p.engine, m.circles, m.squares);
            p.plain.ShowFrame(m.circles, m.squares);
            ASSERT_TRUE(SameState(p));
        }
    }
}

TEST_P(EngineMatchesStraightforward, CircleAndSegmentFindersAtEveryObjectSizeOnOneEngine)
{
    // One engine through sizes that reach every rule of the circle transform (radii from 0,
    // a maximum at or below the minimum, radii of one pixel, radii larger than the picture's
    // things): its buffers, kept from call to call, must not carry anything over, from one
    // size to the next nor from the circle finder to the segment finder and back.
    struct Size {
        int minimum;
        int maximum;
    };
    const Size sizes[] = {{30, 90}, {1, 20}, {60, 240}, {90, 30}, {40, 41}, {2, 2}, {10, 600}, {30, 90}};
    for (const Picture& s : shortcuts::SamplePictures()) {
        SCOPED_TRACE(s.name);
        Pair p;
        ASSERT_EQ(p.engine.LoadImage(testpaths::Image(s.name), kLoadGrey), 1);
        p.plain.CopyPicturesFrom(p.engine);
        for (const Size size : sizes) {
            SCOPED_TRACE("object size " + std::to_string(size.minimum) + ".." + std::to_string(size.maximum));
            p.engine.SetObjectSize(size.minimum, size.maximum);
            p.plain.SetObjectSize(size.minimum, size.maximum);
            for (Command c : {Command::FindCircle, Command::FindLine, Command::Reload, Command::FindLine,
                              Command::FindCircle, Command::Reload})
                RunBoth(p, c);
        }
    }
}

TEST_P(EngineMatchesStraightforward, CircleCommandsAndLiveCircleFramesAtOneTwoAndSeveralThreads)
{
    // The circle transform shares its edge list and votes out over the threads, and goes back to
    // voting alone at one: one engine through every count, the samples as pictures and as live
    // frames, and noise (32-bit counts).
    std::vector<cv::Mat> frames;
    for (const Picture& s : shortcuts::SamplePictures())
        frames.push_back(shortcuts::AsFrame(s.grey));
    frames.push_back(shortcuts::RandomPictures(640, 480, 91)[0].grey);
    const int threads = cv::getNumThreads();
    Pair pictures;
    Pair live;
    for (int n : {1, 2, 8, 1}) {
        SCOPED_TRACE("threads " + std::to_string(n));
        cv::setNumThreads(n);
        for (const Picture& s : shortcuts::SamplePictures()) {
            SCOPED_TRACE(s.name);
            ASSERT_EQ(pictures.engine.LoadImage(testpaths::Image(s.name), kLoadGrey), 1);
            pictures.plain.CopyPicturesFrom(pictures.engine);
            for (Command c : {Command::FindCircle, Command::FindCircle, Command::Reload})
                RunBoth(pictures, c);
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            live.setFrame(frames[i]);
            commands::ShowFrame(live.engine, true, false);
            live.plain.ShowFrame(true, false);
            ASSERT_TRUE(SameState(live));
        }
    }
    cv::setNumThreads(threads);
}

TEST_P(EngineMatchesStraightforward, SmallPictureAreasAtOneTwoAndSeveralThreads)
{
    // "Smooth 1" blurs a small region on the calling thread with the sparse blur, and a larger
    // one with OpenCV's call: picture areas on both sides of the bound (64 x 64 pixels), each
    // filled by a frame; noise with a square, and one grey; the smallest, the default and the
    // largest blur size; the commands that smooth so.
    struct Case {
        const char* what;
        cv::Size area;
    };
    const Case cases[] = {{"10 x 10", {10, 10}},
                          {"1 x 7", {1, 7}},
                          {"64 x 64, the bound", {64, 64}},
                          {"65 x 63, one pixel under", {65, 63}},
                          {"65 x 64, one pixel over", {65, 64}},
                          {"30 x 200", {30, 200}}};
    const int threads = cv::getNumThreads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat frame = shortcuts::RandomPictures(c.area.width, c.area.height, 70)[0].grey.clone();
        cv::rectangle(frame, {c.area.width / 4, c.area.height / 4}, {c.area.width * 3 / 4, c.area.height * 3 / 4},
                      cv::Scalar(250), cv::FILLED);
        const cv::Mat flat(c.area, CV_8UC1, cv::Scalar(90));
        for (int n : {1, 2, 8}) {
            SCOPED_TRACE("threads " + std::to_string(n));
            cv::setNumThreads(n);
            for (int size : {1, 5, 31}) {
                SCOPED_TRACE("gaussian size " + std::to_string(size));
                Pair p(c.area.width, c.area.height);
                Settings s;
                s.gaussianSize = size;
                ASSERT_TRUE(p.setSettings(s));
                for (const cv::Mat* picture : {static_cast<const cv::Mat*>(&frame), &flat})
                    for (Command command : {Command::Smooth1, Command::Smooth1, Command::Edge, Command::FindSquare,
                                            Command::FindTriangle}) {
                        p.setFrame(*picture);
                        RunBoth(p, command);
                    }
            }
        }
    }
    cv::setNumThreads(threads);
}

TEST_P(EngineMatchesStraightforward, LineCommandsAtOneTwoAndSeveralThreads)
{
    // "Find Line" shows the picture and edges it with Canny's bands over the threads, and
    // skips its phases where no magnitude is above the high threshold: the samples as live
    // frames, the plain noise of a camera on a blank scene, and that noise with one strong
    // line only in its last rows, in the last band. "Edge" after it edges the same frames
    // binarised.
    std::vector<cv::Mat> frames;
    for (const Picture& s : shortcuts::SamplePictures())
        frames.push_back(shortcuts::AsFrame(s.grey));
    frames.push_back(shortcuts::NoiseFrame());
    cv::Mat late = shortcuts::NoiseFrame();
    cv::line(late, {40, 474}, {600, 468}, cv::Scalar(200), 3);
    frames.push_back(late);
    const int threads = cv::getNumThreads();
    for (int n : {1, 2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(n));
        cv::setNumThreads(n);
        Pair p;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            p.setFrame(frames[i]);
            RunBoth(p, Command::FindLine);
            RunBoth(p, Command::FindLine);
            p.setFrame(frames[i]);
            RunBoth(p, Command::Edge);
        }
    }
    cv::setNumThreads(threads);
}

TEST_P(EngineMatchesStraightforward, LineFinderAloneShowsThePictureAsToDisplayAndPresentDo)
{
    // Called on its own, FindLines leaves the window surface as ToDisplay and Present leave it
    // (its command's Present covers it later): the region converted into the display image and
    // the window, and the rest of the display image copied. A picture that fills the area, one
    // smaller (the background around it), one larger (its centre part), over a window surface
    // that holds something else everywhere.
    const std::string dir = testpaths::MakeTempDir("shortcuts-lines");
    ASSERT_FALSE(dir.empty());
    unsigned seed = 70;
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(301, 207), cv::Size(700, 520)}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const std::string path =
            writeTemp(dir, "lines", shortcuts::RandomPictures(size.width, size.height, seed++)[3].grey);
        ASSERT_FALSE(path.empty());
        Pair p;
        ASSERT_EQ(p.engine.LoadImage(path, kLoadGrey), 1);
        p.plain.CopyPicturesFrom(p.engine);
        for (platform::Surface* window : {&p.engine.WindowBitmap(), &p.plain.Window()})
            for (int y = 0; y < window->height(); ++y)
                for (int x = 0; x < window->width(); ++x)
                    window->row(y)[x] = 0x12345678u + static_cast<std::uint32_t>(x * 7 + y);
        EXPECT_EQ(p.engine.FindLines(), p.plain.FindLines());
        EXPECT_TRUE(SameState(p));
    }
    std::filesystem::remove_all(dir);
}

TEST(OverlayShortcut, AnythingDrawnOnTheOverlayIsCompositedAsByThePlainPass)
{
    // Drawing from outside the engine, in every colour including black, pixels with only the
    // fourth byte set, and text in the canvas's current state.
    Pair p;
    const cv::Mat frame = shortcuts::RandomPictures(640, 480, 5)[3].grey;
    p.setFrame(frame);
    cv::RNG rng(3);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        for (platform::Canvas* c : {&p.engine.OverlayCanvas(), &p.plain.OverlayCanvas()}) {
            c->setPenColour(pass == 0 ? common::kBlack : common::kRed);
            c->moveTo(5, 5 + pass);
            c->lineTo(600, 400 - pass);
            c->setFontColour(pass == 2 ? common::kBlack : common::kWhite);
            c->textOut(300, 200 + 20 * pass, QStringLiteral("Drawn elsewhere"));
        }
        for (int i = 0; i < 200; ++i) {
            const int x = rng.uniform(0, 640);
            const int y = rng.uniform(0, 480);
            const std::uint32_t v = (i % 4 == 0) ? 0xFF000000u : static_cast<std::uint32_t>(rng.next());
            p.engine.Overlay().row(y)[x] = v;
            p.plain.Overlay().row(y)[x] = v;
        }
        p.engine.ToDisplay();
        p.engine.Present();
        p.engine.DrawOverlay();
        p.plain.ToDisplay();
        p.plain.Present();
        p.plain.DrawOverlay();
        ASSERT_TRUE(SameState(p));
    }
}

TEST_P(EngineMatchesStraightforward, CircleFinderOnPicturesFlatAlmostEverywhere)
{
    // The blurs and transforms confined to where the binarised picture is not flat: small
    // things at every edge and corner, a single odd pixel, and no thing at all.
    struct Case {
        const char* name;
        cv::Mat frame;
    };
    auto frameWith = [](int background, const std::function<void(cv::Mat&)>& draw) {
        cv::Mat m(480, 640, CV_8UC1, cv::Scalar(background));
        draw(m);
        return m;
    };
    const Case cases[] = {
        {"all dark", frameWith(30, [](cv::Mat&) {})},
        {"all bright", frameWith(200, [](cv::Mat&) {})},
        {"one odd pixel", frameWith(200, [](cv::Mat& m) { m.at<uchar>(233, 411) = 0; })},
        {"disc in the middle", frameWith(220,
                                         [](cv::Mat& m) {
                                             cv::circle(m, {320, 240}, 30, cv::Scalar(10), cv::FILLED);
                                         })},
        {"disc at the top left", frameWith(220,
                                           [](cv::Mat& m) {
                                               cv::circle(m, {20, 25}, 30, cv::Scalar(10), cv::FILLED);
                                           })},
        {"disc at the bottom right", frameWith(20,
                                               [](cv::Mat& m) {
                                                   cv::circle(m, {630, 470}, 40, cv::Scalar(250), cv::FILLED);
                                               })},
        {"bar along the left edge",
         frameWith(220, [](cv::Mat& m) { cv::rectangle(m, cv::Rect(0, 100, 9, 200), cv::Scalar(0), cv::FILLED); })},
        {"square near the bottom",
         frameWith(220, [](cv::Mat& m) { cv::rectangle(m, cv::Rect(300, 452, 40, 20), cv::Scalar(0), cv::FILLED); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.setFrame(c.frame);
        for (int i = 0; i < 2; ++i) {
            commands::ShowFrame(p.engine, true, false);
            p.plain.ShowFrame(true, false);
            ASSERT_TRUE(SameState(p));
        }
        RunBoth(p, Command::FindSquare);
        RunBoth(p, Command::FindTriangle);
    }
}
