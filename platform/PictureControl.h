#pragma once

#include "platform/Surface.h"

#include <functional>
#include <memory>

namespace platform {

/**
 * The picture area the engine draws into: a fixed width and height and, once asked for,
 * the window surface (a Surface of that size). A repaint request calls the handler the
 * window installed; headless users install none. UI thread only.
 */
class PictureControl {
public:
    PictureControl(int width, int height) : m_width(width), m_height(height) {}

    int width() const { return m_width; }
    int height() const { return m_height; }

    /** The window surface; created, all zero, on first use. Owned by the control. */
    Surface& bitmap()
    {
        if (!m_bitmap)
            m_bitmap = std::make_unique<Surface>(m_width, m_height);
        return *m_bitmap;
    }
    bool hasBitmap() const { return m_bitmap != nullptr; }

    /** Asks for a repaint; the window shows the surface at its next paint. */
    void invalidate()
    {
        if (m_repaint)
            m_repaint();
    }
    void setRepaintHandler(std::function<void()> handler) { m_repaint = std::move(handler); }

private:
    int m_width;
    int m_height;
    std::unique_ptr<Surface> m_bitmap;
    std::function<void()> m_repaint;
};

}  // namespace platform
