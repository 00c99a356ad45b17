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
    QPoint end(x, y);
    // The end point is not part of the line: step back one pixel along the major axis.
    const int dx = end.x() - m_pos.x();
    const int dy = end.y() - m_pos.y();
    if (dx != 0 || dy != 0) {
        QPoint last = end;
        if (std::abs(dx) >= std::abs(dy))
            last.rx() -= (dx > 0) ? 1 : -1;
        else
            last.ry() -= (dy > 0) ? 1 : -1;
        QPainter p(&m_surface.image());
        preparePainter(p);
        QPen pen(toQColor(m_penColour));
        pen.setWidth(m_penWidth);
        pen.setStyle(m_penStyle == PenStyle::Dotted ? Qt::DotLine : Qt::SolidLine);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        if (last == m_pos)
            p.drawPoint(m_pos);
        else
            p.drawLine(m_pos, last);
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
