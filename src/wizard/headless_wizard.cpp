#include "wizard/headless_wizard.h"

#include "migration/dm_service_pack.h"
#include "startup/event_log.h"
#include "startup/startup_sequence.h"
#include "wizard/install_sequence.h"
#include "wizard/rollback.h"
#include "wizard/upgrade_reports.h"
#include "wizard/wizard_pages.h"

namespace vt {
namespace {

// The window shows a failed statement only in service mode; an administrator
// reading a headless run's output needs it every time a pack falls short.
void PrintFailedStatement(std::ostream& err, const FailedStatement& failure) {
    err << "Ошибка оператора в базе " << failure.database << ":\n";
    for (const std::string& line : failure.lines)
        err << "    " << line << '\n';
    std::string reason = failure.error;
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    for (std::size_t at = reason.find('\n'); at != std::string::npos; at = reason.find('\n', at))
        reason.insert(++at, "          ");
    err << "  Сервер: " << reason << '\n' << std::flush;
}

} // namespace

HeadlessWizard::HeadlessWizard(std::ostream& out, std::ostream& err, HeadlessOptions options)
    : view_(out), err_(err), options_(options),
      failures_([&err](const FailedStatement& failure) { PrintFailedStatement(err, failure); }),
      // --status reads the databases but must leave even the temporary ones alone.
      readOnly_(options_.statusOnly || options_.plan || options_.verify) {}

void HeadlessWizard::Create() {
    start_ = StartPageCreate(view_);
}

int HeadlessWizard::Run() {
    if (!start_)
        Create();
    int status = StartPageExitCode(*start_);
    // Whatever the start page says of this release, a rollback goes back to the
    // state a kept record names.
    if (options_.rollback) {
        status = RollBackInstallation(view_);
        LogEvent(9);
        return status;
    }
    const bool reportOnly = options_.statusOnly || options_.plan || options_.verify;
    if (reportOnly && *start_ != StartPageResult::InstallingNotPossible) {
        int report = kExitDone;
        if (options_.plan) {
            report = PlanReport(view_);
        } else if (options_.verify) {
            report = VerifyReport(view_);
        } else {
            report = StatusReport(view_);
            if (options_.json)
                LastReport() = CollectReport(ReportKind::Status);
        }
        if (status == kExitDone)
            status = report;
    } else if (*start_ == StartPageResult::InstallDeclined) {
        err_ << kInstallDeclinedText << '\n';
    } else if (!reportOnly && *start_ == StartPageResult::Ready) {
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
