/*
 * Turns a stage's matrix into an RGB image and draws it magnified by a whole-number zoom. SetStage
 * keeps both: painting takes its colours from the image, while ReadoutAt reports the raw numbers
 * of the matrix. While a picture is shown the widget measures the image's size times m_zoom, so
 * dividing a widget coordinate by m_zoom gives the pixel; a change of picture or zoom must
 * therefore set the size again.
 */
#include "window/StageView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

// A stage as shown: grey as it is, votes as a heat map.
QImage ShownStagePicture(const trace::Stage& stage)
{
    const cv::Mat& m = stage.picture;
    QImage image(m.cols, m.rows, QImage::Format_RGB32);
    if (m.empty())
        return image;
    if (m.type() == CV_32SC1) {
        double most = 0.0;
        cv::minMaxLoc(m, nullptr, &most);
        for (int y = 0; y < m.rows; ++y) {
            const int* row = m.ptr<int>(y);
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < m.cols; ++x)
                out[x] = StageView::HeatColour(row[x], stage.threshold, static_cast<int>(most));
        }
        return image;
    }
    cv::Mat grey = m;
    // convertTo rounds and saturates, so 300 becomes 255 and -4 becomes 0 instead of wrapping
    // round.
    if (m.type() != CV_8UC1)
        m.convertTo(grey, CV_8U);
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* row = grey.ptr<uchar>(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < grey.cols; ++x)
            out[x] = qRgb(row[x], row[x], row[x]);
    }
    return image;
}

StageView::StageView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StageView"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(1, 1);
}

QRgb StageView::HeatColour(int votes, double threshold, int most)
{
    if (votes <= 0)
        return qRgb(0, 0, 0);
    // A count equal to the threshold is still blue. With a threshold of 40 and a highest count of
    // 100, 20 votes give f = 0.5 and (20, 45, 173); 70 votes give f = 0.5 on the upper scale and
    // (255, 188, 0).
    if (votes <= threshold) {
        const double f = threshold > 0.0 ? votes / threshold : 1.0;
        return qRgb(static_cast<int>(std::lround(40 * f)), static_cast<int>(std::lround(90 * f)),
                    static_cast<int>(std::lround(90 + 165 * f)));
    }
    const double f = most > threshold ? (votes - threshold) / (most - threshold) : 1.0;
    return qRgb(255, static_cast<int>(std::lround(120 + 135 * f)), 0);
}

void StageView::SetStage(const trace::Stage& stage, cv::Point offset, double cellSize)
{
    m_values = stage.picture;
    m_votes = stage.picture.type() == CV_32SC1;
    m_threshold = stage.threshold;
    m_offset = offset;
    m_cell = cellSize > 0.0 ? cellSize : 1.0;
    m_image = ShownStagePicture(stage);
    setFixedSize(std::max(1, m_image.width() * m_zoom), std::max(1, m_image.height() * m_zoom));
    update();
}

void StageView::Clear()
{
    m_values = cv::Mat();
    m_image = QImage();
    setFixedSize(1, 1);
    update();
}

void StageView::SetZoom(int zoom)
{
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    if (!m_image.isNull())
        setFixedSize(m_image.width() * m_zoom, m_image.height() * m_zoom);
    update();
    emit zoomChanged(m_zoom);
}

QString StageView::ReadoutAt(const QPoint& point) const
{
    // Negative points are refused before the division, which rounds towards zero: at zoom 4, -3
    // would become pixel 0.
    if (m_image.isNull() || point.x() < 0 || point.y() < 0)
        return {};
    const int x = point.x() / m_zoom;
    const int y = point.y() / m_zoom;
    if (x >= m_values.cols || y >= m_values.rows)
        return {};
    if (m_votes) {
        // The middle of the cell: column 10 with cells of 2 and an offset of 30 gives 10.5 * 2 +
        // 30 = 51.
        const double cx = (x + 0.5) * m_cell + m_offset.x;
        const double cy = (y + 0.5) * m_cell + m_offset.y;
        return QStringLiteral("centre (%1, %2): %3 votes, the threshold %4")
            .arg(QString::fromStdString(trace::Number(cx)), QString::fromStdString(trace::Number(cy)),
                 QString::number(m_values.at<int>(y, x)), QString::fromStdString(trace::Number(m_threshold)));
    }
    const int value = m_values.depth() == CV_8U ? m_values.at<uchar>(y, x) : static_cast<int>(m_values.at<float>(y, x));
    return QStringLiteral("x %1, y %2: %3").arg(x + m_offset.x).arg(y + m_offset.y).arg(value);
}

void StageView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QRect area = event->rect();
    p.fillRect(area, palette().color(QPalette::Dark));
    if (m_image.isNull())
        return;
    // Whole source pixels only, each drawn as a zoom x zoom square: no smoothing at any zoom.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // At zoom 4 an exposed strip from 10 to 21 covers pixels 2 to 5, drawn from 8 on; the painter
    // clips what sticks out.
    const int x0 = std::max(0, area.left() / m_zoom);
    const int y0 = std::max(0, area.top() / m_zoom);
    const int x1 = std::min(m_image.width() - 1, area.right() / m_zoom);
    const int y1 = std::min(m_image.height() - 1, area.bottom() / m_zoom);
    if (x1 < x0 || y1 < y0)
        return;
    const QRect source(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    // Cut out before scaling, so that the enlarged copy is about the size of the exposed area, not
    // of the whole picture.
    const QImage part =
        m_image.copy(source).scaled(source.size() * m_zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    p.drawImage(QPoint(x0 * m_zoom, y0 * m_zoom), part);
}

void StageView::mouseMoveEvent(QMouseEvent* event)
{
    emit pointed(ReadoutAt(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void StageView::wheelEvent(QWheelEvent* event)
{
    // One step a notch (120 eighths of a degree); finer wheels add up to whole steps.
    m_wheelRest += event->angleDelta().y();
    // Two turns of 80 make 160: one step, with 40 left over for the next event. The rest keeps its
    // sign.
    const int steps = m_wheelRest / 120;
    m_wheelRest -= steps * 120;
    if (steps != 0)
        SetZoom(m_zoom + steps);
    // Accepted even without a whole step, or the scroll area around the view would scroll as well.
    event->accept();
}
