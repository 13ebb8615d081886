#include "migration/database_backup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "migration/dm_service_pack.h"
#include "migration/firebird/fb.h"
#include "migration/kept_runs.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "startup/event_log.h"
#include "startup/phase_marks.h"
#include "startup/settings.h"
#include "startup/views.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExtension = ".fbk";
constexpr const char* kUnfinished = ".part";
constexpr std::size_t kStampLength = 15; // yyyyMMdd-HHmmss

bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size())
        return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "<stem>_sp<digits>_<yyyyMMdd-HHmmss>" + ending: the stamp, else empty.
std::string StampBefore(const std::string& fileName, const std::string& stem,
                        const std::string& ending) {
    const std::string head = stem + "_sp";
    if (fileName.rfind(head, 0) != 0 || !EndsWith(fileName, ending))
        return {};
    const std::string middle =
        fileName.substr(head.size(), fileName.size() - head.size() - ending.size());
    // <digits>_<stamp>
    const auto underscore = middle.find('_');
    if (underscore == 0 || underscore == std::string::npos || !AllDigits(middle, 0, underscore))
        return {};
    const std::string stamp = middle.substr(underscore + 1);
    if (stamp.size() != kStampLength || stamp[8] != '-' || !AllDigits(stamp, 0, 8) ||
        !AllDigits(stamp, 9, 6))
        return {};
    return stamp;
}

std::string Megabytes(std::uintmax_t bytes) {
    constexpr std::uintmax_t kMiB = 1024 * 1024;
    return std::to_string((bytes + kMiB - 1) / kMiB) + " МБ";
}

// At most the database's size: a backup holds no free pages and no index pages.
std::uintmax_t DatabaseSize(const std::string& database, const BackupPlace& place) {
    if (!place.onServer)
        return fs::file_size(FsPath(database));
    fb::Attachment attachment = fb::Attachment::Attach(database, vtSetting().Login());
    fb::Transaction transaction;
    transaction.Start(attachment, fb::TransactionKind::Read);
    std::int64_t pageSize = 0;
    std::int64_t pages = 0;
    {
        // Multiplied here: on Firebird 4 the product of two integers in SQL is an
        // INT128, a type that a Firebird 3 client cannot describe.
        fb::Statement query(transaction, "SELECT MON$PAGE_SIZE, MON$PAGES FROM MON$DATABASE");
        query.Open();
        if (query.Fetch()) {
            pageSize = query.AsInt(0);
            pages = query.AsInt(1);
        }
    }
    transaction.Commit();
    return static_cast<std::uintmax_t>(std::max<std::int64_t>(pageSize, 0)) *
           static_cast<std::uintmax_t>(std::max<std::int64_t>(pages, 0));
}

std::uintmax_t AvailableIn(const std::string& folder) {
    std::error_code ec;
    const fs::space_info info = fs::space(FsPath(folder), ec);
    return ec ? 0 : info.available;
}

// Removes what a killed run left under a temporary name in the folder.
void RemoveUnfinished(const BackupPlace& place) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(FsPath(place.folder), ec)) {
        if (IsUnfinishedBackup(Utf8Path(entry.path().filename()), place.stem)) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

// How many names a backup tries before it gives up: a later second each time.
constexpr int kNameAttempts = 60;

std::string PathAt(const BackupPlace& place, std::int32_t servicePack, std::int64_t seconds) {
    return place.folder + BackupFileName(place.stem, servicePack, BackupStamp(seconds));
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(FsPath(path), ec) || ec;
}

std::int64_t Now() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// The backup comes to this program in pieces, from the engine inside it or from
// a server, and goes into a file of this program's account that nobody else
// can read, whoever runs the server.
void WriteBackup(const std::string& database, const BackupPlace& place, const std::string& file,
                 const BackupProgress& progress) {
    const std::unique_ptr<PrivateFile> out = CreatePrivateFile(file);
    bool written = false;
    const auto sink = [&out, &written](const char* bytes, std::size_t count) {
        written = true;
        out->Write({reinterpret_cast<const std::uint8_t*>(bytes), count});
    };
    // The engine's refusal while another looks at a database shut down for one
    // user comes before the first byte; later, it is the backup's failure.
    const auto backUpThrough = [&](const std::string& service, const std::string& path) {
        fb::RetryWhileSlotTaken(
            [&] { fb::BackupToStream(service, vtSetting().Login(), path, sink, progress.waiting); },
            [&written] { return !written; });
    };
    if (place.onServer) {
        const fb::ServerPath split = fb::SplitServer(database);
        backUpThrough(split.server + "service_mgr", split.path);
    } else {
        try {
            fb::BackupToStream("service_mgr", vtSetting().Login(), database, sink,
                               progress.waiting);
        } catch (const fb::FbError& e) {
            // A server on this computer holds the file (this program's attachments
            // reach it through the client's loopback then): its service manager
            // reads the database.
            if (!fb::OpenedByAnotherProcess(e))
                throw;
            backUpThrough(LocalServerServiceName(), database);
        }
    }
    out->Finish();
}

// Writes the backup under a temporary name and gives it its own: now, or the
// next free second when a backup of this database already has that name (two
// runs within one second, or a clock that went back). Returns the backup's path.
std::string MakeBackup(const std::string& database, const BackupPlace& place,
                       const BackupProgress& progress, std::string& unfinished) {
    const std::int32_t servicePack = QueryDatabaseServicePack(database);
    std::int64_t seconds = Now();
    for (int attempt = 0;
         attempt < kNameAttempts && (Exists(PathAt(place, servicePack, seconds)) ||
                                     Exists(PathAt(place, servicePack, seconds) + kUnfinished));
         ++attempt)
        ++seconds;
    unfinished = PathAt(place, servicePack, seconds) + kUnfinished;
    WriteBackup(database, place, unfinished, progress);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++seconds) {
        const std::string path = PathAt(place, servicePack, seconds);
        if (PublishFile(unfinished, path)) {
            unfinished.clear();
            return path;
        }
    }
    throw std::runtime_error("no free name for the backup beside " + unfinished);
}

