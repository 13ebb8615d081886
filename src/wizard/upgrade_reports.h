#pragma once
// The reports for administrators: --status, --plan and --verify, as lines on the
// wizard's start page and as one JSON document. Each changes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "migration/catalogue_plan.h"
#include "migration/database_users.h"
#include "migration/kept_runs.h"
#include "servicepacks/schema_check.h"
#include "wizard/wizard_view.h"

namespace vt {

struct DatabaseReport {
    std::string path;
    bool there = false;
    bool opens = false;
    std::string error; // why it does not open
    std::int32_t servicePack = -1;
    std::int32_t build = -1;
    std::vector<OtherAttachment> otherUsers;
    std::vector<SentStatement> statements;     // --plan
    std::vector<SchemaDifference> differences; // --verify
};

struct RegistryWrite {
    std::string key;
    std::string name;
    std::int32_t value = 0;
};

// A kept run as the reports show it: its record, and the room its files take now.
struct KeptRunReport {
    KeptRunEntry entry;
    std::uint64_t bytes = 0;
};

// What puts the installation back as it was before the newest kept run.
inline constexpr const char* kRollbackCommand = "upgrade_7_06_h --rollback";

enum class ReportKind { Status, Plan, Verify };

struct UpgradeReport {
    ReportKind kind = ReportKind::Status;
    bool made = false; // false until a report of this run filled it
    std::string programVersion;
    std::int32_t installedServicePack = 0;
    std::int32_t installedBuild = 0;
    std::string serverOrdersProblem;       // enabled, but its path cannot be worked out
    std::vector<std::string> leftShutDown; // by a run that was killed; the next run opens them
    std::vector<DatabaseReport> databases;
    std::string failedPack;                // --plan: a pack that would fail
    std::vector<std::string> deletedFiles; // --plan: program files removed first
    std::vector<std::string> programFiles; // --plan: program files written
    std::vector<RegistryWrite> registry;   // --plan
    std::vector<KeptRunReport> keptRuns;   // --status, newest first
};

// The report the last StatusReport, PlanReport or VerifyReport of this run made.
UpgradeReport& LastReport();

// --plan: every statement the upgrade would send to each database, the program
// files and registry values it would write; the other users as --status lists
// them. Exit status as the upgrade would end before its first change: 1 when a
// database does not open, the server orders database cannot be found or a pack
// would fail (named), 4 when a database is of a newer release, else 0.
int PlanReport(WizardView& view);

// --verify: each database against what the packs define up to its service pack
// (at this release's service pack: the release's whole target). 0 when none
// differs, 6 when one does (a database without a 7.00 version record included),
// 1 when a database that is there does not open or cannot be reached.
int VerifyReport(WizardView& view);

// A report of this kind with the program, the installation and its databases
// (what --status --json prints).
UpgradeReport CollectReport(ReportKind kind);

// Fills the databases of a report: every file the packs may open, whether it
// opens, its version record and the other users attached to it.
std::vector<DatabaseReport> CollectDatabases();

// The report as one JSON document.
std::string ReportJson(const UpgradeReport& report);

// The kept runs in the backup folder, newest first, with the room each takes.
std::vector<KeptRunReport> CollectKeptRuns();

// --status: a line for each kept run (its time, release, what it changed, its
// outcome and room; a record that cannot be read with its path and problem),
// then what puts the installation back before the newest.
std::vector<std::string> KeptRunLines(const std::vector<KeptRunReport>& runs);

// A planned statement on one line: "SP01: <sql> -- параметры: 1, 0 -- строк: 12".
std::string PlanLine(const SentStatement& statement);

} // namespace vt
