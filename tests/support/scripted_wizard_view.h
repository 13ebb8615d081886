#pragma once
// A wizard view for tests: records every line, label, heading and control state.
#include <string>
#include <vector>

#include "migration/dm_service_pack.h"
#include "wizard/wizard_view.h"

namespace vt::test {

class RecordingProgressBar : public ProgressBar {
  public:
    int Position() const override { return position; }
    void SetPosition(int p) override { position = p < 0 ? 0 : (p > maximum ? maximum : p); }
    int Maximum() const override { return maximum; }
    void SetMaximum(int m) override {
        maximum = m;
        SetPosition(position);
    }
    int position = 0;
    int maximum = 100;
};

class ScriptedWizardView : public WizardView {
  public:
    void ZapisLabel(const std::string& text) override {
        label = text;
        labels.push_back(text);
    }
    void ZapisMemo1(const std::string& text) override { memo1.push_back(text); }
    void ZapisMemo3(const std::string& text) override { memo3.push_back(text); }
    ProgressBar& ProgressBar1() override { return bar; }
    void SetButton1Visible(bool v) override { button1Visible = v; }
    void SetButton3Visible(bool v) override { button3Visible = v; }
    void SetProgressBarVisible(bool v) override { barVisible = v; }
    void SetLabel2Visible(bool v) override { label2Visible = v; }
    void SetCaption(const std::string& c) override { caption = c; }
    void SetBusyCursor(bool b) override { busy = b; }
    void CloseWindow() override { closed = true; }
    void ShowPage(WizardPage p) override { page = p; }
    void SetHeading(const std::string& h) override { heading = h; }
    void SetButton1Caption(const std::string& c) override { button1Caption = c; }
    void SetButton1Enabled(bool e) override { button1Enabled = e; }
    void SetExitEnabled(bool e) override { exitEnabled = e; }

    std::vector<std::string> memo1, memo3, labels;
    std::string label, caption, heading, button1Caption = "Далее >";
    RecordingProgressBar bar;
    WizardPage page = WizardPage::Start;
    bool button1Visible = true, button1Enabled = true, button3Visible = true;
    bool barVisible = true, label2Visible = true, busy = false, closed = false;
    bool exitEnabled = true;

  private:
    // Like the program's views, it gives the packs its bar while it lives.
    ScopedProgressSink sink_{&bar};
};

} // namespace vt::test
