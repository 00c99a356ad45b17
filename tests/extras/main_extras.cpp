// Test main for test_extras: a QApplication when the window is built (its tests drive the
// real form), a QGuiApplication otherwise; offscreen unless told otherwise.
#include "UiCalls.h"

#ifdef SHAPEBENCH_EXTRAS_WINDOW
#include <QApplication>
using Application = QApplication;
#else
#include <QGuiApplication>
using Application = QGuiApplication;
#endif
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    platform::SetUiThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
