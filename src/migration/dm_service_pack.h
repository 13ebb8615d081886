#pragma once
// The migration data module: one database connection at a time, the version
// record, the operation counter and the idempotent metadata operations.
// (Contract shared by the service packs, the wizard and the install sequence;
// the Firebird wrappers behind it live in migration/firebird.)
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "migration/catalogue_plan.h"
#include "migration/components.h"
#include "platform/files.h"
#include "platform/scoped_setting.h"

namespace vt {

class ProgressBar;

// Module-level state of the toolkit.
extern std::int32_t OperationCounter;
extern std::int32_t ServerVersionTenths;

// The counter step: raises OperationCounter and moves the progress sink by count.
void AddOperations(std::int32_t count);
// The bar that AddOperations moves (the wizard's ProgressBar1, the console's
// bar); null while no view shows progress.
struct ProgressSinkSetting {
    using Value = ProgressBar*;
};
using ScopedProgressSink = ScopedSetting<ProgressSinkSetting>;
ProgressBar* ProgressSink();

// ServerOrders and ExtendedModules set and ServerOrdersPath not empty.
bool UseServerOrders();

// Set when the user answered No to "Продолжить установку?" in this run: the
// installation must not start.
bool InstallDeclined();
void SetInstallDeclined(bool declined); // for tests and a fresh run

// Where the server-version check asks: the service manager's name, "service_mgr"
// (the local engine) unless set, e.g. "localhost/3051:service_mgr".
struct ServiceManagerNameSetting {
    using Value = std::string;
    static Value Default() { return "service_mgr"; }
};
using ScopedServiceManagerName = ScopedSetting<ServiceManagerNameSetting>;
std::string ServiceManagerName();
// The source of the server-version text: empty = ask the service manager. A
// source reports a failure (no service manager) by throwing.
using ServerVersionSource = std::function<std::string()>;
struct ServerVersionSourceSetting {
    using Value = ServerVersionSource;
};
using ScopedServerVersionSource = ScopedSetting<ServerVersionSourceSetting>;
// The old-server warning of a version in tenths (21 -> "... Firebird 2.1 ...").
std::string OldServerWarning(std::int32_t tenths);
// The last blank-separated word of a version text in tenths; -1 if it is not a number.
std::int32_t VersionTextToTenths(const std::string& text);

// A statement of the toolkit that failed: its database file, its lines and the
// server's error text. The FailureNotice shows it only in ServiceMode; an observer
// (the headless run) hears of every one, in every mode.
struct FailedStatement {
    std::string database;
    std::vector<std::string> lines;
    std::string error;
};
using FailedStatementObserver = std::function<void(const FailedStatement&)>;
struct FailedStatementObserverSetting {
    using Value = FailedStatementObserver;
};
using ScopedFailedStatementObserver = ScopedSetting<FailedStatementObserverSetting>;
// Tells the observer, if any; never throws. Called from inside a handler, an
// empty error is taken from the exception being handled.
void ReportFailedStatement(FailedStatement failure);

// The files whose lowest service pack is the installation's level, in the order
// f_miniServicePack asks them (server orders only with UseServerOrders, Razivade
// and Price only with ExtendedModules; Config and Ruvoda always).
std::vector<std::string> LevelFiles();

// One file's level as f_miniServicePack sees it: not opened, or control_Version
// (-1 for a file without a readable 7.00 version record). A file that is there (or
// a path on a server) but did not open carries the engine's reason in refusal; a
// file that is not there has none and is passed over.
// For a file that opened at level -1, family holds its record's Version when that
// could be read (600: a database of another family), and nothing when it could not.
struct DatabaseLevel {
    std::string path;
    bool opened = false;
    std::int32_t level = -1;
    std::int32_t build = -1; // of a file at a level; -1 when unreadable
    std::string refusal;
    bool shutDown = false; // refused because it is shut down, or being shut down
    std::optional<std::int32_t> family;
};

// False only for a local database file that the system says does not exist (a
// database that is passed over: an optional module not installed). A file that
// cannot be reached (no permission, a folder under its name, a broken link, a
// share that does not answer) is there for all anyone knows: it must never be
// taken for a module that is not installed. A path with a host part is never
// tested: only the attach can tell.
bool DatabaseIsThere(const std::string& path);
// The same answer with the reason of a file that cannot be reached, as a refusal
// ("файл недоступен: " and the system's text); a path with a host part is a File.
FilePresence DatabasePresence(const std::string& path);

// Why an attach failed, for people: the engine's text, preceded by "in use by
// another program" when the engine says that another process holds the file.
std::string RefusalReason(const std::exception& error);
// A database that is there (or on a server) but did not open, with the reason.
struct UnopenedDatabase {
    std::string database;
    std::string reason;
    bool damaged = false; // the engine found the database itself damaged
};
// A database that error kept from opening or answering.
UnopenedDatabase UnopenedBy(const std::string& database, const std::exception& error);
// Databases that exist but did not open: one message naming each with its reason
// (the window's message box; stderr headless) and event 433 with both for each;
// a damaged one has its own message and event (ReportDamagedDatabases).
// Never throws: a failure to report must not hide the failure reported.
void ReportUnopenedDatabases(const std::vector<UnopenedDatabase>& databases);
void ReportUnopenedDatabase(const std::string& path, const std::string& reason);

// A run that must change nothing (--status): the module's creation leaves the
// temporary order databases alone.
struct ReadOnlyRunSetting {
    using Value = bool;
};
using ScopedReadOnlyRun = ScopedSetting<ReadOnlyRunSetting>;
bool ReadOnlyRun();

class TDM1;
// The module that the running entry routine created; null outside one.
extern TDM1* DM1;

class TDM1 {
  public:
    TDM1();  // runs DataModuleCreate
    ~TDM1(); // never throws
    TDM1(const TDM1&) = delete;
    TDM1& operator=(const TDM1&) = delete;

