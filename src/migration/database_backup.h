#pragma once
// A backup of every database before the upgrade changes it. The packs drop
// tables and columns and move data between them: a rerun repairs an interrupted
// upgrade, but only a backup brings back what a pack removed or what an engine
// fault broke on the way.
//
// Each backup is the engine's own (the format its backup tool restores), made by
// its service manager. The backup always comes to this program, which writes it
// as a file of its own account that nobody else can read, whoever runs the
// server. A local database's backup goes beside it; the backup of a database on
// a server comes into the installation's backup folder (readable by this account
// only), because nothing here can rename, list or remove a file on the server's
// side. A backup is written under a temporary name ("<name>.part") and takes its
// name, "<file name without .fdb>_sp<service pack>_<yyyyMMdd-HHmmss>.fbk", only
// once it is complete and on disk. The newest kBackupsKept of ours are kept.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "migration/dm_service_pack.h"

namespace vt {

inline constexpr std::size_t kBackupsKept = 3;
// A local database upgraded on a copy keeps its original file as that run's
// backup, named as a backup but with the database's own ending.
inline constexpr const char* kKeptOriginalExtension = ".fdb";

// Where the backups of one database go, and the stem of their names.
struct BackupPlace {
    std::string folder; // ends with a separator
    // The database's file name without ".fdb"; for a server database followed by
    // "_" and 8 hex digits of its full name, so that two server databases of one
    // file name keep apart in the one folder.
    std::string stem;
    bool onServer = false; // the backup comes over the network into folder
};
BackupPlace BackupPlaceOf(const std::string& database);

// The installation's folder for the backups of databases on a server.
std::string ServerBackupFolder();

// The service manager of a Firebird server on this computer, "localhost:service_mgr"
// unless set (tests: their private server's). It backs up a local database file
// that such a server holds, which the engine inside this program cannot open.
std::string& LocalServerServiceName();

// "Base_sp4_20261212-230501.fbk"; a service pack below 0 (no version record of
// this release) is written as 0.
std::string BackupFileName(const std::string& stem, std::int32_t servicePack,
                           const std::string& stamp);
// "20261212-230501" of a time, in local time.
std::string BackupStamp(std::int64_t secondsSinceEpoch);
// The stamp of a file name that is one of our backups of stem (the engine's
// backup, or a kept original); empty for any other name (another database's, a copy someone made,
// an unfinished one).
std::string BackupStampOf(const std::string& fileName, const std::string& stem);
// True for the temporary file of an unfinished backup of ours of stem.
bool IsUnfinishedBackup(const std::string& fileName, const std::string& stem);

// The name that a local database's original takes beside it when a run keeps
// it as its backup: a backup's name with the database's own ending, now or the
// next second whose name is free (as a kept original and as a backup).
std::string KeptOriginalPath(const std::string& database, std::int32_t servicePack);

// Our backups of a database, newest first, as full paths.
std::vector<std::string> BackupsOf(const std::string& database);

// What a folder must hold: the backup of a database, at most its size. Folders
// on one file system (fileSystem, as FileSystemOf says) share its free space.
struct RoomNeed {
    std::string folder;
    std::string fileSystem;
    std::string database;
    std::uintmax_t bytes = 0;
};
// The share of the backups' size asked for on top, for the packs' own growth of
// the databases: a tenth.
inline constexpr std::uintmax_t kGrowthShare = 10;
struct RoomShortage {
    std::string folder;
    std::vector<std::string> databases;
    std::uintmax_t needed = 0;
    std::uintmax_t available = 0;
};
// The file systems whose free space (as available says of the first folder named
// on each) is less than the sum of what their backups need plus a tenth, in the
// order first named; each shortage names that first folder.
std::vector<RoomShortage>
FindRoomShortages(const std::vector<RoomNeed>& needs,
                  const std::function<std::uintmax_t(const std::string& folder)>& available);
std::string RoomShortageMessage(const std::vector<RoomShortage>& shortages);

// Removes our backups of a database beyond the newest kBackupsKept, never one of
// keep (this run's) or one that a kept run's record names (it goes with its
// record): those count among the kept ones first.
void RemoveOldBackups(const std::string& database, const std::vector<std::string>& keep);

// A database that the engine found damaged (fb::IsDamagedDatabase) stops the run
// before any change: no pack may work on it, and its backup fails or would keep
// the damage. The message names the database, the engine's text and the newest
// of our backups of it to restore it from, or says that there is none.
std::string DamagedDatabaseMessage(const std::string& database, const std::string& reason);
// Shows that message (the window's box; stderr headless) for each damaged one of
// databases and writes its event; returns the others. Never throws.
std::vector<UnopenedDatabase>
ReportDamagedDatabases(const std::vector<UnopenedDatabase>& databases);

struct BackupProgress {
    std::function<void(const std::string& database)> starting; // before each backup
    std::function<void()> waiting; // at least once a second while the engine works
};

// The result of backing up: the backups made, or the message that refuses the
// install (then no backup of this run is left, and no older one was removed): a
// damaged database's own message when the engine found it damaged.
struct BackupRun {
    std::vector<std::string> made;
    std::vector<std::string> of; // the database of each backup made
    std::string refusal;
    // The engine refused the backup as the database is shut down: another
    // workstation's run holds it (the database and the engine's text).
    std::string heldElsewhere, heldReason;
};

// Backs up each database that is there, in order, with the installation's login;
// then removes our older backups of each beyond the newest kBackupsKept. Before
// the first: removes the unfinished backups of a run that was killed, and checks
// that each folder has room. Never throws for a backup that fails: that is the
// refusal.
// copied: the local databases that the run upgrades on a copy beside them. They
// get no backup (their original file is kept), but the room check counts their
// copies: the copy needs the database's size in its folder.
BackupRun BackUpDatabases(const std::vector<std::string>& databases, const BackupProgress& progress,
                          const std::vector<std::string>& copied = {});

} // namespace vt
