// The trace of the last command: its kept candidates are the finder's shapes, its stages are the
// plain OpenCV step on the stage before, each dropped candidate says why, and tracing changes
// no result.
#include "engine_test.h"
#include "fixtures.h"
#include "paths.h"
#include "vision/Commands.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace enginetest;
using commands::Command;

namespace {

// The first test crosses these with 4 settings cases and 12 pictures, 192 runs on each engine, so
// an entry added here adds 48 more. The circle finder is the one that can retry and leave votes;
// the others yield polygons.
const Command kFinders[] = {Command::FindCircle, Command::FindSquare, Command::FindTriangle, Command::FindLine};
const char* const kSamples[] = {"coffee.png", "home.jpg", "left01.jpg", "palette_color.png", "pic6.png", "stuff.jpg"};

// Settings unlike the defaults in every step a finder takes: a bilateral filter the one-step
// shortcut does not cover, one the triangle finder must run, a coarser Canny, more dilation,
// laxer polygon tests, fewer votes and a retry.
Settings Changed()
{
    // Fields not set here keep their defaults, so this case also mixes changed and unchanged
    // steps.
    Settings s;
    s.binariseThreshold = 100;
    s.gaussianSize = 7;
    // A diameter of 9 makes the trace show "bilateral" and "binarise" as two stages where the
    // defaults show a single "bilateral-binarise".
    s.bilateralDiameter = 9;
    // This value alone is enough to give the triangle finder a "bilateral" stage between
    // "binarise" and "gaussian", as the stage name test shows.
    s.bilateralSigmaColour = 40.0;
    s.bilateralSigmaSpace = 9.0;
    s.circleBlurSize = 9;
    s.circleVotes = 25;
    s.circleRetries = 2;
    // A factor of the largest radius, not pixels: with a largest radius of 30, 0.5 means 15 px
    // between centres.
    s.circleMinDistance = 0.5;
    s.squareCannyHigh = 80;
    s.squareDilation = 2;
    s.squareTolerance = 0.04;
    s.squareMinArea = 500;
    s.squareMaxCosine = 0.4;
    s.triangleAperture = 5;
    s.triangleDilation = 2;
    s.triangleMinArea = 200;
    s.lineCannyLow = 30;
    s.lineCannyHigh = 120;
    s.lineVotes = 30;
    return s;
}

// The most votes the finders can ask for, so that the circle finder finds nothing and retries.
Settings Unfindable()
{
    Settings s;
    s.circleVotes = 300;
    // Two retries make three attempts. Their stages end in nothing, "-2" and "-3", and their
    // candidates carry attempt 0, 1 and 2.
    s.circleRetries = 2;
    return s;
}

// The name goes into the failure messages. It is a bare pointer, so give it a string literal or
// something else that outlives the case.
struct SettingsCase {
    const char* name;
    Settings settings;
};

// A coarser accumulator, where the circle finder runs OpenCV's own transform: no edges, votes
// or dropped centres to show, but its circles still.
Settings Coarse()
{
    Settings s;
    // Any value other than 1.0 must also leave a note in the trace, since the stages then stop at
    // "blur" with no edges or votes after it.
    s.circleResolution = 2.0;
    return s;
}

std::vector<SettingsCase> SettingsCases()
{
    // The settings reach the engines through SetBoth, which fails the test if they are refused, so
    // each case here must be one the engine accepts.
    return {{"defaults", Settings()}, {"changed", Changed()}, {"unfindable", Unfindable()}, {"coarse", Coarse()}};
}

// Appends to the vector without clearing it first. The pointers lead into t.candidates, so they
// are good only until that trace is replaced, which the next command does. Copy what is needed
// before running again.
void Kept(const trace::Trace& t, std::vector<const trace::Candidate*>& kept)
{
    for (const trace::Candidate& c : t.candidates)
        if (c.kept)
            kept.push_back(&c);
}

// The kept candidates, in order, are the shapes the finder listed and drew.
void ExpectKeptAreTheShapes(const trace::Trace& t, const std::vector<Detection>& shapes, cv::Rect region)
{
    // The region is needed because candidates are placed on the whole picture, while the rounding
    // of a listed centre is done relative to the region.
    std::vector<const trace::Candidate*> kept;
    Kept(t, kept);
    // Kept candidates and shapes are paired by index from here on, so a difference in count must
    // stop the helper. The ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(kept.size(), shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE("shape " + std::to_string(i + 1));
        const trace::Candidate& c = *kept[i];
        const Detection& d = shapes[i];
        EXPECT_EQ(c.kind, d.kind);
        EXPECT_EQ(c.shape, d.number);
        if (d.kind == ShapeKind::Circle) {
            // Narrowed to float and then compared with no tolerance: the trace must carry the very
            // value the finder used, not one worked out again by another route.
            EXPECT_EQ(static_cast<float>(c.x), d.exactCentre.x);
            EXPECT_EQ(static_cast<float>(c.y), d.exactCentre.y);
            EXPECT_EQ(static_cast<float>(c.size), d.exactRadius);
            EXPECT_EQ(c.votes, d.votes);
            EXPECT_EQ(c.support, d.support);
            // Where it is listed: rounded, one pixel right and down of the transform's centre.
            EXPECT_EQ(RoundHalfAway(c.x - region.x) + region.x + 1, d.centre.x);
            // The region's offset comes off before rounding and goes back on after. With region.y
            // 140 and c.y 240.5 that is 100.5, rounded to 101, then 101 + 140 + 1 = 242.
            EXPECT_EQ(RoundHalfAway(c.y - region.y) + region.y + 1, d.centre.y);
            EXPECT_EQ(RoundHalfAway(c.size), d.radius);
        } else {
            // Compared as whole vectors, so the corners must also start at the same point and run
            // the same way round.
            EXPECT_EQ(c.polygon, d.points);
        }
        // Lines are left out here because they have no area to compare.
        if (d.kind == ShapeKind::Square || d.kind == ShapeKind::Triangle) {
            EXPECT_EQ(c.area, d.area);
        }
    }
    // Dropped candidates have a reason; kept ones are numbered 1, 2, ... in order.
    for (const trace::Candidate& c : t.candidates) {
        // Only dropped candidates are checked for a reason. A kept one may have one too, when it
        // repeats another outline, so an empty reason must not be demanded of it.
        if (!c.kept) {
            EXPECT_FALSE(c.reason.empty()) << trace::Describe(c);
        }
    }
}