// The path of a kept original of that second.
std::string KeptAt(const BackupPlace& place, std::int32_t servicePack, std::int64_t seconds) {
    std::string path = PathAt(place, servicePack, seconds);
    return path.replace(path.size() - std::strlen(kExtension), std::string::npos,
                        kKeptOriginalExtension);
}

// The engine's text as lines of a message.
std::string MessageLines(const std::string& reason) {
    std::string text = reason;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

std::string FailureMessage(const std::string& database, const std::string& folder,
                           const std::string& reason) {
    return "Не удалось сделать резервную копию базы данных:\r" + database + "\rПапка: " + folder +
           "\r" + MessageLines(reason) + "\rОбновление не начато, ничего не изменено.";
}

void RemoveAll(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::error_code ignored;
        fs::remove(FsPath(path), ignored);
    }
}

void LogQuietly(std::int32_t code, const std::string& database, const std::string& reason) {
    std::string detail = reason;
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    try {
        LogEvent(code, database + ": " + detail);
    } catch (...) {
        // The log itself failed; the refusal still stops the install.
    }
}

// The refusal, and its event, as a database that does not open has one.
void Refuse(BackupRun& run, const std::string& message, const std::string& database,
            const std::string& reason) {
    run.refusal = message;
    LogQuietly(kEventBackupRefused, database, reason);
}

// The newest of our backups of a damaged database, for its event; "нет" without one.
std::string NewestBackupText(const std::string& database) {
    try {
        const std::vector<std::string> backups = BackupsOf(database);
        return backups.empty() ? std::string("нет") : backups.front();
    } catch (const std::exception& e) {
        return std::string("не найдена: ") + e.what();
    }
}

void LogDamaged(const std::string& database, const std::string& reason) {
    LogQuietly(kEventDatabaseDamaged, database,
               reason + "; резервная копия: " + NewestBackupText(database));
}

// A backup that failed: a damaged database is said as such (only a restore
// mends it), any other failure as the backup's.
void RefuseBackup(BackupRun& run, const std::string& database, const std::string& folder,
                  const std::exception& error) {
    const std::string reason = RefusalReason(error);
    const auto* fbError = dynamic_cast<const fb::FbError*>(&error);
    if (fbError && fb::IsDamagedDatabase(*fbError)) {
        run.refusal = DamagedDatabaseMessage(database, reason);
        LogDamaged(database, reason);
        return;
    }
    if (fbError && fb::RefusedAsShutDown(*fbError)) {
        run.heldElsewhere = database;
        run.heldReason = reason;
    }
    Refuse(run, FailureMessage(database, folder, reason), database, reason);
}

// A short mark of a server database's full name ("srv/3050:/data/base.fdb"):
// FNV-1a, 32 bits, as 8 hex digits.
std::string NameMark(const std::string& database) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : database) {
        hash ^= c;
        hash *= 16777619u;
    }
    char text[9] = {};
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

} // namespace

std::string& LocalServerServiceName() {
    static std::string name = "localhost:service_mgr";
    return name;
}

std::string ServerBackupFolder() {
    return vtSetting().Dir.DataRoot + "Резервные копии" + kFolderSeparator;
}

