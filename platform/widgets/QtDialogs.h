#pragma once

#include "platform/Dialogs.h"

class QFont;
class QWidget;

namespace platform {

/** Shows real Qt message boxes and file dialogs, parented to the given window. */
class QtDialogProvider : public DialogProvider {
public:
    explicit QtDialogProvider(QWidget* parent) : m_parent(parent) {}
    void showMessage(const QString& text) override;
    QString chooseFile(const FileDialogRequest& request) override;
    QStringList chooseFiles(const FileDialogRequest& request) override;

    /** "BMP file|*.bmp|PNG file|*.png" as Qt's "BMP file (*.bmp);;PNG file (*.png)". */
    static QString toQtFilter(const QString& filter);

    /** Room a title bar takes beside its title: the window's icon and three or four buttons with
     *  their margins, as the common window managers draw them. */
    static constexpr int kTitleBarControls = 140;
    /** The least width of a message box whose whole title a title bar shows: the title in a bold
     *  face of the title font's size (or the box's, when larger), and kTitleBarControls. */
    static int messageWidthFor(const QString& title, const QFont& boxFont);

private:
    QWidget* m_parent;
};

}  // namespace platform
