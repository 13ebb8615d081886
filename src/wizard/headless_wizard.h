#pragma once
// The wizard without a window, for administrators: the same pages printed on a
// stream, the licence accepted on the command line.
#include <optional>
#include <ostream>

#include "migration/dm_service_pack.h"
#include "wizard/console_wizard_view.h"
#include "wizard/start_page.h"

namespace vt {

struct HeadlessOptions {
    bool statusOnly = false;    // --status: the start page and the packs due; changes nothing
    bool acceptLicence = false; // --accept-license
    bool plan = false;          // --plan: what the upgrade would do; changes nothing
    bool verify = false;        // --verify: the databases against their service pack
    bool rollback = false;      // --rollback: the installation as before the newest upgrade
    bool json = false;          // the report is kept for one JSON document (LastReport)
};

class HeadlessWizard {
  public:
    // out: page lines; err: refusals.
    // While it lives, every failed statement of the toolkit is reported on err
    // with its database file and the server's error text.
    HeadlessWizard(std::ostream& out, std::ostream& err, HeadlessOptions options);
    HeadlessWizard(const HeadlessWizard&) = delete;
    HeadlessWizard& operator=(const HeadlessWizard&) = delete;

    // Builds the start page, as the window's creation does (event 0 first).
    // May throw when the event log cannot be written.
    void Create();
    // The remaining pages and the install; logs event 9 as the window's closing
    // does. Returns the exit status: 0 done, 1 not completed, 2 licence not
    // accepted, 4 installing not possible.
    int Run();

  private:
    ConsoleWizardView view_;
    std::ostream& err_;
    HeadlessOptions options_;
    ScopedFailedStatementObserver failures_;
    ScopedReadOnlyRun readOnly_;
    std::optional<StartPageResult> start_;
};

// Create() then Run().
int RunHeadlessWizard(std::ostream& out, std::ostream& err, const HeadlessOptions& options);

} // namespace vt
