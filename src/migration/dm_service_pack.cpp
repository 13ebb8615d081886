// The data module: connection, version record, server-version check, operation
// counter, the read and write protocols and the entry routines.
#include "migration/dm_service_pack.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>

#include "migration/database_backup.h"
#include "platform/file_primitives.h"
#include "platform/paths.h"
#include "startup/event_log.h"
#include "startup/interruption.h"
#include "startup/settings.h"
#include "startup/views.h"

namespace vt {

std::int32_t OperationCounter = 0;
std::int32_t ServerVersionTenths = 0;
TDM1* DM1 = nullptr;

namespace {
bool g_declined = false;

// The text of the exception being handled, if any: the server's own message for
// a Firebird error.
std::string HandledErrorText() {
    std::exception_ptr current = std::current_exception();
    if (!current)
        return {};
    try {
        std::rethrow_exception(current);
    } catch (const fb::FbError& e) {
        return e.text().empty() ? e.what() : e.text();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

constexpr const char* kContinueQuestion = "Продолжить установку?";

std::vector<std::string> ParamTexts(const std::vector<fb::Value>& params) {
    std::vector<std::string> texts;
    for (const fb::Value& v : params)
        texts.push_back(v.isText ? "'" + v.text + "'" : std::to_string(v.integer));
    return texts;
}
} // namespace

struct TDM1::Impl {
    std::string lastError;   // of the last statement that TryWrite swallowed
    std::string openRefusal; // of the last OpenDataBase that failed on a file that is there
    bool openRefusedAsShutDown = false;
};

FilePresence DatabasePresence(const std::string& path) {
    if (fb::HasHostPart(path))
        return {FilePresence::State::File, {}};
    FilePresence presence = PresenceOf(path);
    if (presence.state == FilePresence::State::Unreachable)
        presence.reason = "файл недоступен: " + presence.reason;
    return presence;
}

bool DatabaseIsThere(const std::string& path) {
    return DatabasePresence(path).state != FilePresence::State::Absent;
}

std::string RefusalReason(const std::exception& error) {
    std::string text = error.what();
    if (const auto* fbError = dynamic_cast<const fb::FbError*>(&error)) {
        if (!fbError->text().empty())
            text = fbError->text();
        // The embedded engine opens a file for one process at a time.
        if (fb::OpenedByAnotherProcess(*fbError))
            text = "используется другой программой:\n" + text;
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

UnopenedDatabase UnopenedBy(const std::string& database, const std::exception& error) {
    const auto* fbError = dynamic_cast<const fb::FbError*>(&error);
    return {database, RefusalReason(error), fbError && fb::IsDamagedDatabase(*fbError)};
}

void ReportUnopenedDatabases(const std::vector<UnopenedDatabase>& all) {
    const std::vector<UnopenedDatabase> databases = ReportDamagedDatabases(all);
    if (databases.empty())
        return;
    std::string message =
        databases.size() == 1 ? "База данных не открывается:" : "Базы данных не открываются:";
    for (const UnopenedDatabase& db : databases)
        message += "\r" + db.database + "\r" + db.reason + "\r";
    message.pop_back();
    std::replace(message.begin(), message.end(), '\n', '\r');
    try {
        dialogs().ShowMessage(message);
    } catch (...) {
        // No dialogs installed (a test without views): the log below still tells.
    }
    for (const UnopenedDatabase& db : databases) {
        try {
            LogEvent(433, db.database + ": " + db.reason);
        } catch (...) {
            // The log itself failed; the caller still fails the step.
        }
    }
}

void ReportUnopenedDatabase(const std::string& path, const std::string& reason) {
    ReportUnopenedDatabases({{path, reason}});
}

void AddOperations(std::int32_t count) {
    OperationCounter += count;
    if (ProgressBar* sink = ProgressSink())
        sink->StepBy(count);
}

ProgressBar* ProgressSink() {
    return ScopedProgressSink::Current();
}

bool UseServerOrders() {
    const InstallProfile& p = vtSetting().Profile;
    return p.ServerOrders && p.ExtendedModules && !ServerOrdersPath().empty();
}

void ReportFailedStatement(FailedStatement failure) {
    // A statement cancelled by an interruption did not fail: the run says that
    // it was interrupted, once.
    const FailedStatementObserver observer = ScopedFailedStatementObserver::Current();
    if (!observer || InterruptionSignal() != 0)
        return;
    try {
        if (failure.error.empty())
            failure.error = HandledErrorText();
        observer(failure);
    } catch (...) {
        // A report that cannot be written must not turn a failed statement into a crash.
    }
}

bool ReadOnlyRun() {
    return ScopedReadOnlyRun::Current();
}

bool InstallDeclined() {
    return g_declined;
}
void SetInstallDeclined(bool declined) {
    g_declined = declined;
}

std::string ServiceManagerName() {
    return ScopedServiceManagerName::Current();
}

// ---- module ----

TDM1::TDM1() : impl_(std::make_unique<Impl>()) {
    DataModuleCreate();
}

TDM1::~TDM1() {
    CloseDataBase();
}

const std::string& TDM1::DatabaseName() const {
    return IBDatabase1.DatabaseName;
}

void TDM1::DataModuleCreate() {
    const TvtSetting& s = vtSetting();
    IBDatabase1.Params = s.Login();

    if (ServerVersionTenths == 0) {
        // The server-version check, once per run: any failure leaves the value
        // where it got to and skips the clean-up; the next module tries again
        // while it is still 0.
        IBServerProperties1.Params = s.Login();
        IBServerProperties1.ServiceName = ServiceManagerName();
        const ServerVersionSource source = ScopedServerVersionSource::Current();
        try {
            std::string text = source ? source() : IBServerProperties1.FetchServerVersion();
            ServerVersionTenths = VersionTextToTenths(text);
            if (ServerVersionTenths > 0 && ServerVersionTenths < 25) {
                dialogs().ShowMessage(OldServerWarning(ServerVersionTenths));
                if (!dialogs().AskYesNo(kContinueQuestion)) {
                    // No: this run must not install; the module is still usable
                    // for the read-only listing.
                    g_declined = true;
                    IBServerProperties1.Detach();
                    return;
                }
            }
        } catch (...) {
            IBServerProperties1.Detach();
            return;
        }
        IBServerProperties1.Detach();
    }

    // Clean-up of the temporary order databases, each only when the one before
    // is gone. A run that must change nothing leaves them.
    if (ReadOnlyRun())
        return;
    const DatabasePaths& db = s.File.Db;
    if (f_DeleteFile(db.OrdersTMP) && f_DeleteFile(db.OrdersTMP2))
        f_DeleteFile(db.OrdersTMP3);
}

bool TDM1::OpenDataBase(const std::string& fileName) {
    impl_->openRefusal.clear();
    impl_->openRefusedAsShutDown = false;
    FilePresence presence = DatabasePresence(fileName);
    if (presence.state != FilePresence::State::File) {
        impl_->openRefusal = std::move(presence.reason); // empty when absent
        return false;
    }
    CloseDataBase();
    IBDatabase1.DatabaseName = fileName;
    try {
        IBDatabase1.Open();
        return true;
    } catch (const std::exception& e) {
        impl_->openRefusal = RefusalReason(e);
        const auto* fbError = dynamic_cast<const fb::FbError*>(&e);
        impl_->openRefusedAsShutDown = fbError && fb::RefusedAsShutDown(*fbError);
    } catch (...) {
        impl_->openRefusal = "unknown error";
    }
    return false;
}

const std::string& TDM1::OpenRefusal() const {
    return impl_->openRefusal;
}

bool TDM1::OpenRefusedAsShutDown() const {
    return impl_->openRefusedAsShutDown;
}

void TDM1::CloseDataBase() {
    IBDatabase1.Close();
}

void TDM1::ShowFailureNotice(const std::vector<std::string>& lines, bool everyMode) {
    std::string error = HandledErrorText();
    if (error.empty())
        error = impl_->lastError;
    impl_->lastError.clear();
    ReportFailedStatement({IBDatabase1.DatabaseName, lines, error});
    if (InterruptionSignal() != 0)
        return;
    if (!everyMode && !vtSetting().Profile.ServiceMode)
        return;
    std::string text = IBDatabase1.DatabaseName + "\r\r";
    for (const std::string& line : lines)
        text += line + "\r\n";
    try {
        dialogs().ShowMessage(text);
    } catch (...) {
        // No dialogs installed: the failure still ends the operation quietly.
    }
}

// ---- read protocol ----

void TDM1::Read(const Sql& sql) {
    IBQueryRead.Close();
    // The text is in place before the start, so that a notice for a failed
    // start (no connection) names this statement, not the previous one.
    IBQueryRead.SQL = sql.lines;
    IBQueryRead.Params = sql.params;
    if (!IBTrRead.InTransaction())
        IBTrRead.StartTransaction();
    IBQueryRead.Open();
}

void TDM1::EndRead() noexcept {
    IBQueryRead.Close();
    if (!IBTrRead.InTransaction())
        return;
    try {
        IBTrRead.Commit();
    } catch (...) {
        IBTrRead.RollbackQuietly();
    }
}

void TDM1::AbortRead() noexcept {
    IBQueryRead.Close();
    IBTrRead.RollbackQuietly();
}

// ---- write protocol ----

void TDM1::BeginWrite() {
    IBQueryWrite.Close();
    // A plan starts no write transaction: it reads on the read protocol only.
    if (!Planning() && !IBTrWrite.InTransaction())
        IBTrWrite.StartTransaction();
}

void TDM1::Write(const Sql& sql) {
    IBQueryWrite.Close();
    IBQueryWrite.SQL = sql.lines;
    IBQueryWrite.Params = sql.params;
    if (!Planning())
        IBQueryWrite.ExecSQL();
    NoteStatement({DatabaseName(), {}, sql.lines, ParamTexts(sql.params), sql.rows}, sql.change);
}

bool TDM1::TryWrite(const Sql& sql) noexcept {
    try {
        Write(sql);
        return true;
    } catch (...) {
        impl_->lastError = HandledErrorText();
        return false;
    }
}

std::int64_t TDM1::WriteReadInt(const Sql& sql) {
    if (Planning()) {
        Read(sql);
        const std::int64_t v = IBQueryRead.FieldInt(0);
        EndRead();
        return v;
    }
    IBQueryWrite.Close();
    IBQueryWrite.SQL = sql.lines;
    IBQueryWrite.Params = sql.params;
    IBQueryWrite.Open();
    std::int64_t v = IBQueryWrite.FieldInt(0);
    IBQueryWrite.Close();
    return v;
}

std::string TDM1::WriteReadText(const Sql& sql) {
    if (Planning()) {
        Read(sql);
        std::string v = IBQueryRead.FieldString(0);
        EndRead();
        return v;
    }
    IBQueryWrite.Close();
    IBQueryWrite.SQL = sql.lines;
    IBQueryWrite.Params = sql.params;
    IBQueryWrite.Open();
    std::string v = IBQueryWrite.FieldString(0);
    IBQueryWrite.Close();
    return v;
}

void TDM1::CommitWrite() {
    if (Planning())
        return;
    IBTrWrite.Commit();
}

void TDM1::FailWrite(bool everyMode) noexcept {
    std::vector<std::string> lines = IBQueryWrite.SQL;
    IBTrWrite.RollbackQuietly();
    ShowFailureNotice(lines, everyMode);
}

bool TDM1::RunWrite(const std::vector<Sql>& statements) noexcept {
    try {
        if (!statements.empty())
            IBQueryWrite.SQL = statements.front().lines; // named by a failed start
        BeginWrite();
        for (const Sql& s : statements)
            Write(s);
        CommitWrite();
        return true;
    } catch (...) {
        FailWrite();
        return false;
    }
}

bool TDM1::ExecuteWrite(const std::vector<std::string>& lines, const std::vector<Param>& params,
                        std::int64_t rows, const CatalogueChange& change) {
    Sql sql{lines, {}, change, rows};
    for (const Param& p : params)
        sql.params.push_back(p.isText ? fb::Value::Text(p.text) : fb::Value::Int(p.integer));
    return RunWrite({sql});
}

std::int64_t TDM1::CountRows(const std::vector<std::string>& lines) {
    try {
        Read({lines});
        const std::int64_t n = IBQueryRead.FieldInt(0);
        EndRead();
        return n;
    } catch (...) {
        AbortRead();
        return -1;
    }
}

std::vector<std::vector<std::string>> TDM1::ReadRows(const std::vector<std::string>& lines,
                                                     const std::vector<Param>& params) {
    Sql sql{lines, {}};
    for (const Param& p : params)
        sql.params.push_back(p.isText ? fb::Value::Text(p.text) : fb::Value::Int(p.integer));
    std::vector<std::vector<std::string>> rows;
    try {
        Read(sql);
        while (!IBQueryRead.Eof()) {
            std::vector<std::string> row;
            for (unsigned i = 0; i < IBQueryRead.FieldCount(); ++i)
                row.push_back(IBQueryRead.FieldIsNull(i) ? std::string()
                                                         : IBQueryRead.FieldString(i));
            rows.push_back(std::move(row));
            IBQueryRead.Next();
        }
        EndRead();
    } catch (...) {
        AbortRead();
        throw;
    }
    return rows;
}

// ---- version record ----

// A read of the record that fails (a connection lost after the attach, a refused
// read) is reported like any failed statement, as the lookup of its column is:
// the -1 it gives then means "unknown", not "another release".
std::int32_t TDM1::control_Version() {
    if (!IBDatabase1.Connected())
        return -1;
    // A plan's own write of the record is what the next pack would read.
    if (const CataloguePlan* plan = ActivePlan())
        if (auto planned = plan->VersionRecord(DatabaseName()))
            return planned->first;
    try {
        Read({{"SELECT Version", "FROM vt_Setting"}});
        auto version = IBQueryRead.FieldInt(0);
        EndRead();
        if (version != 700)
            return -1;
        // A record without the column is service pack 0; a lookup that failed
        // says nothing about the record, and must not make the file look like 0.
        switch (ColumnFound("vt_Setting", "ServicePack")) {
        case Found::No:
            return 0;
        case Found::Unknown:
            return -1;
        case Found::Yes:
            break;
        }
        Read({{"SELECT ServicePack", "FROM vt_Setting"}});
        auto sp = static_cast<std::int32_t>(IBQueryRead.FieldInt(0));
        EndRead();
        return sp;
    } catch (...) {
        std::vector<std::string> lines = IBQueryRead.SQL;
        EndRead();
        ShowFailureNotice(lines);
        return -1;
    }
}

std::optional<std::int32_t> TDM1::ReadVersionFamily() {
    if (!IBDatabase1.TestConnected())
        return std::nullopt;
    try {
        Read({{"SELECT Version", "FROM vt_Setting"}});
        const auto version = static_cast<std::int32_t>(IBQueryRead.FieldInt(0));
        EndRead();
        return version;
    } catch (...) {
        EndRead();
        return std::nullopt;
    }
}

bool TDM1::OfAnotherFamily() {
    const std::optional<std::int32_t> family = ReadVersionFamily();
    return family && *family != 700;
}

bool TDM1::control_Build(std::int32_t version, std::int32_t servicePack, std::int32_t build) {
    if (!IBDatabase1.TestConnected())
        return false;
    try {
        auto readOne = [this](const char* column) {
            Read({{std::string("SELECT ") + column, "FROM vt_Setting"}});
            auto v = IBQueryRead.FieldInt(0);
            EndRead();
            return v;
        };
        if (readOne("Version") != version)
            return false;
        if (!bbColumnControl("vt_Setting", "ServicePack") || readOne("ServicePack") != servicePack)
            return false;
        if (!bbColumnControl("vt_Setting", "Build"))
            return false;
        return readOne("Build") == build;
    } catch (...) {
        EndRead();
        return false;
    }
}

bool TDM1::CurrentRecord(std::int32_t& servicePack, std::int32_t& build) {
    if (const CataloguePlan* plan = ActivePlan())
        if (auto planned = plan->VersionRecord(DatabaseName())) {
            servicePack = planned->first;
            build = planned->second;
            return true;
        }
    try {
        Read({{"SELECT ServicePack, Build", "FROM vt_Setting"}});
        const bool found = !IBQueryRead.Eof() && !IBQueryRead.FieldIsNull(0);
        servicePack = static_cast<std::int32_t>(IBQueryRead.FieldInt(0));
        build = static_cast<std::int32_t>(IBQueryRead.FieldInt(1));
        EndRead();
        return found;
    } catch (...) {
        AbortRead();
        return false;
    }
}

// The record is written only where its value changes: a database already at
// this service pack is not written again. An unreadable record is written (and
// the write tells why it fails).
void TDM1::aaWrite_ServicePack(std::int32_t servicePack) {
    std::int32_t sp = 0, build = 0;
    if (CurrentRecord(sp, build) && sp == servicePack && build == 0) {
        AddOperations(1);
        return;
    }
    if (RunWrite({{{"UPDATE vt_Setting", "SET ServicePack=:p0, Build=:p1"},
                   {fb::Value::Int(servicePack), fb::Value::Int(0)},
                   {CatalogueChange::Kind::VersionWritten, "", "", "", servicePack, 0}}}))
        AddOperations(1);
}

// The builds of one service pack follow each other: a database whose build is
// already this one or a later one keeps it. (Otherwise every rerun on an upgraded
// database would write build 2 over 3 and then 3 again.)
void TDM1::aaWrite_Build(std::int32_t build) {
    std::int32_t sp = 0, current = 0;
    const bool known = CurrentRecord(sp, current);
    if (known && current >= build) {
        AddOperations(1);
        return;
    }
    if (RunWrite({{{"UPDATE vt_Setting", "SET Build = :p0"},
                   {fb::Value::Int(build)},
                   {CatalogueChange::Kind::VersionWritten, "", "", "", sp, build}}}))
        AddOperations(1);
}

bool TDM1::aaRead_ServicePack(const std::string& fileName, std::int32_t& version,
                              std::int32_t& servicePack, std::int32_t& build) {
    if (!OpenDataBase(fileName))
        return false;
    std::int32_t v = 0, sp = 0, b = 0;
    try {
        Read({{"SELECT Version, ServicePack, Build", "FROM vt_Setting"}});
        v = static_cast<std::int32_t>(IBQueryRead.FieldInt(0));
        sp = static_cast<std::int32_t>(IBQueryRead.FieldInt(1));
        b = static_cast<std::int32_t>(IBQueryRead.FieldInt(2));
        IBQueryRead.Close();
        IBTrRead.Commit();
    } catch (...) {
        std::vector<std::string> lines = IBQueryRead.SQL;
        AbortRead();
        ShowFailureNotice(lines);
        CloseDataBase();
        return false;
    }
    version = v;
    servicePack = sp;
    build = b;
    CloseDataBase();
    return true;
}

std::vector<std::string> LevelFiles() {
    const TvtSetting& s = vtSetting();
    std::vector<std::string> files = {s.File.Db.System, s.File.Db.Orders};
    if (UseServerOrders())
        files.push_back(ServerOrdersPath());
    // Config.fdb and Ruvoda.fdb count as well: a pack marks a file only when its
    // changes are all in place, so either may stay behind the others, and a level
    // that left them out would move on and never bring them up again.
    files.push_back(s.File.Db.Base);
    files.push_back(s.File.Db.Config);
    files.push_back(s.File.Db.DedudEde);
    files.push_back(s.File.Db.Ruvoda);
    if (s.Profile.ExtendedModules) {
        files.push_back(s.File.Db.Razivade);
        files.push_back(s.File.Db.Price);
    }
    return files;
}

std::int32_t TDM1::f_miniServicePack() {
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    for (const std::string& file : LevelFiles()) {
        if (OpenDataBase(file))
            lowest = std::min(lowest, control_Version());
    }
    CloseDataBase();
    return lowest;
}

// ---- entry routines ----

std::int32_t QueryLowestServicePack() {
    return WithModule([](TDM1& m) { return m.f_miniServicePack(); });
}

namespace {

DatabaseLevel ReadLevel(TDM1& m, const std::string& file) {
    DatabaseLevel level;
    level.path = file;
    level.opened = m.OpenDataBase(file);
    if (level.opened) {
        level.level = m.control_Version();
        std::int32_t servicePack = 0, build = 0;
        if (level.level < 0)
            level.family = m.ReadVersionFamily();
        else if (m.CurrentRecord(servicePack, build))
            level.build = build;
    } else {
        level.refusal = m.OpenRefusal();
        level.shutDown = m.OpenRefusedAsShutDown();
    }
    return level;
}

} // namespace

std::vector<DatabaseLevel> QueryServicePackLevels() {
    return WithModule([](TDM1& m) {
        std::vector<DatabaseLevel> levels;
        for (const std::string& file : LevelFiles())
            levels.push_back(ReadLevel(m, file));
        m.CloseDataBase();
        return levels;
    });
}

DatabaseLevel QueryDatabaseLevel(const std::string& fileName) {
    return WithModule([&](TDM1& m) {
        DatabaseLevel level = ReadLevel(m, fileName);
        m.CloseDataBase();
        return level;
    });
}

std::int32_t QueryDatabaseServicePack(const std::string& fileName) {
    return WithModule([&](TDM1& m) {
        const std::int32_t level = m.OpenDataBase(fileName) ? m.control_Version() : -1;
        m.CloseDataBase();
        return level;
    });
}

bool QueryVersionRecord(const std::string& fileName, std::int32_t& version,
                        std::int32_t& servicePack, std::int32_t& build) {
    return WithModule(
        [&](TDM1& m) { return m.aaRead_ServicePack(fileName, version, servicePack, build); });
}

} // namespace vt
