// shapebench: the window program.
#include "common/StandardStreams.h"
#include "common/Threads.h"
#include "platform/UiCalls.h"
#include "platform/widgets/QtDialogs.h"
#include "vision/pictures/PictureFile.h"
#include "window/OpenWith.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <opencv2/core.hpp>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace

int main(int argc, char** argv)
{
    common::KeepStandardStreamsOpen();
    // --help and --version are answered before Qt starts, so that they need no display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const openwith::CommandLine asked = openwith::ParseCommandLine({argv[i]});
        if (asked.action == openwith::CommandLine::Action::Help)
            return common::PrintText("shapebench", "the help", openwith::HelpText());
        if (asked.action == openwith::CommandLine::Action::Version)
            return common::PrintText("shapebench", "the version", openwith::VersionText());
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("shapebench"));
    // Qt has taken its own options (-platform, -style, ...) out of argv: the rest is ours.
    const openwith::CommandLine line = openwith::ParseCommandLine(arguments(argc, argv));
    if (line.action == openwith::CommandLine::Action::Usage) {
        std::cerr << "shapebench: " << line.error << "\ntry 'shapebench --help'\n";
        return 2;
    }
    std::cerr << openwith::IgnoredNote(line);
    platform::SetUiThread();
    // The picture libraries' own complaints are no message for the user: the window says in
    // its own words what went wrong.
    picturefile::QuietLibraries();
    // One picture or one live frame at a time.
    cv::setNumThreads(threads::ForOnePicture(threads::Processors()));
    try {
        TForm1 form;
        platform::QtDialogProvider dialogs(&form);
        platform::SetDialogProvider(&dialogs);
        // The settings, the size range and the dialogs' folders of the last time.
        form.RememberBetweenStarts();
        form.show();
        // Opened once the window is up, so that a message box about it has the window behind it.
        // The name as the command line has it, byte for byte: it need not be UTF-8.
        if (!line.file.empty()) {
            const std::string file = line.file;
            QTimer::singleShot(0, &form, [&form, file] { form.OpenFileName(file); });
        }
        const int status = QApplication::exec();
        platform::SetDialogProvider(nullptr);
        return status;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("shapebench"), QString::fromLocal8Bit(e.what()));
        return 1;
    }
}
