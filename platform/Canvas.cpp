#include "Canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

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
    if (end != m_pos) {
        // Qt's raster engine leaves out the last pixel of a thin line, as the end point
        // should be.
        QPainter p(&m_surface.image());
        preparePainter(p);
        QPen pen(toQColor(m_penColour));
        pen.setWidth(m_penWidth);
        pen.setStyle(m_penStyle == PenStyle::Dotted ? Qt::DotLine : Qt::SolidLine);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(m_pos, end);
    }
    m_pos = end;
}

void Canvas::ellipse(int x1, int y1, int x2, int y2)
{
    if (x2 - x1 < 1 || y2 - y1 < 1)
        return;
    QPainter p(&m_surface.image());
    preparePainter(p);
    QPen pen(toQColor(m_penColour));
    pen.setWidth(m_penWidth);
    pen.setStyle(m_penStyle == PenStyle::Dotted ? Qt::DotLine : Qt::SolidLine);
    p.setPen(pen);
    p.setBrush(m_brushStyle == BrushStyle::Solid ? QBrush(toQColor(m_brushColour)) : QBrush(Qt::NoBrush));
    // A QRect outline covers width + 1 columns; the box excludes its right and bottom edges.
    p.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
}

void Canvas::textOut(int x, int y, const QString& text)
{
    QPainter p(&m_surface.image());
    preparePainter(p);
    p.setFont(m_font);
    const QFontMetrics fm(m_font);
    if (m_brushStyle == BrushStyle::Solid)
        p.fillRect(QRect(x, y, fm.horizontalAdvance(text), fm.height()), toQColor(m_brushColour));
    p.setPen(toQColor(m_fontColour));
    p.drawText(QPoint(x, y + fm.ascent()), text);
    m_pos = QPoint(x + fm.horizontalAdvance(text), y);
}

}  // namespace platform
