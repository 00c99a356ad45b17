#include "python/Gui.h"

#include "platform/Canvas.h"
#include "platform/Surface.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <clocale>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace pyshapebench {

void EnsureGui()
{
    static bool ready = false;
    if (ready)
        return;
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        if (!qobject_cast<QGuiApplication*>(existing))
            throw std::runtime_error(
                "a Qt application without a GUI runs in this process; the engine draws text "
                "and needs a QGuiApplication");
    } else {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt would make this folder itself, with a warning.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            const std::string dir = "/tmp/runtime-" + std::to_string(::getuid());
            ::mkdir(dir.c_str(), 0700);
            qputenv("XDG_RUNTIME_DIR", dir.c_str());
        }
        // Qt sets the process's locale from the environment; the interpreter's stays as it was.
        const char* current = std::setlocale(LC_ALL, nullptr);
        const std::string locale = current ? current : "C";
        static int argc = 1;
        static char name[] = "shapebench";
        static char* argv[] = {name, nullptr};
        // Kept for the life of the process: the interpreter may unload nothing before it ends,
        // and engines of any thread draw text with it.
        new QGuiApplication(argc, argv);
        std::setlocale(LC_ALL, locale.c_str());
    }
    // The font database is set up by the first text drawn: here, once, rather than by the
    // engines of several threads at the same moment.
    platform::Surface surface(64, 16);
    platform::Canvas(surface).textOut(0, 0, QStringLiteral("0"));
    ready = true;
}

}  // namespace pyshapebench
