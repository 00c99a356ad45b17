#include "platform/widgets/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace platform {

QString QtDialogProvider::toQtFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i],
                                             QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return out.join(QStringLiteral(";;"));
}

int QtDialogProvider::messageWidthFor(const QString& title, const QFont& boxFont)
{
    // The window manager draws the title in a face of its own, often bold and larger than the
    // box's, between an icon and its buttons. Reckoned in a bold face of the larger of the two.
    QFont face = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    if (boxFont.pointSizeF() > face.pointSizeF())
        face.setPointSizeF(boxFont.pointSizeF());
    face.setBold(true);
    return QFontMetrics(face).horizontalAdvance(title) + kTitleBarControls;
}

void QtDialogProvider::showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, m_parent);
    // Qt sizes a message box for its title in the box's own face with 50 pixels to spare, which
    // a window manager's title bar cuts short ("sha... nch"). A spacer across the box's grid
    // keeps it wide enough for the whole title; the box still grows for a longer text.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(messageWidthFor(box.windowTitle(), box.font()), 0, QSizePolicy::Fixed,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

QString QtDialogProvider::chooseFile(const FileDialogRequest& request)
{
    const QStringList files = chooseFiles(request);
    return files.isEmpty() ? QString() : files.first();
}

QStringList QtDialogProvider::chooseFiles(const FileDialogRequest& request)
{
    QFileDialog dialog(m_parent, request.title);
    dialog.setNameFilter(toQtFilter(request.filter));
    // Qt's own dialog: the same on every desktop and under a bare X server.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (request.mode == FileDialogRequest::Mode::Open || request.mode == FileDialogRequest::Mode::OpenMany) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.mode == FileDialogRequest::Mode::Open ? QFileDialog::ExistingFile
                                                                         : QFileDialog::ExistingFiles);
    } else if (request.mode == FileDialogRequest::Mode::Folder) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Choosing an existing file replaces it without asking.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        QString ext = request.defaultExt;
        while (ext.startsWith(QLatin1Char('.')) || ext.startsWith(QLatin1Char('*')))
            ext.remove(0, 1);
        dialog.setDefaultSuffix(ext);
    }
    if (!request.fileName.isEmpty() && request.mode == FileDialogRequest::Mode::Folder) {
        dialog.setDirectory(request.fileName);
    } else if (!request.fileName.isEmpty()) {
        const QFileInfo info(request.fileName);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    } else if (!request.folder.isEmpty()) {
        dialog.setDirectory(request.folder);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

}  // namespace platform
