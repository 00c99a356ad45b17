// The main window's recipe: the steps recorded since the last load or grab, the Recipe window,
// recipe files, undo, the batch command line of the picture, and what the window remembers
// between starts.
#include "ui_Unit1.h"
#include "window/Unit1.h"

#include "common/Common.h"
#include "vision/Commands.h"
#include "vision/Recipe.h"
#include "vision/SettingsFile.h"
#include "vision/Vision.h"
#include "window/RecipeWindow.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QStandardPaths>

#include <cstring>
#include <mutex>

using commands::Command;

namespace {

// What the configuration file names its values.
const char* const kSizeMin = "size/min";
const char* const kSizeMax = "size/max";
const char* const kSettings = "settings/json";
const char* const kFolderKeys[] = {"folders/load-image",  "folders/save-image",    "folders/save-recipe",
                                   "folders/open-recipe", "folders/load-settings", "folders/save-settings"};

}  // namespace

void TForm1::setUpRecipes()
{
    RecipeSaveDialog.Filter = QStringLiteral("Recipe|*.json");
    RecipeSaveDialog.DefaultExt = QStringLiteral(".json");
    RecipeSaveDialog.Title = QStringLiteral("Save Recipe to");
    RecipeOpenDialog.Filter = QStringLiteral("Recipe or settings|*.json");
    RecipeOpenDialog.DefaultExt = QStringLiteral(".json");
    RecipeOpenDialog.Title = QStringLiteral("Open Recipe");

    connect(ui->BtnRecipe, &QPushButton::clicked, this, &TForm1::BtnRecipeClick);
    const QKeySequence recipeKeys(Qt::CTRL | Qt::Key_K);
    auto* shortcut = new QShortcut(recipeKeys, this);
    connect(shortcut, &QShortcut::activated, ui->BtnRecipe, &QPushButton::click);
    ui->BtnRecipe->setToolTip(ui->BtnRecipe->text() + QStringLiteral(" (") +
                              recipeKeys.toString(QKeySequence::NativeText) + QStringLiteral(")"));
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this), &QShortcut::activated, this, &TForm1::UndoClick);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this), &QShortcut::activated, this,
            &TForm1::CopyAsCommandClick);

    // The Recipe window follows the sliders, and a change of settings once it is applied.
    connect(ui->TrackBar1, &QSlider::valueChanged, this, &TForm1::showRecipe);
    connect(ui->TrackBar2, &QSlider::valueChanged, this, &TForm1::showRecipe);
    connect(&m_applySettings, &QTimer::timeout, this, [this] {
        // A change of settings ran the last command again: it now ran with them.
        if (!m_steps.empty())
            m_steps.back().settings = m_engine->CurrentSettings();
        showRecipe();
    });
}

recipe::Recipe TForm1::CurrentRecipe()
{
    recipe::Recipe r;
    r.sizeMin = ui->TrackBar1->value();
    r.sizeMax = ui->TrackBar2->value();
    // Without the engine's lock, which the caller may hold: the settings change on this
    // thread only, and the camera worker only reads them.
    r.settings = m_engine->CurrentSettings();
    for (const RecipeStep& step : m_steps)
        r.commands.push_back(step.command);
    return r;
}

void TForm1::recordStep(Command command)
{
    // The state the command starts from was just kept for running it again: its pixels are
    // shared, not copied once more (neither copy is ever changed in place).
    m_steps.push_back({command, m_beforeLastCommand, m_engine->WindowBitmap().image().copy(),
                       m_engine->CurrentSettings(), ui->TrackBar1->value(), ui->TrackBar2->value()});
    showRecipe();
}

void TForm1::forgetSteps()
{
    m_steps.clear();
    showRecipe();
}

void TForm1::showRecipe()
{
    if (!m_recipeWindow)
        return;
    const recipe::Recipe r = CurrentRecipe();
    // A step run with other values than the recipe holds now would give another picture when
    // the recipe runs: said, so that nobody takes the recipe for what the window shows. The
    // last step ran again with any change of settings; the size range only matters to circles,
    // and each command only to the settings it uses.
    bool differs = false;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const RecipeStep& s = m_steps[i];
        differs = differs || (i + 1 < m_steps.size() && recipe::Differ(s.command, s.settings, r.settings)) ||
                  (s.command == Command::FindCircle && (s.sizeMin != r.sizeMin || s.sizeMax != r.sizeMax));
    }
    m_recipeWindow->SetRecipe(r, differs ? QStringLiteral("Some steps ran with other settings or another size range "
                                                          "than these; the recipe runs every step with these.")
                                         : QString());
}

