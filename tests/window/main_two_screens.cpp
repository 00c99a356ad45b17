// Test main for the Settings window's placement: a QApplication on the offscreen platform with
// two screens side by side, a 1024 x 768 one and a 1280 x 800 one to its right, so that one
// program sees where the window goes on both.
#include "paths.h"
#include "platform/UiCalls.h"

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const std::string dir = testpaths::MakeTempDir("screens");
    if (dir.empty()) {
        std::fprintf(stderr, "no temporary folder for the screens' description\n");
        return 1;
    }
    const std::string config = dir + "/screens.json";
    std::ofstream(config)
        << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96,)"
        << R"( "logicalBaseDpi": 96, "dpr": 1}, {"name": "wide", "x": 1024, "y": 0, "width": 1280, "height": 800,)"
        << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    QApplication app(argc, argv);
    platform::SetUiThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
