#pragma once

#include "platform/Dialogs.h"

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

private:
    QWidget* m_parent;
};

}  // namespace platform