// Exact equality on every field, floating point included, since both engines do the same
// arithmetic on the same input. Two empty lists are equal. A field added to Detection goes
// unchecked until it is added here.
bool SameShapes(const std::vector<Detection>& a, const std::vector<Detection>& b)
{
    // Must come first: the loop below uses a's length to index b.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].number != b[i].number || a[i].centre != b[i].centre ||
            a[i].radius != b[i].radius || a[i].points != b[i].points || a[i].exactCentre != b[i].exactCentre ||
            a[i].exactRadius != b[i].exactRadius || a[i].votes != b[i].votes || a[i].support != b[i].support ||
            a[i].area != b[i].area)
            return false;
    return true;
}

// Two engines on one picture, one tracing: every command must leave them the same.
class TraceTest : public EngineTest {
protected:
    // Declared before plain, which is built on it. Members are made in order of declaration and
    // destroyed in reverse, so swapping the two would hand plain a picture that does not exist
    // yet.
    platform::PictureControl otherPicture{kW, kH};
    CVision plain{otherPicture, Background()};

    void LoadBoth(const std::string& file)
    {
        // An ASSERT returns from this helper only, so after a failed load the calling test still
        // runs on, and later failures may just follow from this one.
        ASSERT_EQ(engine.LoadImage(file, kLoadGrey), 1) << file;
        ASSERT_EQ(plain.LoadImage(file, kLoadGrey), 1) << file;
        commands::Refresh(engine);
        commands::Refresh(plain);
    }
    void LoadBoth(const cv::Mat& image)
    {
        // The counter goes up before it is used, giving picture1.png, picture2.png and so on. Each
        // load in a test thus reads a file of its own, not one overwritten since.
        LoadBoth(WriteFile(image, "picture" + std::to_string(++m_pictures) + ".png"));
    }
    void SetBoth(const Settings& s)
    {
        // If just one engine took the settings, the comparisons in RunBoth would fail for a reason
        // that has nothing to do with tracing.
        ASSERT_TRUE(engine.SetSettings(s));
        ASSERT_TRUE(plain.SetSettings(s));
    }
    // Runs a command on both; the traced engine's results must be the plain one's.
    void RunBoth(Command c)
    {
        // Both engines must hold the same picture, settings and object size on entry, which
        // LoadBoth, SetBoth and the constructor see to. The command changes the working picture,
        // so a second call works on what the first one left.
        const int traced = commands::Run(engine, c);
        const int untraced = commands::Run(plain, c);
        EXPECT_EQ(traced, untraced);
        EXPECT_TRUE(SameShapes(engine.LastDetections(), plain.LastDetections()));
        EXPECT_EQ(engine.ShownResultLines(), plain.ShownResultLines());
        EXPECT_TRUE(SameImage(engine.WorkingImage(), plain.WorkingImage()));
        EXPECT_TRUE(SameImage(engine.GetDisplayImage(), plain.GetDisplayImage()));
        // This must hold for any command given, even one that leaves no stages such as Reload. It
        // also means RunBoth cannot be used once tracing on the engine is off.
        EXPECT_EQ(engine.LastTrace().command, commands::Word(c));
        // Tracing is never turned on for plain, so it must gather nothing. Otherwise the
        // comparison would be between two traced engines and prove little.
        EXPECT_TRUE(plain.LastTrace().command.empty());
        EXPECT_TRUE(plain.LastTrace().stages.empty());
    }

    TraceTest()
    {
        engine.SetTracing(true);
        // The object size is not part of Settings, so SetBoth does not carry it over. A test that
        // changes it has to do so on both engines.
        plain.SetObjectSize(engine.ObjectSizeMin(), engine.ObjectSizeMax());
    }

private:
    // The test framework builds a new fixture for each test, so the count starts at 0 in each.
    int m_pictures = 0;
};

