#pragma once

#include "platform/Dialogs.h"
#include "results/Results.h"
#include "vision/Commands.h"
#include "vision/Recipe.h"
#include "vision/Vision.h"
#include "window/FolderRunWindow.h"
#include "window/RecipeWindow.h"
#include "window/ResultsWindow.h"
#include "window/SettingsWindow.h"
#include "window/StagesWindow.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class CameraThread;
class Magnifier;
class PictureNote;
class VideoControls;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;

namespace Ui {
class TForm1;
}

/**
 * The main window: the picture area, the camera list and the command buttons. Each
 * handler runs one command as a sequence of engine calls, holding the engine (CVision::Lock)
 * for that sequence and never while a dialog or message box is open, nor while it waits for
 * the camera worker to end. Owns the engine and, while
 * there is one, the camera worker. UI thread only.
 */
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    CVision& Engine() { return *m_engine; }
    /** The camera worker, or null while there is none. */
    CameraThread* Worker() { return m_worker.get(); }
    /** The Settings window, or null until "Settings" first opens it. */
    SettingsWindow* SettingsDialog() { return m_settingsWindow; }
    /** True while a change of settings waits to be applied (see SettingsChanged). */
    bool SettingsPending() const { return m_applySettings.isActive(); }
    /** The Results window, or null until "Results" first opens it. */
    ResultsWindow* ResultsDialog() { return m_resultsWindow; }
    /** What the Results window lists: the shapes the last finder drew (kept whether the window
     *  is open or not). */
    const results::Found& CurrentResults() const { return m_results; }
    /** The Stages window, or null until "Stages" first opens it. */
    StagesWindow* StagesDialog() { return m_stagesWindow; }
    /** The magnifier panel below the buttons. */
    Magnifier* MagnifierPanel() { return m_magnifier; }
    /** The video controls above the picture area, shown while a video is the camera. */
    VideoControls* VideoPanel() { return m_videoControls; }

    platform::FileDialog OpenDialog1{platform::FileDialogRequest::Mode::Open};
    platform::FileDialog SaveDialog1{platform::FileDialogRequest::Mode::Save};

    // Recipes, undo and what the window remembers (window/Unit1Recipe.cpp).
    /** What was done since the last load or grab: the sliders' size range, the settings and
     *  the commands run, in order ("Reload" empties the list). With or without the engine
     *  mutex held. */
    recipe::Recipe CurrentRecipe();
    /** The Recipe window, or null until "Recipe" first opens it. */
    RecipeWindow* RecipeDialog() { return m_recipeWindow; }
    /** Takes a recipe: the sliders and the settings take its values and, when a picture is
     *  loaded (and no frames flow), the picture goes back to itself as loaded ("Reload") and
     *  the recipe's commands run on it, each recorded as its button records it. */
    void ApplyRecipe(const recipe::Recipe& recipe);
    /** The shapebench-batch command line that gives, for the picture loaded, what the window
     *  shows; empty, with why, when the picture shown comes from no picture file. */
    QString CommandForPicture(QString* why = nullptr);
    platform::FileDialog RecipeSaveDialog{platform::FileDialogRequest::Mode::Save};
    platform::FileDialog RecipeOpenDialog{platform::FileDialogRequest::Mode::Open};
    /** Where the window keeps what it remembers between starts: shapebench/shapebench.conf in
     *  the user's configuration folder (XDG_CONFIG_HOME, or ~/.config). */
    static QString ConfigurationFile();
    /** From now on the window remembers: it takes the settings, the size range and the dialogs'
     *  last folders kept at its last close, and keeps them again when it goes. A configuration
     *  that cannot be read or holds a value that is refused is ignored, and a message box names
     *  it. The window program calls it; windows made by tests do not, unless a test does. */
    void RememberBetweenStarts();
    /** Writes what the window remembers (once RememberBetweenStarts was called). */
    void SaveConfiguration();

