#include "migration/exclusive_databases.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include "migration/database_backup.h"
#include "migration/database_users.h"
#include "migration/dm_service_pack.h"
#include "migration/firebird/fb.h"
#include "platform/file_primitives.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "startup/formats.h"
#include "startup/settings.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListName = "upgrade-in-progress.txt";
constexpr const char* kLockName = "upgrade-in-progress.lock";

std::map<std::string, std::string>& Redirects() {
    static std::map<std::string, std::string> redirects;
    return redirects;
}

std::map<std::string, fb::Attachment>& Shared() {
    static std::map<std::string, fb::Attachment> shared;
    return shared;
}

// One attachment to each working copy, by copy, from its making to its swap:
// it keeps the copy open in the engine between the packs, each of which attaches
// and detaches again. Without it the engine would close the copy after every
// one of them and open it anew (its files, locks and character sets), which
// took more of the run than most packs.
std::map<std::string, fb::Attachment>& CopiesOpen() {
    static std::map<std::string, fb::Attachment> open;
    return open;
}

// Beside the program's own copy, in the installation's version folder: the
// backup folder holds backups only.
std::string RunFolder() {
    return vtSetting().Dir.VersionDir;
}

std::string ListPath() {
    return RunFolder() + kListName;
}

std::unique_ptr<FileLock>& RunLock() {
    static std::unique_ptr<FileLock> lock;
    return lock;
}

// True when this process is (now) the installation's one run on this computer.
bool TakeRunLock() {
    if (RunLock())
        return true;
    RunLock() = TryLockFile(RunFolder() + kLockName);
    return RunLock() != nullptr;
}

std::string ListText(const std::vector<TakenDatabase>& entries) {
    std::string text;
    for (const TakenDatabase& e : entries)
        text += e.database + '\t' + e.service + '\t' + e.path + '\t' + e.copy + '\t' + e.kept +
                '\t' + (e.swapped ? "1" : "0") + '\n';
    return text;
}

std::vector<TakenDatabase> ReadList() {
    std::vector<TakenDatabase> entries;
    std::ifstream in(FsPath(ListPath()), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 6 || fields[0].empty())
            continue; // a line cut short by a kill: its database was not touched yet
        entries.push_back(
            {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5] == "1"});
    }
    return entries;
}

void RemoveList() noexcept {
    std::error_code ignored;
    fs::remove(FsPath(ListPath()), ignored);
}

} // namespace

std::string BusyRefusalMessage(const TakeRefusal& refusal) {
    const DatabaseHold again = DatabaseHold::Take({refusal.database});
    return again.Others().empty() ? DatabasesShutDownMessage({{refusal.database, refusal.reason}})
                                  : DatabasesInUseMessage(again.Others());
}

void BringBack(const std::string& service, const std::string& path) {
    try {
        fb::RetryWhileSlotTaken([&] { fb::BringOnline(service, vtSetting().Login(), path); });
    } catch (const fb::FbError& e) {
        if (!fb::AlreadyInThatMode(e))
            throw;
    }
}

std::string AttachPathOf(const std::string& database) {
    const auto it = Redirects().find(database);
    return it == Redirects().end() ? database : it->second;
}

const fb::Attachment* SharedAttachmentOf(const std::string& database) {
    const auto it = Shared().find(database);
    return it == Shared().end() ? nullptr : &it->second;
}

ExclusiveDatabases::~ExclusiveDatabases() {
    GiveBack();
}

void ExclusiveDatabases::WriteList() const {
    const std::string text = ListText(taken_);
    const std::unique_ptr<ReplacingFile> file = SystemFileWriters().CreateReplacing(ListPath());
    file->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    file->Commit();
}

bool ExclusiveDatabases::ShutDown(const std::vector<std::string>& databases, TakeRefusal& refusal) {
    givenBack_ = false;
    for (const std::string& database : databases) {
        if (!DatabaseIsThere(database))
            continue;
        if (!ShutDownOne(database, refusal)) {
            GiveBack();
            return false;
        }
    }
    return true;
}

