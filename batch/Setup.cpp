#include "batch/Setup.h"

#include "vision/Commands.h"
#include "batch/Options.h"
#include "vision/Recipe.h"
#include "vision/Settings.h"
#include "vision/SettingsFile.h"
#include "common/StandardStreams.h"
#include "platform/Surface.h"
#include "vision/Vision.h"

#include <QByteArray>
#include <QGuiApplication>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace batchsetup {

std::unique_ptr<QGuiApplication> StartGui(int& argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt would make this folder itself, with a warning on every run.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const std::string dir = "/tmp/runtime-" + std::to_string(::getuid());
        ::mkdir(dir.c_str(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir.c_str());
    }
    return std::make_unique<QGuiApplication>(argc, argv);
}

int ReadSettings(batchoptions::Options& o, Settings& settings)
{
    settings = Settings();
    if (!o.recipe.empty()) {
        recipe::Recipe read;
        std::string error;
        if (!recipe::Read(o.recipe, read, error)) {
            std::cerr << "shapebench-batch: " << o.recipe << ": " << error << "\n";
            return 2;
        }
        settings = read.settings;
        o.commands = read.commands;
        if (!o.sizeGiven) {
            o.sizeMin = read.sizeMin;
            o.sizeMax = read.sizeMax;
        }
    }
    for (const std::string& file : o.settingsFiles) {
        std::string error;
        if (!settingsfile::Read(file, settings, error)) {
            std::cerr << "shapebench-batch: " << file << ": " << error << "\n";
            return 2;
        }
    }
    for (const std::string& assignment : o.settingValues) {
        const std::size_t eq = assignment.find('=');
        const std::string name = assignment.substr(0, eq);
        const SettingInfo* info = FindSetting(name);
        std::string why = "unknown setting \"" + name + "\"";
        double allowed = 0.0;
        if (info) {
            const std::string text = assignment.substr(eq + 1);
            // Read as a settings file reads numbers, whatever the locale.
            bool number = false;
            const double value = QByteArray::fromStdString(text).toDouble(&number);
            why = name + " must be a number";
            if (number && std::isfinite(value) && AllowedValue(*info, value, allowed, &why)) {
                SetValue(settings, *info, allowed);
                continue;
            }
            if (why != name + " must be a number")
                why = name + " " + why;
        }
        std::cerr << "shapebench-batch: --set " << assignment << ": " << why << "\n";
        return 2;
    }
    return 0;
}

bool WriteResults(const std::string& text, std::string& error)
{
    if (common::WriteAll(STDOUT_FILENO, text))
        return true;
    error = common::CannotWriteOutput("shapebench-batch", "the results");
    return false;
}

bool WriteResults(const std::string& text)
{
    std::string error;
    if (WriteResults(text, error))
        return true;
    std::cerr << error;
    return false;
}

int PrintSettings(const Settings& settings)
{
    return WriteResults(settingsfile::ToJson(settings)) ? 0 : 1;
}

cv::Mat WindowPicture(platform::Surface& surface)
{
    cv::Mat bgra(surface.height(), surface.width(), CV_8UC4, surface.row(0), static_cast<size_t>(surface.stride()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

int WriteOutputs(CVision& engine, const std::string& save, const std::string& saveWindow)
{
    int status = 0;
    std::string reason;
    if (!save.empty() && !commands::WritePicture(save, engine.GetDisplayImage(), reason)) {
        std::cerr << "shapebench-batch: " << save << ": " << commands::SaveErrorText(reason) << "\n";
        status = 1;
    }
    if (!saveWindow.empty() && !commands::WritePicture(saveWindow, WindowPicture(engine.WindowBitmap()), reason)) {
        std::cerr << "shapebench-batch: " << saveWindow << ": " << commands::SaveErrorText(reason) << "\n";
        status = 1;
    }
    return status;
}

}  // namespace batchsetup