public slots:
    void FormCreate();
    void TrackBar1Change();
    void TrackBar2Change();
    void BtnLoadImageClick();
    void BtnReloadClick();
    void BtnSaveClick();
    void BtnSmooth1Click();
    void BtnSmooth2Click();
    void BtnInvertColorClick();
    void BtnEdgeClick();
    void BtnFindCircleClick();
    void BtnFindSquareClick();
    void BtnFindTriangleClick();
    void BtnFindLineClick();
    void BtnCamStartClick();
    void BtnCamStopClick();
    void BtnCaptureClick();
    void BtnCamCircleClick();
    void BtnCamSquareClick();
    /** Opens the Settings window (or brings it to the front). */
    void BtnSettingsClick();
    /** New settings from the Settings window. Applied once control returns to the event loop,
     *  with the latest values only, so that a slider dragged faster than the commands run
     *  never queues up work: the engine takes them, and the last filter or finder runs again
     *  from the picture as it stood before it. In live mode the next frame uses them. */
    void SettingsChanged(const Settings& settings);
    /** Opens the Results window (or brings it to the front). */
    void BtnResultsClick();
    /** Opens the folder-run window with the recipe the window recorded (CurrentRecipe()). */
    void BtnRunFolderClick();
    /** Opens the Recipe window (or brings it to the front); Ctrl+K. */
    void BtnRecipeClick();
    /** "Save recipe..." writes CurrentRecipe() to a file chosen in RecipeSaveDialog, replacing
     *  it whole or not at all; "Open recipe..." reads one chosen in RecipeOpenDialog and
     *  applies it (ApplyRecipe). A file that is refused changes nothing; a message box says
     *  why. */
    void BtnSaveRecipeClick();
    void BtnOpenRecipeClick();
    /** Ctrl+Z: the last command recorded is undone (the working picture, the display, the list
     *  and the shapes drawn as they were before it) and leaves the recipe. */
    void UndoClick();
    /** Ctrl+Shift+C: CommandForPicture() to the clipboard. */
    void CopyAsCommandClick();
    /** Opens the Stages window (or brings it to the front); while it is open the engine traces
     *  every command. Opened, it shows the last filter or finder again, traced: run once more
     *  from the picture before it, which gives the same picture and shapes. */
    void BtnStagesClick();
    void FormClose();
    /** A file dropped onto the window: opened as OpenFile opens it (a picture exactly as
     *  "Load Image" loads a chosen file, a video as the live camera). */
    void FormDropFile(const QString& fileName);
    /** A file given on the command line or dropped onto the window: a video plays as the live
     *  camera (see PlayVideo), anything else loads as "Load Image" loads a chosen file, and
     *  OpenDialog1 remembers its name as if it had been chosen there (openwith::Classify
     *  tells which). */
    void OpenFile(const QString& fileName);
    /** OpenFile for a name as the file system has it, byte for byte (the command line's, a
     *  dropped file's): no round trip through UTF-8, so a name that is not UTF-8 opens too. */
    void OpenFileName(const std::string& fileName);
    /** Plays a video file as the live camera: it replaces the camera (the worker and the
     *  camera are stopped first), appears in the camera list as an entry of its own, chosen,
     *  and its frames flow at once, paced as a camera's; "Cam Circle", "Cam Square",
     *  "Capture" and "Cam Stop" work on it, and "Cam Start" on its entry plays it again from
     *  the start once it has ended or stopped. At its end the worker ends as after a failed
     *  grab. A video that cannot be played changes nothing; unless quiet, a message box says
     *  why. True when it plays. */
    bool PlayVideo(const QString& fileName, bool quiet = false);
    bool PlayVideoName(const std::string& fileName, bool quiet = false);

protected:
    void closeEvent(QCloseEvent* event) override;
    /** Takes a drag that carries at least one local file. */
    void dragEnterEvent(QDragEnterEvent* event) override;
    /** Loads the first local file of the drop through FormDropFile. */
    void dropEvent(QDropEvent* event) override;

