#pragma once

#include "Commands.h"
#include "Dialogs.h"
#include "SettingsWindow.h"
#include "Vision.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class CameraThread;
class Magnifier;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;

namespace Ui {
class TForm1;
}

/**
 * The main window: the picture area, the camera list and the command buttons. Each
 * handler runs one command as a sequence of engine calls, holding the engine mutex for
 * that sequence and never while a dialog or message box is open. Owns the engine and, while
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
    /** The magnifier panel below the buttons. */
    Magnifier* MagnifierPanel() { return m_magnifier; }

    platform::FileDialog OpenDialog1{platform::FileDialogRequest::Mode::Open};
    platform::FileDialog SaveDialog1{platform::FileDialogRequest::Mode::Save};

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
    void FormClose();
    /** A file dropped onto the window: loaded exactly as "Load Image" loads a chosen file,
     *  and OpenDialog1 remembers its name as if it had been chosen there. */
    void FormDropFile(const QString& fileName);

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
    void loadPicture(const QString& fileName);
    /** Runs a filter or finder, keeping the state before it for re-running it. */
    void runPictureCommand(commands::Command command);
    /** The picture no longer stands as the last filter or finder left it. */
    void forgetLastCommand();
    /** True while the camera worker shows frames. */
    bool liveFrames() const;
    void applySettings();
    /** Puts the magnifier panel into the right-hand column, below the buttons. */
    void createMagnifier();

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<CVision> m_engine;
    std::unique_ptr<CameraThread> m_worker;
    QPointer<SettingsWindow> m_settingsWindow;
    Magnifier* m_magnifier = nullptr;
    QTimer m_applySettings;
    Settings m_pendingSettings;
    // The last filter or finder run and the state it started from.
    bool m_hasLastCommand = false;
    commands::Command m_lastCommand = commands::Command::Reload;
    CVision::PictureState m_beforeLastCommand;
};
