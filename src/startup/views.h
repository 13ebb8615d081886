#pragma once
// How the logic reaches the screen. The Qt windows implement these, so do the
// console view of headless runs and the scripted views of the tests. A message
// box in a test never blocks: the test queues the answer.
#include <chrono>
#include <string>

#include "platform/scoped_setting.h"

namespace vt {

// Modal message boxes and the Yes/No question. Texts are UTF-8 and may hold "\r".
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    // A question without an icon, buttons Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
};

// Time, pauses and the few places where window messages are processed.
class Environment {
  public:
    virtual ~Environment() = default;
    virtual std::chrono::system_clock::time_point Now() = 0;
    virtual void Pause(int milliseconds) = 0;
    virtual void ProcessMessages() = 0;
    virtual bool CtrlHeld() = 0;
    virtual int ScreenWidth() = 0;
    virtual int ScreenHeight() = 0;
};

// A progress bar that keeps its position within [0, maximum].
class ProgressBar {
  public:
    virtual ~ProgressBar() = default;
    virtual int Position() const = 0;
    virtual void SetPosition(int position) = 0;
    virtual int Maximum() const = 0;
    virtual void SetMaximum(int maximum) = 0;
    void StepBy(int count) { SetPosition(Position() + count); }
};

// The dialogs and environment of whoever shows the run: the program's main, a
// window's run, a test. Throw while nobody has set them.
Dialogs& dialogs();
Environment& environment();
struct DialogsSetting {
    using Value = Dialogs*;
};
struct EnvironmentSetting {
    using Value = Environment*;
};
using ScopedDialogs = ScopedSetting<DialogsSetting>;
using ScopedEnvironment = ScopedSetting<EnvironmentSetting>;

} // namespace vt
