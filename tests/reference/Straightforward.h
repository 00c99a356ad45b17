#pragma once
// The engine's picture operations written the plain way: one OpenCV call per step, with the
// values the settings give it, a whole bilateral filter wherever one is asked for, the fixed
// overlay drawn on every pass, a scalar composite and a full clear. Benchmarks measure the engine against it and the shortcut tests
// compare the engine with it byte for byte. Not part of the program.

#include "platform/Canvas.h"
#include "platform/Surface.h"
#include "vision/Commands.h"
#include "vision/Settings.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

class CVision;

namespace reference {

class StraightforwardEngine {
public:
    /** Images of width x height; the overlay canvas starts as a fresh canvas does. */
    StraightforwardEngine(int width, int height);

    /** Takes over the engine's images and region (working, backup, display, window surface),
     *  its object size range and its settings, as the starting point of a comparison. The overlay and its
     *  canvas are not copied: both engines' overlays are blank between commands. */
    void CopyPicturesFrom(CVision& engine);
    /** Puts a grey picture of exactly width x height into the working image as a camera grab
     *  does: region the whole picture, backup a copy. */
    void SetFrame(const cv::Mat& grey);
    void SetObjectSize(int minimum, int maximum);
    /** The settings every operation takes its values from (the defaults at first). */
    void SetSettings(const Settings& settings) { m_settings = settings; }

    // The display pipeline.
    void ToDisplay();
    void Present();
    void DrawOverlay();

    // Filters and finders.
    void Smooth(int type);
    void Binarise();
    void InvertColor();
    void EdgeDetect();
    int FindCircles();
    int FindSquares();
    int FindTriangles();
    int FindLines();
    int RestoreImage();

    /** A command as its button runs it, and the live frame callback. */
    int Run(commands::Command command);
    void ShowFrame(bool findCircles, bool findSquares);

    cv::Mat& Working() { return m_working; }
    cv::Rect Region() const { return m_region; }
    cv::Mat& Display() { return m_display; }
    platform::Surface& Window() { return m_window; }
    platform::Surface& Overlay() { return m_overlay; }
    platform::Canvas& OverlayCanvas() { return m_canvas; }
    const std::vector<std::string>& ShownLines() const { return m_shownLines; }

private:
    cv::Mat region();
    void writeLine(int x, int y, const std::string& text);

    int m_width;
    int m_height;
    cv::Mat m_working;
    cv::Rect m_region;
    cv::Mat m_backup;
    cv::Rect m_backupRegion;
    cv::Mat m_display;
    platform::Surface m_window;
    platform::Surface m_overlay;
    platform::Canvas m_canvas;
    int m_sizeMin = 30;
    int m_sizeMax = 90;
    Settings m_settings;
    std::vector<std::string> m_pendingLines;
    std::vector<std::string> m_shownLines;
};

}  // namespace reference
