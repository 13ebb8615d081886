#include "wizard/install_sequence.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>

#include "migration/catalogue_plan.h"
#include "migration/database_backup.h"
#include "migration/database_users.h"
#include "migration/dm_service_pack.h"
#include "migration/exclusive_databases.h"
#include "migration/firebird/fb.h"
#include "platform/file_primitives.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "servicepacks/schema_check.h"
#include "servicepacks/service_packs.h"
#include "startup/event_log.h"
#include "startup/installation.h"
#include "startup/interruption.h"
#include "startup/phase_marks.h"
#include "startup/settings.h"
#include "startup/startup_sequence.h"
#include "startup/views.h"
#include "wizard/end_state.h"
#include "wizard/program_files.h"
#include "wizard/run_keeping.h"
#include "wizard/start_page.h"
#include "wizard/upgrade_reports.h"

namespace vt {
namespace {

constexpr int kStepPauseMs = 50;
constexpr std::int32_t kNoDatabase = std::numeric_limits<std::int32_t>::max();

std::string ErrorText(const char* suffix) {
    return "Error " + std::to_string(CurrentLevel()) + suffix;
}

// The end of every path: label empty, bar at 0, the cursor back.
struct CommonEnd {
    WizardView& view;
    ~CommonEnd() {
        try {
            view.ZapisLabel("");
            view.ProgressBar1().SetPosition(0);
            view.SetBusyCursor(false);
        } catch (...) {
            // The view is going away with the window; nothing left to report on.
        }
    }
};

// The lowest level of the databases that open; the first database that is there
// but does not open goes into refused (and the level is then unknown).
std::int32_t LowestLevel(const std::vector<DatabaseLevel>& levels, DatabaseLevel& refused) {
    std::int32_t lowest = kNoDatabase;
    for (const DatabaseLevel& db : levels) {
        if (!db.refusal.empty()) {
            refused = db;
            return kNoDatabase;
        }
        if (db.opened)
            lowest = std::min(lowest, db.level);
    }
    return lowest;
}

// Nothing to upgrade is no success. No database found at all (a networked base
// folder missing from the registry makes every path relative; a share out of
// reach), or a database whose record is of another family, would pass every pack
// over, replace the program files and record a service pack that the databases do
// not have. The message that stops the install before any change, naming what was
// looked for and where, or the database and its Version; empty to go on. A
// missing optional database among others that are there is passed over.
std::string NothingToUpgrade(const std::vector<DatabaseLevel>& levels) {
    for (const DatabaseLevel& db : levels) {
        if (!db.opened || db.level >= 0)
            continue;
        const std::string record =
            db.family ? "Version = " + std::to_string(*db.family) + ", ожидается 700"
                      : "запись версии (vt_Setting) не читается";
        return "Обновление не установлено: база данных не этой версии программы\r" + db.path +
               "\r" + record;
    }
    if (std::any_of(levels.begin(), levels.end(),
                    [](const DatabaseLevel& db) { return db.opened; }))
        return {};
    const std::string& base = vtSetting().Dir.BaseDir;
    std::string message = "Обновление не установлено: не найдено ни одной базы данных\r"
                          "Папка баз данных: " +
                          (base.empty() ? std::string("не задана") : base) + "\rИскали:";
    for (const DatabaseLevel& db : levels)
        message += "\r" + db.path;
    return message;
}

// A database that is there and did not open, said; the exit status that follows.
// One that another run is shutting down (or has shut down) since the check of
// other users is in use elsewhere, as the check itself would have said.
int ReportUnreadDatabase(const DatabaseLevel& refused) {
    if (refused.shutDown) {
        dialogs().ShowMessage(DatabasesShutDownMessage({{refused.path, refused.refusal}}));
        return kExitInUse;
    }
    ReportUnopenedDatabase(refused.path, refused.refusal);
    return kExitFailed;
}

// The installation's level from the databases that open. A database that is there
// but does not open has an unknown level: going on without it could pass every
// pack over and report success for a database that was never upgraded.
// kExitDone, or the exit status after reporting why not, or after saying that
// there is nothing to upgrade.
int ReadCurrentLevel(const std::vector<DatabaseLevel>& levels) {
    DatabaseLevel refused;
    const std::int32_t lowest = LowestLevel(levels, refused);
    if (!refused.refusal.empty())
        return ReportUnreadDatabase(refused);
    if (const std::string stop = NothingToUpgrade(levels); !stop.empty()) {
        dialogs().ShowMessage(stop);
        return kExitFailed;
    }
    CurrentLevel() = lowest;
    return kExitDone;
}

void FailureLines(WizardView& view) {
    for (const char* line : {"Обновление не установлено", "", "Перезагрузите компьютер",
                             "Попробуйте еще раз установить обновления"})
        view.ZapisMemo3(line);
}

// What this run has done so far, for a run that is interrupted: what is done and
// what is not.
struct RunRecord {
    bool changesBegan = false;          // the packs started on the databases
    std::vector<std::string> packsDone; // packs that completed
    std::vector<std::string> onCopies;  // local databases upgraded on a copy
    bool copiesInPlace = false;         // their copies replaced them
    std::vector<std::string> inPlace;   // databases changed in place
    bool filePhase = false;             // program files being written
    int filesWritten = 0;
};
RunRecord& Record() {
    static RunRecord record;
    return record;
}

std::string PackList(const std::vector<std::string>& packs) {
    std::string text;
    for (const std::string& pack : packs)
        text += (text.empty() ? "" : ", ") + pack;
    return text;
}

// "Обновление прервано", what is done and what is not, and the event; the exit
// status of an interrupted run. Called once the databases are given back.
int ReportInterruption(WizardView& view) {
    const int signal = InterruptionSignal();
    const RunRecord& r = Record();
    std::vector<std::string> lines = {"Обновление прервано"};
    if (!r.changesBegan && !r.filePhase) {
        lines.push_back("Ничего не изменено.");
    } else {
        if (!r.onCopies.empty())
            lines.push_back(r.copiesInPlace
                                ? "Базы данных на этом компьютере обновлены."
                                : "Базы данных на этом компьютере не изменены (их копии удалены).");
        if (!r.inPlace.empty())
            lines.push_back(r.packsDone.empty()
                                ? "Базы данных на сервере не изменены."
                                : "Базы данных на сервере: выполнены пакеты " +
                                      PackList(r.packsDone) + "; остальные не выполнены.");
        lines.push_back(!r.filePhase ? "Файлы программы не изменены."
                        : r.filesWritten == 0 ? "Файлы программы не изменены."
                                              : "Файлы программы обновлены не все.");
        lines.push_back("Версия в реестре не изменена.");
    }
    lines.push_back("Запустите обновление ещё раз: оно продолжит с того, что не сделано.");
    std::string message;
    std::string detail = "сигнал " + std::to_string(signal) + ":";
    view.ZapisMemo3("");
    for (const std::string& line : lines) {
        view.ZapisMemo3(line);
        message += (message.empty() ? "" : "\r") + line;
        if (&line != &lines.front())
            detail += " " + line;
    }
    try {
        LogEvent(kEventInterrupted, detail);
    } catch (...) {
        // The log itself failed; the page and the exit status still tell.
    }
    dialogs().ShowMessage(message);
    // A closed console waits for this before the system ends the process: the
    // databases are back by now.
    InterruptionHandled();
    return InterruptionExitCode(signal);
}

bool Interrupted() {
    return InterruptionSignal() != 0;
}

// Before the first change: nobody else may be attached to a database that the
// packs will change, and every database that is there must open. The hold stays
// with the caller until the install ends. Returns the exit status that ends the
// install, or kExitDone to go on.
int HoldDatabases(WizardView& view, DatabaseHold& hold) {
    hold = DatabaseHold::Take(PackDatabases());
    if (!hold.Unopened().empty()) {
        ReportUnopenedDatabases(hold.Unopened());
        FailureLines(view);
        return kExitFailed;
    }
    if (!hold.Busy().empty()) {
        dialogs().ShowMessage(DatabasesBusyMessage(hold.Busy()));
        view.ZapisMemo3("Обновление не установлено: базы данных открыты другой программой");
        return kExitInUse;
    }
    if (!hold.ShutDown().empty()) {
        dialogs().ShowMessage(DatabasesShutDownMessage(hold.ShutDown()));
        view.ZapisMemo3("Обновление не установлено: базы данных используются на других "
                        "рабочих местах");
        return kExitInUse;
    }
    if (!hold.Unchecked().empty()) {
        ReportUncheckedDatabases(hold.Unchecked());
        FailureLines(view);
        return kExitFailed;
    }
    if (!hold.Others().empty()) {
        dialogs().ShowMessage(DatabasesInUseMessage(hold.Others()));
        view.ZapisMemo3("Обновление не установлено: базы данных используются на других "
                        "рабочих местах");
        return kExitInUse;
    }
    return kExitDone;
}

// The backups of this run, named after a failure: what an administrator restores
// if the rerun cannot mend what the failure left; and, when the run's record is
// there to go by, the one step that puts the whole installation back.
void NameBackups(WizardView& view, const std::vector<std::string>& backups,
                 const RunKeeping& keeping) {
    if (backups.empty())
        return;
    view.ZapisMemo3("");
    view.ZapisMemo3("Резервные копии баз данных, сделанные перед обновлением:");
    for (const std::string& path : backups)
        view.ZapisMemo3(path);
    const KeptRun& run = keeping.Run();
    if (!run.stamp.empty() && run.ChangedSomething() && FileExists(KeptRunPath(run.stamp)))
        view.ZapisMemo3(std::string("Вернуть установку к состоянию до обновления: ") +
                        kRollbackCommand);
}

// Before the first change, while the hold keeps everyone else out: a backup of
// every database that the packs may change. None when no pack is due (the
// databases stay as they are: a second workstation of a networked installation),
// or with --no-backup. Returns the exit status that ends the install, or
// kExitDone to go on; backups receives the files made.
int BackUpBeforeChanges(WizardView& view, const std::vector<std::string>& inPlace,
                        const std::vector<std::string>& onCopies, std::vector<std::string>& backups,
                        RunKeeping& keeping) {
    // Only the databases changed in place: a database upgraded on a copy keeps
    // its original file, and one the run leaves as it is needs nothing.
    const std::vector<std::string> changing =
        vtSetting().Profile.NoBackup ? std::vector<std::string>{} : inPlace;
    if (changing.empty() && onCopies.empty())
        return kExitDone;
    BackupProgress progress;
    progress.starting = [&view](const std::string& database) {
        view.ZapisLabel("Резервная копия: " + FileNameOf(fb::SplitServer(database).path));
        environment().ProcessMessages();
    };
    progress.waiting = [] {
        environment().ProcessMessages();
        if (Interrupted())
            throw std::runtime_error("прервано");
    };
    const BackupRun run = BackUpDatabases(changing, progress, onCopies);
    if (Interrupted())
        return InterruptionExitCode(InterruptionSignal());
    if (!run.heldElsewhere.empty()) {
        dialogs().ShowMessage(DatabasesShutDownMessage({{run.heldElsewhere, run.heldReason}}));
        view.ZapisMemo3("Обновление не установлено: базы данных используются на других "
                        "рабочих местах");
        return kExitInUse;
    }
    if (!run.refusal.empty()) {
        dialogs().ShowMessage(run.refusal);
        FailureLines(view);
        return kExitFailed;
    }
    // Named only if the install fails: a completed one shows the lines it always has.
    backups = run.made;
    for (std::size_t i = 0; i < run.made.size(); ++i)
        keeping.NoteBackup(run.of[i], run.made[i]);
    return kExitDone;
}

// An error that no step expected: the user learns what failed and on which file,
// not only that something did. Called inside the handler.
void ReportUnexpectedError() noexcept {
    std::string reason = "неизвестная ошибка";
    try {
        throw;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    try {
        dialogs().ShowMessage("Обновление не установлено из-за непредвиденной ошибки:\r" + reason);
    } catch (...) {
        // No way left to tell; the exit status still says the install did not complete.
    }
}

// Step 6 of the sequence: false when a pack failed (after its message).
bool WalkChain(WizardView& view) {
    for (const ServicePackStep& step : ServicePackChain()) {
        if (CurrentLevel() != step.requiredLevel) {
            // A pack passed over moves the bar as far as it would have moved it.
            view.ProgressBar1().StepBy(step.constant);
            continue;
        }
        if (Interrupted())
            return false;
        view.ZapisLabel(step.label);
        MarkPhase(step.pack);
        const ScopedStatementPack pack(step.pack);
        if (!step.entry()) {
            // A statement cancelled by an interruption is no failure of the pack.
            if (!Interrupted())
                dialogs().ShowMessage(step.failureMessage);
            return false;
        }
        Record().packsDone.push_back(step.pack);
        if (Interrupted())
            return false;
        if (step.rereadLevel && ReadCurrentLevel(QueryServicePackLevels()) != kExitDone)
            return false;
    }
    return true;
}

// A step of the run's record of what was there before; the reason it failed, or
// empty.
std::string KeepInRecord(const std::function<void()>& step) {
    try {
        step();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The program files that the file phase may replace or delete, in the
// program folder: a private copy of each goes into the run's record first.
std::vector<std::string> ReplacedProgramFiles() {
    const std::string& dir = vtSetting().Dir.ProgramDir;
    std::vector<std::string> targets;
    for (const OldProgramFile& old : OldProgramFiles())
        targets.push_back(dir + old.fileName);
    for (const InstallFile& file : InstallFiles()) {
        const std::string target = dir + file.fileName;
        // A file deleted first and then written again is set aside once.
        if ((file.overwrite || !FileExists(target)) &&
            std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    }
    return targets;
}

// The outcome a run's record keeps of its exit status.
std::string OutcomeOf(int status) {
    switch (status) {
    case kExitDone:
        return "done";
    case kExitDiffers:
        return "differs";
    case 130:
    case 143:
        return "interrupted";
    default:
        return "failed";
    }
}

// Every pack passed over: nothing in any database will change.
void PassOverChain(WizardView& view) {
    for (const ServicePackStep& step : ServicePackChain())
        view.ProgressBar1().StepBy(step.constant);
}

void FileStepEnd(WizardView& view) {
    view.ProgressBar1().StepBy(1);
    environment().Pause(kStepPauseMs);
}

// Step 1 of the file table: what a killed run left beside the program files goes,
// then the old program files that this release does not replace. Every deletion
// is tried whatever the flag; one that fails is named with the system's reason on
// the install page, in a message and in its event, before its coded message.
void DeleteOldFiles(WizardView& view, bool& errorFlag) {
    const std::string& dir = vtSetting().Dir.ProgramDir;
    for (const InstallFile& file : InstallFiles())
        RemoveLeftovers(dir, file.fileName);
    for (const OldProgramFile& old : OldProgramFiles()) {
        view.ZapisLabel(std::string(" Удаление: ") + old.fileName);
        if (const FileResult deleted = f_DeleteFile(dir + old.fileName); !deleted) {
            errorFlag = true;
            LogEvent(old.errorEvent, std::string(old.fileName) + ": не удалён: " + deleted.reason);
            view.ZapisMemo3(std::string(old.fileName) + " - не удалён: " + deleted.reason);
            dialogs().ShowMessage("Не удалён файл " + dir + old.fileName + "\r" + deleted.reason);
        }
        if (errorFlag)
            dialogs().ShowMessage(ErrorText(old.messageSuffix));
    }
    FileStepEnd(view);
}

// The message of a program file that was not written: the file and why.
void ShowNotWritten(const std::string& fileName, const std::string& reason) {
    dialogs().ShowMessage("Не переписан файл " + vtSetting().Dir.ProgramDir + fileName + "\r" +
                          reason);
}

// A program file that was not written: which one and the system's reason, on the
// install page, in a message (the window's box; stderr headless) and in the
// row's event. Its old file is still in place.
void ReportFileNotWritten(WizardView& view, const InstallFile& file, const std::string& reason) {
    LogEvent(file.errorEvent, std::string(file.fileName) + ": " + reason);
    view.ZapisMemo3(std::string(file.fileName) + " - не переписан: " + reason);
    ShowNotWritten(file.fileName, reason);
}

// Steps 2 to 6: written only while the flag is clear; an error raised while a
// file is written sets the flag and is reported with its reason.
void WriteNewFiles(WizardView& view, bool& errorFlag) {
    for (const InstallFile& file : InstallFiles()) {
        if (Interrupted())
            return;
        if (!errorFlag) {
            ++Record().filesWritten;
            try {
                UstanovkaFile(view, errorFlag, file.eventBase, file.resource, file.type,
                              file.overwrite, file.fileName);
            } catch (const std::exception& e) {
                errorFlag = true;
                ReportFileNotWritten(view, file, e.what());
            } catch (...) {
                errorFlag = true;
                ReportFileNotWritten(view, file, "неизвестная ошибка");
            }
        }
        if (errorFlag && file.messageSuffix)
            dialogs().ShowMessage(ErrorText(file.messageSuffix));
        FileStepEnd(view);
    }
}

// The new service pack and build into the registry; whether the run succeeded is
// said afterwards, from what the run left (ReportEndState). False after saying
// why when the registry did not take them (the old values are back then, or the
// message says they are not): the install did not complete.
bool Register(WizardView& view) {
    const ProgramVersion& own = wizardValues().Version;
    view.ZapisLabel("Регистрация");
    if (vtSetting().Profile.KeepRegistry)
        return true;
    try {
        WriteInstalledVersion(own.ServicePack, own.Build);
        return true;
    } catch (const std::exception& e) {
        LogEvent(98, e.what());
        view.ZapisMemo3("");
        view.ZapisMemo3("Обновление версии 7.00 не завершено");
        view.ZapisMemo3(e.what());
        dialogs().ShowMessage("Обновление версии 7.00 не завершено\r" + std::string(e.what()));
        return false;
    }
}

// Databases of a newer release than this program: its older program files and
// packs must not be put over them, as the registry's downgrade is refused. The
// message naming them, or empty.
std::string NewerDatabases(const std::vector<DatabaseLevel>& levels) {
    const ProgramVersion& own = wizardValues().Version;
    std::string message;
    for (const DatabaseLevel& db : levels) {
        if (!db.opened || !IsNewerRecord(db.level, db.build, own))
            continue;
        const std::string record = db.path + ": Service Pack " + std::to_string(db.level) +
                                   ", сборка " + std::to_string(db.build);
        message += "\r" + record;
        LogEvent(kEventDatabaseNewer, record);
    }
    if (message.empty())
        return {};
    return "Обновление не возможно: базы данных более новой версии, чем это обновление "
           "(Service Pack " +
           std::to_string(own.ServicePack) + ", сборка " + std::to_string(own.Build) +
           "):" + message + "\rИспользуйте обновление той версии, которой они обновлены.";
}

// What decides whether the run can start at all, before any plan: the server
// orders database's path and databases of a newer release. The exit status that
// ends the run (after its message), or kExitDone; levels receives the databases'
// levels as read for it.
int CheckBeforeAnything(WizardView& view, std::vector<DatabaseLevel>& levels) {
    if (const std::string problem = ResolveServerOrdersPath(); !problem.empty()) {
        LogEvent(kEventServerOrdersUnknown, problem);
        dialogs().ShowMessage("Обновление не начато: " + problem + "\rНичего не изменено.");
        FailureLines(view);
        return kExitFailed;
    }
    levels = QueryServicePackLevels();
    if (const std::string newer = NewerDatabases(levels); !newer.empty()) {
        dialogs().ShowMessage(newer);
        view.ZapisMemo3("Обновление не установлено: базы данных более новой версии");
        return kExitNotPossible;
    }
    return kExitDone;
}

// The engine would not shut a database down for this run: someone attached
// between the check and the shutdown (listed, exit 5), or another reason.
int ReportTakeRefusal(WizardView& view, const TakeRefusal& refusal) {
    if (refusal.busy) {
        dialogs().ShowMessage(BusyRefusalMessage(refusal));
        view.ZapisMemo3("Обновление не установлено: базы данных используются на других "
                        "рабочих местах");
        return kExitInUse;
    }
    LogEvent(kEventBackupRefused, refusal.database + ": " + refusal.reason);
    dialogs().ShowMessage("База данных не закрыта для других пользователей на время "
                          "обновления:\r" +
                          refusal.database + "\r" + refusal.reason +
                          "\rОбновление не начато, ничего не изменено.");
    FailureLines(view);
    return kExitFailed;
}

// A copy that opens and whose version record reads as the packs leave it: the
// packs completed on it. What else the check finds is this release's verdict
// on it, as it was for a database changed in place.
bool CopyComplete(const EndState& state, const std::string& database) {
    const std::string record = database + ": запись версии";
    return std::none_of(
               state.unopened.begin(), state.unopened.end(),
               [&database](const UnopenedDatabase& db) { return db.database == database; }) &&
           std::none_of(state.findings.begin(), state.findings.end(),
                        [&record](const std::string& line) { return line.rfind(record, 0) == 0; });
}

// The copies replace their databases only once the check finds each complete; a
// copy that is not stays a copy (removed when the databases are given back) and
// every database keeps its old file. checked receives the databases' end state
// when the copies went in.
int PutCopiesInPlace(WizardView& view, ExclusiveDatabases& exclusive,
                     std::optional<EndState>& checked, RunKeeping& keeping) {
    const std::vector<std::string> copies = exclusive.OnCopies();
    if (copies.empty() || Interrupted())
        return kExitDone;
    view.ZapisLabel("Проверка баз данных");
    MarkPhase("verification of the copies");
    EndState state = CheckEndState({.databases = true, .programFiles = false, .registry = false});
    if (Interrupted())
        return kExitDone;
    if (!std::all_of(copies.begin(), copies.end(),
                     [&state](const std::string& db) { return CopyComplete(state, db); })) {
        view.ZapisMemo3("");
        view.ZapisMemo3("Обновление баз данных на этом компьютере не завершено; они оставлены "
                        "без изменений.");
        return kExitDone;
    }
    MarkPhase("copies put in place");
    if (const std::string failure = exclusive.PutCopiesInPlace(!vtSetting().Profile.NoBackup);
        !failure.empty()) {
        LogEvent(kEventNotComplete, failure);
        view.ZapisMemo3("");
        view.ZapisMemo3("База данных не заменена обновлённой копией: " + failure);
        dialogs().ShowMessage("База данных не заменена обновлённой копией:\r" + failure +
                              "\rОна оставлена без изменений.");
        return kExitFailed;
    }
    Record().copiesInPlace = true;
    std::vector<std::pair<std::string, std::string>> originals;
    for (const TakenDatabase& t : exclusive.Taken())
        if (t.swapped && !t.kept.empty())
            originals.emplace_back(t.database, t.kept);
    if (const std::string failure = KeepInRecord([&] { keeping.KeepOriginals(originals); });
        !failure.empty())
        view.ZapisMemo3("Сведения об исходных файлах баз данных не записаны: " + failure);
    for (const std::string& database : copies)
        RemoveOldBackups(database, exclusive.KeptOriginals());
    checked = std::move(state);
    return kExitDone;
}

// The packs under the run's exclusive hold: the databases shut down for it, the
// in-place ones backed up, the local ones copied; then the packs, and the copies
// put in place. An interruption ends it at the next safe point.
int ChangeExclusively(WizardView& view, ExclusiveDatabases& exclusive,
                      const std::vector<std::string>& changing, std::vector<std::string>& backups,
                      std::optional<EndState>& checked, RunKeeping& keeping) {
    TakeRefusal refusal;
    MarkPhase("shutdown for the run");
    if (!exclusive.ShutDown(changing, refusal))
        return Interrupted() ? kExitDone : ReportTakeRefusal(view, refusal);
    Record().onCopies = exclusive.OnCopies();
    Record().inPlace = exclusive.InPlace();
    if (const int refused =
            BackUpBeforeChanges(view, exclusive.InPlace(), exclusive.OnCopies(), backups, keeping);
        refused != kExitDone || Interrupted())
        return Interrupted() ? kExitDone : refused;
    MarkPhase("hold of the databases changed in place");
    if (!exclusive.HoldInPlace(refusal))
        return Interrupted() ? kExitDone : ReportTakeRefusal(view, refusal);
    if (!exclusive.OnCopies().empty())
        view.ZapisLabel("Копии баз данных");
    MarkPhase("copies");
    if (!exclusive.MakeCopies(
            [] {
                environment().ProcessMessages();
                return !Interrupted();
            },
            refusal)) {
        if (Interrupted())
            return kExitDone;
        LogEvent(kEventBackupRefused, refusal.database + ": " + refusal.reason);
        dialogs().ShowMessage("Не удалось сделать копию базы данных для обновления:\r" +
                              refusal.database + "\r" + refusal.reason +
                              "\rОбновление не начато, ничего не изменено.");
        FailureLines(view);
        return kExitFailed;
    }
    std::vector<std::string> taken = exclusive.InPlace();
    for (const std::string& database : exclusive.OnCopies())
        taken.push_back(database);
    if (const std::string failure = KeepInRecord([&] { keeping.KeepDatabases(taken); });
        !failure.empty()) {
        LogEvent(kEventBackupRefused, failure);
        dialogs().ShowMessage("Не удалось записать, что было до обновления (для отката):\r" +
                              failure + "\rОбновление не начато, ничего не изменено.");
        FailureLines(view);
        return kExitFailed;
    }
    Record().changesBegan = true;
    ChangeScope onlyPlanned(changing);
    MarkPhase("packs");
    if (!WalkChain(view)) {
        if (Interrupted())
            return kExitDone;
        if (!exclusive.OnCopies().empty()) {
            view.ZapisMemo3("");
            view.ZapisMemo3("Базы данных на этом компьютере не изменены: обновлялись их копии.");
        }
        NameBackups(view, backups, keeping);
        return kExitFailed;
    }
    return PutCopiesInPlace(view, exclusive, checked, keeping);
}

// Every database that the run shut down comes back online; one that does not is
// said, and the run did not complete.
bool GiveBackDatabases(WizardView& view, ExclusiveDatabases& exclusive) {
    const std::vector<std::string> failures = exclusive.GiveBack();
    if (failures.empty())
        return true;
    std::string message = "Базы данных не открыты для работы после обновления:";
    view.ZapisMemo3("");
    view.ZapisMemo3("Базы данных не открыты для работы после обновления:");
    for (const std::string& line : failures) {
        LogEvent(kEventNotOnline, line);
        view.ZapisMemo3(line);
        message += "\r" + line;
    }
    dialogs().ShowMessage(message + "\rЗапустите обновление ещё раз: оно откроет их.");
    return false;
}

// Changes the databases under the hold: the plan made again now that nobody else
// can change them decides the backups, and nothing outside it may change. Returns
// the exit status that ends the run, or kExitDone; checked receives the end
// state of the databases when it was taken before the copies went in.
int ChangeDatabases(WizardView& view, std::vector<std::string>& backups,
                    std::optional<EndState>& checked, RunKeeping& keeping) {
    DatabaseHold hold;
    MarkPhase("check of other users");
    if (const int refused = HoldDatabases(view, hold); refused != kExitDone)
        return Interrupted() ? ReportInterruption(view) : refused;
    const auto stopped = [&view](int status) {
        if (Interrupted())
            return ReportInterruption(view);
        if (status == kExitInUse)
            view.ZapisMemo3("Обновление не установлено: базы данных используются на других "
                            "рабочих местах");
        else
            FailureLines(view);
        return status;
    };
    MarkPhase("plan under the hold");
    // Nobody else can change the databases now: the levels read once serve the
    // check, the plan and the run's record.
    const std::vector<DatabaseLevel> levels = QueryServicePackLevels();
    if (const int unread = ReadCurrentLevel(levels); unread != kExitDone)
        return stopped(unread);
    const UpgradePlan plan = PlanUpgrade(levels, PlanExtent::UntilEveryDatabaseChanges);
    if (Interrupted())
        return ReportInterruption(view);
    // A database that opened a moment ago and not for the plan: the packs must
    // not start on a plan that leaves it out.
    if (!plan.unread.refusal.empty())
        return stopped(ReportUnreadDatabase(plan.unread));
    std::vector<std::string> changing;
    for (const std::string& database : PackDatabases())
        if (plan.catalogue.Changes(database))
            changing.push_back(database);
    // A database shut down for one user admits one attachment: the hold's own
    // go first. From the check to the shutdown anyone who attaches is refused by
    // the shutdown in turn.
    keeping.NoteLevels(levels);
    hold.Release();
    ExclusiveDatabases exclusive;
    const int outcome = ChangeExclusively(view, exclusive, changing, backups, checked, keeping);
    MarkPhase("databases online");
    const bool givenBack = GiveBackDatabases(view, exclusive);
    if (Interrupted())
        return ReportInterruption(view);
    return outcome == kExitDone && !givenBack ? kExitFailed : outcome;
}

// What a killed run left: its databases online again, its copies gone; the
// exit status that ends the run (another upgrade runs now, or something could
// not be given back: said), or kExitDone.
int RecoverKilledRun(WizardView& view) {
    const Recovery recovery = RecoverInterruptedRun();
    if (recovery.anotherRun) {
        std::vector<UnopenedDatabase> busy;
        for (const std::string& database : PackDatabases())
            if (DatabaseIsThere(database))
                busy.push_back({database, "идёт другое обновление"});
        dialogs().ShowMessage(DatabasesBusyMessage(busy));
        view.ZapisMemo3("Обновление не установлено: базы данных открыты другой программой");
        return kExitInUse;
    }
    const std::vector<std::string>& failures = recovery.failures;
    if (failures.empty()) {
        CompleteKilledRuns(recovery.swapped, recovery.unchanged);
        return kExitDone;
    }
    std::string message = "Базы данных, закрытые прерванным обновлением, не открываются для "
                          "работы:";
    for (const std::string& line : failures) {
        LogEvent(kEventNotOnline, line);
        message += "\r" + line;
    }
    dialogs().ShowMessage(message + "\rОбновление не начато.");
    FailureLines(view);
    return kExitFailed;
}

// Steps 1 to 10; returns the exit status. backups receives the backups made
// before the first change.
int RunSteps(WizardView& view, std::vector<std::string>& backups, RunKeeping& keeping) {
    Record() = {};
    // An interruption cancels the statement that runs; the run stops at its next
    // safe point, gives its databases back and says what is done.
    const ScopedInterruptionHook cancel([](int) { fb::CancelRunningOperations(); });
    view.SetBusyCursor(true);
    view.SetButton1Visible(false);
    environment().ProcessMessages();

    view.ProgressBar1().SetPosition(0);
    view.ProgressBar1().SetMaximum(kInstallBarMaximum);
    LogEvent(3);
    view.ZapisMemo3("Установка обновлений...");
    MarkPhase("killed run, server orders path, levels");
    if (const int stop = RecoverKilledRun(view); stop != kExitDone)
        return stop;
    std::vector<DatabaseLevel> levels;
    if (const int stop = CheckBeforeAnything(view, levels); stop != kExitDone)
        return Interrupted() ? ReportInterruption(view) : stop;
    // What the packs will do, before anything else: a run that changes no
    // database takes no hold and makes no backup, so a workstation whose
    // databases are already upgraded is not kept out while the suite runs. A
    // pack that would fail is not "nothing to do", even when it would send
    // nothing: the run goes the normal way so that its failure is reported. The
    // first pack that would send something settles it; the run plans the whole
    // chain again once it holds the databases.
    MarkPhase("plan");
    const UpgradePlan plan = PlanUpgrade(levels, PlanExtent::UntilChange);
    if (Interrupted())
        return ReportInterruption(view);
    std::optional<EndState> checked;
    if (plan.complete && plan.failedPack.empty() && plan.catalogue.Empty()) {
        CurrentLevel() = plan.level;
        PassOverChain(view);
    } else if (const int stop = ChangeDatabases(view, backups, checked, keeping);
               stop != kExitDone) {
        return stop;
    }
    // The databases' end state as checked on their copies, or checked now.
    const auto verdict = [&checked](EndStateScope scope) {
        scope.databases = !checked;
        EndState state = CheckEndState(scope);
        if (checked)
            state.Add(*checked);
        return state;
    };

    const InstallProfile& profile = vtSetting().Profile;
    if (profile.ServiceMode) {
        const int code = ReportEndState(view, verdict({.programFiles = false, .registry = false}));
        view.CloseWindow();
        return code;
    }
    if (Interrupted())
        return ReportInterruption(view);

    view.ZapisLabel("");
    MarkPhase("file phase");
    bool errorFlag = false;
    if (const std::string failure =
            KeepInRecord([&] { keeping.SetAsideProgramFiles(ReplacedProgramFiles()); });
        !failure.empty()) {
        LogEvent(98, failure);
        dialogs().ShowMessage("Не удалось сохранить прежние файлы программы (для отката):\r" +
                              failure + "\rФайлы программы не изменены.");
        FailureLines(view);
        return kExitFailed;
    }
    Record().filePhase = true;
    DeleteOldFiles(view, errorFlag);
    WriteNewFiles(view, errorFlag);
    KeepInRecord([&] { keeping.ForgetUnchangedProgramFiles(); });
    if (Interrupted())
        return ReportInterruption(view);

    if (errorFlag) {
        FailureLines(view);
        LogEvent(5);
        LogEvent(4);
        return kExitFailed;
    }
    MarkPhase("registry");
    if (const std::string failure = KeepInRecord([&] {
            if (!profile.KeepRegistry)
                keeping.KeepRegistry();
        });
        !failure.empty()) {
        LogEvent(98, failure);
        dialogs().ShowMessage("Не удалось записать прежние значения реестра (для отката):\r" +
                              failure);
        FailureLines(view);
        return kExitFailed;
    }
    const bool registered = Register(view);
    LogEvent(4);
    if (!registered)
        return kExitFailed;
    MarkPhase("final check");
    return ReportEndState(view, verdict({.programFiles = true, .registry = !profile.KeepRegistry}));
}

} // namespace

std::int32_t& CurrentLevel() {
    static std::int32_t level = 0;
    return level;
}

std::span<const InstallFile> InstallFiles() {
    static const InstallFile files[] = {
        {4, "BPL5", "BPL", true, "vt5.bpl", 61, nullptr},
        {5, "INDY70", "BPL", false, "indy70.bpl", 61, "_104"},
        {3, "KELBO7", "EXE", true, "kelbo700.exe", 62, "_105"},
        {2, "VT7D", "EXE", true, "vt700_d.exe", 63, "_106"},
        {1, "VT7H", "EXE", true, "vt700_h.exe", 64, "_107"},
    };
    return files;
}

// Only the file that this release does not carry. The others are never deleted
// before their new copy is complete: a failed write (a full disk, a file in use)
// would leave the workstation without the program.
std::span<const OldProgramFile> OldProgramFiles() {
    static const OldProgramFile files[] = {
        {"vt700_d.exe", "_102", 63},
    };
    return files;
}

void UstanovkaFile(WizardView& view, bool& errorFlag, std::int32_t eventBase,
                   const std::string& resource, const std::string& type, bool overwrite,
                   const std::string& fileName) {
    view.ZapisLabel(" Установка " + fileName);
    environment().Pause(kStepPauseMs);
    std::string reason;
    std::string line;
    switch (f_ResourceToFile(eventBase, resource, type, overwrite, fileName, &reason)) {
    case 0:
        view.ZapisMemo3(fileName + " - переписан");
        return;
    case 1:
        line = fileName + " занят";
        break;
    case 2:
        line = fileName + "- не переписан. Сбой в системе - 2";
        break;
    default:
        return; // not carried, or kept as it is: no line, no failure
    }
    errorFlag = true;
    view.ZapisMemo3(line + ": " + reason);
    ShowNotWritten(fileName, reason);
}

int InstallSequence(WizardView& view) {
    if (InstallDeclined()) {
        // The start page never offers the install then; a caller that runs it
        // anyway gets the reason rather than an upgrade on a server the user refused.
        view.SetButton1Visible(false);
        view.ZapisMemo3(kInstallDeclinedText);
        return kExitFailed;
    }
    CommonEnd end{view};
    std::vector<std::string> backups;
    const ProgramVersion& own = wizardValues().Version;
    RunKeeping keeping(own.ServicePack, own.Build);
    try {
        const int status = RunSteps(view, backups, keeping);
        keeping.Finish(OutcomeOf(status));
        return status;
    } catch (...) {
        keeping.Finish(OutcomeOf(kExitFailed));
        try {
            LogEvent(98);
        } catch (...) {
            // The log itself failed; the status still says the install did not complete.
        }
        ReportUnexpectedError();
        try {
            NameBackups(view, backups, keeping);
        } catch (...) {
            // The view is gone; the message above has been shown.
        }
        return kExitFailed;
    }
}

namespace {

// Whether the plan so far is as far as the extent asks: the rest of the chain
// could not change what its caller decides.
bool Settled(const CataloguePlan& catalogue, PlanExtent extent,
             const std::vector<std::string>& present) {
    switch (extent) {
    case PlanExtent::Whole:
        return false;
    case PlanExtent::UntilChange:
        return !catalogue.Empty();
    case PlanExtent::UntilEveryDatabaseChanges:
        return std::all_of(present.begin(), present.end(),
                           [&catalogue](const std::string& db) { return catalogue.Changes(db); });
    }
    return false;
}

} // namespace

UpgradePlan PlanUpgrade(PlanExtent extent) {
    return PlanUpgrade(QueryServicePackLevels(), extent);
}

UpgradePlan PlanUpgrade(const std::vector<DatabaseLevel>& levels, PlanExtent extent) {
    UpgradePlan plan;
    // The plan reads only: no temporary database is removed, no bar moves, and
    // the run's own level and counter are left as they were.
    const ScopedReadOnlyRun readOnly(true);
    const ScopedProgressSink noBar(nullptr);
    struct Restore {
        std::int32_t level, counter;
        ~Restore() {
            CurrentLevel() = level;
            OperationCounter = counter;
        }
    } restore{CurrentLevel(), OperationCounter};

    PlanScope scope(plan.catalogue);
    std::vector<std::string> present;
    if (extent == PlanExtent::UntilEveryDatabaseChanges)
        for (const std::string& database : PackDatabases())
            if (DatabaseIsThere(database))
                present.push_back(database);
    DatabaseLevel refused;
    CurrentLevel() = LowestLevel(levels, refused);
    plan.level = CurrentLevel();
    // A database that does not open cannot be planned, and nothing to upgrade is
    // not an empty plan: the install's own checks stop both.
    if (!refused.refusal.empty() || !NothingToUpgrade(levels).empty()) {
        plan.complete = false;
        plan.unread = refused;
        return plan;
    }
    for (const ServicePackStep& step : ServicePackChain()) {
        if (CurrentLevel() != step.requiredLevel)
            continue;
        const ScopedStatementPack pack(step.pack);
        if (!step.entry()) {
            plan.failedPack = step.pack;
            break;
        }
        if (Settled(plan.catalogue, extent, present)) {
            plan.complete = false;
            break;
        }
        if (step.rereadLevel) {
            CurrentLevel() = LowestLevel(QueryServicePackLevels(), refused);
            if (!refused.refusal.empty()) {
                plan.complete = false;
                plan.unread = refused;
                break;
            }
        }
    }
    return plan;
}

std::vector<std::string> PacksWithStatements(const UpgradePlan& plan) {
    std::vector<std::string> packs;
    for (const ServicePackStep& step : ServicePackChain())
        for (const SentStatement& statement : plan.catalogue.Statements())
            if (statement.pack == step.pack) {
                packs.push_back(step.pack);
                break;
            }
    return packs;
}

int StatusReport(WizardView& view) {
    view.ZapisMemo1("");
    view.ZapisMemo1("Service Pack баз данных:");
    bool unopened = false;
    bool newer = false;
    if (const std::string problem = ResolveServerOrdersPath(); !problem.empty()) {
        unopened = true;
        view.ZapisMemo1("  Серверные заказы: " + problem);
    }
    const ProgramVersion& own = wizardValues().Version;
    std::int32_t lowest = kNoDatabase;
    std::vector<std::string> listed;
    for (const DatabaseLevel& db : QueryServicePackLevels()) {
        listed.push_back(db.path);
        std::string line = "  " + db.path + ": ";
        if (!db.refusal.empty()) {
            unopened = true;
            line += "не открывается: " + db.refusal;
            for (std::size_t at = line.find('\n'); at != std::string::npos;
                 at = line.find('\n', at))
                line.insert(++at, "    ");
        } else if (!db.opened) {
            line += "файла нет";
        } else {
            lowest = std::min(lowest, db.level);
            line += db.level < 0 ? "нет версии 7.00" : std::to_string(db.level);
            if (db.level >= 0 && IsNewerRecord(db.level, db.build, own)) {
                newer = true;
                line += ", сборка " + std::to_string(db.build) +
                        ": новее этого обновления, установка невозможна";
            }
        }
        view.ZapisMemo1(line);
    }
    if (const std::vector<std::string> left = DatabasesLeftShutDown(); !left.empty()) {
        view.ZapisMemo1("Закрыты прерванным обновлением, никто не может с ними работать:");
        for (const std::string& database : left)
            view.ZapisMemo1("  " + database);
        view.ZapisMemo1("  Запустите обновление ещё раз: оно откроет их и завершит обновление.");
    }
    if (lowest == kNoDatabase)
        view.ZapisMemo1("Наименьший Service Pack: ни одна база данных не открывается");
    else
        view.ZapisMemo1("Наименьший Service Pack: " + std::to_string(lowest));
    // Due is what would send something: a pack whose every change is in place
    // is not, whatever the level says.
    const UpgradePlan plan = PlanUpgrade();
    std::string packs;
    for (const std::string& pack : PacksWithStatements(plan))
        packs += (packs.empty() ? "" : ", ") + pack;
    // An incomplete plan of an installation without a database says nothing is due;
    // one with a database out of reach cannot say.
    if (!plan.complete && unopened)
        view.ZapisMemo1("Service Pack к установке: неизвестно, не все базы данных открываются");
    else
        view.ZapisMemo1(packs.empty() ? "Service Pack к установке: нет"
                                      : "Service Pack к установке: " + packs);
    if (!plan.failedPack.empty()) {
        unopened = true;
        view.ZapisMemo1("Service Pack " + plan.failedPack +
                        " не будет установлен: обновление остановится на нём");
    }

    // The newest backup of each database, for an administrator about to restore.
    view.ZapisMemo1("Резервные копии баз данных:");
    for (const std::string& database : PackDatabases()) {
        if (!DatabaseIsThere(database))
            continue;
        const std::vector<std::string> backups = BackupsOf(database);
        view.ZapisMemo1("  " + database + ": " + (backups.empty() ? "нет" : backups.front()));
    }
    for (const std::string& line : KeptRunLines(CollectKeptRuns()))
        view.ZapisMemo1(line);

    // Who else is attached: what would keep the install from starting now.
    DatabaseHold hold = DatabaseHold::Take(PackDatabases());
    hold.Release();
    // One line for each database the hold could not take, unless said above.
    const auto say = [&view, &unopened](const std::vector<UnopenedDatabase>& databases,
                                        const std::string& what,
                                        const std::vector<std::string>& saidAbove) {
        for (const UnopenedDatabase& db : databases) {
            unopened = true;
            if (std::find(saidAbove.begin(), saidAbove.end(), db.database) != saidAbove.end())
                continue;
            std::string reason = db.reason;
            std::replace(reason.begin(), reason.end(), '\n', ' ');
            view.ZapisMemo1(what + ": " + db.database + ": " + reason);
        }
    };
    say(hold.Unopened(), "Не открывается", listed);
    // Those a killed run of this computer left are listed above with what to do.
    say(hold.ShutDown(), "Закрыта для всех (обновление на другом рабочем месте или администратор)",
        DatabasesLeftShutDown());
    say(hold.Unchecked(), "Не удалось проверить другие подключения", {});
    if (!hold.Others().empty()) {
        view.ZapisMemo1("Другие подключения к базам данных (установка сейчас невозможна):");
        for (const std::string& line : OtherAttachmentLines(hold.Others()))
            view.ZapisMemo1("  " + line);
    } else if (hold.Unchecked().empty()) {
        // Said only when every database answered: otherwise it would be a guess.
        view.ZapisMemo1("Другие подключения к базам данных: нет");
    }
    if (unopened)
        return kExitFailed;
    return newer ? kExitNotPossible : kExitDone;
}

} // namespace vt
