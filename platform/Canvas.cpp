#include "platform/Canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

QColor toQColor(common::Colour c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

namespace {

// A painter that never antialiases, so every pixel it writes is exactly one of our colours
// and a zero pixel stays "nothing drawn".
void preparePainter(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setBackgroundMode(Qt::TransparentMode);
}

}  // namespace

Canvas::Canvas(Surface& surface) : m_surface(surface)
{
    m_font.setFamily(QStringLiteral("DejaVu Sans"));
    m_font.setPixelSize(11);
    m_font.setStyleStrategy(QFont::NoAntialias);
}

void Canvas::lineTo(int x, int y)
{
    const QPoint end(x, y);
    if (end != m_state.pos) {
        // Qt's raster engine leaves out the last pixel of a thin line, as the end point
        // should be.
        QPainter p(&m_surface.image());
        preparePainter(p);
        QPen pen(toQColor(m_state.penColour));
        pen.setWidth(m_state.penWidth);
        pen.setStyle(m_state.penStyle == PenStyle::Dotted ? Qt::DotLine : Qt::SolidLine);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(m_state.pos, end);
    }
    m_state.pos = end;
}

void Canvas::ellipse(int x1, int y1, int x2, int y2)
{
    if (x2 - x1 < 1 || y2 - y1 < 1)
        return;
    // A QRect outline covers width + 1 columns; the box excludes its right and bottom edges.
    const QRect box(x1, y1, x2 - x1 - 1, y2 - y1 - 1);
    QPen pen(toQColor(m_state.penColour));
    pen.setWidth(m_state.penWidth);
    const QBrush brush =
        m_state.brushStyle == BrushStyle::Solid ? QBrush(toQColor(m_state.brushColour)) : QBrush(Qt::NoBrush);
    if (m_state.penStyle == PenStyle::Solid || m_state.penWidth > 1) {
        QPainter p(&m_surface.image());
        preparePainter(p);
        pen.setStyle(m_state.penStyle == PenStyle::Dotted ? Qt::DotLine : Qt::SolidLine);
        p.setPen(pen);
        p.setBrush(brush);
        p.drawEllipse(box);
        return;
    }

    // Qt strokes a dashed curve half a pixel off its solid outline, so that it misses the
    // box's right and bottom columns. Draw the solid outline instead, then keep one pixel in
    // three along it, counter-clockwise from the rightmost point, as a dotted thin line does.
    QImage outline(box.width() + 1, box.height() + 1, QImage::Format_RGB32);
    outline.fill(0u);
    {
        QPainter o(&outline);
        preparePainter(o);
        pen.setColor(Qt::white);
        o.setPen(pen);
        o.drawEllipse(QRect(0, 0, box.width(), box.height()));
    }
    struct Dot {
        double angle;
        QPoint at;
    };
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<Dot> dots;
    const double cx = box.width() / 2.0, cy = box.height() / 2.0;
    for (int y = 0; y < outline.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(outline.constScanLine(y));
        for (int x = 0; x < outline.width(); ++x)
            if (line[x] & 0x00FFFFFFu) {
                double a = std::atan2(cy - y, x - cx);
                if (a < 0)
                    a += kTwoPi;
                dots.push_back({a, QPoint(x, y)});
            }
    }
    std::stable_sort(dots.begin(), dots.end(), [](const Dot& a, const Dot& b) { return a.angle < b.angle; });

    if (m_state.brushStyle == BrushStyle::Solid) {
        QPainter p(&m_surface.image());
        preparePainter(p);
        p.setPen(Qt::NoPen);
        p.setBrush(brush);
        p.drawEllipse(box);
    }
    // The same pixel value the painter writes into an RGB32 image for this colour.
    const std::uint32_t value = 0xFF000000u | PixelOf(m_state.penColour);
    for (size_t i = 0; i < dots.size(); i += 3) {
        const QPoint at = dots[i].at + box.topLeft();
        if (at.x() >= 0 && at.y() >= 0 && at.x() < m_surface.width() && at.y() < m_surface.height())
            m_surface.row(at.y())[at.x()] = value;
    }
}

void Canvas::textOut(int x, int y, const QString& text)
{
    QPainter p(&m_surface.image());
    preparePainter(p);
    p.setFont(m_font);
    const QFontMetrics fm(m_font);
    if (m_state.brushStyle == BrushStyle::Solid)
        p.fillRect(QRect(x, y, fm.horizontalAdvance(text), fm.height()), toQColor(m_state.brushColour));
    p.setPen(toQColor(m_state.fontColour));
    p.drawText(QPoint(x, y + fm.ascent()), text);
    m_state.pos = QPoint(x + fm.horizontalAdvance(text), y);
}

}  // namespace platform
