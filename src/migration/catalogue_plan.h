#pragma once
// The plan of an upgrade: what the operations would send to each database, and
// the catalogue as the statements planned so far would leave it. While a plan is
// active the data module sends nothing: each statement is recorded with the
// change it makes to the catalogue, and every later catalogue test asks the plan
// first and the database only for what the plan has not touched. The operations
// are the same in both runs, so the plan cannot differ from the upgrade.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/scoped_setting.h"

namespace vt {

// What one statement does to the catalogue (or to the version record).
struct CatalogueChange {
    enum class Kind {
        None,
        TableAdded,   // table; detail: its column list
        TableDropped, // table
        ColumnAdded,  // table, name
        ColumnDropped,
        ColumnRenamed, // table, name, detail: the new name
        ColumnRetyped, // table, name, detail: the new type code
        ObjectAdded,   // name (a generator, trigger or index)
        ObjectDropped,
        VersionWritten, // servicePack, build
    };
    CatalogueChange() = default;
    CatalogueChange(Kind k, std::string t = {}, std::string n = {}, std::string d = {},
                    std::int32_t sp = 0, std::int32_t b = 0)
        : kind(k), table(std::move(t)), name(std::move(n)), detail(std::move(d)), servicePack(sp),
          build(b) {}

    Kind kind = Kind::None;
    std::string table;
    std::string name;
    std::string detail;
    std::int32_t servicePack = 0;
    std::int32_t build = 0;
};

// One statement as the upgrade sends it: its database, the pack it belongs to,
// its lines, the values of its parameters in order, and the rows it changes
// (-1 where they are not counted).
struct SentStatement {
    std::string database;
    std::string pack;
    std::vector<std::string> lines;
    std::vector<std::string> params;
    std::int64_t rows = -1;
};

// The statement on one line: its line breaks written as spaces.
std::string StatementLine(const std::vector<std::string>& lines);

// The column names of a column list "A INT, B NUMERIC(8,4)" in upper case.
std::vector<std::string> ColumnNames(const std::string& columnList);

class CataloguePlan {
  public:
    void Record(SentStatement statement, const CatalogueChange& change);

    // What the plan knows about an object of a database; nullopt where it
    // changed nothing and the database itself must be asked.
    std::optional<bool> TableExists(const std::string& database, const std::string& table) const;
    std::optional<bool> ColumnExists(const std::string& database, const std::string& table,
                                     const std::string& column) const;
    std::optional<std::string> ColumnType(const std::string& database, const std::string& table,
                                          const std::string& column) const;
    std::optional<bool> ObjectExists(const std::string& database, const std::string& name) const;
    // The version record the plan wrote last: service pack and build.
    std::optional<std::pair<std::int32_t, std::int32_t>>
    VersionRecord(const std::string& database) const;

    const std::vector<SentStatement>& Statements() const { return statements_; }
    // The statements of one database, in the order they would be sent.
    std::vector<SentStatement> StatementsOf(const std::string& database) const;
    bool Changes(const std::string& database) const;
    bool Empty() const { return statements_.empty(); }

  private:
    struct Table {
        bool exists = true;
        bool complete = false; // columns holds every column (the plan created it)
        std::set<std::string> columns;
        std::set<std::string> added, dropped; // of a table the plan did not create
    };
    struct Database {
        std::map<std::string, Table> tables;
        std::map<std::string, bool> objects;
        std::map<std::string, std::string> types; // "TABLE.COLUMN" -> type code
        std::optional<std::pair<std::int32_t, std::int32_t>> version;
    };
    const Database* Find(const std::string& database) const;
    std::map<std::string, Database> databases_;
    std::vector<SentStatement> statements_;
};

// The plan the data module records into; null in a real run.
CataloguePlan* ActivePlan();
// Activates a plan for the life of the object.
struct ActivePlanSetting {
    using Value = CataloguePlan*;
};
class PlanScope {
  public:
    explicit PlanScope(CataloguePlan& plan) : active_(&plan) {}

  private:
    ScopedSetting<ActivePlanSetting> active_;
};

// While it lives, a real run may change only these databases: the ones its plan,
// made under the hold, says it changes, and so the ones that were backed up and
// are verified. A write transaction on any other is refused before its first
// statement (CheckChangeAllowed), so that the operation fails instead of changing
// a database that nobody planned for.
class ChangeScope {
  public:
    explicit ChangeScope(std::vector<std::string> databases);
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

  private:
    struct Setting {
        using Value = const std::vector<std::string>*;
    };
    friend void CheckChangeAllowed(const std::string& database);
    std::vector<std::string> databases_;
    ScopedSetting<Setting> active_{&databases_};
};
// Throws std::runtime_error, naming the database, when a change scope is active
// and does not hold it.
void CheckChangeAllowed(const std::string& database);

// The pack the statements belong to: the chain step that runs ("SP01").
struct StatementPackSetting {
    using Value = std::string;
};
using ScopedStatementPack = ScopedSetting<StatementPackSetting>;

// Hears of every statement a real run sends (the tests compare them with the
// plan); never called while a plan is active.
using SentStatementObserver = std::function<void(const SentStatement&)>;
struct SentStatementObserverSetting {
    using Value = SentStatementObserver;
};
using ScopedSentStatementObserver = ScopedSetting<SentStatementObserverSetting>;
// The one place a statement goes: into the active plan with its change, or, in
// a real run that has just sent it, to the observer.
void NoteStatement(SentStatement statement, const CatalogueChange& change = {});

} // namespace vt
