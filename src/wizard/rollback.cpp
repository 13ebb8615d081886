#include "wizard/rollback.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "migration/database_backup.h"
#include "migration/database_users.h"
#include "migration/dm_service_pack.h"
#include "migration/exclusive_databases.h"
#include "migration/firebird/fb.h"
#include "migration/kept_runs.h"
#include "platform/file_primitives.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "startup/event_log.h"
#include "startup/formats.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "startup/startup_sequence.h"
#include "startup/views.h"
#include "wizard/run_keeping.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

std::string LevelText(std::int32_t servicePack, std::int32_t build) {
    if (servicePack < 0)
        return "без записи версии 7.00";
    return "Service Pack " + std::to_string(servicePack) +
           (build >= 0 ? ", сборка " + std::to_string(build) : "");
}

// A database whose backup is a kept original comes back by a rename; any other
// (the engine's backup) is restored by its server.
bool ByRename(const KeptDatabase& db) {
    return db.backup && db.backup->path.size() >= 4 &&
           db.backup->path.compare(db.backup->path.size() - 4, 4, kKeptOriginalExtension) == 0;
}

std::string RolledBackAside(const KeptDatabase& db) {
    return db.database + kRolledBackSuffix;
}

// A local database that an earlier rollback of this run already renamed back:
// its kept original is gone and the upgraded file is beside it.
bool RenamedBackAlready(const KeptDatabase& db) {
    return ByRename(db) && !FileExists(db.backup->path) && FileExists(RolledBackAside(db)) &&
           FileExists(db.database);
}

// The name beside the database is only a second name of the database itself:
// a rollback cut short between taking it and renaming the kept original.
bool SecondNameOfTheDatabase(const KeptDatabase& db) {
    std::error_code ec;
    return fs::equivalent(FsPath(RolledBackAside(db)), FsPath(db.database), ec) && !ec;
}

// What is wrong with a file the rollback needs, or empty. A kept original that
// a killed run could not measure is checked by opening it once it is back.
std::string KeptFileTrouble(const KeptFile& file) {
    if (file.checksum.empty())
        return FileExists(file.path) ? std::string() : file.path + ": нет файла";
    return KeptFileProblem(file);
}

std::vector<std::string> ProblemsOf(const KeptRun& run) {
    std::vector<std::string> problems;
    for (const KeptDatabase& db : run.databases) {
        if (!db.backup)
            problems.push_back(db.database + ": резервной копии нет (обновление без неё)");
        else if (!RenamedBackAlready(db))
            if (const std::string p = KeptFileTrouble(*db.backup); !p.empty())
                problems.push_back(db.database + ": " + p);
        if (ByRename(db) && FileExists(db.backup->path) && FileExists(RolledBackAside(db)) &&
            !SecondNameOfTheDatabase(db))
            problems.push_back(db.database + ": файл " + RolledBackAside(db) +
                               " уже есть; уберите его, он не из этого обновления");
    }
    for (const KeptProgramFile& file : run.programFiles)
        if (file.kept)
            if (const std::string p = KeptFileTrouble(*file.kept); !p.empty())
                problems.push_back(file.target + ": " + p);
    return problems;
}

void Say(WizardView& view, const std::string& line) {
    view.ZapisMemo1(line);
}

