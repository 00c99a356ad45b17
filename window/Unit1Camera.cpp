// TForm1's camera commands, the live worker's start and end, and videos played as the live
// camera.
#include "ui_Unit1.h"
#include "window/Unit1.h"

#include "camera/Camerathread.h"
#include "common/Common.h"
#include "platform/Dialogs.h"
#include "vision/Commands.h"
#include "window/Names.h"
#include "window/OpenWith.h"
#include "window/VideoControls.h"

#include <QCloseEvent>
#include <QFileInfo>

// ---------------------------------------------------------------- camera commands

void TForm1::BtnCamStartClick()
{
    // The entry of a video: played again from its start unless it is still under way.
    const QByteArray video = ui->ComboBox1->currentData().toByteArray();
    if (!video.isEmpty() && !(m_worker && !m_worker->Ended())) {
        PlayVideoName(video.toStdString());
        return;
    }
    const QString text = ui->ComboBox1->currentText();
    const int p = text.lastIndexOf(QLatin1Char('='));
    bool ok = false;
    int index = text.mid(p + 1).toInt(&ok);
    if (!ok)
        index = 0;

    int started = 0;
    std::string reason;
    {
        const CVision::Hold lock = m_engine->Lock();
        const bool wasOpen = m_engine->CameraOpen();
        started = m_engine->StartCamera(index);
        if (!started)
            reason = m_engine->LastErrorReason();
        else if (!wasOpen)
            commands::StartStream(*m_engine);
    }
    if (started && video.isEmpty())
        m_videoControls->SetVideo(false);
    if (started)
        resultsForPicture(results::CameraPicture(index), {});
    forgetLastCommand();
    // The program's own line, and why below it.
    if (!started)
        platform::ShowMessage(windownames::MessageText("Error - StartCamera()", reason));

    // A worker that has ended (the camera had failed, or a grab failed) cannot run again:
    // replace it, so that frames flow as soon as the camera is open. Ended() also covers a
    // worker whose grab has just failed but whose thread has not yet returned.
    if (m_worker && m_worker->Ended())
        stopWorker();
    if (!m_worker)
        startLiveWorker();
    m_worker->paused = false;
}

void TForm1::BtnCamStopClick()
{
    stopWorker();
    // Frames came after whatever command ran while they flowed.
    forgetLastCommand();
    {
        const CVision::Hold lock = m_engine->Lock();
        m_engine->StopCamera();
    }
    m_videoControls->SetVideo(false);
}

void TForm1::BtnCaptureClick()
{
    std::string reason;
    {
        const CVision::Hold lock = m_engine->Lock();
        if (m_engine->GrabFrame()) {
            forgetLastCommand();
            if (m_worker) {
                m_worker->paused = true;
                m_worker->HoldStill();
                m_worker->findCircles = 0;
                m_worker->findSquares = 0;
            }
            commands::ShowStill(*m_engine);
            resultsForPicture(m_pictureName, m_engine->LastPlacement());
            return;
        }
        // The program's own line, and why below it: no camera, or the frame it refused.
        reason = !m_engine->CameraOpen() ? std::string("there is no camera: \"Cam Start\" starts one")
                                         : m_engine->FrameRefusal();
    }
    platform::ShowMessage(windownames::MessageText("Error - cvRetrieveFrame()", reason));
}

void TForm1::BtnCamCircleClick()
{
    if (!m_worker) {
        platform::ShowMessage(QStringLiteral("Error - Need Cam start."));
        return;
    }
    m_worker->findSquares = 0;
    m_worker->findCircles = 1;
    m_worker->paused = false;
    liveFinderChosen();
}

void TForm1::BtnCamSquareClick()
{
    if (!m_worker) {
        platform::ShowMessage(QStringLiteral("Error - Need Cam start."));
        return;
    }
    m_worker->findCircles = 0;
    m_worker->findSquares = 1;
    m_worker->paused = false;
    liveFinderChosen();
}

void TForm1::stopWorker()
{
    if (!m_worker)
        return;
    // Never with the engine held: the worker's pending frame callback needs it.
    m_worker->Terminate();
    m_worker->WaitFor();
    m_worker.reset();
}

void TForm1::FormClose()
{
    stopWorker();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

// ---------------------------------------------------------------- videos played as the live camera

bool TForm1::PlayVideo(const QString& fileName, bool quiet)
{
    return PlayVideoName(windownames::LocalName(fileName), quiet);
}

bool TForm1::PlayVideoName(const std::string& fileName, bool quiet)
{
    // Opened before anything stops, so that a video that cannot be played leaves the picture,
    // and a camera that streams, as they were.
    std::string reason;
    std::unique_ptr<cv::VideoCapture> capture = openwith::OpenVideo(fileName, reason);
    if (!capture) {
        if (!quiet)
            platform::ShowMessage(windownames::MessageText("Error - StartCamera()", reason));
        return false;
    }
    stopWorker();
    {
        const CVision::Hold lock = m_engine->Lock();
        m_engine->StopCamera();
        m_engine->AdoptCapture(std::move(capture));
        commands::StartStream(*m_engine);
    }
    forgetLastCommand();
    resultsForPicture(fileName, {});
    showVideoEntry(fileName);
    startLiveWorker();
    m_videoControls->SetVideo(true);
    return true;
}

void TForm1::startLiveWorker()
{
    m_worker = std::make_unique<CameraThread>(true, *m_engine);
    m_worker->fps = common::kLiveFps;
    m_worker->Resume();
    m_worker->paused = false;
}

void TForm1::createVideoControls()
{
    m_videoControls = new VideoControls(
        *m_engine, [this] { return m_worker.get(); }, ui->BtnCamCircle, ui->BtnCamSquare, this);
    m_videoControls->setGeometry(16, 43, 640, 20);
    for (QPushButton* button : {ui->BtnCamStart, ui->BtnCamStop, ui->BtnCapture})
        m_videoControls->RefreshAfter(button);
    // Every picture the engine presents may be a new frame; read once the engine is free.
    connect(ui->Image1, &platform::PictureWidget::repaintRequested, m_videoControls, &VideoControls::RefreshSoon);
}

void TForm1::showVideoEntry(const std::string& fileName)
{
    QComboBox* list = ui->ComboBox1;
    for (int i = list->count() - 1; i >= 0; --i)
        if (!list->itemData(i).toByteArray().isEmpty())
            list->removeItem(i);
    // The entry holds the name's bytes and shows it as text, its control characters written out.
    const std::size_t slash = fileName.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const QByteArray bytes(fileName.data(), static_cast<qsizetype>(fileName.size()));
    list->addItem(QString::fromStdString(openwith::ShownText(leaf)), bytes);
    list->setItemData(list->count() - 1, QString::fromStdString(openwith::ShownText(fileName)), Qt::ToolTipRole);
    list->setCurrentIndex(list->count() - 1);
}
