#include "wizard/headless_wizard.h"

#include "startup/event_log.h"
#include "wizard/console_wizard_view.h"
#include "wizard/start_page.h"
#include "wizard/wizard_pages.h"

namespace vt {
namespace {

int RunPages(ConsoleWizardView& view, std::ostream& err, const HeadlessOptions& options) {
    const StartPageResult result = StartPageCreate(view);
    if (options.statusOnly || result != StartPageResult::Ready)
        return StartPageExitCode(result);
    if (!options.acceptLicence) {
        err << "Лицензионное соглашение не принято: запустите с --accept-license\n";
        return 2;
    }
    WizardPages pages(view);
    pages.Button1Click();
    pages.CheckBox1Click(true);
    pages.Button1Click();
    return pages.Button1Click();
}

} // namespace

int RunHeadlessWizard(std::ostream& out, std::ostream& err, const HeadlessOptions& options) {
    ConsoleWizardView view(out);
    const int status = RunPages(view, err, options);
    LogEvent(9);
    return status;
}

} // namespace vt
