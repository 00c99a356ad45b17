#include "platform/widgets/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace platform {

QString QtDialogProvider::toQtFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return out.join(QStringLiteral(";;"));
}

void QtDialogProvider::showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, m_parent);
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
