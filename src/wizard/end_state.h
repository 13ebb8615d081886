#pragma once
// The verdict of an upgrade run, taken from what the run leaves and never from
// what its counters say: every database that is there at this release's service
// pack and build and matching everything this release's packs define for it, the
// carried program files equal to their payloads, and the registry reading back
// what was written. A pack that counted right but left a database short, a rerun
// whose plan was empty, a file that another program replaced meanwhile: each is
// caught here, on every run, also when there was nothing to do.
#include <cstdint>
#include <string>
#include <vector>

#include "migration/dm_service_pack.h"
#include "wizard/wizard_view.h"

namespace vt {

// What the check looks at: service mode leaves the program files and the
// registry alone, and --keep-registry the registry.
struct EndStateScope {
    bool databases = true;
    bool programFiles = true;
    bool registry = true;
};

struct EndState {
    // Databases that are there but do not open (or cannot be reached).
    std::vector<UnopenedDatabase> unopened;
    // One line per thing that is not as this release leaves it.
    std::vector<std::string> findings;

    bool Complete() const { return unopened.empty() && findings.empty(); }
    // Adds what another check found (the databases checked on their copies).
    void Add(const EndState& other);
    // 0 complete; 1 a database does not open; 6 a difference.
    int ExitCode() const;
};

EndState CheckEndState(const EndStateScope& scope);

// The findings of one open database: its version record against the target the
// release's packs give it, and its catalogue against their whole definition.
std::vector<std::string> DatabaseFindings(TDM1& dm, const std::string& path);

// Says the verdict on the install page and in a message, and logs it: the
// success lines (service mode: "Всё ОК") only when the end state is complete,
// otherwise every finding and that the upgrade is not complete. Returns the exit
// status.
int ReportEndState(WizardView& view, const EndState& state);

} // namespace vt