// What the rollback will do, on the page and in the result.
void Describe(WizardView& view, const KeptRun& run, RollbackResult& result) {
    Say(view, "");
    Say(view, "Откат обновления " + KeptRunTime(run.stamp) + " (Service Pack " +
                  std::to_string(run.servicePack) + ", сборка " + std::to_string(run.build) +
                  (run.complete ? "" : ", прервано") + "):");
    if (!run.databases.empty())
        Say(view, "  Базы данных вернутся к состоянию до обновления:");
    for (const KeptDatabase& db : run.databases) {
        RollbackPart part{db.database, db.backup ? db.backup->path : std::string(), false, {}};
        result.databases.push_back(part);
        Say(view, "    " + db.database + ": " + LevelText(db.servicePack, db.build) + " из " +
                      (db.backup ? db.backup->path : "?") +
                      (ByRename(db) ? " (исходный файл)" : " (восстановление через сервер)"));
    }
    if (!run.programFiles.empty())
        Say(view, "  Файлы программы вернутся прежние:");
    for (const KeptProgramFile& file : run.programFiles) {
        result.programFiles.push_back(
            {file.target, file.kept ? file.kept->path : std::string(), false, {}});
        Say(view,
            "    " + file.target +
                (file.kept ? " из " + file.kept->path : ": удаляется (до обновления его не было)"));
    }
    if (run.registryKept) {
        std::string values;
        for (const KeptRegistryValue& v : run.registry)
            values += (values.empty() ? "" : ", ") + v.name + " = " +
                      (v.value ? std::to_string(*v.value) : "нет");
        result.registry.push_back({run.registryKey, values, false, {}});
        Say(view, "  Реестр: " + run.registryKey + ": " + values);
    }
    if (!run.databases.empty())
        Say(view, "  Данные, записанные в эти базы данных после " + KeptRunTime(run.stamp) +
                      ", будут потеряны.");
}

std::string Question(const KeptRun& run) {
    std::string text =
        "Вернуть установку к состоянию до обновления " + KeptRunTime(run.stamp) + "?";
    if (!run.databases.empty()) {
        text += "\rДанные, записанные после него в эти базы данных, будут потеряны:";
        for (const KeptDatabase& db : run.databases)
            text += "\r" + db.database;
    }
    return text;
}

// The kept original takes the database's name again; the upgraded file keeps
// a name beside it. Goes on where a rollback cut short stopped.
void RenameBack(const KeptDatabase& db) {
    const std::string& kept = db.backup->path;
    const std::string aside = RolledBackAside(db);
    if (RenamedBackAlready(db))
        return;
    if (!FileExists(db.database)) {
        // Cut between the two renames where the file system has no second names.
        if (!PublishFile(kept, db.database))
            throw std::runtime_error(db.database + ": файл уже есть");
        return;
    }
    if (FileExists(aside) && SecondNameOfTheDatabase(db))
        if (const FileResult removed = RemoveFile(aside); !removed)
            throw std::runtime_error(aside + ": " + removed.reason);
    ReplaceKeeping(kept, db.database, aside);
}

// The engine's backup restored over the database by the service manager that
// took it for the rollback (its own server).
void RestoreOnServer(const KeptDatabase& db, const ExclusiveDatabases& exclusive) {
    const fb::ServerPath split = fb::SplitServer(db.database);
    std::string service =
        split.server.empty() ? std::string(kLocalService) : split.server + kLocalService;
    std::string path = split.server.empty() ? db.database : split.path;
    for (const TakenDatabase& t : exclusive.Taken())
        if (t.database == db.database) {
            service = t.service;
            path = t.path;
        }
    std::ifstream in(FsPath(db.backup->path), std::ios::binary);
    if (!in)
        throw std::runtime_error(db.backup->path + ": не читается");
    fb::RestoreFromStream(
        service, vtSetting().Login(), path,
        [&in](char* buffer, std::size_t size) {
            in.read(buffer, static_cast<std::streamsize>(size));
            if (in.bad())
                throw std::runtime_error("резервная копия не читается");
            return static_cast<std::size_t>(in.gcount());
        },
        [] { environment().ProcessMessages(); });
}

// Each database back from its backup; false when one is not (said in its part).
bool PutDatabasesBack(WizardView& view, const KeptRun& run, const ExclusiveDatabases& exclusive,
                      RollbackResult& result) {
    bool all = true;
    for (std::size_t i = 0; i < run.databases.size(); ++i) {
        const KeptDatabase& db = run.databases[i];
        view.ZapisLabel("Откат: " + FileNameOf(fb::SplitServer(db.database).path));
        environment().ProcessMessages();
        try {
            if (ByRename(db))
                RenameBack(db);
            else
                RestoreOnServer(db, exclusive);
        } catch (const std::exception& e) {
            result.databases[i].problem = OneLine(RefusalReason(e));
            all = false;
        }
    }
    return all;
}