private:
    void stopWorker();
    /** Loads a picture file in grey; when it cannot be read, nothing on screen changes and a
     *  message box shows the engine's error and why. */
    void loadPicture(const std::string& fileName);
    /** The dialog's file as the file system names it (see OpenDialog1.FileName). */
    std::string dialogFileName() const;
    /** Sets OpenDialog1.FileName to a file named by its bytes. */
    void rememberFile(const std::string& fileName);
    /** Runs a filter or finder, keeping the state before it for re-running it. */
    void runPictureCommand(commands::Command command);
    /** The picture no longer stands as the last filter or finder left it. */
    void forgetLastCommand();
    /** True while the camera worker shows frames. */
    bool liveFrames() const;
    void applySettings();
    /** Starts a camera worker at the live frame rate, frames flowing. */
    void startLiveWorker();
    /** The camera list's entry for a video: the file's name, holding its path; one at most. */
    void showVideoEntry(const std::string& fileName);

    // The Results window's side.
    /** After a command: the finder's shapes, or none after a load, a filter or Reload. The
     *  Results window shows them, and what it outlined goes. */
    void resultsAfterCommand(commands::Command command);
    /** The picture now shown comes from elsewhere (a load, a camera): nothing found in it yet.
     *  The placement is the engine's, read with the engine mutex held, or unknown ({}) while
     *  no frame has been shown. */
    void resultsForPicture(const std::string& picture, const Placement& placement);
    void setResults(const results::Found& found);
    /** "Cam Circle" or "Cam Square": nothing found until a frame has run that finder. */
    void liveFinderChosen();
    /** While a live finder runs: the shapes of its latest frame, when they have changed.
     *  Holds the engine; the others above are called with it held or need none. */
    void pollLiveResults();
    // The Stages window's side (Unit1Stages.cpp).
    /** Runs the last filter or finder again, traced, from the picture before it. */
    void traceLastCommand();
    /** After a command, with the engine held: the Stages window shows its trace. */
    void stagesAfterCommand();
    /** A picture from elsewhere: nothing traced in it yet. */
    void stagesForPicture();
    /** While frames flow: the latest frame's trace, when a frame has come since. Holds the
     *  engine. False while the Stages window is not shown. */
    bool pollLiveStages();
    /** Opens the Settings window at that setting. */
    void showSetting(const QString& name);
    /** Puts the magnifier panel into the right-hand column, below the buttons. */
    void createMagnifier();
    /** Puts the video controls between the top row of buttons and the picture area. */
    void createVideoControls();

    // The recipe's side (window/Unit1Recipe.cpp).
    /** The button, the shortcuts and the connections of the recipe. */
    void setUpRecipes();
    /** Before a command runs, engine mutex held, once m_beforeLastCommand holds the state it
     *  starts from: its step. */
    void recordStep(commands::Command command);
    /** The picture no longer follows from the recorded steps: none recorded. */
    void forgetSteps();
    void showRecipe();
    /** The Settings window's dialogs start from the folders remembered. */
    void rememberedFolders(SettingsWindow& window);

    struct RecipeStep {
        commands::Command command;
        CVision::PictureState before;  // the engine's picture state before it ran
        QImage windowBefore;           // and the picture area
        Settings settings;             // what it ran with
        int sizeMin;
        int sizeMax;
    };
    std::vector<RecipeStep> m_steps;
    QPointer<RecipeWindow> m_recipeWindow;
    std::string m_loadedPicture;  // the file of the last picture loaded
    bool m_remember = false;
    QString m_settingsFolders[2];  // the Settings window's Load... and Save... folders

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<CVision> m_engine;
    std::unique_ptr<CameraThread> m_worker;
    QPointer<SettingsWindow> m_settingsWindow;
    Magnifier* m_magnifier = nullptr;
    VideoControls* m_videoControls = nullptr;
    QTimer m_applySettings;
    Settings m_pendingSettings;
    // The last filter or finder run and the state it started from.
    bool m_hasLastCommand = false;
    commands::Command m_lastCommand = commands::Command::Reload;
    CVision::PictureState m_beforeLastCommand;
    // What the Results window lists, the name of the picture it comes from, and the timer
    // that takes a live finder's shapes while the window is open.
    QPointer<ResultsWindow> m_resultsWindow;
    OutlineLayer* m_outline = nullptr;
    results::Found m_results;
    std::string m_pictureName;
    // The bytes of the file last opened or chosen, and the name OpenDialog1 was given for it.
    std::string m_rememberedBytes;
    QString m_rememberedName;
    // The line under the picture area about a picture not shown whole, and the file of the
    // picture last loaded (loaded again when the way of loading changes).
    PictureNote* m_pictureNote = nullptr;
    std::string m_loadedFile;
    QTimer m_liveResults;
    // Frames shown when a live finder was chosen: the shapes of later frames are its own.
    int m_liveFinderFrom = 0;
    // The folder-run window, opened with the recipe the window recorded.
    QPointer<FolderRunWindow> m_folderRunWindow;
    QPointer<StagesWindow> m_stagesWindow;
    int m_stagesFrame = -1;  // the frame whose trace the Stages window shows
};
