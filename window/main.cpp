// shapebench: the window program.
#include "QtDialogs.h"
#include "UiCalls.h"
#include "Unit1.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>

#include <exception>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("shapebench"));
    platform::SetUiThread();
    // The form is laid out for Tahoma 8 pt; where it is missing, prefer narrow look-alikes so
    // that every caption fits its control.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("DejaVu Sans")});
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
