#pragma once

#include "platform/PictureControl.h"

#include <QWidget>

namespace platform {

/**
 * Shows a picture control's surface unscaled from its top-left corner. Owns the picture
 * control (the engine is given it by reference); its size is the widget's size at
 * construction. Repaint requests from the control schedule a paint and are announced
 * (repaintRequested), so that what shows the surface's pixels elsewhere can follow them.
 */
class PictureWidget : public QWidget {
    Q_OBJECT
public:
    explicit PictureWidget(QWidget* parent = nullptr);

    /** The control behind this widget; created on first use with the widget's current size. */
    PictureControl& control();

signals:
    /** The control asked for a repaint: the surface has new pixels (and may get more before
     *  control returns to the event loop, as an overlay is drawn after the picture). */
    void repaintRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<PictureControl> m_control;
};

}  // namespace platform
