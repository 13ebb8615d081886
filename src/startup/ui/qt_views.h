#pragma once
// The views of a windowed run: Qt message boxes, the Qt clock, keyboard and screen.
#include "startup/views.h"

namespace vt {

class QtDialogs : public Dialogs {
  public:
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
};

class QtEnvironment : public Environment {
  public:
    std::chrono::system_clock::time_point Now() override;
    // A plain pause: no window messages are processed meanwhile.
    void Pause(int milliseconds) override;
    void ProcessMessages() override;
    bool CtrlHeld() override;
    int ScreenWidth() override;
    int ScreenHeight() override;
};

} // namespace vt
