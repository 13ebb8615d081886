/*
 * Builds the administrators' reports without changing anything. CollectReport gathers the program
 * version, the installed release, the server orders path problem, the databases left shut down,
 * every pack database with its version record and other attachments, and, for a status report, the
 * kept runs. PlanReport and VerifyReport add statements or schema differences to the databases,
 * write lines through ZapisMemo1, store the report in LastReport and turn it into an exit code.
 * ReportJson serialises the same UpgradeReport, with sections chosen by its kind, and KeptRunLines
 * renders the kept runs as text.
 */
#include "wizard/upgrade_reports.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include <nlohmann/json.hpp>

#include "migration/dm_service_pack.h"
#include "migration/exclusive_databases.h"
#include "platform/file_primitives.h"
#include "platform/paths.h"
#include "servicepacks/service_packs.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "startup/startup_sequence.h"
#include "wizard/install_sequence.h"
#include "wizard/payloads.h"
#include "wizard/start_page.h"

namespace vt {
namespace {

// Joins with ", ", so {"1", "0"} gives "1, 0". The separator depends on the text so far, so an
// empty first part leaves no separator before the second.
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Keeps a reason on one report line by turning each LF into a space; a CR is left as it is.
std::string OneLineReason(std::string reason) {
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    return reason;
}

std::string ProgramVersionText() {
    const ProgramVersion& v = wizardValues().Version;
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." +
           std::to_string(v.ServicePack) + "." + std::to_string(v.Build);
}

// Bytes in КБ, or in МБ from a thousand and twenty-four КБ, with one decimal.
std::string RoomText(std::uint64_t bytes) {
    constexpr std::uint64_t kKilo = 1024;
    // Counts tenths of a КБ, rounding half up: 1536 bytes give (15360 + 512) / 1024 = 15 tenths,
    // shown as "1,5 КБ" with a comma as the decimal sign.
    std::uint64_t tenths = (bytes * 10 + kKilo / 2) / kKilo;
    const char* unit = " КБ";
    // From 10240 tenths (1024 КБ) the value is recomputed in МБ from the bytes: 1048576 bytes give
    // (10485760 + 524288) / 1048576 = 10 tenths, shown as "1,0 МБ".
    if (tenths >= kKilo * 10) {
        tenths = (bytes * 10 + kKilo * kKilo / 2) / (kKilo * kKilo);
        unit = " МБ";
    }
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + unit;
}

// The checks run in order, so a rolled-back run reads as rolled back whatever its outcome, and an
// incomplete run ignores its outcome. An outcome not named here is shown as it is after
// "завершено: ".
std::string OutcomeText(const KeptRun& run) {
    if (run.rolledBack)
        return "откачено (--rollback)";
    if (!run.complete)
        return "не завершено (прервано или идёт сейчас)";
    if (run.outcome == "done")
        return "завершено успешно";
    if (run.outcome == "differs")
        return "завершено, базы данных отличаются от своего Service Pack";
    if (run.outcome == "failed")
        return "завершено с ошибкой";
    if (run.outcome == "interrupted")
        return "прервано";
    return "завершено: " + run.outcome;
}

// An unreadable record gives only its path and problem. Otherwise servicePackBefore is null when
// the database had no version (a negative value), backup is null when there is none, and
// programFiles is a count, not the list.
nlohmann::ordered_json KeptRunReportJson(const KeptRunReport& kept) {
    nlohmann::ordered_json j;
    j["record"] = kept.entry.path;
    if (!kept.entry.run) {
        j["error"] = kept.entry.problem;
        return j;
    }
    const KeptRun& run = *kept.entry.run;
    j["stamp"] = run.stamp;
    j["servicePack"] = run.servicePack;
    j["build"] = run.build;
    j["complete"] = run.complete;
    j["outcome"] = run.outcome;
    nlohmann::ordered_json databases = nlohmann::ordered_json::array();
    for (const KeptDatabase& db : run.databases)
        databases.push_back(
            {{"path", db.database},
             {"servicePackBefore", db.servicePack >= 0 ? nlohmann::ordered_json(db.servicePack)
                                                       : nlohmann::ordered_json()},
             {"backup",
              db.backup ? nlohmann::ordered_json(db.backup->path) : nlohmann::ordered_json()}});
    j["databases"] = databases;
    j["programFiles"] = run.programFiles.size();
    j["registry"] = run.registryKept;
    j["bytes"] = kept.bytes;
    return j;
}

} // namespace

// Keeps ListKeptRuns' order, which KeptRunLines takes as newest first; each entry is moved into
// the result, and an unreadable record counts 0 bytes.
std::vector<KeptRunReport> CollectKeptRuns() {
    std::vector<KeptRunReport> runs;
    for (KeptRunEntry& entry : ListKeptRuns()) {
        const std::uint64_t bytes = entry.run ? KeptRunBytes(*entry.run) : 0;
        runs.push_back({std::move(entry), bytes});
    }
    return runs;
}

std::vector<std::string> KeptRunLines(const std::vector<KeptRunReport>& runs) {
    if (runs.empty())
        return {"Сохранённых обновлений (для отката): нет"};
    std::vector<std::string> lines = {"Сохранённые обновления (для отката), новые первыми:"};
    const KeptRun* newest = nullptr;
    for (const KeptRunReport& kept : runs) {
        if (!kept.entry.run) {
            lines.push_back("  " + kept.entry.path + ": " + OneLineReason(kept.entry.problem));
            continue;
        }
        const KeptRun& run = *kept.entry.run;
        // The first readable run in the list is taken as the newest; unreadable records before it
        // do not count.
        if (!newest)
            newest = &run;
        std::string changed = "баз данных " + std::to_string(run.databases.size()) +
                              ", файлов программы " + std::to_string(run.programFiles.size());
        if (run.registryKept)
            changed += ", значения реестра";
        lines.push_back("  " + KeptRunTime(run.stamp) + " — Service Pack " +
                        std::to_string(run.servicePack) + ", сборка " + std::to_string(run.build) +
                        "; изменено: " + changed + "; " + OutcomeText(run) + "; занято " +
                        RoomText(kept.bytes));
    }
    // When no record is readable, no closing line is added. When the newest run was rolled back,
    // the line says so instead of offering the rollback command.
    if (newest && newest->rolledBack)
        lines.push_back("  Установка возвращена к состоянию до обновления " +
                        KeptRunTime(newest->stamp));
    else if (newest)
        lines.push_back(std::string("  ") + kRollbackCommand +
                        " вернёт установку к состоянию до обновления " +
                        KeptRunTime(newest->stamp));
    return lines;
}

UpgradeReport CollectReport(ReportKind kind) {
    UpgradeReport report;
    report.kind = kind;
    report.made = true;
    report.programVersion = ProgramVersionText();
    report.installedServicePack = wizardValues().InstalledServicePack;
    report.installedBuild = wizardValues().InstalledBuild;
    report.serverOrdersProblem = ResolveServerOrdersPath();
    report.leftShutDown = DatabasesLeftShutDown();
    report.databases = CollectDatabases();
    // Only a status report collects kept runs; made marks the report as filled, unlike a
    // default-constructed LastReport.
    if (kind == ReportKind::Status)
        report.keptRuns = CollectKeptRuns();
    return report;
}

namespace {

// The header line of a database in the plan and the verification.
std::string DatabaseHeader(const DatabaseReport& db) {
    // Starts with the file name of the path part that fb::SplitServer leaves after any server
    // prefix, then the full path. It ends in one of three ways: the refusal, the missing 7.00
    // record (servicePack below 0), or the pack and build.
    std::string line = FileNameOf(fb::SplitServer(db.path).path) + ": " + db.path + ", ";
    if (!db.opens)
        return line + "не открывается: " + OneLineReason(db.error);
    if (db.servicePack < 0)
        return line + "нет версии 7.00";
    return line + "Service Pack " + std::to_string(db.servicePack) + ", сборка " +
           std::to_string(db.build);
}

// Pools the attachments of all databases in report order before OtherAttachmentLines formats them,
// so the heading appears once.
void OtherUsersLines(WizardView& view, const UpgradeReport& report) {
    std::vector<OtherAttachment> others;
    for (const DatabaseReport& db : report.databases)
        others.insert(others.end(), db.otherUsers.begin(), db.otherUsers.end());
    if (others.empty()) {
        view.ZapisMemo1("Другие подключения к базам данных: нет");
        return;
    }
    view.ZapisMemo1("Другие подключения к базам данных (установка сейчас невозможна):");
    for (const std::string& line : OtherAttachmentLines(others))
        view.ZapisMemo1("  " + line);
}

// Databases that are not there do not count; a server orders problem does.
bool AnyUnopened(const UpgradeReport& report) {
    return !report.serverOrdersProblem.empty() ||
           std::any_of(report.databases.begin(), report.databases.end(),
                       [](const DatabaseReport& db) { return db.there && !db.opens; });
}

// Only databases that open and have a version record are compared, and IsNewerRecord decides
// against this program's own version.
bool AnyNewer(const UpgradeReport& report) {
    const ProgramVersion& own = wizardValues().Version;
    return std::any_of(
        report.databases.begin(), report.databases.end(), [&own](const DatabaseReport& db) {
            return db.opens && db.servicePack >= 0 && IsNewerRecord(db.servicePack, db.build, own);
        });
}

void ServerOrdersLine(WizardView& view, const UpgradeReport& report) {
    if (!report.serverOrdersProblem.empty())
        view.ZapisMemo1("Серверные заказы: " + report.serverOrdersProblem);
}

// What the file phase and the registration would write.
void PlanFilesAndRegistry(UpgradeReport& report) {
    const TvtSetting& s = vtSetting();
    if (s.Profile.ServiceMode)
        return; // service mode ends after the packs
    // A leftover file is listed for deletion only when it exists in the program folder.
    for (const OldProgramFile& old : OldProgramFiles())
        if (FileExists(s.Dir.ProgramDir + old.fileName))
            report.deletedFiles.push_back(s.Dir.ProgramDir + old.fileName);
    for (const InstallFile& file : InstallFiles()) {
        const std::string path = s.Dir.ProgramDir + file.fileName;
        // A file this program does not carry is not written.
        if (FindPayload(file.resource, file.type) && (file.overwrite || !FileExists(path)))
            report.programFiles.push_back(path);
    }
    // Unless KeepRegistry is set, two values, this program's ServicePack and Build, are planned
    // under the current user's version key.
    if (!s.Profile.KeepRegistry) {
        const ProgramVersion& own = wizardValues().Version;
        const std::string key = std::string("HKEY_CURRENT_USER\\") + kUserVersionKey;
        report.registry.push_back({key, "ServicePack", own.ServicePack});
        report.registry.push_back({key, "Build", own.Build});
    }
}

// Unknown values are written as null rather than left out: servicePack and build need an opened
// database and a non-negative value. error appears only for a database that is there but does not
// open; statements appear only in a plan, and differences only in a verification.
nlohmann::ordered_json DatabaseJson(const DatabaseReport& db, ReportKind kind) {
    nlohmann::ordered_json j;
    j["file"] = FileNameOf(fb::SplitServer(db.path).path);
    j["path"] = db.path;
    j["present"] = db.there;
    j["opens"] = db.opens;
    if (db.there && !db.opens)
        j["error"] = db.error;
    j["servicePack"] = db.opens && db.servicePack >= 0 ? nlohmann::ordered_json(db.servicePack)
                                                       : nlohmann::ordered_json();
    j["build"] =
        db.opens && db.build >= 0 ? nlohmann::ordered_json(db.build) : nlohmann::ordered_json();
    nlohmann::ordered_json users = nlohmann::ordered_json::array();
    for (const OtherAttachment& o : db.otherUsers)
        users.push_back({{"user", o.user},
                         {"address", o.remoteAddress},
                         {"process", o.remoteProcess},
                         {"since", o.since}});
    j["otherUsers"] = users;
    if (kind == ReportKind::Plan) {
        nlohmann::ordered_json statements = nlohmann::ordered_json::array();
        for (const SentStatement& s : db.statements) {
            nlohmann::ordered_json st;
            st["pack"] = s.pack;
            std::string sql;
            // A statement's lines are joined with LF into one SQL string; rows is left out when
            // negative.
            for (const std::string& line : s.lines)
                sql += (sql.empty() ? "" : "\n") + line;
            st["sql"] = sql;
            st["params"] = s.params;
            if (s.rows >= 0)
                st["rows"] = s.rows;
            statements.push_back(st);
        }
        j["statements"] = statements;
    }
    if (kind == ReportKind::Verify) {
        nlohmann::ordered_json differences = nlohmann::ordered_json::array();
        for (const SchemaDifference& d : db.differences)
            differences.push_back(
                {{"object", d.object}, {"expected", d.expected}, {"found", d.found}});
        j["differences"] = differences;
    }
    return j;
}

} // namespace

UpgradeReport& LastReport() {
    // Holds one report per process, built on first use; PlanReport and VerifyReport overwrite it
    // with the report they made.
    static UpgradeReport report;
    return report;
}

std::vector<DatabaseReport> CollectDatabases() {
    const std::vector<std::string> paths = PackDatabases();
    // All paths go through one module instance, and each database is opened, read and closed
    // before the next.
    std::vector<DatabaseReport> databases = WithModule([&paths](TDM1& dm) {
        std::vector<DatabaseReport> opened;
        for (const std::string& path : paths) {
            DatabaseReport db;
            db.path = path;
            db.opens = dm.OpenDataBase(path);
            // A database that fails to open with no refusal text is treated as not there; one that
            // refuses is there, with the refusal as its error.
            db.there = db.opens || !dm.OpenRefusal().empty();
            db.error = dm.OpenRefusal();
            if (db.opens) {
                db.servicePack = dm.control_Version();
                std::int32_t sp = 0;
                // The build is read only after a version record was found. sp receives the
                // record's pack and is dropped, and a failed read sets build to -1.
                if (db.servicePack >= 0 && !dm.CurrentRecord(sp, db.build))
                    db.build = -1;
            }
            dm.CloseDataBase();
            opened.push_back(db);
        }
        return opened;
    });
    // The hold is taken and released at once, only to learn who else is attached; each attachment
    // goes to every report whose path equals its database.
    DatabaseHold hold = DatabaseHold::Take(paths);
    hold.Release();
    for (const OtherAttachment& other : hold.Others())
        for (DatabaseReport& db : databases)
            if (db.path == other.database)
                db.otherUsers.push_back(other);
    return databases;
}

std::string PlanLine(const SentStatement& statement) {
    // Params are left out when there are none, and the row count when it is negative.
    std::string line = statement.pack + ": " + StatementLine(statement.lines);
    if (!statement.params.empty())
        line += " -- параметры: " + Joined(statement.params);
    if (statement.rows >= 0)
        line += " -- строк: " + std::to_string(statement.rows);
    return line;
}

int PlanReport(WizardView& view) {
    UpgradeReport report = CollectReport(ReportKind::Plan);
    const UpgradePlan plan = PlanUpgrade();
    view.ZapisMemo1("");
    view.ZapisMemo1("План обновления:");
    ServerOrdersLine(view, report);
    for (DatabaseReport& db : report.databases) {
        if (!db.there)
            continue; // not there: passed over, as the packs pass it over
        // Statements are attached only to databases that are there, so absent ones keep none in
        // the report and in its JSON.
        db.statements = plan.catalogue.StatementsOf(db.path);
        view.ZapisMemo1(DatabaseHeader(db));
        if (!db.opens)
            continue;
        if (db.servicePack >= 0 && IsNewerRecord(db.servicePack, db.build, wizardValues().Version))
            view.ZapisMemo1("  новее этого обновления: установка невозможна");
        // An empty list reads as "no changes" only in a complete plan; an incomplete plan prints
        // no such line.
        if (db.statements.empty() && plan.complete)
            view.ZapisMemo1("  изменений нет");
        for (const SentStatement& statement : db.statements)
            view.ZapisMemo1("  " + PlanLine(statement));
    }
    if (!plan.complete)
        view.ZapisMemo1("План неполон: не все базы данных открываются");
    // Recorded in the report so that the JSON names the failing pack as well.
    if (!plan.failedPack.empty()) {
        report.failedPack = plan.failedPack;
        view.ZapisMemo1("Service Pack " + plan.failedPack +
                        " не будет установлен: обновление "
                        "остановится на нём");
    }
    PlanFilesAndRegistry(report);
    view.ZapisMemo1("Файлы программы:");
    if (report.deletedFiles.empty() && report.programFiles.empty())
        view.ZapisMemo1("  не изменяются");
    for (const std::string& path : report.deletedFiles)
        view.ZapisMemo1("  удаляется: " + path);
    for (const std::string& path : report.programFiles)
        view.ZapisMemo1("  записывается: " + path);
    view.ZapisMemo1("Реестр:");
    if (report.registry.empty())
        view.ZapisMemo1("  не изменяется");
    for (const RegistryWrite& value : report.registry)
        view.ZapisMemo1("  " + value.key + value.name + " = " + std::to_string(value.value));
    OtherUsersLines(view, report);
    LastReport() = report;
    // A failure outranks a newer database: with one unopened database and one newer database the
    // result is kExitFailed, not kExitNotPossible.
    if (AnyUnopened(report) || !report.failedPack.empty())
        return kExitFailed;
    return AnyNewer(report) ? kExitNotPossible : kExitDone;
}

int VerifyReport(WizardView& view) {
    UpgradeReport report = CollectReport(ReportKind::Verify);
    view.ZapisMemo1("");
    view.ZapisMemo1("Проверка баз данных по их Service Pack:");
    ServerOrdersLine(view, report);
    bool differs = false;
    for (DatabaseReport& db : report.databases) {
        if (!db.there)
            continue;
        // A database without a readable 7.00 record cannot be compared, so it counts as one
        // difference, which makes the exit status kExitDiffers.
        if (db.opens && db.servicePack < 0)
            db.differences.push_back(
                {db.path, "запись версии 7.00 (vt_Setting)", "есть", "нет или не читается"});
        if (db.opens && db.servicePack >= 0) {
            // A verification that throws marks the database as not opening, with the exception's
            // text as its error. AnyUnopened then sees it, and kExitFailed outranks any difference
            // found elsewhere.
            try {
                db.differences = VerifyDatabase(db.path).differences;
            } catch (const std::exception& e) {
                db.opens = false;
                db.error = e.what();
            }
        }
        std::string line = DatabaseHeader(db);
        if (db.opens)
            line += db.differences.empty() ? ": различий нет"
                                           : ": различий: " + std::to_string(db.differences.size());
        view.ZapisMemo1(line);
        for (const SchemaDifference& d : db.differences)
            view.ZapisMemo1("  " + DifferenceLine(d));
        differs = differs || !db.differences.empty();
    }
    LastReport() = report;
    if (AnyUnopened(report))
        return kExitFailed;
    return differs ? kExitDiffers : kExitDone;
}

std::string ReportJson(const UpgradeReport& report) {
    nlohmann::ordered_json j;
    // ordered_json keeps keys in insertion order, so the document reads in the order written here;
    // any kind other than Status and Plan is named "verify".
    j["report"] = report.kind == ReportKind::Status ? "status"
                  : report.kind == ReportKind::Plan ? "plan"
                                                    : "verify";
    j["program"] = {{"version", report.programVersion}};
    j["installed"] = {{"servicePack", report.installedServicePack},
                      {"build", report.installedBuild}};
    // The server orders error and the databases left shut down appear only when there is something
    // to show.
    if (!report.serverOrdersProblem.empty())
        j["serverOrdersError"] = report.serverOrdersProblem;
    if (!report.leftShutDown.empty())
        j["leftShutDownByInterruptedUpgrade"] = report.leftShutDown;
    nlohmann::ordered_json databases = nlohmann::ordered_json::array();
    for (const DatabaseReport& db : report.databases)
        databases.push_back(DatabaseJson(db, report.kind));
    j["databases"] = databases;
    if (report.kind == ReportKind::Status) {
        nlohmann::ordered_json kept = nlohmann::ordered_json::array();
        for (const KeptRunReport& run : report.keptRuns)
            kept.push_back(KeptRunReportJson(run));
        j["keptRuns"] = kept;
    }
    if (report.kind == ReportKind::Plan) {
        if (!report.failedPack.empty())
            j["failedPack"] = report.failedPack;
        j["programFiles"] = {{"deleted", report.deletedFiles}, {"written", report.programFiles}};
        nlohmann::ordered_json registry = nlohmann::ordered_json::array();
        for (const RegistryWrite& value : report.registry)
            registry.push_back({{"key", value.key}, {"name", value.name}, {"value", value.value}});
        j["registry"] = registry;
    }
    // Indented by two spaces per level.
    return j.dump(2);
}

} // namespace vt
