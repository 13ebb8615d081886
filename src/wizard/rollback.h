#pragma once
// --rollback: the installation put back as it was before the newest upgrade
// that kept a record of itself, in one step. It says first what it will do,
// checks every file of the record before it changes anything, and needs a Yes
// (--yes headless) to act: the data written since that upgrade is lost.
//
// A local database gets its kept original back by a rename; the upgraded file
// stays beside it (kRolledBackSuffix) until the whole rollback is done. A
// database on a server is restored from its backup through the server's
// service manager, replacing it. Each database is then opened and must carry
// its version record before. The old program files and registry values go back
// only when every database is back, so that the program that starts always
// matches its databases. A rollback that is cut short is run again and goes on
// where it stopped; once done, the record says so, and a rerun changes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "wizard/wizard_view.h"

namespace vt {

// The ending of an upgraded local database kept beside it while a rollback runs.
inline constexpr const char* kRolledBackSuffix = ".upgraded";

// One thing a rollback puts back: a database, a program file, the registry.
struct RollbackPart {
    std::string what; // the database, the program file, the registry key
    std::string from; // the kept file it comes back from; empty: removed, or values
    bool back = false;
    std::string problem; // why it is not back
};

struct RollbackResult {
    bool made = false;
    std::string run; // the stamp of the run rolled back
    std::int32_t servicePack = 0;
    std::int32_t build = 0;
    // "nothing" (no kept run), "already" (rolled back before), "refused" (a
    // kept file missing or damaged: nothing changed), "declined" (no Yes:
    // nothing changed), "in use" (exit 5: nothing changed), "done", "incomplete".
    std::string state;
    std::vector<std::string> problems;
    std::vector<RollbackPart> databases, programFiles, registry;
    int exitStatus = 0;
};

// There is a kept run that a rollback would put back (the newest record reads,
// and it changed something that is not back yet): the window offers it.
bool RollbackOffered();

// The result of this process's rollback (for --rollback --json).
RollbackResult& LastRollback();

// The rollback, reported on the view's start page and in the event log.
// Returns 0 when everything is back (or was already, or the user said No), 1
// when something is not (said, with what is back), 5 when the databases are in
// use elsewhere (nothing changed).
int RollBackInstallation(WizardView& view);

std::string RollbackJson(const RollbackResult& result);

} // namespace vt
