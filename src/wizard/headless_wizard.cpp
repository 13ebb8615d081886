#include "wizard/headless_wizard.h"

#include "startup/event_log.h"
#include "wizard/wizard_pages.h"

namespace vt {

HeadlessWizard::HeadlessWizard(std::ostream& out, std::ostream& err, HeadlessOptions options)
    : view_(out), err_(err), options_(options) {}

void HeadlessWizard::Create() {
    start_ = StartPageCreate(view_);
}

int HeadlessWizard::Run() {
    if (!start_)
        Create();
    int status = StartPageExitCode(*start_);
    if (!options_.statusOnly && *start_ == StartPageResult::Ready) {
        if (!options_.acceptLicence) {
            err_ << "Лицензионное соглашение не принято: запустите с --accept-license\n";
            status = 2;
        } else {
            WizardPages pages(view_);
            pages.Button1Click();
            pages.CheckBox1Click(true);
            pages.Button1Click();
            status = pages.Button1Click();
        }
    }
    LogEvent(9);
    return status;
}

int RunHeadlessWizard(std::ostream& out, std::ostream& err, const HeadlessOptions& options) {
    HeadlessWizard wizard(out, err, options);
    wizard.Create();
    return wizard.Run();
}

} // namespace vt