bool ExclusiveDatabases::ShutDownOne(const std::string& database, TakeRefusal& refusal) {
    const fb::ServerPath split = fb::SplitServer(database);
    const bool local = split.server.empty();
    TakenDatabase t;
    t.database = database;
    t.service = local ? kLocalService : split.server + kLocalService;
    t.path = local ? database : split.path;
    if (local)
        t.servicePack = std::max<std::int32_t>(QueryDatabaseServicePack(database), 0);
    // Another workstation's run may have shut it down since the check of other
    // users: asked again, the engine would say yes, and this run would later
    // bring online a database that the other one is upgrading.
    if (!local) {
        std::string found;
        try {
            found = fb::ShutdownFound(database, vtSetting().Login());
        } catch (const std::exception& e) {
            refusal = {database, RefusalReason(e), false};
            return false;
        }
        if (!found.empty()) {
            refusal = {database, found, true};
            return false;
        }
    }
    try {
        // On the list before the engine shuts it down: a kill right after the
        // shutdown leaves a database that the next run knows for its own.
        taken_.push_back(t);
        WriteList();
        try {
            // A local file is upgraded on its copy: nobody at all may open the
            // original meanwhile, the owner's login included. A database changed
            // in place admits the run's one attachment.
            fb::ShutDown(t.service, vtSetting().Login(), t.path,
                         local ? fb::Shutdown::Full : fb::Shutdown::OneUser);
        } catch (const fb::FbError& e) {
            // A server on this computer holds the file: its own service manager
            // shuts it down, and the file stays where its server has it.
            if (!local || !fb::OpenedByAnotherProcess(e))
                throw;
            taken_.back().service = LocalServerServiceName();
            WriteList();
            fb::ShutDown(taken_.back().service, vtSetting().Login(), t.path, fb::Shutdown::OneUser);
        }
    } catch (const std::exception& e) {
        const auto* fbError = dynamic_cast<const fb::FbError*>(&e);
        refusal = {database, RefusalReason(e),
                   fbError &&
                       (fb::ShutdownRefusedForOthers(*fbError) || fb::RefusedAsShutDown(*fbError) ||
                        fb::OpenedByAnotherProcess(*fbError))};
        taken_.pop_back();
        return false;
    }
    // Only a file that this program's own engine opens is copied and renamed.
    if (local && taken_.back().service == kLocalService)
        taken_.back().copy = database + kCopySuffix;
    return true;
}

bool ExclusiveDatabases::HoldInPlace(TakeRefusal& refusal) {
    for (const TakenDatabase& t : taken_) {
        if (!t.copy.empty() || Shared().count(t.database))
            continue;
        try {
            fb::Attachment one;
            fb::RetryWhileSlotTaken(
                [&] { one = fb::Attachment::Attach(t.database, vtSetting().Login()); });
            // Online again: another workstation's run that took it at the same
            // moment gave it back. Anyone may attach now; it is not this run's.
            if (fb::ShutdownModeOf(one) == 0) {
                refusal = {t.database, "база данных снова открыта для всех другой программой",
                           true};
                return false;
            }
            Shared().emplace(t.database, std::move(one));
        } catch (const std::exception& e) {
            const auto* fbError = dynamic_cast<const fb::FbError*>(&e);
            refusal = {t.database, RefusalReason(e), fbError && fb::RefusedAsShutDown(*fbError)};
            return false;
        }
    }
    return true;
}

namespace {

// A working copy is written through the system's cache: a crash loses only the
// copy, which the next run removes, never the database.
void WriteThroughCache(TakenDatabase& t) {
    fb::Attachment copy = fb::Attachment::Attach(t.copy, vtSetting().Login());
    t.forcedWrites = fb::ForcedWritesOf(copy);
    if (t.forcedWrites)
        fb::SetForcedWrites(kLocalService, vtSetting().Login(), t.copy, false);
    CopiesOpen()[t.copy] = std::move(copy);
}

// The copy as its original was set, and all of it on the disk, before it takes
// the database's name.
void PutOnDisk(const TakenDatabase& t) {
    CopiesOpen().erase(t.copy);
    if (t.forcedWrites)
        fb::SetForcedWrites(kLocalService, vtSetting().Login(), t.copy, true);
    SyncFile(t.copy);
}

} // namespace

bool ExclusiveDatabases::MakeCopies(const std::function<bool()>& going, TakeRefusal& refusal) {
    for (TakenDatabase& t : taken_) {
        if (t.copy.empty())
            continue;
        try {
            WriteList();
            RemoveFile(t.copy); // a killed run's, if its list was lost
            CopyFileForReplacement(t.database, t.copy,
                                   [&going](std::uintmax_t) { return !going || going(); });
            // The copy carries the original's shutdown; the packs open it as usual.
            BringBack(kLocalService, t.copy);
            WriteThroughCache(t);
        } catch (const std::exception& e) {
            refusal = {t.database,
                       dynamic_cast<const CopyStopped*>(&e) ? "прервано" : RefusalReason(e), false};
            return false;
        }
        Redirects()[t.database] = t.copy;
    }
    return true;
}