// Every database renamed back is brought online, and each database must open
// with its version record before.
bool CheckDatabasesBack(const KeptRun& run, RollbackResult& result) {
    bool all = true;
    for (std::size_t i = 0; i < run.databases.size(); ++i) {
        const KeptDatabase& db = run.databases[i];
        RollbackPart& part = result.databases[i];
        try {
            if (part.problem.empty() && ByRename(db))
                BringBack(kLocalService, db.database);
        } catch (const std::exception& e) {
            part.problem = "не открыта для работы: " + OneLine(RefusalReason(e));
        }
        if (!part.problem.empty()) {
            all = false;
            continue;
        }
        const DatabaseLevel level = QueryDatabaseLevel(db.database);
        if (!level.opened) {
            part.problem = "не открывается: " + OneLine(level.refusal);
        } else if (level.level != std::max(db.servicePack, -1) ||
                   (db.servicePack >= 0 && db.build >= 0 && level.build != db.build)) {
            part.problem = "после отката " + LevelText(level.level, level.build) +
                           ", до обновления было " + LevelText(db.servicePack, db.build);
        } else {
            part.back = true;
            continue;
        }
        all = false;
    }
    return all;
}

// The kept bytes written over the program file in one step; a file that was
// not there before is removed.
void PutProgramFileBack(const KeptProgramFile& file) {
    if (!file.kept) {
        if (const FileResult removed = RemoveFile(file.target); !removed)
            throw std::runtime_error(removed.reason);
        return;
    }
    const std::unique_ptr<ReplacingFile> out = SystemFileWriters().CreateReplacing(file.target);
    ReadFileInPieces(file.kept->path,
                     [&out](std::span<const std::uint8_t> bytes) { out->Write(bytes); });
    out->Commit();
}

bool PutFilesAndRegistryBack(const KeptRun& run, RollbackResult& result) {
    bool all = true;
    for (std::size_t i = 0; i < run.programFiles.size(); ++i) {
        try {
            PutProgramFileBack(run.programFiles[i]);
            result.programFiles[i].back = true;
        } catch (const std::exception& e) {
            result.programFiles[i].problem = OneLine(e.what());
            all = false;
        }
    }
    if (!run.registryKept)
        return all;
    // The registry names the release of the program files: with one of them
    // not back, it keeps naming this release.
    if (!all) {
        result.registry.front().problem = "не возвращён: не все файлы программы вернулись";
        return false;
    }
    InstalledVersionValues values;
    for (const KeptRegistryValue& v : run.registry)
        values.emplace_back(v.name, v.value);
    try {
        PutBackInstalledVersionValues(values);
        result.registry.front().back = true;
    } catch (const std::exception& e) {
        result.registry.front().problem = OneLine(e.what());
        return false;
    }
    return true;
}

void ReportParts(WizardView& view, const std::string& heading,
                 const std::vector<RollbackPart>& parts) {
    if (parts.empty())
        return;
    Say(view, heading);
    for (const RollbackPart& part : parts)
        Say(view, "  " + part.what + ": " +
                      (part.back              ? "возвращено"
                       : part.problem.empty() ? "не возвращено"
                                              : "не возвращено: " + part.problem));
}

int Ended(RollbackResult& result, const std::string& state, int status, const std::string& detail) {
    result.state = state;
    result.exitStatus = status;
    LogEvent(kEventRollback, detail);
    return status;
}

// The refusal of a database that the rollback could not shut down for itself.
int ReportRefusal(WizardView& view, const TakeRefusal& refusal, RollbackResult& result) {
    if (refusal.busy) {
        dialogs().ShowMessage(BusyRefusalMessage(refusal));
        Say(view, "Откат не выполнен: базы данных используются на других рабочих местах; "
                  "ничего не изменено");
        return Ended(result, "in use", kExitInUse, "базы данных используются: " + refusal.database);
    }
    const std::string line = refusal.database + ": " + OneLine(refusal.reason);
    result.problems.push_back(line);
    Say(view,
        "Откат не выполнен: база данных не закрыта для других: " + line + "; ничего не изменено");
    return Ended(result, "refused", kExitFailed, line);
}

