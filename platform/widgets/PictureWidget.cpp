#include "platform/widgets/PictureWidget.h"

#include <QPainter>

namespace platform {

PictureWidget::PictureWidget(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

PictureControl& PictureWidget::control()
{
    if (!m_control) {
        m_control = std::make_unique<PictureControl>(width(), height());
        m_control->setRepaintHandler([this] {
            update();
            emit repaintRequested();
        });
    }
    return *m_control;
}

void PictureWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_control && m_control->hasBitmap()) {
        // The surface's fourth byte is not an alpha value: show it as opaque pixels.
        const QImage& img = m_control->bitmap().image();
        p.drawImage(0, 0, img);
    } else {
        p.fillRect(rect(), Qt::black);
    }
}

}  // namespace platform