void TForm1::BtnRecipeClick()
{
    if (!m_recipeWindow) {
        m_recipeWindow = new RecipeWindow(this);
        connect(m_recipeWindow, &RecipeWindow::saveClicked, this, &TForm1::BtnSaveRecipeClick);
        connect(m_recipeWindow, &RecipeWindow::openClicked, this, &TForm1::BtnOpenRecipeClick);
        connect(m_recipeWindow, &RecipeWindow::copyClicked, this, &TForm1::CopyAsCommandClick);
        connect(m_recipeWindow, &RecipeWindow::undoClicked, this, &TForm1::UndoClick);
        showRecipe();
    }
    m_recipeWindow->show();
    m_recipeWindow->raise();
    m_recipeWindow->activateWindow();
}

void TForm1::BtnSaveRecipeClick()
{
    RecipeSaveDialog.FileName.clear();
    if (!RecipeSaveDialog.Execute() || RecipeSaveDialog.FileName.isEmpty())
        return;
    std::string reason;
    if (!recipe::Write(RecipeSaveDialog.FileName.toStdString(), CurrentRecipe(), reason))
        platform::ShowMessage(QStringLiteral("Error - SaveRecipe()\n") + QString::fromStdString(reason));
}

void TForm1::BtnOpenRecipeClick()
{
    if (!RecipeOpenDialog.Execute() || RecipeOpenDialog.FileName.isEmpty())
        return;
    recipe::Recipe r;
    std::string error;
    if (!recipe::Read(RecipeOpenDialog.FileName.toStdString(), r, error)) {
        platform::ShowMessage(QStringLiteral("Error - OpenRecipe()\n") + QString::fromStdString(error));
        return;
    }
    ApplyRecipe(r);
}

void TForm1::ApplyRecipe(const recipe::Recipe& r)
{
    // Each position change runs its slider's handler, as a drag does.
    ui->TrackBar1->setValue(r.sizeMin);
    ui->TrackBar2->setValue(r.sizeMax);
    // The Settings window shows them; what it announces is taken here at once, not run again.
    if (m_settingsWindow)
        m_settingsWindow->SetSettings(r.settings);
    m_applySettings.stop();
    m_pendingSettings = r.settings;
    bool picture = false;
    {
        CVision::Hold lock = m_engine->Lock();
        m_engine->SetSettings(r.settings);
        picture = m_engine->HasBackup() && !liveFrames();
        if (picture && commands::Run(*m_engine, Command::Reload)) {
            forgetLastCommand();
            resultsAfterCommand(Command::Reload);
        }
    }
    if (!picture) {
        showRecipe();
        return;
    }
    for (Command c : r.commands) {
        if (c != Command::Reload) {
            runPictureCommand(c);
            continue;
        }
        CVision::Hold lock = m_engine->Lock();
        commands::Run(*m_engine, Command::Reload);
        forgetLastCommand();
        resultsAfterCommand(Command::Reload);
    }
}

void TForm1::UndoClick()
{
    if (m_steps.empty())
        return;
    CVision::Hold lock = m_engine->Lock();
    const RecipeStep step = std::move(m_steps.back());
    m_steps.pop_back();
    m_engine->RestoreState(step.before);
    QImage& window = m_engine->WindowBitmap().image();
    std::memcpy(window.bits(), step.windowBefore.constBits(), static_cast<std::size_t>(window.sizeInBytes()));
    ui->Image1->control().invalidate();
    // The command before it is now the last, and a change of settings runs it again.
    if (m_steps.empty()) {
        m_hasLastCommand = false;
        m_beforeLastCommand = {};
        setResults({m_pictureName, {}, {}, m_engine->LastPlacement()});
    } else {
        m_lastCommand = m_steps.back().command;
        m_beforeLastCommand = m_steps.back().before;
        m_hasLastCommand = true;
        resultsAfterCommand(m_lastCommand);
    }
    lock.unlock();
    showRecipe();
}

QString TForm1::CommandForPicture(QString* why)
{
    // The picture shown must be the file loaded last, not a camera's or a video's frame.
    if (m_loadedPicture.empty() || m_pictureName != m_loadedPicture || liveFrames()) {
        if (why)
            *why = QStringLiteral("the picture shown comes from no picture file: load one first");
        return {};
    }
    return QString::fromStdString(recipe::CommandLine(CurrentRecipe(), m_loadedPicture));
}

void TForm1::CopyAsCommandClick()
{
    QString why;
    const QString line = CommandForPicture(&why);
    if (line.isEmpty()) {
        platform::ShowMessage(QStringLiteral("Error - CopyCommand()\n") + why);
        return;
    }
    QGuiApplication::clipboard()->setText(line);
}

