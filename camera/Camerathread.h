#pragma once

#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>

class CVision;

/**
 * The live camera worker. At each interval (1000 / fps ms, fixed when the worker starts)
 * it grabs a frame into the engine on its own thread, holding the engine (CVision::Lock)
 * for the grab only, then lets it go and runs the frame callback on the UI thread and waits
 * for it; the callback holds the engine for the frame's whole sequence of engine calls. The
 * window holds the same engine for its commands. A failed grab ends the worker. A paused
 * worker keeps its pace but grabs nothing; paused is checked again with the engine held, and
 * by the callback, so that a frame on its way when "Capture" pauses neither replaces nor
 * redraws the still. The window writes fps before resuming, and paused, findCircles and
 * findSquares at any time.
 *
 * Pause() pauses as paused does, but a frame already grabbed still shows: what is shown is what
 * was grabbed. Step() asks a paused worker for one frame, grabbed and shown at its next interval
 * as a live one. HoldStill() is for a still the window has taken ("Capture"): no frame grabbed
 * before it, live or stepped, is shown over it, and steps asked for are dropped. All three on
 * the UI thread; HoldStill with the engine held.
 */
class CameraThread : public platform::Thread {
public:
    /** A millisecond tick; only differences in unsigned 32-bit arithmetic are used. */
    using TickSource = std::function<std::uint32_t()>;

    /** Works on the given engine, which must outlive the worker. */
    CameraThread(bool createSuspended, CVision& engine);
    ~CameraThread() override;

    int fps = 15;
    std::atomic<bool> paused{false};
    std::atomic<int> findCircles{0};
    std::atomic<int> findSquares{0};

    void Pause();
    void Step();
    void HoldStill();

    /** Replaces the tick source; call before Resume(). */
    void SetTickSource(TickSource tick) { m_tick = std::move(tick); }
    /** True once the worker has ended or a grab has failed, which ends it. A failed grab
     *  sets this before the worker lets the engine go, so a caller that has held the engine
     *  since never mistakes a worker on its way out for a live one. */
    bool Ended() const { return m_grabFailed.load() || Finished(); }
    /** Frames shown so far by the frame callback. A frame whose callback finds the worker
     *  paused is not shown. */
    int FramesShown() const { return m_framesShown.load(); }

protected:
    void Execute() override;

private:
    /** Shows the frame grabbed as the stillsTaken-th still stood, a step's or a live one. */
    void FrameCallback(bool stepped, unsigned stillsTaken);
    /** Takes one step asked for, if any. */
    bool takeStep();

    CVision& m_engine;
    TickSource m_tick;
    std::atomic<int> m_framesShown{0};
    std::atomic<bool> m_grabFailed{false};
    std::atomic<int> m_steps{0};              // frames Step asked for, not yet grabbed
    std::atomic<unsigned> m_stillsTaken{0};   // HoldStill calls so far
    std::atomic<bool> m_showInFlight{false};  // paused by Pause, not by a still
};
