#include "migration/kept_runs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "migration/database_backup.h"
#include "platform/file_primitives.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "startup/digest.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kRecordPrefix = "upgrade_";
constexpr const char* kRecordExtension = ".json";

Json FileJson(const std::optional<KeptFile>& file) {
    if (!file)
        return nullptr;
    return {{"path", file->path}, {"size", file->size}, {"checksum", file->checksum}};
}

// The field of an object, or a clear error naming it.
const Json& Field(const Json& object, const char* name, const char* where) {
    if (!object.is_object() || !object.contains(name))
        throw std::runtime_error(std::string("в записи нет поля ") + name + " (" + where + ")");
    return object.at(name);
}

std::optional<KeptFile> FileOf(const Json& j, const char* where) {
    if (j.is_null())
        return std::nullopt;
    KeptFile file;
    file.path = Field(j, "path", where).get<std::string>();
    file.size = Field(j, "size", where).get<std::uint64_t>();
    file.checksum = Field(j, "checksum", where).get<std::string>();
    return file;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("не читается " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stamp of a record's file name, or empty for any other file.
std::string StampOfRecord(const std::string& name) {
    const std::string prefix = kRecordPrefix, extension = kRecordExtension;
    if (name.size() <= prefix.size() + extension.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return {};
    return name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
}

void RemoveQuietly(const std::string& path) noexcept {
    std::error_code ignored;
    fs::remove_all(FsPath(path), ignored);
}

} // namespace

KeptFile KeptFileOf(const std::string& path) {
    const Digest digest = DigestOfFile(path);
    return {path, digest.size, digest.CrcText()};
}

std::string KeptFileProblem(const KeptFile& file) {
    if (!FileExists(file.path))
        return file.path + ": нет файла";
    if (file.checksum.empty())
        return file.path + ": в записи нет его размера и контрольной суммы (обновление прервано)";
    Digest digest;
    try {
        digest = DigestOfFile(file.path);
    } catch (const std::exception& e) {
        return e.what();
    }
    if (digest.size != file.size)
        return file.path + ": размер " + std::to_string(digest.size) + " байт, в записи " +
               std::to_string(file.size);
    if (digest.CrcText() != file.checksum)
        return file.path + ": контрольная сумма " + digest.CrcText() + ", в записи " +
               file.checksum;
    return {};
}

bool KeptRun::ChangedSomething() const {
    return !rolledBack && (!databases.empty() || !programFiles.empty() || registryKept);
}

bool KeptRun::TookFromBelow(std::int32_t level) const {
    return std::any_of(databases.begin(), databases.end(), [level](const KeptDatabase& db) {
        return db.servicePack >= 0 && db.servicePack < level;
    });
}

std::uint64_t KeptRunBytes(const KeptRun& run) {
    std::uint64_t bytes = 0;
    const auto add = [&bytes](const std::optional<KeptFile>& file) {
        std::error_code missing;
        if (file)
            if (const std::uintmax_t size = fs::file_size(FsPath(file->path), missing); !missing)
                bytes += size;
    };
    for (const KeptDatabase& db : run.databases)
        add(db.backup);
    for (const KeptProgramFile& file : run.programFiles)
        add(file.kept);
    return bytes;
}

std::string KeptRunTime(const std::string& stamp) {
    const auto digits = [&stamp](std::size_t from, std::size_t count) {
        return std::all_of(stamp.begin() + static_cast<std::ptrdiff_t>(from),
                           stamp.begin() + static_cast<std::ptrdiff_t>(from + count),
                           [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    if (stamp.size() != 15 || stamp[8] != '-' || !digits(0, 8) || !digits(9, 6))
        return stamp;
    return stamp.substr(6, 2) + "." + stamp.substr(4, 2) + "." + stamp.substr(0, 4) + " " +
           stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

std::string KeptRunsFolder() {
    return ServerBackupFolder();
}

std::string KeptRunPath(const std::string& stamp) {
    return KeptRunsFolder() + kRecordPrefix + stamp + kRecordExtension;
}

std::string KeptRunFilesFolder(const std::string& stamp) {
    return KeptRunsFolder() + kRecordPrefix + stamp + kFolderSeparator;
}

std::string KeptRunJson(const KeptRun& run) {
    Json j;
    j["run"] = run.stamp;
    j["release"] = {{"servicePack", run.servicePack}, {"build", run.build}};
    j["complete"] = run.complete;
    j["outcome"] = run.outcome;
    j["rolledBack"] = run.rolledBack;
    Json databases = Json::array();
    for (const KeptDatabase& db : run.databases) {
        Json before = nullptr;
        if (db.servicePack >= 0)
            before = {{"servicePack", db.servicePack}, {"build", db.build}};
        databases.push_back(
            {{"database", db.database}, {"before", before}, {"backup", FileJson(db.backup)}});
    }
    j["databases"] = databases;
    Json files = Json::array();
    for (const KeptProgramFile& file : run.programFiles)
        files.push_back({{"target", file.target}, {"kept", FileJson(file.kept)}});
    j["programFiles"] = files;
    if (run.registryKept) {
        Json values = Json::array();
        for (const KeptRegistryValue& v : run.registry)
            values.push_back({{"name", v.name}, {"value", v.value ? Json(*v.value) : Json()}});
        j["registry"] = {{"key", run.registryKey}, {"values", values}};
    } else {
        j["registry"] = nullptr;
    }
    return j.dump(2) + "\n";
}

KeptRun ParseKeptRun(const std::string& text) {
    Json j;
    try {
        j = Json::parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("запись не читается как JSON: ") + e.what());
    }
    try {
        KeptRun run;
        run.stamp = Field(j, "run", "запись").get<std::string>();
        const Json& release = Field(j, "release", "запись");
        run.servicePack = Field(release, "servicePack", "release").get<std::int32_t>();
        run.build = Field(release, "build", "release").get<std::int32_t>();
        run.complete = Field(j, "complete", "запись").get<bool>();
        run.outcome = Field(j, "outcome", "запись").get<std::string>();
        run.rolledBack = j.value("rolledBack", false);
        for (const Json& d : Field(j, "databases", "запись")) {
            KeptDatabase db;
            db.database = Field(d, "database", "databases").get<std::string>();
            const Json& before = Field(d, "before", "databases");
            if (!before.is_null()) {
                db.servicePack = Field(before, "servicePack", "before").get<std::int32_t>();
                db.build = Field(before, "build", "before").get<std::int32_t>();
            }
            db.backup = FileOf(Field(d, "backup", "databases"), "backup");
            run.databases.push_back(std::move(db));
        }
        for (const Json& f : Field(j, "programFiles", "запись"))
            run.programFiles.push_back({Field(f, "target", "programFiles").get<std::string>(),
                                        FileOf(Field(f, "kept", "programFiles"), "kept")});
        const Json& registry = Field(j, "registry", "запись");
        if (!registry.is_null()) {
            run.registryKept = true;
            run.registryKey = Field(registry, "key", "registry").get<std::string>();
            for (const Json& v : Field(registry, "values", "registry")) {
                const Json& value = Field(v, "value", "registry");
                run.registry.push_back(
                    {Field(v, "name", "registry").get<std::string>(),
                     value.is_null() ? std::nullopt
                                     : std::optional<std::uint32_t>(value.get<std::uint32_t>())});
            }
        }
        return run;
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("запись не того вида: ") + e.what());
    }
}

void SaveKeptRun(const KeptRun& run) {
    MakePrivateFolder(KeptRunsFolder());
    const std::string path = KeptRunPath(run.stamp);
    const std::string written = path + ".new";
    const std::string previous = path + ".old";
    RemoveQuietly(written); // a killed run's
    RemoveQuietly(previous);
    {
        const std::string text = KeptRunJson(run);
        const std::unique_ptr<PrivateFile> file = CreatePrivateFile(written);
        file->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        file->Finish();
    }
    if (FileExists(path)) {
        ReplaceKeeping(written, path, previous);
        RemoveQuietly(previous);
    } else if (!PublishFile(written, path)) {
        throw std::runtime_error(path + ": запись уже есть");
    }
}

std::vector<KeptRunEntry> ListKeptRuns() {
    std::vector<std::pair<std::string, std::string>> found; // stamp, path
    std::error_code ec;
    for (fs::directory_iterator it(FsPath(KeptRunsFolder()), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = Utf8Path(it->path().filename());
        if (const std::string stamp = StampOfRecord(name); !stamp.empty())
            found.emplace_back(stamp, KeptRunsFolder() + name);
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    std::vector<KeptRunEntry> entries;
    for (const auto& [stamp, path] : found) {
        KeptRunEntry entry;
        entry.path = path;
        try {
            entry.run = ParseKeptRun(ReadWhole(path));
        } catch (const std::exception& e) {
            entry.problem = e.what();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> BackupsNamedByKeptRuns() {
    std::vector<std::string> named;
    for (const KeptRunEntry& entry : ListKeptRuns())
        if (entry.run)
            for (const KeptDatabase& db : entry.run->databases)
                if (db.backup)
                    named.push_back(db.backup->path);
    return named;
}

std::vector<std::string> RunsBeyondRetention(const std::vector<KeptRun>& newestFirst,
                                             std::int32_t servicePack, std::int32_t build) {
    std::set<std::string> keep;
    std::size_t changed = 0;
    for (const KeptRun& run : newestFirst) {
        if (!run.complete)
            keep.insert(run.stamp);
        else if (run.ChangedSomething() && changed < kRunsKept) {
            keep.insert(run.stamp);
            ++changed;
        }
    }
    // Each database's state before this release: the oldest of its runs that
    // took it from below the release's service pack.
    std::set<std::string> covered;
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        if (it->servicePack != servicePack || it->build != build || it->rolledBack)
            continue;
        for (const KeptDatabase& db : it->databases)
            if (db.servicePack >= 0 && db.servicePack < servicePack &&
                covered.insert(db.database).second)
                keep.insert(it->stamp);
    }
    std::vector<std::string> beyond;
    for (const KeptRun& run : newestFirst)
        if (!keep.count(run.stamp))
            beyond.push_back(run.stamp);
    return beyond;
}

void PruneKeptRuns(std::int32_t servicePack, std::int32_t build) {
    try {
        std::vector<KeptRun> runs;
        for (const KeptRunEntry& entry : ListKeptRuns())
            if (entry.run)
                runs.push_back(*entry.run);
        const std::vector<std::string> beyond = RunsBeyondRetention(runs, servicePack, build);
        const auto goes = [&beyond](const KeptRun& run) {
            return std::find(beyond.begin(), beyond.end(), run.stamp) != beyond.end();
        };
        std::set<std::string> stillNamed;
        for (const KeptRun& run : runs)
            if (!goes(run))
                for (const KeptDatabase& db : run.databases)
                    if (db.backup)
                        stillNamed.insert(db.backup->path);
        for (const KeptRun& run : runs) {
            if (!goes(run))
                continue;
            // Its backups go with it, unless a run that stays names one too.
            for (const KeptDatabase& db : run.databases)
                if (db.backup && !stillNamed.count(db.backup->path))
                    RemoveQuietly(db.backup->path);
            RemoveKeptRun(run.stamp);
        }
    } catch (...) {
        // A record that will not go stays for the next run to try again.
    }
}

void RemoveKeptRun(const std::string& stamp) noexcept {
    try {
        RemoveQuietly(KeptRunFilesFolder(stamp));
        RemoveQuietly(KeptRunPath(stamp));
    } catch (...) {
        // Left for the next run.
    }
}

} // namespace vt
