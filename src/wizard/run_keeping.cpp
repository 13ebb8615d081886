/*
 * Builds and saves the record of one upgrade run, from which a later rollback puts the
 * installation back. Each step of the upgrade adds to the in-memory run and saves it at once, so a
 * killed run leaves a record of what it had done so far. NoteLevels and NoteBackup only collect
 * data; KeepDatabases reads it, so they must come first, and KeepOriginals only names databases
 * KeepDatabases has already added. Finish marks a run complete, or deletes its record if nothing
 * changed. CompleteKilledRuns does the same later for records a killed process left incomplete.
 */
#include "wizard/run_keeping.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "migration/database_backup.h"
#include "migration/dm_service_pack.h"
#include "platform/file_primitives.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "startup/digest.h"
#include "startup/installation.h"

namespace vt {
namespace {

// A stamp whose record is not there yet: now, or the next free second.
std::string FreeStamp() {
    // Tries the current second and up to 59 after it: if the records for now and now+1 exist,
    // now+2 is taken.
    std::int64_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    for (int attempt = 0; attempt < 60; ++attempt, ++seconds) {
        const std::string stamp = BackupStamp(seconds);
        if (!FileExists(KeptRunPath(stamp)))
            return stamp;
    }
    throw std::runtime_error("нет свободного имени записи в " + KeptRunsFolder());
}

// A private copy of source at target (which must not be there).
void CopyPrivately(const std::string& source, const std::string& target) {
    const std::unique_ptr<PrivateFile> out = CreatePrivateFile(target);
    ReadFileInPieces(source, [&out](std::span<const std::uint8_t> bytes) { out->Write(bytes); });
    out->Finish();
}

} // namespace

RunKeeping::RunKeeping(std::int32_t servicePack, std::int32_t build) {
    run_.servicePack = servicePack;
    run_.build = build;
}

void RunKeeping::Save() {
    // Only the first save creates the folder and picks a stamp; every later save rewrites the same
    // record.
    if (run_.stamp.empty()) {
        MakePrivateFolder(KeptRunsFolder());
        run_.stamp = FreeStamp();
    }
    SaveKeptRun(run_);
    saved_ = true;
}

void RunKeeping::NoteLevels(const std::vector<DatabaseLevel>& levels) {
    levels_ = levels;
}

void RunKeeping::NoteBackup(const std::string& database, const std::string& backup) {
    backups_.emplace_back(database, backup);
}

void RunKeeping::KeepDatabases(const std::vector<std::string>& changing) {
    for (const std::string& database : changing) {
        KeptDatabase kept;
        kept.database = database;
        // Only a database that opened with a version record gives its level; with several matches
        // the last one wins.
        for (const DatabaseLevel& level : levels_)
            if (level.path == database && level.opened && level.level >= 0) {
                kept.servicePack = level.level;
                kept.build = level.build;
            }
        // A database without a noted backup is kept with none, which the rollback reports as a
        // problem and refuses.
        for (const auto& [db, backup] : backups_)
            if (db == database)
                kept.backup = KeptFileOf(backup);
        run_.databases.push_back(std::move(kept));
    }
    Save();
}

void RunKeeping::KeepOriginals(const std::vector<std::pair<std::string, std::string>>& kept) {
    // Named now, measured when the run ends, once nothing of it writes to them.
    for (const auto& [database, original] : kept)
        for (KeptDatabase& db : run_.databases)
            if (db.database == database)
                db.backup = KeptFile{original, 0, ""};
    Save();
}

void RunKeeping::SetAsideProgramFiles(const std::vector<std::string>& targets) {
    // The files folder is named by the stamp, so the record must exist first.
    if (run_.stamp.empty())
        Save();
    const std::string folder = KeptRunFilesFolder(run_.stamp);
    MakePrivateFolder(folder);
    for (const std::string& target : targets) {
        KeptProgramFile file;
        file.target = target;
        if (FileExists(target)) {
            const std::string aside = folder + FileNameOf(target);
            CopyPrivately(target, aside);
            file.kept = KeptFileOf(aside);
        }
        run_.programFiles.push_back(std::move(file));
        // Saved after each copy, so a killed run still records every file set aside so far.
        Save();
    }
}

void RunKeeping::ForgetUnchangedProgramFiles() {
    // A file counts as unchanged if it was absent and still is, or if its size and checksum still
    // match the copy; a file that cannot be measured counts as changed, so its copy stays.
    const auto unchanged = [](const KeptProgramFile& file) {
        const bool there = FileExists(file.target);
        if (!file.kept)
            return !there;
        try {
            if (!there)
                return false;
            const KeptFile now = KeptFileOf(file.target);
            return now.checksum == file.kept->checksum && now.size == file.kept->size;
        } catch (const std::exception&) {
            return false;
        }
    };
    std::vector<KeptProgramFile> changed;
    for (const KeptProgramFile& file : run_.programFiles) {
        if (!unchanged(file)) {
            changed.push_back(file);
        } else if (file.kept) {
            // The copy of an unchanged file is no longer needed and is deleted.
            RemoveFile(file.kept->path);
        }
    }
    run_.programFiles = std::move(changed);
    if (run_.programFiles.empty() && !run_.stamp.empty()) {
        std::error_code ignored;
        // The error is ignored: a folder that cannot be removed only stays behind.
        std::filesystem::remove(FsPath(KeptRunFilesFolder(run_.stamp)), ignored);
    }
    Save();
}

void RunKeeping::KeepRegistry() {
    const InstalledVersionValues values = ReadInstalledVersionValues();
    const InstalledVersionValues written = {
        {"ServicePack", static_cast<std::uint32_t>(run_.servicePack)},
        {"Build", static_cast<std::uint32_t>(run_.build)}};
    if (values == written)
        return; // written again as they are: no change of this run
    run_.registryKept = true;
    run_.registryKey = kUserVersionKey;
    run_.registry.clear();
    for (const auto& [name, value] : values)
        run_.registry.push_back({name, value});
    Save();
}

void RunKeeping::Finish(const std::string& outcome) noexcept {
    try {
        if (saved_) {
            // A record with no change has nothing to roll back and is removed.
            if (!run_.ChangedSomething()) {
                RemoveKeptRun(run_.stamp);
            } else {
                for (KeptDatabase& db : run_.databases)
                    if (db.backup && db.backup->checksum.empty())
                        db.backup = KeptFileOf(db.backup->path);
                run_.complete = true;
                run_.outcome = outcome;
                SaveKeptRun(run_);
            }
        }
        // Pruning runs even when no record was saved.
        PruneKeptRuns(run_.servicePack, run_.build);
    } catch (...) {
        // The record stays as last saved: incomplete, which retention leaves alone.
    }
}

void CompleteKilledRuns(const std::vector<std::pair<std::string, std::string>>& swapped,
                        const std::vector<std::string>& unchanged) noexcept {
    for (const KeptRunEntry& entry : ListKeptRuns()) {
        if (!entry.run || entry.run->complete)
            continue;
        try {
            KeptRun run = *entry.run;
            // An original that the killed run swapped in, but never recorded, becomes the
            // database's backup.
            for (KeptDatabase& db : run.databases)
                for (const auto& [database, kept] : swapped)
                    if (db.database == database && !db.backup && !kept.empty())
                        db.backup = KeptFile{kept, 0, ""};
            // Databases that the recovery found unchanged are dropped from the record.
            std::erase_if(run.databases, [&unchanged](const KeptDatabase& db) {
                return std::find(unchanged.begin(), unchanged.end(), db.database) !=
                       unchanged.end();
            });
            // An original that is gone stays unmeasured, and the rollback then reports it missing.
            for (KeptDatabase& db : run.databases)
                if (db.backup && db.backup->checksum.empty() && FileExists(db.backup->path))
                    db.backup = KeptFileOf(db.backup->path);
            run.complete = true;
            // Complete but marked interrupted, which the rollback shows as cut short.
            run.outcome = "interrupted";
            SaveKeptRun(run);
        } catch (...) {
            // Left incomplete: a rollback still checks the original by opening it.
        }
    }
}

} // namespace vt
