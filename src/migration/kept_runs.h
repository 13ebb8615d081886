#pragma once
// What an upgrade that changes something keeps of the installation before it,
// so that the whole installation can be put back in one step: a record of the
// run (one JSON file in the installation's backup folder), written before the
// first change and completed at the end. It names each database the run changed
// with its version record before and its backup, the old program files that the
// run set aside in a folder of its own beside the record, and the registry
// values before. Every file it names carries its size and checksum, so that a
// damaged or missing one is found before anything is put back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt {

// A file the record relies on: a database's backup or an old program file.
struct KeptFile {
    std::string path;
    std::uint64_t size = 0;
    std::string checksum; // "crc32:…"; empty while not yet measured
};
// Size and checksum of a file as it is now; throws naming it when unreadable.
KeptFile KeptFileOf(const std::string& path);
// What is wrong with a kept file now (missing, another size, another checksum),
// or empty.
std::string KeptFileProblem(const KeptFile& file);

struct KeptDatabase {
    std::string database;         // as the installation names it (server included)
    std::int32_t servicePack = -1; // the version record before; -1 when none was read
    std::int32_t build = -1;
    std::optional<KeptFile> backup; // the kept original, or the engine's backup
};

struct KeptProgramFile {
    std::string target;            // the program file's full path
    std::optional<KeptFile> kept;  // its old bytes; none: the file was not there
};

struct KeptRegistryValue {
    std::string name;
    std::optional<std::uint32_t> value; // none: the value was not there
};

struct KeptRun {
    std::string stamp;              // "20261213-173000": the run's name
    std::int32_t servicePack = 0;   // the release that ran
    std::int32_t build = 0;
    bool complete = false;          // the run reached its end (done or failed)
    std::string outcome;            // "done" or "failed" once complete
    bool rolledBack = false;        // --rollback put the installation back as before it
    std::vector<KeptDatabase> databases;
    std::vector<KeptProgramFile> programFiles;
    bool registryKept = false;
    std::string registryKey;
    std::vector<KeptRegistryValue> registry;

    // Something of the installation was changed by it and is kept here (not
    // once it was rolled back: nothing of it is left then).
    bool ChangedSomething() const;
    // It took a database from below servicePack (its state before that release).
    bool TookFromBelow(std::int32_t servicePack) const;
};

// The room that the files a run names take now: its databases' backups and the
// program files it set aside, those that are there.
std::uint64_t KeptRunBytes(const KeptRun& run);

// A run's stamp "20261213-173000" as "13.12.2026 17:30:00"; another text as it is.
std::string KeptRunTime(const std::string& stamp);

// The folder of the records (the installation's backup folder), a run's record
// and the folder of the program files it set aside.
std::string KeptRunsFolder();
std::string KeptRunPath(const std::string& stamp);
std::string KeptRunFilesFolder(const std::string& stamp);

std::string KeptRunJson(const KeptRun& run);
// Throws std::runtime_error naming what is missing or wrong.
KeptRun ParseKeptRun(const std::string& json);

// Writes the record as a private file, replacing its previous state in one step.
void SaveKeptRun(const KeptRun& run);

// The records in the folder, newest first; one that cannot be read is listed
// with its problem.
struct KeptRunEntry {
    std::string path;
    std::optional<KeptRun> run;
    std::string problem;
};
std::vector<KeptRunEntry> ListKeptRuns();

// The database backups that kept records name: they go with their record, not
// by the count of backups per database (where they count among the kept).
std::vector<std::string> BackupsNamedByKeptRuns();

// Which runs retention lets go (their stamps), of runs listed newest first: all
// but the newest kRunsKept that changed something and, for the release that
// runs now (servicePack, build), the newest run that took each database from
// below its service pack. A run that changed nothing is never kept; an
// incomplete one (a run killed, or the one going on) is left alone.
inline constexpr std::size_t kRunsKept = 2;
std::vector<std::string> RunsBeyondRetention(const std::vector<KeptRun>& newestFirst,
                                             std::int32_t servicePack, std::int32_t build);
// Removes the records retention lets go, with their program files' folders and
// the database backups they name that no kept record names; never another
// file. Never throws.
void PruneKeptRuns(std::int32_t servicePack, std::int32_t build);
// Removes one record and its program files' folder. Never throws.
void RemoveKeptRun(const std::string& stamp) noexcept;

} // namespace vt
