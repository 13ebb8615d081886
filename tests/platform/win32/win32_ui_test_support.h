#pragma once
// What the tests of the Win32 windows share: screenshots under the build
// folder, a thread timer that runs a step inside a modal loop (a message box, the
// news window), and window geometry in the parent's client coordinates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/win32_screenshot.h"
#include "platform/win32/win32_test_support.h"
#include "startup/ui_win32/win32_ui.h"

namespace vt::test {

// Writes the window as the screen shows it to <build>/screenshots/<name>, and
// fails the test when the capture shows nothing (a blank or black rectangle).
inline void Screenshot(HWND window, const char* name) {
    const Image image = CaptureWindow(window);
    EXPECT_GT(ColourCount(image), 4u) << name << ": the capture shows nothing";
    const std::filesystem::path file = std::filesystem::path(VT_BINARY_DIR) / "screenshots" / name;
    EXPECT_TRUE(WritePng(image, file)) << file;
}

// Runs `step` once, from the message loop that runs when it is due (a modal one
// included), as soon as `ready` finds what it needs; gives up after the bound.
class WhenReady {
  public:
    WhenReady(std::function<bool()> ready, std::function<void()> step)
        : ready_(std::move(ready)), step_(std::move(step)), deadline_(GetTickCount64() + 10000) {
        current_ = this;
        timer_ = SetTimer(nullptr, 0, 20, &Tick);
    }
    ~WhenReady() {
        if (timer_)
            KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    bool ran() const { return ran_; }

  private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        WhenReady* self = current_;
        if (!self || self->ran_ || self->busy_)
            return;
        if (!self->ready_() && GetTickCount64() < self->deadline_)
            return;
        KillTimer(nullptr, self->timer_);
        self->timer_ = 0;
        self->busy_ = true;
        self->ran_ = self->ready_();
        if (self->ran_)
            self->step_();
        self->busy_ = false;
    }

    static inline WhenReady* current_ = nullptr;
    std::function<bool()> ready_;
    std::function<void()> step_;
    ULONGLONG deadline_;
    UINT_PTR timer_ = 0;
    bool ran_ = false;
    bool busy_ = false;
};

// Handles this thread's messages until the condition holds or the bound passes.
inline bool PumpUntil(const std::function<bool()>& condition, DWORD boundMs = 5000) {
    const ULONGLONG end = GetTickCount64() + boundMs;
    MSG m;
    while (!condition()) {
        if (GetTickCount64() > end)
            return false;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// The child's rectangle in its parent's client coordinates.
inline RECT ChildRect(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline std::string Text(HWND window) {
    return win32ui::Utf8(win32ui::WindowText(window));
}

// The lines of a multi-line edit control.
inline std::vector<std::string> Lines(HWND memo) {
    const std::string text = Text(memo);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 2;
    }
}

// The pixel height of the font the control draws with.
inline int FontPixels(HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    return font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
}

inline bool PaintedAtOnce(HWND window) {
    return !GetUpdateRect(window, nullptr, FALSE);
}

} // namespace vt::test
