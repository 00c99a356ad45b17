/*
 * Builds the strip of playback controls and keeps it in step with the camera worker and the
 * engine. Clicks act on the worker's pause flag or its step, and the loop box on the engine. Both
 * timers and the finder buttons' clicks lead to one refresh, which reads everything again and sets
 * the labels and enabled states. The worker is looked up anew on each use, so a null one simply
 * leaves the controls disabled.
 */
#include "window/VideoControls.h"

#include "camera/Camerathread.h"
#include "vision/Vision.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

VideoControls::VideoControls(CVision& engine, std::function<CameraThread*()> worker, QPushButton* camCircle,
                             QPushButton* camSquare, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_worker(std::move(worker)), m_camCircle(camCircle), m_camSquare(camSquare)
{
    setObjectName(QStringLiteral("VideoControls"));
    m_pause = new QPushButton(QStringLiteral("Pause"), this);
    m_pause->setObjectName(QStringLiteral("BtnVideoPause"));
    m_pause->setGeometry(0, 0, 64, 20);
    m_pause->setAutoDefault(false);
    m_pause->setToolTip(QStringLiteral("Pause the video, or resume it"));
    m_step = new QPushButton(QStringLiteral("Step"), this);
    m_step->setObjectName(QStringLiteral("BtnVideoStep"));
    m_step->setGeometry(70, 0, 64, 20);
    m_step->setAutoDefault(false);
    m_step->setToolTip(QStringLiteral("One frame forward, while paused"));
    m_loop = new QCheckBox(QStringLiteral("Loop"), this);
    m_loop->setObjectName(QStringLiteral("VideoLoop"));
    m_loop->setGeometry(144, 0, 60, 20);
    m_loop->setToolTip(QStringLiteral("At the end, play the video again from its first frame"));
    m_frame = new QLabel(this);
    m_frame->setObjectName(QStringLiteral("VideoFrame"));
    // The children reach x = 210 + 250 = 460 and are 20 high; the strip's own place and size are
    // left to its owner.
    m_frame->setGeometry(210, 0, 250, 20);
    connect(m_pause, &QPushButton::clicked, this, &VideoControls::pauseClicked);
    connect(m_step, &QPushButton::clicked, this, &VideoControls::stepClicked);
    // Toggled also fires when code changes the box, so a setChecked from outside reaches the
    // engine too.
    connect(m_loop, &QCheckBox::toggled, this, &VideoControls::loopToggled);

    // The live finder's buttons show whether their finder is on; a click toggles a checkable
    // button before its command runs, and the state is then set from the worker.
    for (QPushButton* b : {m_camCircle, m_camSquare}) {
        b->setCheckable(true);
        RefreshAfter(b);
    }
    m_soon.setSingleShot(true);
    m_soon.setInterval(0);
    connect(&m_soon, &QTimer::timeout, this, &VideoControls::Refresh);
    // A worker ends, or a frame is shown, without telling anyone.
    m_poll.setInterval(100);
    connect(&m_poll, &QTimer::timeout, this, &VideoControls::Refresh);
    // Runs without a video as well, since the finder buttons depend on it.
    m_poll.start();
    // Without this explicit hide, the strip would appear along with its parent.
    setVisible(false);
}

void VideoControls::SetVideo(bool video)
{
    // Set before the refresh, which stops early while this is false.
    m_video = video;
    setVisible(video);
    Refresh();
}

void VideoControls::RefreshAfter(QPushButton* button)
{
    // Connected after the window's own handler, so it runs after it.
    connect(button, &QPushButton::clicked, this, &VideoControls::Refresh);
}

QString VideoControls::FrameText() const
{
    return m_frame->text();
}

void VideoControls::RefreshSoon()
{
    // Several calls before the event loop runs end in a single refresh.
    if (!m_soon.isActive())
        m_soon.start();
}

void VideoControls::Refresh()
{
    CameraThread* worker = m_worker();
    // setChecked emits no clicked signal, so this cannot set off another refresh.
    m_camCircle->setChecked(worker && worker->findCircles.load() != 0);
    m_camSquare->setChecked(worker && worker->findSquares.load() != 0);
    if (!m_video)
        return;
    int number = 0, count = 0;
    {
        const CVision::Hold lock = m_engine.Lock();
        number = m_engine.FrameNumber();
        count = m_engine.FrameCount();
    }
    const bool ended = worker && worker->Ended();
    const bool paused = worker && worker->paused.load();
    // A worker that is paused at 12 of 250 gives "Resume", Step enabled and "frame 12 / 250"; with
    // a count of 0 the text is "frame 12", and with number 0 it is empty.
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    m_pause->setEnabled(worker && !ended);
    m_step->setEnabled(worker && !ended && paused);
    QString text;
    if (ended)
        text = QStringLiteral("the video has ended");
    else if (number > 0 && count > 0)
        text = QStringLiteral("frame %1 / %2").arg(number).arg(count);
    else if (number > 0)
        text = QStringLiteral("frame %1").arg(number);
    m_frame->setText(text);
}

void VideoControls::pauseClicked()
{
    if (CameraThread* worker = m_worker()) {
        if (worker->paused.load())
            worker->paused.store(false);
        else
            worker->Pause();
    }
    Refresh();
}

void VideoControls::stepClicked()
{
    CameraThread* worker = m_worker();
    // Checked again because the button's state can lag behind the worker until the next poll.
    if (worker && worker->paused.load())
        worker->Step();
}

void VideoControls::loopToggled(bool on)
{
    const CVision::Hold lock = m_engine.Lock();
    m_engine.SetLoop(on);
}