// A database that its server restores from the backup whatever state it is in:
// the restore replaces it. One that a crash damaged, or one that a restore cut
// short left missing, cannot be shut down or opened first, and needs the
// rollback most.
bool RestoredWhateverItsState(const KeptRun& run, const std::string& database) {
    return std::any_of(run.databases.begin(), run.databases.end(),
                       [&database](const KeptDatabase& db) {
                           return db.database == database && db.backup && !ByRename(db);
                       });
}

// One run at a time, and what a killed run left given back first (but for the
// databases the rollback restores in any case).
int TakeTheRun(WizardView& view, const KeptRun& run, RollbackResult& result) {
    const Recovery recovery = RecoverInterruptedRun();
    if (recovery.anotherRun) {
        Say(view, "Откат не выполнен: идёт обновление этой установки; ничего не изменено");
        return Ended(result, "in use", kExitInUse, "идёт обновление");
    }
    std::vector<std::string> failures;
    for (const std::string& line : recovery.failures)
        if (!std::any_of(run.databases.begin(), run.databases.end(), [&](const KeptDatabase& db) {
                return line.rfind(db.database + ": ", 0) == 0 &&
                       RestoredWhateverItsState(run, db.database);
            }))
            failures.push_back(line);
    if (!failures.empty()) {
        Say(view, "Откат не выполнен: базы данных, закрытые прерванным обновлением, не "
                  "открываются:");
        for (const std::string& line : failures) {
            Say(view, "  " + line);
            result.problems.push_back(line);
        }
        return Ended(result, "refused", kExitFailed, failures.front());
    }
    CompleteKilledRuns(recovery.swapped, recovery.unchanged);
    return kExitDone;
}

// Shuts the databases down for the rollback. A database that its server
// restores in any case and that refuses for another reason than others'
// attachments is restored without being taken.
bool TakeDatabases(ExclusiveDatabases& exclusive, const KeptRun& run,
                   std::vector<std::string> databases, TakeRefusal& refusal) {
    while (!exclusive.ShutDown(databases, refusal)) {
        if (refusal.busy || !RestoredWhateverItsState(run, refusal.database))
            return false;
        databases.erase(std::remove(databases.begin(), databases.end(), refusal.database),
                        databases.end());
    }
    return true;
}

int Act(WizardView& view, KeptRun run, RollbackResult& result) {
    std::vector<std::string> databases;
    for (const KeptDatabase& db : run.databases)
        if (!RenamedBackAlready(db))
            databases.push_back(db.database);
    ExclusiveDatabases exclusive;
    TakeRefusal refusal;
    if (!TakeDatabases(exclusive, run, databases, refusal))
        return ReportRefusal(view, refusal, result);
    const bool renamed = PutDatabasesBack(view, run, exclusive, result);
    const std::vector<std::string> notOnline = exclusive.GiveBack();
    bool all = CheckDatabasesBack(run, result) && renamed;
    for (const std::string& line : notOnline) {
        result.problems.push_back("не открыта для работы: " + line);
        all = false;
    }
    if (all)
        all = PutFilesAndRegistryBack(run, result);
    else
        for (RollbackPart& part : result.programFiles)
            part.problem = "не возвращён: не все базы данных вернулись";

    Say(view, "");
    ReportParts(view, "Базы данных:", result.databases);
    ReportParts(view, "Файлы программы:", result.programFiles);
    ReportParts(view, "Реестр:", result.registry);
    for (const std::string& line : result.problems)
        Say(view, line);
    if (!all) {
        Say(view, "Откат не завершён. Запустите его ещё раз: он продолжит с того, что не "
                  "вернулось.");
        return Ended(result, "incomplete", kExitFailed, "не завершён: " + run.stamp);
    }
    run.rolledBack = true;
    SaveKeptRun(run);
    for (const KeptDatabase& db : run.databases)
        if (ByRename(db))
            RemoveFile(RolledBackAside(db));
    Say(view, "Установка возвращена к состоянию до обновления " + KeptRunTime(run.stamp) + ".");
    return Ended(result, "done", kExitDone, "выполнен: " + run.stamp);
}

} // namespace

RollbackResult& LastRollback() {
    static RollbackResult result;
    return result;
}

