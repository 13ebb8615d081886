// The idempotent metadata operations of the data module. Each asks the system
// tables first, counts one step when its work is already done or done now, and
// on a failed statement or a failed lookup rolls back, shows the FailureNotice
// (ServiceMode) and counts nothing. None raises to its caller.
#include <algorithm>
#include <string>

#include "migration/dm_service_pack.h"

namespace vt {
namespace {

// Names are compared in upper case; only ASCII letters change.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Trim(const std::string& s) {
    auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool IsIdentifierChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

// True when the trigger source names the column as a whole identifier. A plain
// substring test would take a column ID for the key of any key trigger (its
// source holds GEN_ID) and rebuild the trigger to fill the wrong column.
bool NamesColumn(const std::string& source, const std::string& column) {
    const std::string s = Upper(source);
    const std::string c = Upper(Trim(column));
    if (c.empty())
        return false;
    for (auto at = s.find(c); at != std::string::npos; at = s.find(c, at + 1)) {
        bool before = at > 0 && IsIdentifierChar(s[at - 1]);
        bool after = at + c.size() < s.size() && IsIdentifierChar(s[at + c.size()]);
        if (!before && !after)
            return true;
    }
    return false;
}

// A spare table that takes over a relation id which a crashed table creation
// left with pages registered: created and dropped, each committed.
constexpr const char* kSpareTable = "VT_SPARE_RELATION";
constexpr int kMaxSpareRounds = 16;

} // namespace

// ---- tests ----

// A catalogue lookup: whether the count query finds something. A failed read
// commits the read transaction, shows the notice (ServiceMode) and answers Unknown.
TDM1::Found TDM1::CatalogueLookup(const Sql& query) {
    try {
        Read(query);
        const bool found = IBQueryRead.FieldInt(0) > 0;
        EndRead();
        return found ? Found::Yes : Found::No;
    } catch (...) {
        std::vector<std::string> lines = IBQueryRead.SQL;
        EndRead();
        ShowFailureNotice(lines);
        return Found::Unknown;
    }
}

TDM1::Found TDM1::TableFound(const std::string& table) {
    return CatalogueLookup(
        {{"SELECT COUNT(*)", "FROM RDB$RELATIONS", "WHERE (RDB$RELATION_NAME=:p0)"},
         {fb::Value::Text(Upper(table))}});
}

TDM1::Found TDM1::ColumnFound(const std::string& table, const std::string& column) {
    return CatalogueLookup({{"SELECT Count(*)", "FROM RDB$RELATION_FIELDS",
                             "WHERE RDB$RELATION_NAME=:p0 AND RDB$FIELD_NAME=:p1"},
                            {fb::Value::Text(Upper(table)), fb::Value::Text(Upper(column))}});
}

bool TDM1::EndsAtLookup(Found found, Found done) {
    if (found == Found::Unknown)
        return true;
    if (found != done)
        return false;
    AddOperations(1);
    return true;
}

bool TDM1::bbTableControl(const std::string& table) {
    return TableFound(table) == Found::Yes;
}

bool TDM1::bbColumnControl(const std::string& table, const std::string& column) {
    return ColumnFound(table, column) == Found::Yes;
}

// ---- generator and trigger of a table ----

bool TDM1::GeneratorExists(const std::string& upperTable) {
    return WriteReadInt({{"SELECT COUNT(*)", "FROM RDB$GENERATORS", "WHERE RDB$GENERATOR_NAME=:p0"},
                         {fb::Value::Text("GEN_" + upperTable)}}) > 0;
}

void TDM1::CreateKeyGenerator(const std::string& upperTable, std::int64_t startValue, bool exists) {
    if (!exists)
        Write({{"CREATE GENERATOR GEN_" + upperTable}});
    Write({{"SET GENERATOR GEN_" + upperTable + " TO " + std::to_string(startValue)}});
}

void TDM1::CreateKeyTrigger(const std::string& upperTable, const std::string& key) {
    Write({{"CREATE TRIGGER BI_" + upperTable + " FOR " + upperTable,
            "ACTIVE BEFORE INSERT POSITION 0", "AS", "BEGIN",
            "IF (NEW." + key + " IS NULL) THEN NEW." + key + " = GEN_ID(GEN_" + upperTable + ",1);",
            "END"}});
}

// The key numbering of a table: its generator at the start value (a generator
// left over without its trigger is reused) and the trigger that fills the key.
void TDM1::CreateKeyNumbering(const std::string& upperTable, const std::string& key,
                              std::int64_t startValue) {
    CreateKeyGenerator(upperTable, startValue, GeneratorExists(upperTable));
    CreateKeyTrigger(upperTable, key);
}

// A process killed while it commits a table creation leaves pages registered for
// a relation id that the rolled-back creation hands back; the next table created
// gets that id and its trigger or later reads fail. Validation does not repair
// it. A spare table created and dropped, each in its own committed transaction,
// takes that id and releases its pages, after which the real creation works.
// Runs only when such orphaned pages exist; any failure here is left to the
// real creation to report.
void TDM1::ReleaseOrphanRelationIds() noexcept {
    auto orphans = [this]() -> std::int64_t {
        try {
            Read({{"SELECT COUNT(*) FROM RDB$PAGES P",
                   "WHERE NOT EXISTS (SELECT 1 FROM RDB$RELATIONS R",
                   "WHERE R.RDB$RELATION_ID = P.RDB$RELATION_ID)"}});
            auto n = IBQueryRead.FieldInt(0);
            EndRead();
            return n;
        } catch (...) {
            EndRead();
            return 0;
        }
    };
    for (int round = 0; round < kMaxSpareRounds && orphans() > 0; ++round) {
        try {
            if (bbTableControl(kSpareTable)) {
                BeginWrite();
                Write({{std::string("DROP TABLE ") + kSpareTable}});
                CommitWrite();
            }
            BeginWrite();
            Write({{std::string("CREATE TABLE ") + kSpareTable + " (ID INTEGER)"}});
            CommitWrite();
            BeginWrite();
            Write({{std::string("DROP TABLE ") + kSpareTable}});
            CommitWrite();
        } catch (...) {
            IBTrWrite.RollbackQuietly();
            return;
        }
    }
}

// ---- tables ----

void TDM1::aaTableAdd(const std::string& table, const std::string& columns,
                      const std::string& keyColumn, std::int32_t startValue) {
    if (EndsAtLookup(TableFound(table), Found::Yes))
        return;
    const std::string t = Upper(table);
    const std::string l = Upper(columns);
    const std::string k = Upper(keyColumn);
    ReleaseOrphanRelationIds();
    // Table, generator and trigger in one transaction: a crash leaves either
    // nothing or the whole table, never a table that a re-run counts as done
    // without its key numbering. A generator left over without its table is
    // reused at the start value.
    try {
        BeginWrite();
        Write({{"CREATE TABLE " + t + " (" + l + ")"}});
        if (!keyColumn.empty()) {
            CreateKeyNumbering(t, k, startValue);
        }
        CommitWrite();
        AddOperations(1);
    } catch (...) {
        FailWrite();
    }
}

void TDM1::aaTableGeneratorAdd(const std::string& table, const std::string& keyColumn,
                               std::int32_t startValue) {
    if (Trim(keyColumn).empty()) {
        AddOperations(1);
        return;
    }
    if (EndsAtLookup(TableFound(table), Found::No))
        return;
    const std::string t = Upper(table);
    const std::string k = Upper(keyColumn);
    try {
        BeginWrite();
        if (GeneratorExists(t)) {
            std::string source = WriteReadText(
                {{"SELECT RDB$TRIGGER_SOURCE", "FROM RDB$TRIGGERS", "WHERE RDB$TRIGGER_NAME=:p0"},
                 {fb::Value::Text("BI_" + t)}});
            if (NamesColumn(source, k)) {
                // Nothing to change; end the lookup's transaction rather than
                // leave a consistency snapshot open for the next operation.
                CommitWrite();
                AddOperations(1);
                return;
            }
        }
        // When the generator exists but its trigger is missing or names another
        // column, this creation fails and nothing is counted.
        CreateKeyGenerator(t, startValue, false);
        CreateKeyTrigger(t, k);
        CommitWrite();
        AddOperations(1);
    } catch (...) {
        FailWrite();
    }
}

void TDM1::aaTableDelete(const std::string& table) {
    if (EndsAtLookup(TableFound(table), Found::No))
        return;
    const std::string t = Upper(table);
    try {
        BeginWrite();
        if (GeneratorExists(t)) {
            TryWrite({{"DROP TRIGGER BI_" + t}});
            TryWrite({{"DROP GENERATOR GEN_" + t}});
        }
        CommitWrite();
    } catch (...) {
        FailWrite();
        return;
    }
    if (RunWrite({{{"DROP TABLE " + t}}}))
        AddOperations(1);
}

void TDM1::ccTableRowNULL(const std::string& table) {
    RunWrite({{{"DELETE", "FROM " + table}}});
    AddOperations(1);
}

// ---- columns ----

void TDM1::aaColumnAdd(const std::string& table, const std::string& column,
                       const std::string& typeCode, std::int32_t position) {
    if (EndsAtLookup(ColumnFound(table, column), Found::Yes))
        return;
    const std::string type = TypeCodeToSql(typeCode);
    // The addition and its repositioning commit together, so a crash cannot
    // leave the column added but at the end of the table, where a re-run would
    // count it as done. A failed repositioning is shown (ServiceMode) and keeps
    // the added column, which counts.
    try {
        BeginWrite();
        Write({{"ALTER TABLE " + table, "ADD " + column + " " + type}});
        if (position > 0) {
            Sql move{{"ALTER TABLE " + table, "ALTER COLUMN " + column,
                      "POSITION " + std::to_string(position)}};
            if (!TryWrite(move))
                ShowFailureNotice(move.lines);
        }
        CommitWrite();
        AddOperations(1);
    } catch (...) {
        FailWrite();
    }
}

void TDM1::aaColumnDelete(const std::string& table, const std::string& column) {
    if (EndsAtLookup(ColumnFound(table, column), Found::No))
        return;
    if (RunWrite({{{"ALTER TABLE " + table, "DROP " + column}}}))
        AddOperations(1);
}

void TDM1::aaColumnPereType(const std::string& table, const std::string& column,
                            const std::string& typeCode) {
    if (EndsAtLookup(ColumnFound(table, column), Found::No))
        return;
    if (RunWrite({{{"ALTER TABLE " + table,
                    "ALTER COLUMN " + column + " TYPE " + TypeCodeToSql(typeCode)}}}))
        AddOperations(1);
}

void TDM1::bbColumnPereNumber(const std::string& table, const std::string& column,
                              std::int32_t position) {
    if (!bbColumnControl(table, column))
        return;
    RunWrite({{{"ALTER TABLE " + table, "ALTER COLUMN " + column,
                "POSITION " + std::to_string(position)}}});
}

// Puts back the generator (at its value) and the trigger for the old key column
// when a rename failed after they were dropped. Nothing is counted either way.
void TDM1::RestoreKeyTrigger(const std::string& upperTable, const std::string& key,
                             std::int64_t value) noexcept {
    try {
        BeginWrite();
        CreateKeyGenerator(upperTable, value, GeneratorExists(upperTable));
        bool hasTrigger =
            WriteReadInt({{"SELECT COUNT(*)", "FROM RDB$TRIGGERS", "WHERE RDB$TRIGGER_NAME=:p0"},
                          {fb::Value::Text("BI_" + upperTable)}}) > 0;
        if (!hasTrigger)
            CreateKeyTrigger(upperTable, key);
        CommitWrite();
    } catch (...) {
        FailWrite();
    }
}

void TDM1::aaColumnPereName(const std::string& table, const std::string& column,
                            const std::string& newName) {
    if (EndsAtLookup(ColumnFound(table, column), Found::No))
        return;
    const std::string t = Upper(table);
    bool rebuild = false;
    std::int64_t value = 0;
    // First transaction: find the key trigger that fills this column and, before
    // anything is dropped, read the generator's value. If that read fails nothing
    // is changed and the failure is shown in every mode.
    try {
        BeginWrite();
        if (GeneratorExists(t)) {
            std::string source = WriteReadText(
                {{"SELECT RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS", "WHERE RDB$TRIGGER_NAME=:p0"},
                 {fb::Value::Text("BI_" + t)}});
            rebuild = NamesColumn(source, column);
        }
        if (rebuild) {
            try {
                value = WriteReadInt({{"SELECT GEN_ID (GEN_" + t + ",0) FROM RDB$DATABASE"}});
            } catch (...) {
                FailWrite(true);
                return;
            }
            TryWrite({{"DROP TRIGGER BI_" + t}});
            TryWrite({{"DROP GENERATOR GEN_" + t}});
        }
        CommitWrite();
    } catch (...) {
        FailWrite();
        return;
    }
    // Second transaction: the rename. If it fails, the generator and trigger
    // dropped above are put back as they were.
    if (!RunWrite({{{"ALTER TABLE " + table, "ALTER COLUMN " + column + " TO " + newName}}})) {
        if (rebuild)
            RestoreKeyTrigger(t, column, value);
        return;
    }
    if (!rebuild) {
        AddOperations(1);
        return;
    }
    // Third transaction: generator at its old value, trigger for the new name.
    try {
        BeginWrite();
        CreateKeyNumbering(t, newName, value);
        CommitWrite();
        AddOperations(1);
    } catch (...) {
        FailWrite();
    }
}

// ---- type codes ----

std::string TypeCodeToSql(const std::string& typeCode) {
    if (typeCode.empty())
        return typeCode;
    const std::string second = typeCode.substr(1, 1);
    switch (typeCode[0]) {
    case 'b':
        return "BLOB SUB_TYPE " + second;
    case 'd':
        return "DATE";
    case 'e':
        return "TIME";
    case 'f':
        return "FLOAT";
    case 'g':
        return "BIGINT";
    case 'i':
        return "INTEGER";
    case 'm':
        return "NUMERIC(12," + second + ")";
    case 'n':
        return "NUMERIC(8," + second + ")";
    case 'p':
        return "TIMESTAMP";
    case 's':
        return "SMALLINT";
    case 't':
        return "VARCHAR(" + typeCode.substr(1) + ")";
    default:
        return typeCode;
    }
}

} // namespace vt
