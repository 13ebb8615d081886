#include "wizard/wizard_pages.h"

#include <utility>

#include "startup/settings.h"
#include "wizard/rollback.h"
#include "wizard/start_page.h"

namespace vt {
namespace {

void OpenInstallPage(WizardView& view) {
    view.SetButton1Caption("Установить");
    view.SetHeading(kInstallHeading);
    view.ZapisLabel("");
    view.ZapisMemo3("Всё готово для установки обновлений");
    view.ZapisMemo3("Для установки обновлений нажмите кн. \"Установить\"");
    view.ZapisMemo3("Если Вы передумали - нажмите кн. \"Выход\"");
    if (vtSetting().Profile.ExtendedModules)
        view.ZapisMemo3("Какие изменения в программе узнаете, если нажмёте кн. \"Новости\"");
    view.ZapisMemo3("");
    view.ShowPage(WizardPage::Install);
}

// "Выход" and the close box off from the press that starts the install sequence
// until it ends, however it ends.
class ExitOffWhileInstalling {
  public:
    explicit ExitOffWhileInstalling(WizardView& view) : view_(view) { view_.SetExitEnabled(false); }
    ~ExitOffWhileInstalling() {
        try {
            view_.SetExitEnabled(true);
        } catch (...) {
            // The window is going away; there is nothing left to close.
        }
    }
    ExitOffWhileInstalling(const ExitOffWhileInstalling&) = delete;
    ExitOffWhileInstalling& operator=(const ExitOffWhileInstalling&) = delete;

  private:
    WizardView& view_;
};

} // namespace

bool HasInstallSequence() {
    return static_cast<bool>(ScopedInstallSequence::Current());
}

int WizardPages::RollbackClick() {
    view_.SetRollbackVisible(false);
    int status = 0;
    {
        const ExitOffWhileInstalling exitOff(view_);
        view_.SetBusyCursor(true);
        status = RollBackInstallation(view_);
        view_.SetBusyCursor(false);
    }
    view_.SetRollbackVisible(RollbackOffered());
    return status;
}

int WizardPages::Button1Click() {
    switch (page_) {
    case WizardPage::Start:
        // Button1 comes back only when the licence is accepted (CheckBox1Click).
        view_.SetButton1Enabled(false);
        view_.SetHeading(kLicenceHeading);
        view_.ShowPage(WizardPage::Licence);
        page_ = WizardPage::Licence;
        return 0;
    case WizardPage::Licence:
        if (!licenceAccepted_)
            return 0; // the button is disabled until the licence is accepted
        OpenInstallPage(view_);
        page_ = WizardPage::Install;
        return 0;
    case WizardPage::Install:
        if (installRan_)
            return installStatus_;
        installRan_ = true;
        if (const InstallSequenceHook hook = ScopedInstallSequence::Current()) {
            const ExitOffWhileInstalling exitOff(view_);
            installStatus_ = hook(view_);
        } else {
            view_.ZapisMemo3(kNoInstallSequence);
            installStatus_ = 1;
        }
        return installStatus_;
    }
    return 0;
}

void WizardPages::CheckBox1Click(bool checked) {
    licenceAccepted_ = checked;
    view_.SetButton1Enabled(checked);
}

} // namespace vt
