#pragma once
// The views of a windowed run on Windows: the system's message box with the
// program's title, and the clock, pauses, keyboard and screen of the desktop.
#include <string>

#include "startup/views.h"

namespace vt {

class Win32Dialogs : public Dialogs {
  public:
    // Until the start-up names the application, boxes carry the program's file name.
    Win32Dialogs();
    void SetTitle(const std::string& title) { title_ = title; }
    const std::string& Title() const { return title_; }

    // Both are task-modal (every window of the program waits) and on top of the
    // splash window; no icon; "\r" breaks the line.
    void ShowMessage(const std::string& text) override;
    // Yes and No, captioned "Да" and "Нет" whatever the system's language.
    bool AskYesNo(const std::string& text) override;

  private:
    std::string title_;
};

class Win32Environment : public Environment {
  public:
    std::chrono::system_clock::time_point Now() override;
    // Waits without taking input, but the windows keep painting meanwhile.
    void Pause(int milliseconds) override;
    // Handles every message waiting for this thread's windows.
    void ProcessMessages() override;
    bool CtrlHeld() override;
    int ScreenWidth() override;
    int ScreenHeight() override;
};

} // namespace vt