// ---------------------------------------------------------------- remembered between starts

QString TForm1::ConfigurationFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/shapebench/shapebench.conf");
}

void TForm1::rememberedFolders(SettingsWindow& window)
{
    if (!m_settingsFolders[0].isEmpty())
        window.LoadDialog.Folder = m_settingsFolders[0];
    if (!m_settingsFolders[1].isEmpty())
        window.SaveDialog.Folder = m_settingsFolders[1];
}

void TForm1::RememberBetweenStarts()
{
    m_remember = true;
    const QString file = ConfigurationFile();
    if (!QFileInfo::exists(file))
        return;
    QSettings config(file, QSettings::IniFormat);
    // Everything is checked before anything is taken: a configuration is taken whole or not.
    QString fault;
    config.allKeys();  // read now, so that the status tells
    if (!QFileInfo(file).isFile())
        fault = QStringLiteral("it is not a regular file");
    else if (config.status() != QSettings::NoError)
        fault = QStringLiteral("it cannot be read");
    auto whole = [&](const char* key, int low, int high, int& value) {
        if (!fault.isEmpty() || !config.contains(QLatin1String(key)))
            return;
        bool ok = false;
        value = config.value(QLatin1String(key)).toString().toInt(&ok);
        if (!ok || value < low || value > high)
            fault =
                QStringLiteral("%1 must be a whole number from %2 to %3").arg(QLatin1String(key)).arg(low).arg(high);
    };
    int sizeMin = ui->TrackBar1->value();
    int sizeMax = ui->TrackBar2->value();
    whole(kSizeMin, common::kSliderMinLow, common::kSliderMinHigh, sizeMin);
    whole(kSizeMax, common::kSliderMaxLow, common::kSliderMaxHigh, sizeMax);
    Settings settings;
    {
        CVision::Hold lock = m_engine->Lock();
        settings = m_engine->CurrentSettings();
    }
    if (fault.isEmpty() && config.contains(QLatin1String(kSettings))) {
        std::string error;
        if (!settingsfile::FromJson(config.value(QLatin1String(kSettings)).toString().toStdString(), settings, error))
            fault = QStringLiteral("%1: %2").arg(QLatin1String(kSettings), QString::fromStdString(error));
    }
    if (!fault.isEmpty()) {
        platform::ShowMessage(QStringLiteral("The configuration %1 is ignored: %2").arg(file, fault));
        return;
    }
    ui->TrackBar1->setValue(sizeMin);
    ui->TrackBar2->setValue(sizeMax);
    {
        CVision::Hold lock = m_engine->Lock();
        m_engine->SetSettings(settings);
    }
    platform::FileDialog* dialogs[] = {&OpenDialog1, &SaveDialog1, &RecipeSaveDialog, &RecipeOpenDialog};
    for (std::size_t i = 0; i < std::size(kFolderKeys); ++i) {
        const QString folder = config.value(QLatin1String(kFolderKeys[i])).toString();
        if (i < std::size(dialogs))
            dialogs[i]->Folder = folder;
        else
            m_settingsFolders[i - std::size(dialogs)] = folder;
    }
    if (m_settingsWindow) {
        m_settingsWindow->SetSettings(settings);
        rememberedFolders(*m_settingsWindow);
    }
}

void TForm1::SaveConfiguration()
{
    if (!m_remember || !m_engine)
        return;
    if (m_settingsWindow) {
        m_settingsFolders[0] = m_settingsWindow->LoadDialog.Folder;
        m_settingsFolders[1] = m_settingsWindow->SaveDialog.Folder;
    }
    const QString file = ConfigurationFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings config(file, QSettings::IniFormat);
    config.clear();
    config.setValue(QLatin1String(kSizeMin), ui->TrackBar1->value());
    config.setValue(QLatin1String(kSizeMax), ui->TrackBar2->value());
    {
        CVision::Hold lock = m_engine->Lock();
        config.setValue(QLatin1String(kSettings),
                        QString::fromStdString(settingsfile::ToJson(m_engine->CurrentSettings())));
    }
    const QString folders[] = {OpenDialog1.Folder,      SaveDialog1.Folder,   RecipeSaveDialog.Folder,
                               RecipeOpenDialog.Folder, m_settingsFolders[0], m_settingsFolders[1]};
    for (std::size_t i = 0; i < std::size(kFolderKeys); ++i)
        if (!folders[i].isEmpty())
            config.setValue(QLatin1String(kFolderKeys[i]), folders[i]);
    config.sync();
}
