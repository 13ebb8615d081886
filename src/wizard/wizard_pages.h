#pragma once
// The page flow of the wizard: start page -> licence -> install page -> the
// install sequence. There is no way back.
#include <functional>

#include "platform/scoped_setting.h"
#include "wizard/wizard_view.h"

namespace vt {

// The install sequence, run by the third press of Button1. Returns the exit
// status a headless run ends with (0 done, 1 not completed).
using InstallSequenceHook = std::function<int(WizardView&)>;
struct InstallSequenceSetting {
    using Value = InstallSequenceHook;
};
using ScopedInstallSequence = ScopedSetting<InstallSequenceSetting>;
bool HasInstallSequence();

// Written to Memo3 when the build carries no install sequence.
inline constexpr const char* kNoInstallSequence =
    "Установка обновлений в этой сборке программы пока недоступна";

class WizardPages {
  public:
    explicit WizardPages(WizardView& view) : view_(view) {}

    WizardPage Page() const { return page_; }
    // Returns the install sequence's status on the third press, else 0. The
    // sequence runs once per program run: a later press (the button is hidden
    // then) runs nothing and returns the status of that run.
    int Button1Click();
    void CheckBox1Click(bool checked);
    // The start page's rollback: asks first (naming the data that will be lost),
    // then puts the installation back; its result on the start page. Returns
    // the rollback's exit status.
    int RollbackClick();

  private:
    WizardView& view_;
    WizardPage page_ = WizardPage::Start;
    bool licenceAccepted_ = false;
    bool installRan_ = false;
    int installStatus_ = 0;
};

} // namespace vt