    bool OpenDataBase(const std::string& fileName);
    // Why the last OpenDataBase returned false for a file that is there (or a path
    // on a server): the engine's reason. Empty after a success, and when the file
    // was not there (the one failure that passes a database over).
    const std::string& OpenRefusal() const;
    // The last refusal came from a database shut down, or being shut down, by
    // another run or an administrator.
    bool OpenRefusedAsShutDown() const;
    void CloseDataBase();
    // The service pack of the open database's 7.00 version record; -1 without a
    // connection, for a record of another release, and for one that cannot be
    // read (that failed read is reported as a failed statement).
    std::int32_t control_Version();
    // The Version of the open database's record; nothing when it cannot be read.
    std::optional<std::int32_t> ReadVersionFamily();
    // The open database's record reads, and is of another family than 7.00: a file
    // that is not this release's to upgrade (control_Version gives -1 for it, as it
    // does for a record that cannot be read).
    bool OfAnotherFamily();
    bool control_Build(std::int32_t version, std::int32_t servicePack, std::int32_t build);
    void aaWrite_ServicePack(std::int32_t servicePack);
    void aaWrite_Build(std::int32_t build);
    bool aaRead_ServicePack(const std::string& fileName, std::int32_t& version,
                            std::int32_t& servicePack, std::int32_t& build);
    std::int32_t f_miniServicePack();

    // What a catalogue lookup found out. A lookup that failed (a lost connection,
    // a refused read) found nothing out: the operation that asked has failed, and
    // its object is never taken for absent (see EndsAtLookup). In a plan, the
    // catalogue as the statements planned before would leave it.
    enum class Found { No, Yes, Unknown };
    Found TableFound(const std::string& table);
    Found ColumnFound(const std::string& table, const std::string& column);

    // Metadata operations.
    bool bbTableControl(const std::string& table);
    bool bbColumnControl(const std::string& table, const std::string& column);
    // A column's type as a type code (CatalogueTypeCode); empty when unreadable.
    std::string ColumnTypeCode(const std::string& table, const std::string& column);
    void aaTableAdd(const std::string& table, const std::string& columns,
                    const std::string& keyColumn, std::int32_t startValue);
    void aaTableGeneratorAdd(const std::string& table, const std::string& keyColumn,
                             std::int32_t startValue);
    void aaTableDelete(const std::string& table);
    void aaColumnAdd(const std::string& table, const std::string& column,
                     const std::string& typeCode, std::int32_t position);
    void aaColumnDelete(const std::string& table, const std::string& column);
    void aaColumnPereType(const std::string& table, const std::string& column,
                          const std::string& typeCode);
    void aaColumnPereName(const std::string& table, const std::string& column,
                          const std::string& newName);
    void bbColumnPereNumber(const std::string& table, const std::string& column,
                            std::int32_t position);
    void ccTableRowNULL(const std::string& table);

    // Runs one data statement (lines, integer/string parameters by position) on
    // the write protocol; true when committed. Used by packs for their own updates.
    struct Param {
        bool isText = false;
        std::int64_t integer = 0;
        std::string text;
    };
    // rows: what the statement changes, counted beforehand (-1: not counted);
    // change: what it does to the catalogue, for a plan.
    bool ExecuteWrite(const std::vector<std::string>& lines, const std::vector<Param>& params,
                      std::int64_t rows = -1, const CatalogueChange& change = {});
    // The first field of a count on the read protocol; -1 when it cannot be read
    // (the statement that needs it then runs and tells its own failure).
    std::int64_t CountRows(const std::vector<std::string>& lines);
    // Every row of a query on the read protocol, each field as text; throws.
    std::vector<std::vector<std::string>> ReadRows(const std::vector<std::string>& lines,
                                                   const std::vector<Param>& params = {});
    // The version record's service pack and build as the run would find them now
    // (in a plan, after its planned writes); false when unreadable.
    bool CurrentRecord(std::int32_t& servicePack, std::int32_t& build);
    // In a plan: the statement goes into the plan; nothing is sent.
    bool Planning() const { return ActivePlan() != nullptr; }

    const std::string& DatabaseName() const;