// Pictures made in the test: noise, and shapes on noise.
std::vector<std::pair<std::string, cv::Mat>> MadePictures()
{
    // Six pictures in all. The seeds are fixed, so a failure can be repeated by running the test
    // again.
    std::vector<std::pair<std::string, cv::Mat>> out;
    for (unsigned seed : {1u, 2u}) {
        cv::Mat noise = fixtures::MakeNoise(kW, kH, seed);
        out.emplace_back("noise " + std::to_string(seed), noise);
    }
    // One generator serves all three drawn pictures. Adding, removing or moving a draw changes
    // everything drawn after it.
    cv::RNG rng(7);
    for (int k = 0; k < 3; ++k) {
        cv::Mat p = fixtures::MakeBlank(kW, kH, 230);
        for (int i = 0; i < 6; ++i) {
            // The upper bound of uniform is exclusive, so sizes run from 12 to 44 and circles, at
            // least 60 px from the edges, fit whole. Rectangles and triangles reach up to 88 px
            // right and down of their point, so they can run off the picture and be clipped.
            // Shapes may also overlap.
            const cv::Point at(rng.uniform(60, kW - 60), rng.uniform(60, kH - 60));
            const int size = rng.uniform(12, 45);
            const int dark = rng.uniform(0, 90);
            switch (rng.uniform(0, 3)) {
            case 0:
                cv::circle(p, at, size, cv::Scalar(dark), cv::FILLED);
                break;
            case 1:
                cv::rectangle(p, at, at + cv::Point(size * 2, size * 2), cv::Scalar(dark), cv::FILLED);
                break;
            default: {
                const std::vector<cv::Point> tri = {at, at + cv::Point(2 * size, size / 2),
                                                    at + cv::Point(size / 2, 2 * size)};
                cv::fillConvexPoly(p, tri, cv::Scalar(dark));
            }
            }
        }
        cv::Mat speckle(kH, kW, CV_8U);
        // The target is unsigned, so negative draws saturate to 0: about half the pixels stay as
        // they are and the rest get brighter. The add saturates too, so 230 plus 30 gives 255 and
        // does not wrap round to 4.
        rng.fill(speckle, cv::RNG::NORMAL, 0, 12);
        cv::add(p, speckle, p);
        out.emplace_back("drawn " + std::to_string(k), p);
    }
    // Smaller than the picture area, so that the region has an offset.
    out.emplace_back("small disc", fixtures::MakeDisc(300, 200, {150, 100}, 30));
    return out;
}

TEST_F(TraceTest, KeptCandidatesAreTheShapesAndTracingChangesNothing)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : kSamples)
        files.emplace_back(name, testpaths::Image(name));
    // The six samples are already in the list, so the files are named from "made 6.png" to "made
    // 11.png" and cannot overwrite each other.
    for (const auto& [name, image] : MadePictures())
        files.emplace_back(name, WriteFile(image, "made " + std::to_string(files.size()) + ".png"));
    size_t shapes = 0;
    for (const SettingsCase& s : SettingsCases()) {
        SetBoth(s.settings);
        for (const auto& [name, file] : files)
            for (Command finder : kFinders) {
                SCOPED_TRACE(std::string(s.name) + ", " + name + ", " + commands::Word(finder));
                // Loaded afresh for each finder, because a finder leaves the working picture
                // binarised or blurred and the next would start from that.
                LoadBoth(file);
                RunBoth(finder);
                ExpectKeptAreTheShapes(engine.LastTrace(), engine.LastDetections(), engine.WorkingRegion());
                shapes += engine.LastDetections().size();
            }
    }
    // Shapes enough for the comparison to mean something.
    EXPECT_GT(shapes, 100u);
}

// A run of commands one after the other, each traced on its own picture as the last left it.
TEST_F(TraceTest, EachCommandOfARunIsTracedFromWhereTheLastLeftIt)
{
    LoadBoth(testpaths::Image("pic6.png"));
    const Command run[] = {Command::Smooth1, Command::FindSquare, Command::InvertColor, Command::FindCircle,
                           Command::Edge,    Command::FindLine,   Command::Smooth2,     Command::FindTriangle};
    for (Command c : run) {
        SCOPED_TRACE(commands::Word(c));
        // Copying a cv::Mat shares its pixels, so without the clone this could change along with
        // the picture and no longer show the state before the command.
        const cv::Mat before = engine.Region().clone();
        RunBoth(c);
        const trace::Trace& t = engine.LastTrace();
        // The calls to front() below are undefined on an empty vector, so this has to stop the
        // test.
        ASSERT_FALSE(t.stages.empty());
        EXPECT_EQ(t.stages.front().name, "input");
        EXPECT_TRUE(SameImage(t.stages.front().picture, before));
        if (commands::IsFinder(c))
            ExpectKeptAreTheShapes(t, engine.LastDetections(), engine.WorkingRegion());
        else
            EXPECT_TRUE(t.candidates.empty());
    }
}

// ---------------------------------------------------------------- stages

// What each stage must be: the plain OpenCV call on the stage it follows from.
cv::Mat PlainStep(const std::string& command, const std::string& stage, const cv::Mat& from, const Settings& s)
{
    // Stays empty if the stage name matches none of the branches, so a new kind of stage needs a
    // branch here before it can be compared.
    cv::Mat out;
    // A retry's stages end in "-2", "-3", ...
    const size_t dash = stage.rfind('-');
    // The part after the last dash must be all digits. "blur-2" is a retry with base "blur", while
    // "bilateral-binarise" has letters after its dash and stays whole.
    const bool retry = dash != std::string::npos && dash + 1 < stage.size() &&
                       stage.find_first_not_of("0123456789", dash + 1) == std::string::npos;
    const std::string base = retry ? stage.substr(0, dash) : stage;
    if (base == "binarise") {
        cv::threshold(from, out, s.binariseThreshold, 255.0, cv::THRESH_BINARY);
    } else if (base == "bilateral" || base == "bilateral-binarise") {
        // The border mode is given because OpenCV's default reflects the picture at its edges.
        // Without it the pixels along the border would differ from the engine's.
        cv::bilateralFilter(from, out, s.bilateralDiameter, s.bilateralSigmaColour, s.bilateralSigmaSpace,
                            cv::BORDER_REPLICATE);
        if (base == "bilateral-binarise")
            cv::threshold(out, out, s.binariseThreshold, 255.0, cv::THRESH_BINARY);
    } else if (base == "gaussian") {
        cv::GaussianBlur(from, out, cv::Size(s.gaussianSize, s.gaussianSize), 0.0, 0.0, cv::BORDER_REPLICATE);
    } else if (base == "blur") {
        // Tests the full stage name, not the base: "blur" is the first attempt with its own kernel
        // size, while "blur-2" and "blur-3" use the retry size.
        const int k = stage == "blur" ? s.circleBlurSize : s.circleRetryBlurSize;
        cv::GaussianBlur(from, out, cv::Size(k, k), 0.0, 0.0, cv::BORDER_REPLICATE);
    } else if (base == "invert") {
        cv::bitwise_not(from, out);
    } else if (base == "dilated") {
        const int n = command == "find-square" ? s.squareDilation : s.triangleDilation;
        cv::dilate(from, out, cv::Mat(), cv::Point(-1, -1), n, cv::BORDER_REPLICATE);
    } else if (base == "edges") {
        // The low threshold is half the high one in whole numbers, but at least 1: 101 gives 50,
        // and 1 gives 1, not 0.
        if (command == "find-circle")
            cv::Canny(from, out, std::max(1, s.circleCannyThreshold / 2), s.circleCannyThreshold, 3);
        else if (command == "find-square")
            cv::Canny(from, out, s.squareCannyLow, s.squareCannyHigh, s.squareAperture);
        else if (command == "find-triangle")
            cv::Canny(from, out, s.triangleCannyLow, s.triangleCannyHigh, s.triangleAperture);
        else if (command == "find-line")
            cv::Canny(from, out, s.lineCannyLow, s.lineCannyHigh, s.lineAperture);
        else
            cv::Canny(from, out, s.edgeCannyLow, s.edgeCannyHigh, s.edgeAperture);
    }
    return out;
}

