/*
 * Allocates a pixel image of at least 1 x 1, zeroed at once, and clears clipped rectangles in it.
 */
#include "platform/Surface.h"

#include <algorithm>
#include <cstring>

namespace platform {

Surface::Surface(int width, int height) : m_image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32)
{
    fillZero();
}

void Surface::fillZero(int x1, int y1, int x2, int y2)
{
    x1 = std::clamp(x1, 0, width());
    x2 = std::clamp(x2, 0, width());
    y1 = std::clamp(y1, 0, height());
    y2 = std::clamp(y2, 0, height());
    // Needed before the cast: a negative width would become a huge byte count.
    if (x2 <= x1)
        return;
    const size_t bytes = static_cast<size_t>(x2 - x1) * sizeof(std::uint32_t);
    for (int y = y1; y < y2; ++y)
        std::memset(row(y) + x1, 0, bytes);
}

}  // namespace platform
