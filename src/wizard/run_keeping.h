#pragma once
// An upgrade's record of the installation before it, kept as the run goes: the
// databases before their first change, the program files before the file phase,
// the registry values before they are written. Each step saves the record, so
// that a run that is killed has kept everything it changed up to then.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "migration/dm_service_pack.h"
#include "migration/kept_runs.h"

namespace vt {

class RunKeeping {
  public:
    RunKeeping(std::int32_t servicePack, std::int32_t build);

    // What the databases were before (their records as levels read them), and
    // the engine's backup made of a database changed in place.
    void NoteLevels(const std::vector<DatabaseLevel>& levels);
    void NoteBackup(const std::string& database, const std::string& backup);
    // Before the packs change anything: the databases they change. Throws when
    // the record cannot be saved: then nothing may change.
    void KeepDatabases(const std::vector<std::string>& changing);
    // The original files that copies replaced: (database, kept original); their
    // size and checksum are taken when the run ends.
    void KeepOriginals(const std::vector<std::pair<std::string, std::string>>& kept);
    // Before the file phase: a private copy of each program file it may replace
    // or delete, in the run's own folder. Throws when one cannot be copied.
    void SetAsideProgramFiles(const std::vector<std::string>& targets);
    // After the file phase: a file that is as it was is no change of this run.
    void ForgetUnchangedProgramFiles();
    // Before the registry is written: the values there, when writing this
    // release's changes them.
    void KeepRegistry();
    // The run ended with this outcome ("done", "differs", "failed",
    // "interrupted"): its record completed, or removed when it changed nothing;
    // then retention. Never throws.
    void Finish(const std::string& outcome) noexcept;

    const KeptRun& Run() const { return run_; }

  private:
    void Save();
    KeptRun run_;
    bool saved_ = false;
    std::vector<DatabaseLevel> levels_;
    std::vector<std::pair<std::string, std::string>> backups_;
};

// The records that killed runs left incomplete, completed as "interrupted",
// once the recovery has given back what they left. A database upgraded on a
// copy and put in place (swapped: as the recovery found it, with its kept
// original) gets that original as its backup, measured now; a database whose
// copy never took its place (unchanged) was not changed and leaves the record.
// Only while this process is the installation's one run. Never throws.
void CompleteKilledRuns(const std::vector<std::pair<std::string, std::string>>& swapped,
                        const std::vector<std::string>& unchanged) noexcept;

} // namespace vt
