#pragma once
// Views for tests: message boxes are recorded and questions answered from a queue;
// pauses are recorded, not slept; the clock is set by the test.
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "startup/views.h"

namespace vt::test {

class ScriptedDialogs : public Dialogs {
  public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        if (answers.empty())
            return false;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::deque<bool> answers;
};

class FakeEnvironment : public Environment {
  public:
    std::chrono::system_clock::time_point Now() override { return now; }
    void Pause(int ms) override { pauses.push_back(ms); }
    void ProcessMessages() override { ++processed; }
    bool CtrlHeld() override { return ctrl; }
    int ScreenWidth() override { return width; }
    int ScreenHeight() override { return height; }

    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    std::vector<int> pauses;
    int processed = 0;
    bool ctrl = false;
    int width = 1280;
    int height = 1024;
};

// Installs scripted dialogs and a fake environment for the lifetime of the object.
class ScopedViews {
  public:
    ScriptedDialogs dialogs;
    FakeEnvironment env;

  private:
    ScopedDialogs dialogsSet_{&dialogs};
    ScopedEnvironment environmentSet_{&env};
};

} // namespace vt::test
