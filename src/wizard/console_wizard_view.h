#pragma once
// The wizard for headless runs: page lines, headings, label changes with the
// bar's percentage and memo lines go to a stream, one per line.
#include <ostream>

#include "migration/dm_service_pack.h"
#include "wizard/wizard_view.h"

namespace vt {

class ConsoleProgressBar : public ProgressBar {
  public:
    int Position() const override { return position_; }
    void SetPosition(int position) override;
    int Maximum() const override { return maximum_; }
    void SetMaximum(int maximum) override;
    int Percent() const;

  private:
    int position_ = 0;
    int maximum_ = 100;
};

class ConsoleWizardView : public WizardView {
  public:
    // Registers its bar as the one the toolkit moves while it lives.
    explicit ConsoleWizardView(std::ostream& out);
    ConsoleWizardView(const ConsoleWizardView&) = delete;
    ConsoleWizardView& operator=(const ConsoleWizardView&) = delete;

    void ZapisLabel(const std::string& text) override;
    void ZapisMemo1(const std::string& text) override;
    void ZapisMemo3(const std::string& text) override;
    ProgressBar& ProgressBar1() override { return bar_; }
    void SetButton1Visible(bool) override {}
    void SetButton3Visible(bool) override {}
    void SetProgressBarVisible(bool) override {}
    void SetLabel2Visible(bool) override {}
    void SetCaption(const std::string&) override {}
    void SetBusyCursor(bool) override {}
    void CloseWindow() override {}
    void SetHeading(const std::string& text) override;

  private:
    std::ostream& out_;
    ConsoleProgressBar bar_;
    // The packs move this bar while the view lives.
    ScopedProgressSink sink_{&bar_};
};

} // namespace vt
