#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class CVision;
class CameraThread;
class QCheckBox;
class QLabel;
class QPushButton;

/**
 * The controls of a video played as the live camera, in the strip between the top row of buttons
 * and the picture area: "Pause" (then "Resume"), "Step" (one frame, while paused), "Loop" (at
 * the end, back to the first frame; off at first) and a line with the frame shown and the
 * video's length ("frame 12 / 250"), or "the video has ended". Shown while a video is the
 * camera (SetVideo). Also shows which live finder is on: "Cam Circle" and "Cam Square" stay
 * pressed while the camera worker runs theirs.
 *
 * It follows the window's state rather than holding any: the worker (through the function it is
 * given, as it comes and goes) and the engine, read with the engine held for a moment, after
 * every frame shown and a few times a second. UI thread only.
 */
class VideoControls : public QWidget {
    Q_OBJECT
public:
    VideoControls(CVision& engine, std::function<CameraThread*()> worker, QPushButton* camCircle,
                  QPushButton* camSquare, QWidget* parent);

    /** A video is now the camera (true), or no longer (false). */
    void SetVideo(bool video);
    bool Video() const { return m_video; }

    QPushButton* PauseButton() const { return m_pause; }
    QPushButton* StepButton() const { return m_step; }
    QCheckBox* LoopBox() const { return m_loop; }
    /** Refreshes after each click of the button, once its own command has run. */
    void RefreshAfter(QPushButton* button);
    /** The frame line as shown. */
    QString FrameText() const;

public slots:
    /** Reads the worker and the engine again, and shows what they are at. Never call it with the
     *  engine held. */
    void Refresh();
    /** Refresh once control returns to the event loop (safe with the engine held). */
    void RefreshSoon();

private:
    void pauseClicked();
    void stepClicked();
    void loopToggled(bool on);

    CVision& m_engine;
    std::function<CameraThread*()> m_worker;
    QPushButton* m_camCircle;
    QPushButton* m_camSquare;
    QPushButton* m_pause = nullptr;
    QPushButton* m_step = nullptr;
    QCheckBox* m_loop = nullptr;
    QLabel* m_frame = nullptr;
    QTimer m_soon;
    QTimer m_poll;
    bool m_video = false;
};
