#pragma once

#include "vision/PixelProbe.h"

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <optional>

class CVision;
class QLabel;
class QSpinBox;

namespace platform {
class PictureWidget;
}

/**
 * The magnifier panel of the main window's right-hand column. While the pointer moves over the
 * picture area it shows, for the pixel under it: the magnified window picture around it (every
 * pixel a square of zoom x zoom, the centre pixel framed), the position in picture-area
 * coordinates, the grey value of the engine's working image ("-" outside the picture) and the
 * B, G, R of the window picture. When the pointer leaves the area the panel stays on the last
 * point and keeps following what the picture shows there: after a command, and in live mode
 * on every frame. The zoom (2 to 16) is the small number box, or the mouse wheel anywhere over
 * the panel.
 *
 * Cheap by construction: pointer moves, repaints of the picture area and zoom changes only mark
 * the panel as due; one refresh runs once control returns to the event loop, with the latest
 * point, however many came. A refresh holds the engine just long enough to read one
 * working pixel and copy the view's pixels of the window picture. UI thread only.
 */
class Magnifier : public QWidget {
    Q_OBJECT
public:
    /** Width and height of the magnified view, in pixels. */
    static constexpr int kViewSize = 112;
    static constexpr int kDefaultZoom = 8;

    Magnifier(CVision& engine, platform::PictureWidget& area, QWidget* parent);

    int Zoom() const;
    void SetZoom(int zoom);
    /** The point of the picture area shown, or none before the pointer first came over it. */
    std::optional<QPoint> Point() const { return m_point; }
    /** The read-out lines as shown. */
    QStringList Lines() const;
    /** The magnified view as last computed (without the centre pixel's frame). */
    const QImage& View() const { return m_view; }
    /** Where the view is drawn in the panel, and so the centre pixel's cell. */
    static QRect ViewRect() { return {1, 1, kViewSize, kViewSize}; }
    QRect CentreCellRect() const;
    /** True while a refresh is due (see the class comment). */
    bool RefreshPending() const { return m_refresh.isActive(); }
    /** Refreshes run so far; each reads the engine once. */
    int Refreshes() const { return m_refreshes; }

public slots:
    /** Shows the picture at a point of the picture area, from the next refresh on. */
    void ShowPoint(const QPoint& point);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void requestRefresh();
    void refresh();
    cv::Scalar padding() const;

    CVision& m_engine;
    platform::PictureWidget& m_area;
    QSpinBox* m_zoom = nullptr;
    QLabel* m_lines[3] = {};
    QTimer m_refresh;
    std::optional<QPoint> m_point;
    QImage m_view;
    bool m_darkMark = false;
    int m_refreshes = 0;
    int m_wheelRest = 0;  // wheel movement short of a whole step, kept for the next event
};
