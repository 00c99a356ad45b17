#include "window/Magnifier.h"

#include "platform/widgets/PictureWidget.h"
#include "vision/Vision.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QWheelEvent>

namespace {

// The panel's parts, in its own coordinates (188 x 172): the view in a one-pixel frame at the
// top left, the zoom box to its right, three read-out lines below.
const QRect kZoomCaption(120, 0, 68, 14);
const QRect kZoomBox(120, 16, 60, 21);
const QRect kLine[3] = {{0, 119, 188, 17}, {0, 136, 188, 17}, {0, 153, 188, 17}};

}  // namespace

Magnifier::Magnifier(CVision& engine, platform::PictureWidget& area, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_area(area)
{
    setObjectName(QStringLiteral("Magnifier"));
    setAccessibleName(QStringLiteral("Magnifier"));

    auto* caption = new QLabel(QStringLiteral("Zoom"), this);
    caption->setObjectName(QStringLiteral("MagnifierZoomCaption"));
    caption->setGeometry(kZoomCaption);
    m_zoom = new QSpinBox(this);
    m_zoom->setObjectName(QStringLiteral("MagnifierZoom"));
    m_zoom->setGeometry(kZoomBox);
    m_zoom->setRange(probe::kMinZoom, probe::kMaxZoom);
    m_zoom->setSuffix(QStringLiteral("\u00d7"));
    m_zoom->setValue(kDefaultZoom);
    m_zoom->setToolTip(QStringLiteral("Zoom, 2\u00d7 to 16\u00d7 (or the mouse wheel over the panel)"));
    caption->setBuddy(m_zoom);
    connect(m_zoom, &QSpinBox::valueChanged, this, &Magnifier::requestRefresh);
    for (int i = 0; i < 3; ++i) {
        m_lines[i] = new QLabel(this);
        m_lines[i]->setObjectName(QStringLiteral("MagnifierLine%1").arg(i + 1));
        m_lines[i]->setGeometry(kLine[i]);
    }
    m_lines[0]->setText(QStringLiteral("x -, y -"));
    m_lines[1]->setText(QStringLiteral("Grey -"));
    m_lines[2]->setText(QStringLiteral("B -, G -, R -"));
    setAccessibleDescription(Lines().join(QLatin1Char('\n')));

    m_refresh.setSingleShot(true);
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, &Magnifier::refresh);

    // Moves over the picture area arrive without a button held, and every picture the engine
    // presents there may change what the panel shows.
    m_area.setMouseTracking(true);
    m_area.installEventFilter(this);
    connect(&m_area, &platform::PictureWidget::repaintRequested, this, &Magnifier::requestRefresh);
}

int Magnifier::Zoom() const
{
    return m_zoom->value();
}

void Magnifier::SetZoom(int zoom)
{
    m_zoom->setValue(probe::ClampZoom(zoom));
}

QStringList Magnifier::Lines() const
{
    QStringList lines;
    for (const QLabel* line : m_lines)
        lines << line->text();
    return lines;
}

QRect Magnifier::CentreCellRect() const
{
    const cv::Rect cell = probe::CentreCell({kViewSize, kViewSize}, Zoom());
    return QRect(cell.x, cell.y, cell.width, cell.height).translated(ViewRect().topLeft());
}

void Magnifier::ShowPoint(const QPoint& point)
{
    m_point = QPoint(std::clamp(point.x(), 0, m_area.width() - 1), std::clamp(point.y(), 0, m_area.height() - 1));
    requestRefresh();
}

void Magnifier::requestRefresh()
{
    if (m_point && !m_refresh.isActive())
        m_refresh.start();
}

cv::Scalar Magnifier::padding() const
{
    const QColor c = palette().color(QPalette::Window);
    return cv::Scalar(c.blue(), c.green(), c.red(), 0);
}

void Magnifier::refresh()
{
    if (!m_point)
        return;
    probe::Inspection seen;
    {
        const CVision::Hold lock = m_engine.Lock();
        seen =
            probe::Inspect(m_engine, cv::Point(m_point->x(), m_point->y()), Zoom(), {kViewSize, kViewSize}, padding());
    }
    ++m_refreshes;
    // The view's fourth byte is no alpha value (0 for the background and the overlay). Qt's
    // 32-bit RGB images want 0xFF there, or some painters blend the pixel away: set it.
    for (int y = 0; y < seen.view.rows; ++y) {
        cv::Vec4b* row = seen.view.ptr<cv::Vec4b>(y);
        for (int x = 0; x < seen.view.cols; ++x)
            row[x][3] = 0xFF;
    }
    m_view = QImage(seen.view.data, seen.view.cols, seen.view.rows, static_cast<qsizetype>(seen.view.step),
                    QImage::Format_RGB32)
                 .copy();
    const std::vector<std::string> lines = probe::ReadoutLines(seen.readout);
    for (int i = 0; i < 3; ++i)
        m_lines[i]->setText(QString::fromStdString(lines[static_cast<size_t>(i)]));
    setAccessibleDescription(Lines().join(QLatin1Char('\n')));
    // The frame round the centre pixel: black on a light pixel, white on a dark one.
    const probe::PixelReadout& r = seen.readout;
    m_darkMark = (r.red * 299 + r.green * 587 + r.blue * 114) >= 128 * 1000;
    update(ViewRect().adjusted(-1, -1, 1, 1));
}

void Magnifier::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect view = ViewRect();
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(view.adjusted(-1, -1, 0, 0));
    if (m_view.isNull()) {
        p.fillRect(view, palette().color(QPalette::Window));
        return;
    }
    p.drawImage(view.topLeft(), m_view);
    // One pixel just outside the centre pixel's cell, so that the cell itself shows the pixel.
    p.setClipRect(view);
    p.setPen(m_darkMark ? Qt::black : Qt::white);
    p.drawRect(CentreCellRect().adjusted(-1, -1, 0, 0));
}

void Magnifier::wheelEvent(QWheelEvent* event)
{
    // One step a notch (120 eighths of a degree); finer wheels add up to whole steps.
    m_wheelRest += event->angleDelta().y();
    const int steps = m_wheelRest / 120;
    m_wheelRest -= steps * 120;
    if (steps != 0)
        SetZoom(Zoom() + steps);
    event->accept();
}

bool Magnifier::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_area && event->type() == QEvent::MouseMove)
        ShowPoint(static_cast<QMouseEvent*>(event)->position().toPoint());
    return QWidget::eventFilter(watched, event);
}
