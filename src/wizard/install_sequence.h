#pragma once
// The install sequence, run by the third press of Button1 and by the headless
// install: the chain of service packs, the program files from the carried
// payloads, the new service pack and build in the registry. It reports on the
// wizard's install page through the WizardView and logs each step.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "migration/catalogue_plan.h"
#include "migration/dm_service_pack.h"
#include "wizard/wizard_view.h"

namespace vt {

// The bar covers the packs' 213 steps and five of the six file steps; the control
// keeps its position at the maximum when the sixth arrives.
inline constexpr int kInstallBarMaximum = 218;

// The installation's level as the install sequence last read it (the lowest
// service pack of the databases that open); it is also printed in the sequence's
// error messages.
std::int32_t& CurrentLevel();

// One file of the file phase that UstanovkaFile writes, in the order written.
struct InstallFile {
    std::int32_t eventBase;
    const char* resource;
    const char* type;
    bool overwrite;
    const char* fileName;
    std::int32_t errorEvent;   // logged when writing it raises an error
    const char* messageSuffix; // "_104": shown afterwards while the flag is set; null: none
};
std::span<const InstallFile> InstallFiles();

// The old program files deleted first, each with its message suffix ("_102") and
// the event logged with the reason when it cannot be deleted: those that this
// release does not carry, and no other.
struct OldProgramFile {
    const char* fileName;
    const char* messageSuffix;
    std::int32_t errorEvent;
};
std::span<const OldProgramFile> OldProgramFiles();

// Writes one carried payload to ProgramDir + fileName and reports it on the
// install page; result 1 or 2 sets errorFlag and names the file with the reason
// on the page and in a message. Errors raised while the file is written pass
// through unchanged.
void UstanovkaFile(WizardView& view, bool& errorFlag, std::int32_t eventBase,
                   const std::string& resource, const std::string& type, bool overwrite,
                   const std::string& fileName);

// The whole sequence on this view. Returns the exit status of a headless run,
// decided at the end from what the run left (CheckEndState): 0 when it completed
// and the end state is this release's (service mode's "Всё ОК" included); 1 when
// it did not complete (a database out of reach or not opening, the server orders
// database not found, a pack failed, a program file was not replaced, an
// unexpected error, or the install was declined earlier in this run); 4 for
// databases of a newer release; 5 when the databases are in use elsewhere; 6 when
// the end state differs from the release.
int InstallSequence(WizardView& view);

// Shown instead of running when the user declined to go on with an old server.
inline constexpr const char* kInstallDeclinedText =
    "Установка обновлений отменена: Вы отказались продолжать её на устаревшей версии Firebird";

// What the chain would send to each database from the current state, made by the
// packs themselves with a plan active: nothing is written anywhere. complete is
// false when a database that is there does not open (its part cannot be known),
// or when the plan stopped at the first pack that sends something;
// failedPack names a pack that would fail (the chain stops there, as it would).
struct UpgradePlan {
    CataloguePlan catalogue;
    bool complete = true;
    std::int32_t level = 0;
    std::string failedPack;
    DatabaseLevel unread; // the database that did not open: the plan is incomplete
};
// How far a plan goes. Whole: every pack due (what --plan shows). UntilChange:
// as far as the first pack that would send something, which is all a run needs
// to know before it takes the databases. UntilEveryDatabaseChanges: as far as
// the pack after which every database that is there would change, which is all
// a run decides from the plan under its hold (which databases it shuts down,
// copies or backs up, and may change); the rest of the chain can add nothing.
enum class PlanExtent { Whole, UntilChange, UntilEveryDatabaseChanges };
// From the databases' levels as QueryServicePackLevels reads them now, or as
// the caller read them a moment ago while nothing could change them.
UpgradePlan PlanUpgrade(PlanExtent extent = PlanExtent::Whole);
UpgradePlan PlanUpgrade(const std::vector<DatabaseLevel>& levels, PlanExtent extent);

// The packs that would send something, in the chain's order: what is due.
std::vector<std::string> PacksWithStatements(const UpgradePlan& plan);

// The status report of --status: the level of each database, the installation's
// lowest, the packs due and the other attachments to the databases. Changes
// nothing. Returns kExitFailed when a database that is there does not open (the
// install could not upgrade it, or the server orders database is enabled but
// cannot be found, or a pack would fail), kExitNotPossible when a database is of
// a newer release, else kExitDone: other users only inform here.
int StatusReport(WizardView& view);

} // namespace vt
