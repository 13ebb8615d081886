#pragma once
// The run's exclusive hold on the databases it changes, and the copies that make
// the upgrade of a local database all or nothing.
//
// Checking once for other users is not enough: anyone could attach after the
// check and meet the packs' changes halfway. So each database to change is shut
// down by the engine itself for one user, this run (a login that owns the
// database may attach once; nobody else at all), and brought online when the
// run ends, whatever its end.
//
// A database that this program's own engine opens (a local file) is not changed
// in place: dropping a table frees its pages while its transaction is open, and
// a crash there damages the file for good. It is copied while it is shut down
// (so the copy is consistent), the packs change the copy, the copy is checked,
// and only then does it take the database's name in one rename. The original
// stays under a backup's name, shut down fully: nobody opens it until a
// rollback puts it back. A crash at any moment leaves the old file or the
// new one. So the packs need not wait for the disk at each write: the copy is
// written through the system's cache, and gets its original's write mode back
// and goes to the disk as a whole before it takes the database's name. A database on a server, or a
// local file that a server on this computer holds, cannot be renamed under its server: it is
// changed in place, after its backup.
//
// A killed run leaves its databases shut down; a small list in the version folder
// says which ones were this program's, so that the next run (and --status)
// knows them for its own.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vt {

// The ending of the working copy beside a local database.
inline constexpr const char* kCopySuffix = ".upgrade-copy";

namespace fb {
class Attachment;
}

// The service manager of the engine inside this program.
inline constexpr const char* kLocalService = "service_mgr";

// Brings a database online again through a service manager; one that is online
// already is no failure (a run killed between writing its list and shutting the
// database down). Raises FbError otherwise.
void BringBack(const std::string& service, const std::string& path);

// The path the engine is to open for a database: its working copy while this
// run upgrades one, the database itself otherwise.
std::string AttachPathOf(const std::string& database);
// The run's one attachment to a database it changes in place (shut down for one
// user: every part of the run shares it); null for any other database.
const fb::Attachment* SharedAttachmentOf(const std::string& database);

// What a database's engine answers when this run takes it: refused because
// others are attached (busy: the caller lists them, exit 5), or another reason.
struct TakeRefusal {
    std::string database;
    std::string reason;
    bool busy = false;
};

// One database that a run shut down, as the run's list keeps it for the next
// run (all but the service pack, which only names the kept original).
struct TakenDatabase {
    std::string database;
    std::string service; // the service manager that shut it down
    std::string path;    // the database's path on that service
    std::string copy;    // empty: changed in place
    std::string kept;    // the original's name after the swap
    bool swapped = false;
    std::int32_t servicePack = 0;
    bool forcedWrites = false; // the original's write mode, which its copy takes back
};

// What the user reads of a refusal because the database is in use elsewhere
// (refusal.busy): who is attached to it now, or that it is shut down by another.
std::string BusyRefusalMessage(const TakeRefusal& refusal);

class ExclusiveDatabases {
  public:
    ExclusiveDatabases() = default;
    // Gives everything back (GiveBack) if the caller did not.
    ~ExclusiveDatabases();
    ExclusiveDatabases(const ExclusiveDatabases&) = delete;
    ExclusiveDatabases& operator=(const ExclusiveDatabases&) = delete;

    // Shuts each database that is there down for this run, in order. False
    // after the first refusal (in refusal; what was taken so far is given back).
    bool ShutDown(const std::vector<std::string>& databases, TakeRefusal& refusal);
    // Takes the one attachment that each database changed in place admits, for
    // the run to share (SharedAttachmentOf): from then on nobody else gets in,
    // not even with the owner's login. Made after the backups, which need it
    // themselves. False when someone took it first (in refusal, busy).
    bool HoldInPlace(TakeRefusal& refusal);
    // Makes the working copy of each local database that this program's engine
    // opens; from then on AttachPathOf opens the copies. going is asked while a
    // copy is made; false stops it (an interruption). False after a failure
    // (in refusal).
    bool MakeCopies(const std::function<bool()>& going, TakeRefusal& refusal);

    // Databases upgraded on a copy (after ShutDown: those that will be), and
    // those changed in place.
    std::vector<std::string> OnCopies() const;
    std::vector<std::string> InPlace() const;

    // Puts each copy in its database's place; the original keeps the name of a
    // backup beside it (removed with keepOriginals false: --no-backup). Empty,
    // or what failed (the databases not yet swapped stay as they were).
    std::string PutCopiesInPlace(bool keepOriginals);
    // The originals kept by PutCopiesInPlace.
    std::vector<std::string> KeptOriginals() const;
    const std::vector<TakenDatabase>& Taken() const { return taken_; }

    // Removes the copies that did not take their database's place, brings every
    // database online, and forgets the run's list once all are. Never throws;
    // returns one line per database that could not be brought online.
    std::vector<std::string> GiveBack() noexcept;

  private:
    bool ShutDownOne(const std::string& database, TakeRefusal& refusal);
    void WriteList() const;
    std::vector<TakenDatabase> taken_;
    bool givenBack_ = true;
};

// Makes this process the installation's one upgrade run on this computer, for
// as long as it lives (a lock beside the run's list, which the system gives up
// however the process ends), then gives back what a killed run left: each
// database on its list brought online (a local one whose swap was cut between
// its two renames gets its original back first), and its working copies
// removed.
struct Recovery {
    bool anotherRun = false;           // another upgrade of this installation runs now
    std::vector<std::string> failures; // what could not be given back
    // (database, kept original) of each database that the killed run had
    // upgraded on a copy and put in place: the original is its backup (none
    // with --no-backup).
    std::vector<std::pair<std::string, std::string>> swapped;
    // Databases whose working copy never took their place: left as they were.
    std::vector<std::string> unchanged;
};
Recovery RecoverInterruptedRun();

// The databases that a killed run of this program left shut down, from its list
// (for --status): empty when there is none, or while a run is going on.
std::vector<std::string> DatabasesLeftShutDown();

} // namespace vt