BackupPlace BackupPlaceOf(const std::string& database) {
    BackupPlace place;
    const fb::ServerPath split = fb::SplitServer(database);
    place.onServer = !split.server.empty();
    std::string name = FileNameOf(split.path);
    if (name.size() > 4) {
        std::string extension = name.substr(name.size() - 4);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        if (extension == ".fdb")
            name.resize(name.size() - 4);
    }
    // Server databases of one installation share the workstation's folder: two
    // with the same file name (on two servers, or in two folders) must not take
    // each other's backups for their own, nor prune them.
    place.stem = place.onServer ? name + "_" + NameMark(database) : name;
    place.folder = place.onServer
                       ? ServerBackupFolder()
                       : database.substr(0, database.size() - FileNameOf(database).size());
    if (place.folder.empty())
        place.folder = std::string(".") + kFolderSeparator;
    return place;
}

std::string BackupFileName(const std::string& stem, std::int32_t servicePack,
                           const std::string& stamp) {
    return stem + "_sp" + std::to_string(std::max<std::int32_t>(servicePack, 0)) + "_" + stamp +
           kExtension;
}

std::string BackupStamp(std::int64_t secondsSinceEpoch) {
    const auto seconds = static_cast<std::time_t>(secondsSinceEpoch);
    const std::tm* local = std::localtime(&seconds); // one thread: its static result is safe
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", local);
    return text;
}

std::string BackupStampOf(const std::string& fileName, const std::string& stem) {
    std::string stamp = StampBefore(fileName, stem, kExtension);
    return stamp.empty() ? StampBefore(fileName, stem, kKeptOriginalExtension) : stamp;
}

bool IsUnfinishedBackup(const std::string& fileName, const std::string& stem) {
    return !StampBefore(fileName, stem, std::string(kExtension) + kUnfinished).empty();
}

std::string KeptOriginalPath(const std::string& database, std::int32_t servicePack) {
    const BackupPlace place = BackupPlaceOf(database);
    std::int64_t seconds = Now();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++seconds)
        if (!Exists(KeptAt(place, servicePack, seconds)) &&
            !Exists(PathAt(place, servicePack, seconds)))
            return KeptAt(place, servicePack, seconds);
    throw std::runtime_error("no free name for the original beside " + database);
}

std::vector<std::string> BackupsOf(const std::string& database) {
    const BackupPlace place = BackupPlaceOf(database);
    std::vector<std::pair<std::string, std::string>> found; // stamp, name
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(FsPath(place.folder), ec)) {
        const std::string name = Utf8Path(entry.path().filename());
        std::string stamp = BackupStampOf(name, place.stem);
        std::error_code typeError;
        if (!stamp.empty() && entry.is_regular_file(typeError))
            found.emplace_back(std::move(stamp), name);
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    std::vector<std::string> paths;
    for (const auto& [stamp, name] : found)
        paths.push_back(place.folder + name);
    return paths;
}

void RemoveOldBackups(const std::string& database, const std::vector<std::string>& keep) {
    const std::vector<std::string> backups = BackupsOf(database);
    // A backup that a kept run's record names is that run's way back: it goes
    // only with its record.
    const std::vector<std::string> named = BackupsNamedByKeptRuns();
    const auto kept = [&keep](const std::string& path) {
        return std::find(keep.begin(), keep.end(), path) != keep.end();
    };
    const auto namedByRun = [&named](const std::string& path) {
        return std::find(named.begin(), named.end(), path) != named.end();
    };
    // This run's backups count first, whatever the times in their names say (a
    // clock that was once ahead named older ones later); then the newest others.
    std::size_t room = kBackupsKept;
    for (const std::string& path : backups)
        if ((kept(path) || namedByRun(path)) && room > 0)
            --room;
    for (const std::string& path : backups) {
        if (kept(path) || namedByRun(path))
            continue;
        if (room > 0) {
            --room;
            continue;
        }
        // A file that will not go is left: the next run tries again.
        std::error_code ignored;
        fs::remove(FsPath(path), ignored);
    }
}

std::string DamagedDatabaseMessage(const std::string& database, const std::string& reason) {
    const std::vector<std::string> backups = BackupsOf(database);
    const std::string restore =
        backups.empty()
            ? "Резервной копии этой базы данных, сделанной обновлением, нет: восстановите её из "
              "своей резервной копии или обратитесь в службу поддержки."
            : "Восстановите её из резервной копии:\r" + backups.front();
    return "База данных повреждена:\r" + database + "\r" + MessageLines(reason) + "\r\r" + restore +
           "\rЗатем запустите обновление ещё раз.\rОбновление не начато, ничего не "
           "изменено.";
}

