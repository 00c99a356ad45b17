// TForm1 and the Stages window: opening it (tracing on, the last command traced), each command's
// trace handed to it, the latest frame's while frames flow, and its way to a setting.
#include "ui_Unit1.h"
#include "window/Unit1.h"

#include "camera/Camerathread.h"
#include "window/ResultsWindow.h"
#include "window/SettingsWindow.h"
#include "window/StagesWindow.h"

void TForm1::BtnStagesClick()
{
    if (!m_stagesWindow) {
        if (!m_outline)
            m_outline = new OutlineLayer(ui->Image1);
        m_stagesWindow = new StagesWindow(*m_engine, *ui->Image1, m_outline, this);
        connect(m_stagesWindow, &StagesWindow::settingRequested, this, &TForm1::showSetting);
    }
    const bool wasOpen = m_stagesWindow->isVisible();
    // Shown, the window turns the engine's tracing on.
    m_stagesWindow->show();
    m_stagesWindow->raise();
    m_stagesWindow->activateWindow();
    if (!wasOpen)
        traceLastCommand();
    m_stagesFrame = -1;
    m_liveResults.start();
}

void TForm1::traceLastCommand()
{
    const CVision::Hold lock = m_engine->Lock();
    // While frames flow, the next frame is traced anyway.
    if (!m_hasLastCommand || liveFrames()) {
        stagesAfterCommand();
        return;
    }
    m_engine->RestoreState(m_beforeLastCommand);
    commands::Run(*m_engine, m_lastCommand);
    resultsAfterCommand(m_lastCommand);
}

void TForm1::stagesAfterCommand()
{
    if (m_stagesWindow && m_stagesWindow->isVisible())
        m_stagesWindow->SetTrace(m_engine->LastTrace(), m_engine->WorkingRegion().tl());
}

void TForm1::stagesForPicture()
{
    if (m_stagesWindow && m_stagesWindow->isVisible())
        m_stagesWindow->SetTrace(trace::Trace(), cv::Point());
}

bool TForm1::pollLiveStages()
{
    if (!m_stagesWindow || !m_stagesWindow->isVisible())
        return false;
    if (!m_worker || !liveFrames() || m_worker->FramesShown() == m_stagesFrame)
        return true;
    trace::Trace latest;
    cv::Point offset;
    {
        const CVision::Hold lock = m_engine->Lock();
        m_stagesFrame = m_worker->FramesShown();
        // The stage pictures are the engine's own copies, which the next command replaces rather
        // than changes: the copy shares them.
        latest = m_engine->LastTrace();
        offset = m_engine->WorkingRegion().tl();
    }
    m_stagesWindow->SetTrace(latest, offset);
    return true;
}

void TForm1::showSetting(const QString& name)
{
    BtnSettingsClick();
    m_settingsWindow->ShowSetting(name);
}