std::vector<std::string> ExclusiveDatabases::OnCopies() const {
    std::vector<std::string> list;
    for (const TakenDatabase& t : taken_)
        if (!t.copy.empty())
            list.push_back(t.database);
    return list;
}

std::vector<std::string> ExclusiveDatabases::InPlace() const {
    std::vector<std::string> list;
    for (const TakenDatabase& t : taken_)
        if (t.copy.empty())
            list.push_back(t.database);
    return list;
}

std::string ExclusiveDatabases::PutCopiesInPlace(bool keepOriginals) {
    for (TakenDatabase& t : taken_) {
        if (t.copy.empty() || t.swapped)
            continue;
        try {
            PutOnDisk(t);
            t.kept = KeptOriginalPath(t.database, t.servicePack);
            WriteList();
            ReplaceKeeping(t.copy, t.database, t.kept);
            t.swapped = true;
            Redirects().erase(t.database);
            WriteList();
        } catch (const std::exception& e) {
            t.kept.clear();
            return t.database + ": " + OneLine(e.what());
        }
        if (!keepOriginals) {
            RemoveFile(t.kept);
            t.kept.clear();
        }
    }
    return {};
}

std::vector<std::string> ExclusiveDatabases::KeptOriginals() const {
    std::vector<std::string> list;
    for (const TakenDatabase& t : taken_)
        if (t.swapped && !t.kept.empty())
            list.push_back(t.kept);
    return list;
}

std::vector<std::string> ExclusiveDatabases::GiveBack() noexcept {
    std::vector<std::string> failures;
    if (givenBack_)
        return failures;
    givenBack_ = true;
    // The engine brings no database online while it has an attachment.
    Shared().clear();
    CopiesOpen().clear();
    for (auto it = taken_.rbegin(); it != taken_.rend(); ++it) {
        TakenDatabase& t = *it;
        Redirects().erase(t.database);
        if (!t.copy.empty() && !t.swapped)
            RemoveFile(t.copy);
        // The original, under its kept name after a swap, is a backup that a
        // rename restores: it stays shut down fully, as the run shut it down.
        // Nobody attaches to it, so the engine never writes its header again and
        // its checksum in the run's record holds until a rollback brings it online.
        if (t.swapped)
            continue;
        try {
            BringBack(t.service, t.path);
        } catch (const std::exception& e) {
            failures.push_back(t.path + ": " + OneLine(RefusalReason(e)));
        }
    }
    if (failures.empty())
        RemoveList();
    taken_.clear();
    return failures;
}

Recovery RecoverInterruptedRun() {
    Recovery recovery;
    std::vector<std::string>& failures = recovery.failures;
    try {
        if (!TakeRunLock()) {
            recovery.anotherRun = true;
            return recovery;
        }
    } catch (const std::exception& e) {
        failures.push_back(RunFolder() + kLockName + ": " + OneLine(e.what()));
        return recovery;
    }
    for (const TakenDatabase& e : ReadList()) {
        try {
            if (!e.copy.empty()) {
                // Cut between its two renames (a file system without second
                // names): the original goes back under its own name.
                if (!e.kept.empty() && !e.swapped &&
                    PresenceOf(e.database).state == FilePresence::State::Absent &&
                    FileExists(e.kept))
                    fs::rename(FsPath(e.kept), FsPath(e.database));
                if (const FileResult removed = RemoveFile(e.copy); !removed)
                    throw std::runtime_error(e.copy + ": " + removed.reason);
            }
            if (!e.copy.empty() && !e.swapped)
                recovery.unchanged.push_back(e.database);
            if (!e.swapped)
                BringBack(e.service, e.path);
            else
                recovery.swapped.emplace_back(e.database,
                                              FileExists(e.kept) ? e.kept : std::string());
        } catch (const std::exception& error) {
            failures.push_back(e.database + ": " + OneLine(RefusalReason(error)));
        }
    }
    if (failures.empty())
        RemoveList();
    return recovery;
}

std::vector<std::string> DatabasesLeftShutDown() {
    std::vector<std::string> databases;
    const std::vector<TakenDatabase> entries = ReadList();
    if (entries.empty())
        return databases;
    // A run going on now holds the lock: its databases are shut down for it.
    try {
        const std::unique_ptr<FileLock> probe =
            RunLock() ? nullptr : TryLockFile(RunFolder() + kLockName);
        if (!RunLock() && !probe)
            return databases;
    } catch (const std::exception&) {
        // The lock cannot be had at all: the list is all there is to go by.
    }
    for (const TakenDatabase& e : entries)
        databases.push_back(e.database);
    return databases;
}

} // namespace vt