std::vector<UnopenedDatabase>
ReportDamagedDatabases(const std::vector<UnopenedDatabase>& databases) {
    std::vector<UnopenedDatabase> others;
    for (const UnopenedDatabase& db : databases) {
        if (!db.damaged) {
            others.push_back(db);
            continue;
        }
        try {
            dialogs().ShowMessage(DamagedDatabaseMessage(db.database, db.reason));
        } catch (...) {
            // No dialogs installed (a test without views): the log below still tells.
        }
        LogDamaged(db.database, db.reason);
    }
    return others;
}

std::vector<RoomShortage>
FindRoomShortages(const std::vector<RoomNeed>& needs,
                  const std::function<std::uintmax_t(const std::string& folder)>& available) {
    struct Group {
        std::string fileSystem;
        RoomShortage shortage;
    };
    std::vector<Group> groups;
    for (const RoomNeed& need : needs) {
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.fileSystem == need.fileSystem; });
        if (it == groups.end())
            it = groups.insert(groups.end(), Group{need.fileSystem, {need.folder, {}, 0, 0}});
        it->shortage.databases.push_back(need.database);
        it->shortage.needed += need.bytes;
    }
    std::vector<RoomShortage> shortages;
    for (Group& group : groups) {
        RoomShortage& s = group.shortage;
        s.needed += s.needed / kGrowthShare;
        s.available = available(s.folder);
        if (s.available < s.needed)
            shortages.push_back(std::move(s));
    }
    return shortages;
}

std::string RoomShortageMessage(const std::vector<RoomShortage>& shortages) {
    std::string text = "Недостаточно места для резервных копий баз данных:";
    for (const RoomShortage& s : shortages) {
        text += "\r";
        for (const std::string& database : s.databases)
            text += "\r" + database;
        text += "\rПапка: " + s.folder + "\rНужно не меньше " + Megabytes(s.needed) +
                ", свободно " + Megabytes(s.available);
    }
    return text + "\r\rОсвободите место и запустите обновление ещё раз. Обновление не начато, "
                  "ничего не изменено.";
}

BackupRun BackUpDatabases(const std::vector<std::string>& databases, const BackupProgress& progress,
                          const std::vector<std::string>& copied) {
    struct Planned {
        std::string database;
        BackupPlace place;
    };
    std::vector<Planned> plan;
    std::vector<RoomNeed> needs;
    BackupRun run;
    MarkPhase("room check");
    for (const std::string& database : databases) {
        if (!DatabaseIsThere(database))
            continue;
        const BackupPlace place = BackupPlaceOf(database);
        try {
            if (place.onServer)
                MakePrivateFolder(place.folder);
            RemoveUnfinished(place);
            needs.push_back({place.folder, FileSystemOf(place.folder), database,
                             DatabaseSize(database, place)});
        } catch (const std::exception& e) {
            RefuseBackup(run, database, place.folder, e);
            return run;
        }
        plan.push_back({database, place});
    }
    for (const std::string& database : copied) {
        if (!DatabaseIsThere(database))
            continue;
        const BackupPlace place = BackupPlaceOf(database);
        try {
            needs.push_back({place.folder, FileSystemOf(place.folder), database,
                             DatabaseSize(database, place)});
        } catch (const std::exception& e) {
            const std::string reason = RefusalReason(e);
            Refuse(run, FailureMessage(database, place.folder, reason), database, reason);
            return run;
        }
    }
    if (const auto shortages = FindRoomShortages(needs, AvailableIn); !shortages.empty()) {
        for (const RoomShortage& s : shortages)
            for (const std::string& database : s.databases)
                Refuse(run, RoomShortageMessage(shortages), database,
                       "недостаточно места в " + s.folder + ": нужно " + Megabytes(s.needed) +
                           ", свободно " + Megabytes(s.available));
        return run;
    }

    MarkPhase("backups");
    for (const Planned& item : plan) {
        if (progress.starting)
            progress.starting(item.database);
        std::string unfinished;
        try {
            run.made.push_back(MakeBackup(item.database, item.place, progress, unfinished));
            run.of.push_back(item.database);
        } catch (const std::exception& e) {
            // Nothing of this run stays: no partial file, and no backup that an
            // install which never started would count among the kept ones.
            if (!unfinished.empty())
                RemoveAll({unfinished});
            RemoveAll(run.made);
            run.made.clear();
            run.of.clear();
            RefuseBackup(run, item.database, item.place.folder, e);
            return run;
        }
    }
    for (const Planned& item : plan)
        RemoveOldBackups(item.database, run.made);
    return run;
}

} // namespace vt
