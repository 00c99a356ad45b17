#pragma once

#include "common/Common.h"
#include "platform/Surface.h"

#include <QFont>
#include <QPoint>
#include <QString>

namespace platform {

enum class PenStyle { Solid, Dotted };
enum class BrushStyle { Clear, Solid };

/**
 * A drawing canvas over a Surface. Pen, brush, font colour and the current position are
 * kept from one call to the next, as a window system's device context keeps them.
 * Drawing is not antialiased, so every pixel drawn is exactly the pen, brush or font colour.
 * Colours are 0x00BBGGRR. Starts with a solid black pen of width 1, a solid white brush
 * and black text. Needs a QGuiApplication for text. One thread at a time.
 */
/** Everything a canvas keeps between drawing calls. */
struct CanvasState {
    common::Colour penColour = common::kBlack;
    PenStyle penStyle = PenStyle::Solid;
    int penWidth = 1;
    common::Colour brushColour = common::kWhite;
    BrushStyle brushStyle = BrushStyle::Solid;
    common::Colour fontColour = common::kBlack;
    QPoint pos;
};

class Canvas {
public:
    explicit Canvas(Surface& surface);

    void setPenColour(common::Colour c) { m_state.penColour = c; }
    void setPenStyle(PenStyle s) { m_state.penStyle = s; }
    void setPenWidth(int w) { m_state.penWidth = w; }
    void setBrushColour(common::Colour c) { m_state.brushColour = c; }
    void setBrushStyle(BrushStyle s) { m_state.brushStyle = s; }
    void setFontColour(common::Colour c) { m_state.fontColour = c; }

    common::Colour penColour() const { return m_state.penColour; }
    PenStyle penStyle() const { return m_state.penStyle; }
    common::Colour brushColour() const { return m_state.brushColour; }
    BrushStyle brushStyle() const { return m_state.brushStyle; }
    common::Colour fontColour() const { return m_state.fontColour; }

    /** The pen, brush, font colour and position, to hand over to another canvas. */
    const CanvasState& state() const { return m_state; }
    void setState(const CanvasState& s) { m_state = s; }

    void moveTo(int x, int y) { m_state.pos = QPoint(x, y); }
    /** Line from the current position to (x, y), the end point itself not drawn; moves there. */
    void lineTo(int x, int y);
    /** Ellipse inside the box [x1, x2) x [y1, y2); filled with the brush unless it is clear. */
    void ellipse(int x1, int y1, int x2, int y2);
    /** Text with its top-left corner at (x, y), on a box of the brush colour unless the brush is clear. */
    void textOut(int x, int y, const QString& text);
    /** Writes all-zero pixels into [x1, x2) x [y1, y2). */
    void fillBlack(int x1, int y1, int x2, int y2) { m_surface.fillZero(x1, y1, x2, y2); }

    const QFont& font() const { return m_font; }
    Surface& surface() { return m_surface; }

private:
    Surface& m_surface;
    CanvasState m_state;
    QFont m_font;
};

/** The 32-bit value a pixel of colour c reads as (bytes B, G, R, 0 in memory: 0x00RRGGBB). */
constexpr std::uint32_t PixelOf(common::Colour c)
{
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

/** A 0x00BBGGRR colour as a Qt colour. */
QColor toQColor(common::Colour c);

}  // namespace platform
