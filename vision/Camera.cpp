// Starting a camera: the one place of the engine that calls into the video module's own code
// (the capture's constructor). The rest of the engine reaches a capture only through its
// virtual interface, so a program that never calls StartCamera links this file out and need
// not load the video module and the hundred libraries behind it.
#include "vision/Vision.h"

namespace {

std::unique_ptr<cv::VideoCapture> openDevice(int index)
{
    // OpenCV reads index / 100 * 100 as the capture back end and the rest as the device.
    return std::make_unique<cv::VideoCapture>(index);
}

}  // namespace

int CVision::StartCamera(int index)
{
    if (m_capture)
        return 1;
    try {
        std::unique_ptr<cv::VideoCapture> capture = m_openCapture ? m_openCapture(index) : openDevice(index);
        if (capture && capture->isOpened()) {
            m_capture = std::move(capture);
            captureTaken();
            return 1;
        }
        m_lastError = "Error - StartCamera()";
        m_lastReason = "no camera at index " + std::to_string(index);
        return 0;
    } catch (...) {
        m_lastError = "Error - StartCamera()";
        m_lastReason = "no camera at index " + std::to_string(index);
        return 0;
    }
}
