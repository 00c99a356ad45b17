// shapebench: the window program.
#include "PictureFile.h"
#include "QtDialogs.h"
#include "UiCalls.h"
#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("shapebench"));
    platform::SetUiThread();
    // The picture libraries' own complaints are no message for the user: the window says in
    // its own words what went wrong.
    picturefile::QuietLibraries();
    try {
        TForm1 form;
        platform::QtDialogProvider dialogs(&form);
        platform::SetDialogProvider(&dialogs);
        form.show();
        const int status = QApplication::exec();
        platform::SetDialogProvider(nullptr);
        return status;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("shapebench"), QString::fromLocal8Bit(e.what()));
        return 1;
    }
}