    // The FailureNotice for a failed statement of these lines: shown only in
    // ServiceMode unless everyMode.
    void ShowFailureNotice(const std::vector<std::string>& lines, bool everyMode = false);

    // Components (declaration order = construction order). A pack's own
    // repeated data statements: start IBTrWrite unless InTransaction(); per row
    // set IBSqlWrite.SQL (lines) and Params (by position) and ExecQuery(); then
    // IBTrWrite.Commit(). On fb::FbError: IBTrWrite.RollbackQuietly() and
    // ShowFailureNotice(IBSqlWrite.SQL). Text parameters go to the server as
    // bytes of the connection's character set NONE.
    IBDatabase IBDatabase1;
    IBTransaction IBTrRead{IBDatabase1, fb::TransactionKind::Read};
    IBTransaction IBTrWrite{IBDatabase1, fb::TransactionKind::Write};
    IBQuery IBQueryRead{IBTrRead};
    IBQuery IBQueryWrite{IBTrWrite};
    IBSQL IBSqlWrite{IBTrWrite, true};
    IBServerProperties IBServerProperties1;

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    struct Sql {
        std::vector<std::string> lines;
        std::vector<fb::Value> params = {};
        CatalogueChange change = {};
        std::int64_t rows = -1;
    };
    std::string KeyTriggerSource(const std::string& upperTable);
    void DataModuleCreate();
    // Read protocol: runs the statement on IBQueryRead and leaves the first row
    // readable; throws. EndRead closes the query and commits IBTrRead (rolling
    // back if the commit fails); AbortRead rolls back.
    void Read(const Sql& sql);
    // A count query on the read protocol as a Found; a failed read is shown
    // (ServiceMode) and answers Unknown.
    Found CatalogueLookup(const Sql& query);
    // The one rule of every idempotent operation's lookup: true when the operation
    // ends there, either because its work is already done (found == done: one step
    // counted) or because the lookup failed (a failed operation: nothing counted,
    // nothing changed). False: the operation goes on to do its work.
    bool EndsAtLookup(Found found, Found done);
    void EndRead() noexcept;
    void AbortRead() noexcept;
    // Write protocol pieces: BeginWrite starts IBTrWrite if needed; Write runs
    // one statement on IBQueryWrite; WriteRead runs a lookup in the write
    // transaction and returns its first field as text; CommitWrite commits.
    // FailWrite rolls back and shows the notice for IBQueryWrite's text.
    void BeginWrite();
    void Write(const Sql& sql);
    bool TryWrite(const Sql& sql) noexcept;
    std::int64_t WriteReadInt(const Sql& sql);
    std::string WriteReadText(const Sql& sql);
    void CommitWrite();
    void FailWrite(bool everyMode = false) noexcept;
    // Whole operations on the write protocol: true when committed.
    bool RunWrite(const std::vector<Sql>& statements) noexcept;
    bool GeneratorExists(const std::string& upperTable);
    void CreateKeyGenerator(const std::string& upperTable, std::int64_t startValue, bool exists);
    void CreateKeyTrigger(const std::string& upperTable, const std::string& key);
    void CreateKeyNumbering(const std::string& upperTable, const std::string& key,
                            std::int64_t startValue);
    void ReleaseOrphanRelationIds() noexcept;
    void RestoreKeyTrigger(const std::string& upperTable, const std::string& key,
                           std::int64_t value) noexcept;
    std::unique_ptr<Impl> impl_;
};

// Column type code to SQL type text.
std::string TypeCodeToSql(const std::string& typeCode);
// The type code of a column type as the packs write it ("INT" -> "i",
// "VARCHAR(255)" -> "t255", "NUMERIC(8,4)" -> "n4"); a type without a code is
// its normalised text ("CHAR(10)").
std::string SqlTypeToCode(const std::string& sqlType);
// A catalogue type (the RDB$FIELDS values type, sub-type, scale, precision and
// character length, as text) as a type code.
std::string CatalogueTypeCode(const std::string& type, const std::string& subType,
                              const std::string& scale, const std::string& precision,
                              const std::string& length);

// Creates a module, holds it in DM1 while method runs on it, frees it in every case
// (DM1 back to null); method's result.
template <typename F> auto WithModule(F&& method) {
    struct Reset {
        ~Reset() { DM1 = nullptr; }
    } reset;
    TDM1 module;
    DM1 = &module;
    return method(module);
}

// Entry routines: each creates a fresh module, runs one method and frees it.
std::int32_t QueryLowestServicePack();
// Each file of LevelFiles() with its level, for the status report.
std::vector<DatabaseLevel> QueryServicePackLevels();
// One database's level as QueryServicePackLevels reads each.
DatabaseLevel QueryDatabaseLevel(const std::string& fileName);
// The service pack of one database as control_Version reads it; -1 when it has
// no readable version record of this release or does not open.
std::int32_t QueryDatabaseServicePack(const std::string& fileName);
bool QueryVersionRecord(const std::string& fileName, std::int32_t& version,
                        std::int32_t& servicePack, std::int32_t& build);

} // namespace vt
