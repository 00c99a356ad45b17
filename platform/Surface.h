#pragma once

#include <QImage>
#include <cstdint>

namespace platform {

/**
 * A 32-bit pixel surface of W x H, rows addressed top-down (row 0 is the top row).
 * Each pixel is four bytes in memory: B, G, R and a fourth byte. Everything the canvas
 * draws reaches the window with a fourth byte of 0; an all-zero pixel means "nothing".
 * Owns its pixels. Not thread-safe: one thread at a time.
 */
class Surface {
public:
    Surface(int width, int height);

    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    /** Bytes between the starts of two rows. */
    int stride() const { return static_cast<int>(m_image.bytesPerLine()); }

    std::uint32_t* row(int y) { return reinterpret_cast<std::uint32_t*>(m_image.scanLine(y)); }
    const std::uint32_t* row(int y) const { return reinterpret_cast<const std::uint32_t*>(m_image.constScanLine(y)); }
    std::uint32_t pixel(int x, int y) const { return row(y)[x]; }

    /** Sets every byte of the rectangle [x1, x2) x [y1, y2) to zero; clipped to the surface. */
    void fillZero(int x1, int y1, int x2, int y2);
    void fillZero() { fillZero(0, 0, width(), height()); }

    /** The pixels as a Qt image (RGB32 over the same memory), for painting and showing. */
    QImage& image() { return m_image; }
    const QImage& image() const { return m_image; }

private:
    QImage m_image;
};

}  // namespace platform