// The votes are the accumulator: every kept centre a peak above the threshold there, with the
// votes the candidate gives; no cell of a dropped peak above it.
void ExpectVotesHoldTheCentres(const trace::Trace& t, const trace::Stage& votes, const std::string& suffix,
                               cv::Rect region, int attempt)
{
    // The cells are read below with at<int>, which needs 32-bit integers, and at an offset from
    // the region's corner, which needs a picture of the region's size.
    ASSERT_EQ(votes.picture.type(), CV_32S);
    ASSERT_EQ(votes.picture.size(), region.size());
    for (const trace::Candidate& c : t.candidates) {
        // Each attempt has an accumulator of its own, so a centre from another attempt would be
        // looked up in the wrong one.
        if (c.attempt != attempt)
            continue;
        SCOPED_TRACE(trace::Describe(c) + suffix);
        // The cast drops the fraction: with region.x 170, a centre at 320.5 is 150.5 in the region
        // and belongs to cell 150.
        const int x = static_cast<int>(c.x - region.x);
        const int y = static_cast<int>(c.y - region.y);
        // In builds without debug checks, at<int> reads whatever lies at the address, so the
        // position has to be known to be inside first.
        ASSERT_TRUE(x >= 0 && y >= 0 && x < region.width && y < region.height);
        EXPECT_EQ(votes.picture.at<int>(y, x), c.votes);
        // A centre dropped for its distance had already passed the vote test, so it must be above
        // the threshold just like a kept one.
        if (c.kept || c.setting == "circle.min-distance") {
            EXPECT_GT(c.votes, votes.threshold);
        }
        // The setting "circle.votes" covers two refusals. Support below 0 means the centre fell at
        // the vote count, before any radius was measured. With support of 0 or more it fell for
        // want of edge pixels on one radius, and its votes may well be above the threshold.
        if (c.setting == "circle.votes" && c.support < 0) {
            EXPECT_LE(c.votes, votes.threshold);
        }
    }
}

TEST_F(TraceTest, EachStageIsThePlainStepOnTheStageBefore)
{
    const Command all[] = {Command::Smooth1,    Command::Smooth2,    Command::InvertColor,  Command::Edge,
                           Command::FindCircle, Command::FindSquare, Command::FindTriangle, Command::FindLine};
    std::vector<std::pair<std::string, std::string>> files = {{"pic6.png", testpaths::Image("pic6.png")},
                                                              {"stuff.jpg", testpaths::Image("stuff.jpg")}};
    // This disc does not fill the picture area, so the region has an offset and the vote lookup is
    // tested with one.
    files.emplace_back("small disc", WriteFile(fixtures::MakeDisc(300, 200, {150, 100}, 30), "disc.png"));
    for (const SettingsCase& s : SettingsCases()) {
        SetBoth(s.settings);
        for (const auto& [name, file] : files)
            for (Command c : all) {
                const std::string word = commands::Word(c);
                SCOPED_TRACE(std::string(s.name) + ", " + name + ", " + word);
                LoadBoth(file);
                RunBoth(c);
                const trace::Trace& t = engine.LastTrace();
                ASSERT_GE(t.stages.size(), 2u);
                // Votes are counts, not a picture to blur, so a retry goes back to the blurred
                // picture before them. This remembers which one that is.
                const trace::Stage* latestBlur = nullptr;
                for (size_t i = 1; i < t.stages.size(); ++i) {
                    const trace::Stage& stage = t.stages[i];
                    SCOPED_TRACE(stage.name);
                    // rfind with position 0 can match only at the start, so this is a prefix test
                    // that takes "votes", "votes-2" and "votes-3".
                    if (stage.name.rfind("votes", 0) == 0) {
                        EXPECT_EQ(stage.threshold, s.settings.circleVotes);
                        // What follows the five letters of "votes": empty for attempt 0, and "-2"
                        // for attempt 1, since the dash is skipped and 2 - 1 = 1.
                        const std::string suffix = stage.name.substr(5);
                        ExpectVotesHoldTheCentres(t, stage, suffix, engine.WorkingRegion(),
                                                  suffix.empty() ? 0 : std::stoi(suffix.substr(1)) - 1);
                        continue;
                    }
                    // After the votes, the next blur works on the last blurred picture.
                    const trace::Stage& from =
                        t.stages[i - 1].name.rfind("votes", 0) == 0 ? *latestBlur : t.stages[i - 1];
                    EXPECT_TRUE(SameImage(stage.picture, PlainStep(word, stage.name, from.picture, s.settings)));
                    // Set only after the comparison, so "blur-2" is checked against "blur" and
                    // then becomes the source of "blur-3". Retries therefore blur what is already
                    // blurred, not the binarised picture again.
                    if (stage.name.rfind("blur", 0) == 0)
                        latestBlur = &stage;
                }
                // The stages end where the command left the picture (the polygon finders keep
                // their edges apart, the circle finder its votes).
                const trace::Stage* last = nullptr;
                // Picks the last stage that is also the working picture. For the square finder
                // that is "gaussian", for a circle search retried twice "blur-3", while for the
                // edge and line commands the edges themselves count.
                for (const trace::Stage& stage : t.stages)
                    if (stage.name != "dilated" && stage.name.rfind("votes", 0) != 0 &&
                        (c == Command::FindLine || stage.name.rfind("edges", 0) != 0 || c == Command::Edge))
                        last = &stage;
                ASSERT_NE(last, nullptr);
                EXPECT_TRUE(SameImage(last->picture, engine.Region()));
            }
    }
}

