#pragma once

#include "Dialogs.h"

#include <QWidget>

#include <memory>

class CVision;
class CameraThread;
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

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<CVision> m_engine;
    std::unique_ptr<CameraThread> m_worker;
};