namespace {

// The newest kept run, or the status that ends the rollback (said).
std::optional<KeptRun> NewestRun(WizardView& view, RollbackResult& result, int& status) {
    const std::vector<KeptRunEntry> entries = ListKeptRuns();
    if (entries.empty()) {
        Say(view, "Сохранённых обновлений нет: вернуть установку не к чему.");
        status = Ended(result, "nothing", kExitFailed, "нет сохранённых обновлений");
        return std::nullopt;
    }
    const KeptRunEntry& newest = entries.front();
    if (!newest.run) {
        const std::string line = newest.path + ": " + newest.problem;
        result.problems.push_back(line);
        Say(view, "Откат невозможен: запись обновления не читается: " + line);
        status = Ended(result, "refused", kExitFailed, line);
        return std::nullopt;
    }
    result.run = newest.run->stamp;
    result.servicePack = newest.run->servicePack;
    result.build = newest.run->build;
    return newest.run;
}

} // namespace

bool RollbackOffered() {
    try {
        const std::vector<KeptRunEntry> entries = ListKeptRuns();
        return !entries.empty() && entries.front().run && !entries.front().run->rolledBack &&
               (entries.front().run->ChangedSomething() || !entries.front().run->complete);
    } catch (const std::exception&) {
        return false;
    }
}

int RollBackInstallation(WizardView& view) {
    RollbackResult& result = LastRollback();
    result = {};
    result.made = true;
    int status = kExitDone;
    std::optional<KeptRun> run = NewestRun(view, result, status);
    if (!run)
        return status;
    // A killed run is told as its recovery leaves it: a database it never
    // changed leaves its record, a kept original gets its size and checksum.
    if (!run->complete) {
        if (status = TakeTheRun(view, *run, result); status != kExitDone)
            return status;
        if (run = NewestRun(view, result, status); !run)
            return status;
    }
    if (run->rolledBack) {
        // A rollback cut short after its record: what it kept aside goes now.
        for (const KeptDatabase& db : run->databases)
            if (ByRename(db))
                RemoveFile(RolledBackAside(db));
        Say(view,
            "Установка уже возвращена к состоянию до обновления " + KeptRunTime(run->stamp) + ".");
        return Ended(result, "already", kExitDone, "уже выполнен: " + run->stamp);
    }
    if (!run->ChangedSomething()) {
        Say(view, "Обновление " + KeptRunTime(run->stamp) +
                      " прервано до первого изменения: возвращать нечего.");
        return Ended(result, "already", kExitDone, "нечего возвращать: " + run->stamp);
    }
    Describe(view, *run, result);
    result.problems = ProblemsOf(*run);
    if (!result.problems.empty()) {
        Say(view, "Откат невозможен, ничего не изменено:");
        for (const std::string& line : result.problems)
            Say(view, "  " + line);
        return Ended(result, "refused", kExitFailed, result.problems.front());
    }
    if (!dialogs().AskYesNo(Question(*run))) {
        Say(view, "Откат не выполнен: ничего не изменено.");
        result.state = "declined";
        return kExitDone;
    }
    if (status = TakeTheRun(view, *run, result); status != kExitDone)
        return status;
    return Act(view, *run, result);
}

std::string RollbackJson(const RollbackResult& result) {
    using Json = nlohmann::ordered_json;
    const auto parts = [](const std::vector<RollbackPart>& list) {
        Json array = Json::array();
        for (const RollbackPart& part : list) {
            Json item = {{"what", part.what}, {"from", part.from}, {"back", part.back}};
            if (!part.problem.empty())
                item["problem"] = part.problem;
            array.push_back(item);
        }
        return array;
    };
    Json j;
    j["report"] = "rollback";
    j["state"] = result.state;
    j["run"] = result.run.empty() ? Json() : Json(result.run);
    j["release"] = {{"servicePack", result.servicePack}, {"build", result.build}};
    j["problems"] = result.problems;
    j["databases"] = parts(result.databases);
    j["programFiles"] = parts(result.programFiles);
    j["registry"] = parts(result.registry);
    j["exitCode"] = result.exitStatus;
    return j.dump(2);
}

} // namespace vt
