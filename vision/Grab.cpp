// The engine's frames from a capture: adopting and stopping one, and grabbing a frame into the
// working image.
#include "vision/Vision.h"
#include "vision/pictures/PictureFile.h"

#include <opencv2/imgproc.hpp>

// Everything here reaches the capture through its virtual interface; only opening a device
// names the video module's own code, and that lives in Camera.cpp, so that a program that
// never starts a camera does not load the video module at all.

void CVision::SetCaptureOpener(CaptureOpener opener)
{
    // Empty stands for the device opener (StartCamera, in Camera.cpp).
    m_openCapture = std::move(opener);
}

int CVision::AdoptCapture(std::unique_ptr<cv::VideoCapture> capture)
{
    if (m_capture || !capture || !capture->isOpened())
        return 0;
    m_capture = std::move(capture);
    captureTaken();
    return 1;
}

void CVision::captureTaken()
{
    m_frameNumber = 0;
    m_frameCount = 0;
    try {
        const double count = m_capture->get(cv::CAP_PROP_FRAME_COUNT);
        if (count >= 1 && count < 1e9)
            m_frameCount = static_cast<int>(count + 0.5);
    } catch (...) {
        m_frameCount = 0;
    }
}

int CVision::StopCamera()
{
    if (!m_capture)
        return 1;
    std::unique_ptr<cv::VideoCapture> capture = std::move(m_capture);
    m_frameNumber = 0;
    m_frameCount = 0;
    try {
        capture->release();
        return 1;
    } catch (...) {
        return 0;
    }
}

int CVision::GrabFrame()
{
    m_frameRefusal.clear();
    if (!m_capture)
        return 0;
    try {
        bool grabbed = m_capture->grab();
        // At the end of a video, with loop on: back to its first frame, counted from 1 again.
        if (!grabbed && m_loop && m_frameNumber > 0 && m_capture->set(cv::CAP_PROP_POS_FRAMES, 0)) {
            grabbed = m_capture->grab();
            if (grabbed)
                m_frameNumber = 0;
        }
        if (!grabbed)
            return 0;
        if (!m_capture->retrieve(m_frame, 0) || m_frame.empty()) {
            m_lastError = "Error - GrabFrame()";
            m_lastReason.clear();
            return 0;
        }
    } catch (...) {
        m_lastError = "Error - GrabFrame()";
        m_lastReason.clear();
        return 0;
    }
    // Each frame's own size, whatever the header said: a video whose header says 64 x 64 may
    // hold frames of 16000 x 16000. Refused before anything is converted, and not kept.
    if (!picturefile::FrameFits(static_cast<std::uint64_t>(m_frame.cols), static_cast<std::uint64_t>(m_frame.rows))) {
        m_frameRefusal = picturefile::FrameTooLargeReason(static_cast<std::uint64_t>(m_frame.cols),
                                                          static_cast<std::uint64_t>(m_frame.rows));
        m_frame.release();
        m_lastError = "Error - GrabFrame()";
        m_lastReason = m_frameRefusal;
        return 0;
    }

    const cv::Rect frameRegion =
        cv::Rect(0, 0, m_working.cols, m_working.rows) & cv::Rect(0, 0, m_frame.cols, m_frame.rows);
    m_region = cv::Rect(0, 0, m_frame.cols, m_frame.rows) & cv::Rect(0, 0, m_working.cols, m_working.rows);
    cv::Mat dst = Region();
    if (m_frame.depth() == CV_8U) {
        // Frames of any other channel count leave the pixels as they were.
        if (m_frame.channels() == 3)
            cv::cvtColor(m_frame(frameRegion), dst, cv::COLOR_BGR2GRAY);
        else if (m_frame.channels() == 1)
            m_frame(frameRegion).copyTo(dst);
    }
    m_working.copyTo(m_backup);
    m_backupRegion = m_region;
    ++m_frameNumber;
    return 1;
}
