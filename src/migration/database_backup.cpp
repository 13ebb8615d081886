#include "migration/database_backup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "migration/dm_service_pack.h"
#include "migration/firebird/fb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "startup/settings.h"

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

std::vector<std::string> Login() {
    return {vtSetting().LoginUserLine, vtSetting().LoginPasswordLine};
}

// At most the database's size: a backup holds no free pages and no index pages.
std::uintmax_t DatabaseSize(const std::string& database, const BackupPlace& place) {
    if (!place.onServer)
        return fs::file_size(FsPath(database));
    fb::Attachment attachment = fb::Attachment::Attach(database, Login());
    fb::Transaction transaction;
    transaction.Start(attachment, fb::TransactionKind::Read);
    std::int64_t bytes = 0;
    {
        fb::Statement query(transaction,
                            "SELECT CAST(MON$PAGE_SIZE AS BIGINT) * MON$PAGES FROM MON$DATABASE");
        query.Open();
        if (query.Fetch())
            bytes = query.AsInt(0);
    }
    transaction.Commit();
    return static_cast<std::uintmax_t>(std::max<std::int64_t>(bytes, 0));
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

// Our backups of the database beyond the newest kBackupsKept. A file that will
// not go is left: the next run tries again, and this one has its backup.
void RemoveOldBackups(const std::string& database) {
    const std::vector<std::string> backups = BackupsOf(database);
    for (std::size_t i = kBackupsKept; i < backups.size(); ++i) {
        std::error_code ignored;
        fs::remove(FsPath(backups[i]), ignored);
    }
}

// The name of this backup: now, or a second later if a backup of this database
// already has that name (two runs within one second).
std::string NewBackupPath(const BackupPlace& place, std::int32_t servicePack) {
    for (int attempt = 0;; ++attempt) {
        const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        const std::string path =
            place.folder + BackupFileName(place.stem, servicePack, BackupStamp(now));
        std::error_code ec;
        if (!fs::exists(FsPath(path), ec) && !fs::exists(FsPath(path + kUnfinished), ec))
            return path;
        if (attempt == 3)
            throw std::runtime_error("a file of this name is already there: " + path);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// The engine writes a local database's backup itself; a server's comes here.
void WriteBackup(const std::string& database, const BackupPlace& place, const std::string& file,
                 const BackupProgress& progress) {
    if (!place.onServer) {
        try {
            fb::BackupToFile("service_mgr", Login(), database, file, progress.waiting);
        } catch (const fb::FbError& e) {
            // A server on this computer holds the file (this program's attachments
            // reach it through the client's loopback then): its service manager
            // writes the backup, into the same folder.
            if (!fb::OpenedByAnotherProcess(e))
                throw;
            fb::BackupToFile(LocalServerServiceName(), Login(), database, file, progress.waiting);
        }
        return;
    }
    const fb::ServerPath split = fb::SplitServer(database);
    std::ofstream out(FsPath(file), std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot create " + file + ": " + std::strerror(errno));
    fb::BackupToStream(
        split.server + "service_mgr", Login(), split.path,
        [&](const char* bytes, std::size_t count) {
            if (!out.write(bytes, static_cast<std::streamsize>(count)))
                throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
        },
        progress.waiting);
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
}

std::string FailureMessage(const std::string& database, const std::string& folder,
                           const std::string& reason) {
    std::string text = reason;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', '\r');
    return "Не удалось сделать резервную копию базы данных:\r" + database + "\rПапка: " + folder +
           "\r" + text + "\rОбновление не начато, ничего не изменено.";
}

void RemoveAll(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::error_code ignored;
        fs::remove(FsPath(path), ignored);
    }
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
    place.stem = name;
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
    return StampBefore(fileName, stem, kExtension);
}

bool IsUnfinishedBackup(const std::string& fileName, const std::string& stem) {
    return !StampBefore(fileName, stem, std::string(kExtension) + kUnfinished).empty();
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

std::vector<RoomShortage>
FindRoomShortages(const std::vector<RoomNeed>& needs,
                  const std::function<std::uintmax_t(const std::string& folder)>& available) {
    std::vector<RoomShortage> folders;
    for (const RoomNeed& need : needs) {
        auto it = std::find_if(folders.begin(), folders.end(),
                               [&](const RoomShortage& f) { return f.folder == need.folder; });
        if (it == folders.end())
            it = folders.insert(folders.end(), RoomShortage{need.folder, {}, 0, 0});
        it->databases.push_back(need.database);
        it->needed += need.bytes;
    }
    std::vector<RoomShortage> shortages;
    for (RoomShortage& folder : folders) {
        folder.available = available(folder.folder);
        if (folder.available < folder.needed)
            shortages.push_back(std::move(folder));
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

BackupRun BackUpDatabases(const std::vector<std::string>& databases,
                          const BackupProgress& progress) {
    struct Planned {
        std::string database;
        BackupPlace place;
    };
    std::vector<Planned> plan;
    std::vector<RoomNeed> needs;
    BackupRun run;
    for (const std::string& database : databases) {
        if (!DatabaseIsThere(database))
            continue;
        const BackupPlace place = BackupPlaceOf(database);
        try {
            if (place.onServer)
                fs::create_directories(FsPath(place.folder));
            RemoveUnfinished(place);
            needs.push_back({place.folder, database, DatabaseSize(database, place)});
        } catch (const std::exception& e) {
            run.refusal = FailureMessage(database, place.folder, RefusalReason(e));
            return run;
        }
        plan.push_back({database, place});
    }
    if (const auto shortages = FindRoomShortages(needs, AvailableIn); !shortages.empty()) {
        run.refusal = RoomShortageMessage(shortages);
        return run;
    }

    for (const Planned& item : plan) {
        if (progress.starting)
            progress.starting(item.database);
        std::string unfinished;
        try {
            const std::string path =
                NewBackupPath(item.place, QueryDatabaseServicePack(item.database));
            unfinished = path + kUnfinished;
            WriteBackup(item.database, item.place, unfinished, progress);
            PublishFile(unfinished, path);
            run.made.push_back(path);
        } catch (const std::exception& e) {
            // Nothing of this run stays: no partial file, and no backup that an
            // install which never started would count among the kept ones.
            if (!unfinished.empty())
                RemoveAll({unfinished});
            RemoveAll(run.made);
            run.made.clear();
            run.refusal = FailureMessage(item.database, item.place.folder, RefusalReason(e));
            return run;
        }
    }
    for (const Planned& item : plan)
        RemoveOldBackups(item.database);
    return run;
}

} // namespace vt