// Which stages each command has, by name, with the settings that choose between them.
TEST_F(TraceTest, StageNamesFollowTheStepsTaken)
{
    // The stages must match in full and in order, so a step added to a command has to be added to
    // its rows here.
    struct Case {
        const char* name;
        Command command;
        Settings settings;
        std::vector<std::string> stages;
    };
    Settings unfused;
    unfused.bilateralDiameter = 9;
    Settings smoothTriangles;
    smoothTriangles.bilateralSigmaColour = 40.0;
    const std::vector<Case> cases = {
        {"smooth-1", Command::Smooth1, Settings(), {"input", "gaussian"}},
        {"smooth-2", Command::Smooth2, Settings(), {"input", "bilateral"}},
        {"invert", Command::InvertColor, Settings(), {"input", "invert"}},
        {"edge, one step", Command::Edge, Settings(), {"input", "bilateral-binarise", "gaussian", "edges"}},
        {"edge, two steps", Command::Edge, unfused, {"input", "bilateral", "binarise", "gaussian", "edges"}},
        {"circle", Command::FindCircle, Settings(), {"input", "binarise", "blur", "edges", "votes"}},
        {"circle retried",
         Command::FindCircle,
         Unfindable(),
         {"input", "binarise", "blur", "edges", "votes", "blur-2", "edges-2", "votes-2", "blur-3", "edges-3",
          "votes-3"}},
        {"circle, OpenCV's transform", Command::FindCircle, Coarse(), {"input", "binarise", "blur"}},
        {"square", Command::FindSquare, Settings(), {"input", "bilateral-binarise", "gaussian", "edges", "dilated"}},
        {"square, two steps",
         Command::FindSquare,
         unfused,
         {"input", "bilateral", "binarise", "gaussian", "edges", "dilated"}},
        {"triangle", Command::FindTriangle, Settings(), {"input", "binarise", "gaussian", "edges", "dilated"}},
        {"triangle, bilateral",
         Command::FindTriangle,
         smoothTriangles,
         {"input", "binarise", "bilateral", "gaussian", "edges", "dilated"}},
        {"line", Command::FindLine, Settings(), {"input", "edges"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetBoth(c.settings);
        // One picture serves all cases, so the names differ by command and settings alone. In the
        // retried circle case the disc is there, but 300 votes are out of reach, and all three
        // attempts run.
        LoadBoth(fixtures::MakeDisc(kW, kH, {320, 240}, 30));
        RunBoth(c.command);
        std::vector<std::string> names;
        for (const trace::Stage& s : engine.LastTrace().stages)
            names.push_back(s.name);
        EXPECT_EQ(names, c.stages);
        // What cannot be shown is said.
        EXPECT_EQ(engine.LastTrace().note.empty(),
                  c.command != Command::FindLine && c.settings.circleResolution == 1.0);
    }
}

// ---------------------------------------------------------------- verdicts

const trace::Candidate* Near(const trace::Trace& t, cv::Point2d at, double within, bool kept)
{
    // Returns the first match in trace order, not the closest, and null if there is none. The
    // distance is inclusive, so within = 0.0 asks for exactly the same position.
    for (const trace::Candidate& c : t.candidates)
        if (c.kept == kept && std::hypot(c.x - at.x, c.y - at.y) <= within)
            return &c;
    return nullptr;
}

std::string Printf(const char* pattern, double a, int b, double c)
{
    char buf[160];
    // The pattern is not a literal here, so it must take a double, an int and a double in that
    // order. Text beyond 159 characters would be cut off, not overflow the buffer.
    std::snprintf(buf, sizeof buf, pattern, a, b, c);
    return buf;
}

// A disc whose centre has exactly as many votes as the threshold is dropped for it, and kept at
// one vote less.
TEST_F(TraceTest, ACentreWithNoMoreVotesThanTheThresholdIsDroppedForIt)
{
    Settings s;
    // Without retries there is one attempt, so a centre refused at the first cannot turn up again
    // from a further blurred picture.
    s.circleRetries = 0;
    SetBoth(s);
    const cv::Mat disc = fixtures::MakeDisc(kW, kH, {320, 240}, 30);
    LoadBoth(disc);
    RunBoth(Command::FindCircle);
    ASSERT_EQ(engine.LastDetections().size(), 1u);
    const trace::Candidate* found = Near(engine.LastTrace(), {320, 240}, 2.0, true);
    ASSERT_NE(found, nullptr);
    // Votes and position are copied out because the runs below replace the trace that found points
    // into.
    const int votes = found->votes;
    const cv::Point2d at(found->x, found->y);
    ASSERT_GT(votes, s.circleVotes);

    // The test is strictly "above". With 90 votes, a threshold of 89 keeps the centre and a
    // threshold of 90 drops it.
    for (int threshold : {votes - 1, votes}) {
        SCOPED_TRACE(threshold);
        s.circleVotes = threshold;
        SetBoth(s);
        LoadBoth(disc);
        RunBoth(Command::FindCircle);
        // The picture is the same and only the threshold differs, so the centre must come back at
        // exactly the same place, hence the distance of 0.0.
        const trace::Candidate* kept = Near(engine.LastTrace(), at, 0.0, true);
        const trace::Candidate* dropped = Near(engine.LastTrace(), at, 0.0, false);
        if (threshold < votes) {
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->votes, votes);
            continue;
        }
        ASSERT_NE(dropped, nullptr);
        EXPECT_EQ(dropped->votes, votes);
        EXPECT_EQ(dropped->reason,
                  std::to_string(votes) + " votes, not above " + std::to_string(votes) + " (circle.votes)");
        EXPECT_EQ(dropped->setting, "circle.votes");
    }
}

// Two discs closer than the least distance: the second is dropped, naming the first and both
// distances; far enough apart, both are kept.
TEST_F(TraceTest, ACircleCloserThanTheLeastDistanceToABetterOneIsDroppedForIt)
{
    // Radii 22 and 18 add up to 40, less than the 55 px between the centres, so the discs do not
    // touch and each has a whole edge of its own.
    cv::Mat two = fixtures::MakeDisc(kW, kH, {280, 240}, 22);
    cv::circle(two, {335, 240}, 18, cv::Scalar(0), cv::FILLED);  // 55 px apart, smaller
    engine.SetObjectSize(30, 60);
    plain.SetObjectSize(30, 60);
    // Factor 2.0 asks for 60 px, more than 55, and the second circle goes. Factor 1.0 asks for 30
    // px and both stay.
    for (double factor : {2.0, 1.0}) {
        SCOPED_TRACE(factor);
        Settings s;
        s.circleMinDistance = factor;  // times the largest radius, 30
        SetBoth(s);
        LoadBoth(two);
        RunBoth(Command::FindCircle);
        const trace::Trace& t = engine.LastTrace();
        ASSERT_NE(Near(t, {280, 240}, 2.0, true), nullptr);
        if (factor == 1.0) {
            EXPECT_NE(Near(t, {335, 240}, 2.0, true), nullptr);
            continue;
        }
        EXPECT_EQ(Near(t, {335, 240}, 2.0, true), nullptr);
        const trace::Candidate* dropped = nullptr;
        // Near would return the first dropped candidate around here, which may have been dropped
        // for something else, so the setting is checked as well.
        for (const trace::Candidate& c : t.candidates)
            if (!c.kept && c.setting == "circle.min-distance" && std::hypot(c.x - 335, c.y - 240) <= 2.0)
                dropped = &c;
        ASSERT_NE(dropped, nullptr);
        const trace::Candidate* first = Near(t, {280, 240}, 2.0, true);
        ASSERT_EQ(first->shape, 1);
        const double distance = std::hypot(dropped->x - first->x, dropped->y - first->y);
        EXPECT_LT(distance, 60.0);
        // The larger disc has the longer edge, about 138 px round against 113, so it ranks first
        // and is the one that stays.
        EXPECT_GE(first->support, dropped->support);
        EXPECT_EQ(dropped->reason,
                  Printf("%.1f px from circle %d, which ranks before it (more support), < %.1f (circle.min-distance)",
                         distance, 1, 60.0));
    }
}

// A centre with votes enough but no one radius with edge pixels enough: short arcs around one
// centre, each at another radius, all point their edges at it, but no band of radii one pixel
// wide holds more than one or two of them.
TEST_F(TraceTest, ACentreWithoutARadiusOfEnoughSupportIsDroppedForIt)
{
    cv::Mat arcs = fixtures::MakeBlank(kW, kH);
    for (int k = 0; k < 10; ++k) {
        // Radii run from 17 to 44 in steps of 3, inside the 15 to 45 searched. Each arc spans 16
        // degrees and starts 36 degrees on from the last, so together they go round the centre
        // without lying on one circle.
        const int radius = 17 + 3 * k;
        const double angle = 36.0 * k;
        cv::ellipse(arcs, {320, 240}, {radius, radius}, 0.0, angle - 8.0, angle + 8.0, cv::Scalar(0), 2);
    }
    Settings s;
    s.circleRetries = 0;
    // A small blur keeps these thin, short arcs from being washed out, and the low vote threshold
    // below lets their shared centre through to the test of its radius.
    s.circleBlurSize = 3;
    s.circleVotes = 20;
    SetBoth(s);
    LoadBoth(arcs);
    RunBoth(Command::FindCircle);
    const trace::Trace& t = engine.LastTrace();
    const trace::Candidate* none = nullptr;
    for (const trace::Candidate& c : t.candidates)
        if (!c.kept && c.reason.rfind("no radius from 15 to 45 has enough support", 0) == 0)
            none = &c;
    // All candidates in words, printed if the expected one is missing or misplaced, so the failure
    // shows what was found instead.
    std::string all;
    for (const trace::Candidate& c : t.candidates)
        all += trace::Describe(c) + "\n";
    ASSERT_NE(none, nullptr) << all;
    EXPECT_LE(std::hypot(none->x - 320.5, none->y - 240.5), 5.0) << all;
    EXPECT_NE(none->reason.find("the best, " + trace::Number(none->size) + ", has " + std::to_string(none->support) +
                                " edge pixels"),
              std::string::npos);
    // The two checks together pin down the case: enough votes to pass as a centre, yet no more
    // edge pixels on its best radius than the same threshold.
    EXPECT_GT(none->votes, s.circleVotes);
    EXPECT_LE(none->support, s.circleVotes);
    EXPECT_EQ(none->setting, "circle.votes");
    const std::string tail = ", not above 20 (circle.votes)";
    // The subtraction cannot wrap below zero: the prefix matched above is already longer than the
    // tail.
    EXPECT_EQ(none->reason.substr(none->reason.size() - tail.size()), tail);
}

// Each test of the polygon finders, on a drawn polygon that fails it.
TEST_F(TraceTest, EachPolygonTestDropsTheShapeThatFailsIt)
{
    struct Case {
        const char* name;
        Command command;
        std::vector<cv::Point> corners;
        std::string reason;  // of the candidate whose polygon lies nearest the drawn one
        std::string setting;
    };
    // Corners start at the top, (320, 170), and go clockwise; the second is (387, 218). The lambda
    // is called on the spot so that the result can be const.
    const auto pentagon = [] {
        std::vector<cv::Point> p;
        for (int k = 0; k < 5; ++k)
            p.emplace_back(cvRound(320 + 70 * std::sin(k * 2 * CV_PI / 5)),
                           cvRound(240 - 70 * std::cos(k * 2 * CV_PI / 5)));
        return p;
    }();
    // The tolerances in the expected texts are the defaults, as this test sets none, so changing a
    // default means changing them here. The concave shape has no setting because its reason names
    // none.
    const std::vector<Case> cases = {
        {"pentagon", Command::FindSquare, pentagon, "5 corners, not 4 (square.tolerance 0.020)", "square.tolerance"},
        {"square as triangle",
         Command::FindTriangle,
         {{250, 170}, {390, 170}, {390, 310}, {250, 310}},
         "4 corners, not 3 (triangle.tolerance 0.040)",
         "triangle.tolerance"},
        {"concave quadrilateral",
         Command::FindSquare,
         {{240, 160}, {420, 240}, {240, 320}, {300, 240}},
         "not convex",
         ""},
        {"small square",
         Command::FindSquare,
         {{300, 230}, {320, 230}, {320, 250}, {300, 250}},
         "bounding box ",
         "square.min-area"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadBoth(fixtures::MakePolygon(kW, kH, c.corners));
        RunBoth(c.command);
        EXPECT_TRUE(engine.LastDetections().empty());
        const trace::Trace& t = engine.LastTrace();
        ASSERT_FALSE(t.candidates.empty());
        const trace::Candidate* failed = nullptr;
        for (const trace::Candidate& k : t.candidates) {
            EXPECT_FALSE(k.kept) << trace::Describe(k);
            // Compares only the beginning, so "bounding box " matches whatever sizes follow. If
            // several candidates match, the last one is used.
            if (k.reason.substr(0, c.reason.size()) == c.reason)
                failed = &k;
        }
        ASSERT_NE(failed, nullptr) << trace::Describe(t.candidates.front());
        EXPECT_EQ(failed->setting, c.setting);
    }
}

TEST_F(TraceTest, ASquareOfNoMoreThanTheLeastAreaIsDroppedForIt)
{
    const cv::Mat square = fixtures::MakeSquare(kW, kH, {280, 200}, 80);
    LoadBoth(square);
    RunBoth(Command::FindSquare);
    std::vector<const trace::Candidate*> kept;
    Kept(engine.LastTrace(), kept);
    ASSERT_FALSE(kept.empty());
    // The smaller outline's area, as the least area, drops it; one less keeps it.
    double smallest = kept.front()->area;
    // The edge has an inner and an outer outline, both kept under the defaults. The area is copied
    // out here because the pointers in kept do not outlast the next run.
    for (const trace::Candidate* k : kept)
        smallest = std::min(smallest, k->area);
    // A polygon with whole-number corners can have an area ending in .5, which the whole-number
    // setting could never equal, and the boundary would go untested.
    ASSERT_EQ(smallest, std::floor(smallest)) << "a whole area, so that the setting can equal it";
    for (int least : {static_cast<int>(smallest) - 1, static_cast<int>(smallest)}) {
        SCOPED_TRACE(least);
        Settings s;
        s.squareMinArea = least;
        SetBoth(s);
        LoadBoth(square);
        RunBoth(Command::FindSquare);
        const trace::Candidate* c = nullptr;
        // Exact comparison of doubles works because the same picture gives the same outline and so
        // the same area. The corner count keeps out other outlines that happen to share it.
        for (const trace::Candidate& k : engine.LastTrace().candidates)
            if (k.area == smallest && k.polygon.size() == 4)
                c = &k;
        ASSERT_NE(c, nullptr);
        // The least area itself is not enough: one below the outline's area keeps it, and equal to
        // it drops it.
        if (least < smallest) {
            EXPECT_TRUE(c->kept);
            continue;
        }
        EXPECT_FALSE(c->kept);
        EXPECT_EQ(c->reason, "area " + trace::Number(smallest) + " <= " + std::to_string(least) + " (square.min-area)");
        EXPECT_EQ(c->setting, "square.min-area");
    }
}

// A rhombus has the corners and the area of a square but not its angles: the reason names the
// worse of the two corners tested and its |cosine|.
TEST_F(TraceTest, ARhombusIsDroppedForItsAngles)
{
    // All four sides are equal, about 134 px. At the top corner the cosine is 10800 / 18000 = 0.6
    // and at the side corners -0.6, twice the limit of 0.30.
    LoadBoth(fixtures::MakePolygon(kW, kH, {{320, 120}, {380, 240}, {320, 360}, {260, 240}}));
    RunBoth(Command::FindSquare);
    EXPECT_TRUE(engine.LastDetections().empty());
    const trace::Trace& t = engine.LastTrace();
    size_t rhombi = 0;
    for (const trace::Candidate& c : t.candidates) {
        if (c.polygon.size() != 4)
            continue;
        SCOPED_TRACE(trace::Describe(c));
        ++rhombi;
        const std::vector<cv::Point>& p = c.polygon;
        // The last argument is the corner where the angle is measured, and the absolute value
        // makes sharp and blunt angles count alike. The outline's own corners are used, since they
        // differ a little from the drawn ones.
        const double second = std::fabs(CosineAngle(p[2], p[0], p[1]));
        const double third = std::fabs(CosineAngle(p[3], p[1], p[2]));
        char buf[120];
        // On a tie the second corner is named, as the third must be strictly worse. This matters
        // because neighbouring angles of a rhombus have equal |cosine|.
        std::snprintf(buf, sizeof buf, "|cos| %.2f at the %s corner >= 0.30 (square.max-cosine)",
                      std::max(second, third), third > second ? "third" : "second");
        EXPECT_FALSE(c.kept);
        EXPECT_EQ(c.reason, buf);
        EXPECT_EQ(c.setting, "square.max-cosine");
    }
    EXPECT_GE(rhombi, 1u);
}

// The dilated edge of one square has an inner and an outer outline: both are listed, and the
// second says it repeats the first.
TEST_F(TraceTest, TheSecondOutlineOfOneEdgeIsKeptAndSaysItRepeatsTheFirst)
{
    for (Command c : {Command::FindSquare, Command::FindTriangle}) {
        SCOPED_TRACE(commands::Word(c));
        LoadBoth(c == Command::FindSquare ? fixtures::MakeSquare(kW, kH, {250, 170}, 140)
                                          : fixtures::MakeTriangle(kW, kH, {320, 120}, {440, 340}, {200, 340}));
        RunBoth(c);
        std::vector<const trace::Candidate*> kept;
        Kept(engine.LastTrace(), kept);
        // Exactly two, one per outline; the lines below index both, so any other count has to stop
        // the test.
        ASSERT_EQ(kept.size(), 2u);
        const std::string kind = c == Command::FindSquare ? "square" : "triangle";
        EXPECT_EQ(kept[0]->reason, "");
        EXPECT_EQ(kept[1]->reason, "repeats " + kind + " 1: the other outline of the same edge");
    }
    // Two shapes apart repeat nothing.
    cv::Mat two = fixtures::MakeSquare(kW, kH, {100, 100}, 100);
    cv::rectangle(two, cv::Rect(400, 250, 100, 100), cv::Scalar(0), cv::FILLED);
    LoadBoth(two);
    RunBoth(Command::FindSquare);
    size_t repeats = 0;
    // The condition counts as 1 or 0, so this adds up the kept candidates that have a reason.
    for (const trace::Candidate& k : engine.LastTrace().candidates)
        repeats += k.kept && !k.reason.empty();
    // Two squares with two outlines each make four shapes, and one outline of each pair repeats
    // the other, which makes two.
    EXPECT_EQ(engine.LastDetections().size(), 4u);
    EXPECT_EQ(repeats, 2u);
}

// ---------------------------------------------------------------- when there is a trace

TEST_F(TraceTest, OnlyWhenAskedAndOnlyForTheLastCommand)
{
    LoadBoth(testpaths::Image("pic6.png"));
    RunBoth(Command::FindSquare);
    EXPECT_FALSE(engine.LastTrace().candidates.empty());
    RunBoth(Command::Smooth1);
    EXPECT_TRUE(engine.LastTrace().candidates.empty());
    // Reload replaces the trace too: RunBoth has checked that it names the command, but there are
    // no stages to show.
    RunBoth(Command::Reload);
    EXPECT_TRUE(engine.LastTrace().stages.empty());
    // A load starts afresh.
    RunBoth(Command::FindCircle);
    LoadBoth(testpaths::Image("stuff.jpg"));
    // Loading clears the trace at once, before any command runs on the new picture.
    EXPECT_TRUE(engine.LastTrace().command.empty());
    // Off: the trace goes, and nothing is kept.
    RunBoth(Command::FindCircle);
    engine.SetTracing(false);
    EXPECT_TRUE(engine.LastTrace().command.empty());
    EXPECT_TRUE(engine.LastTrace().stages.empty());
    // Run directly and not through RunBoth, which expects the traced engine to name the command.
    // Plain does not take part, so the two engines no longer match from here on.
    commands::Run(engine, Command::FindSquare);
    EXPECT_TRUE(engine.LastTrace().command.empty());
    EXPECT_TRUE(engine.LastTrace().candidates.empty());
}

TEST(TraceNumber, ShortestFixedPointText)
{
    struct Case {
        double value;
        const char* text;
    };
    // The text is the shortest that gives back the same float, not the same double. Widened to
    // double, 37.85f is 37.8499985 or so and still prints as "37.85", while a third stops at eight
    // digits.
    const Case cases[] = {{3489, "3489"}, {4210, "4210"}, {37.85f, "37.85"},        {224.5, "224.5"},
                          {-0.5, "-0.5"}, {0, "0"},       {1.0 / 3.0, "0.33333334"}};
    for (const Case& c : cases)
        EXPECT_EQ(trace::Number(c.value), c.text) << c.value;
}

}  // namespace
