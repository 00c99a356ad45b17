#pragma once

#include "vision/Trace.h"

#include <QImage>
#include <QPoint>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>

/**
 * One stage picture, large: every pixel a square of zoom x zoom (nearest neighbour, never
 * smoothed), and under the pointer a read-out of the pixel in picture-area coordinates. The
 * circle transform's votes (32-bit counts) show as a heat map: black for none, blue up to the
 * vote threshold, orange to yellow above it; their read-out gives the votes.
 */
class StageView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinZoom = 1;
    static constexpr int kMaxZoom = 16;

    explicit StageView(QWidget* parent = nullptr);

    /** Shows a stage of a command that ran on a region with this top-left corner. */
    void SetStage(const trace::Stage& stage, cv::Point offset, double cellSize);
    void Clear();
    int Zoom() const { return m_zoom; }
    void SetZoom(int zoom);
    /** The stage as shown, one pixel a pixel (the heat map for votes). */
    const QImage& Picture() const { return m_image; }
    /** The read-out for a point of the view (zoomed), or empty outside the picture. */
    QString ReadoutAt(const QPoint& point) const;
    /** The heat map's colour for a count of votes. */
    static QRgb HeatColour(int votes, double threshold, int most);

signals:
    void pointed(const QString& readout);
    void zoomChanged(int zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    cv::Mat m_values;
    QImage m_image;
    cv::Point m_offset;
    double m_cell = 1.0;  // picture-area pixels a cell of the stage spans (the votes' resolution)
    double m_threshold = -1.0;
    bool m_votes = false;
    int m_zoom = 1;
    int m_wheelRest = 0;
};

/** A stage as the window shows it: grey as it is, the votes as their heat map. */
QImage ShownStagePicture(const trace::Stage& stage);
