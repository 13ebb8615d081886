#pragma once
// The views of a headless run: splash captions on stdout, message boxes on
// stderr, a Yes/No question answered No unless the command line said --yes.
#include <iosfwd>

#include "startup/startup_sequence.h"
#include "startup/views.h"

namespace vt {

// "\r" in a message box text is a line break.
std::string MessageText(const std::string& text);

class ConsoleDialogs : public Dialogs {
  public:
    ConsoleDialogs(bool answerYes, std::ostream& out);
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;

  private:
    bool answerYes_;
    std::ostream& out_;
};

class ConsoleEnvironment : public Environment {
  public:
    std::chrono::system_clock::time_point Now() override;
    void Pause(int milliseconds) override;
    void ProcessMessages() override {}
    bool CtrlHeld() override { return false; }
    // No screen: headless runs skip the screen check.
    int ScreenWidth() override { return 0; }
    int ScreenHeight() override { return 0; }
};

class ConsoleSplash : public SplashView {
  public:
    explicit ConsoleSplash(std::ostream& out) : out_(out) {}
    void Show(int maximum) override;
    void Step() override;
    void Caption(const std::string& text) override;
    void Close() override {}

  private:
    std::ostream& out_;
    int position_ = 0;
    int maximum_ = 0;
};

} // namespace vt
