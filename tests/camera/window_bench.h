#pragma once
// The window as the camera window tests drive it: its message boxes recorded, its buttons
// pressed, and what the engine and the live worker show read under the engine's lock.

#include "camera_support.h"

#include "camera/Camerathread.h"
#include "platform/Dialogs.h"
#include "window/Unit1.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace camtest {

class WindowBench {
public:
    WindowBench() { platform::SetDialogProvider(&dialogs); }
    ~WindowBench()
    {
        form.reset();
        platform::SetDialogProvider(nullptr);
    }
    WindowBench(const WindowBench&) = delete;
    WindowBench& operator=(const WindowBench&) = delete;

    void press(const char* button)
    {
        auto* b = form->findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }
    bool cameraOpen()
    {
        const CVision::Hold lock = form->Engine().Lock();
        return form->Engine().CameraOpen();
    }
    std::vector<std::string> shownLines()
    {
        const CVision::Hold lock = form->Engine().Lock();
        return form->Engine().ShownResultLines();
    }
    /** Frames the live worker has shown; -1 without a worker. */
    int framesShown() { return form->Worker() ? form->Worker()->FramesShown() : -1; }

    RecordingDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

}  // namespace camtest
