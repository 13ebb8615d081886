// The idempotent metadata operations of the data module. Each asks the system
// tables first, counts one step when its work is already done or done now, and
// on a failed statement or a failed lookup rolls back, shows the FailureNotice
// (ServiceMode) and counts nothing. None raises to its caller.
#include <algorithm>
#include <map>
#include <string>

#include "migration/catalogue_names.h"
#include "migration/dm_service_pack.h"

namespace vt {
namespace {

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

int ToInt(const std::string& text) {
    try {
        return text.empty() ? 0 : std::stoi(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// Upper case, single blanks, none next to parentheses and commas.
std::string Normalised(const std::string& text) {
    std::string collapsed;
    for (char c : Upper(Trim(text))) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (blank && !collapsed.empty() && collapsed.back() == ' ')
            continue;
        collapsed += blank ? ' ' : c;
    }
    auto tight = [](char c) { return c == '(' || c == ')' || c == ','; };
    std::string out;
    for (std::size_t i = 0; i < collapsed.size(); ++i) {
        const char c = collapsed[i];
        if (c == ' ' && ((!out.empty() && tight(out.back())) ||
                         (i + 1 < collapsed.size() && tight(collapsed[i + 1]))))
            continue;
        out += c;
    }
    return out;
}

// NUMERIC(precision,scale) as the packs' codes have it.
std::string NumericCode(int precision, int scale) {
    if (precision == 8 && scale >= 0 && scale <= 9)
        return "n" + std::to_string(scale);
    if (precision == 12 && scale >= 0 && scale <= 9)
        return "m" + std::to_string(scale);
    return "NUMERIC(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
}

// A catalogue type (RDB$FIELDS) as a type code.
std::string CatalogueTypeCode(int type, int subType, int scale, int precision, int length) {
    const bool scaled = scale < 0 && (type == 7 || type == 8 || type == 16);
    if (scaled)
        return NumericCode(precision, -scale);
    switch (type) {
    case 7:
        return "s";
    case 8:
        return "i";
    case 16:
        return "g";
    case 10:
        return "f";
    case 27:
        return "DOUBLE PRECISION";
    case 12:
        return "d";
    case 13:
        return "e";
    case 35:
        return "p";
    case 37:
        return "t" + std::to_string(length);
    case 14:
        return "CHAR(" + std::to_string(length) + ")";
    case 261:
        return "b" + std::to_string(subType);
    default:
        return "тип " + std::to_string(type);
    }
}

// A spare table that takes over a relation id which a crashed table creation
// left with pages registered: created and dropped, each committed.
constexpr const char* kSpareTable = "VT_SPARE_RELATION";
constexpr int kMaxSpareRounds = 16;

using K = CatalogueChange::Kind;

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

// In a plan, the catalogue as the statements planned before would leave it: what
// the plan changed is answered from it, the rest from the database.
TDM1::Found TDM1::TableFound(const std::string& table) {
    if (const CataloguePlan* plan = ActivePlan())
        if (auto planned = plan->TableExists(DatabaseName(), table))
            return *planned ? Found::Yes : Found::No;
    return CatalogueLookup(
        {{"SELECT COUNT(*)", "FROM RDB$RELATIONS", "WHERE (RDB$RELATION_NAME=:p0)"},
         {fb::Value::Text(Upper(table))}});
}

TDM1::Found TDM1::ColumnFound(const std::string& table, const std::string& column) {
    if (const CataloguePlan* plan = ActivePlan())
        if (auto planned = plan->ColumnExists(DatabaseName(), table, column))
            return *planned ? Found::Yes : Found::No;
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
    if (const CataloguePlan* plan = ActivePlan())
        if (auto planned = plan->ObjectExists(DatabaseName(), "GEN_" + upperTable))
            return *planned;
    return WriteReadInt({{"SELECT COUNT(*)", "FROM RDB$GENERATORS", "WHERE RDB$GENERATOR_NAME=:p0"},
                         {fb::Value::Text("GEN_" + upperTable)}}) > 0;
}

// The source of a table's key trigger BI_ (empty when it has none). A trigger
// that a plan creates fills the key it was created for.
std::string TDM1::KeyTriggerSource(const std::string& upperTable) {
    if (const CataloguePlan* plan = ActivePlan())
        if (auto planned = plan->ObjectExists(DatabaseName(), "BI_" + upperTable);
            planned && !*planned)
            return {};
    return WriteReadText(
        {{"SELECT RDB$TRIGGER_SOURCE", "FROM RDB$TRIGGERS", "WHERE RDB$TRIGGER_NAME=:p0"},
         {fb::Value::Text("BI_" + upperTable)}});
}

void TDM1::CreateKeyGenerator(const std::string& upperTable, std::int64_t startValue, bool exists) {
    if (!exists)
        Write({{"CREATE GENERATOR GEN_" + upperTable},
               {},
               {CatalogueChange::Kind::ObjectAdded, "", "GEN_" + upperTable}});
    Write({{"SET GENERATOR GEN_" + upperTable + " TO " + std::to_string(startValue)}});
}

void TDM1::CreateKeyTrigger(const std::string& upperTable, const std::string& key) {
    Write({{"CREATE TRIGGER BI_" + upperTable + " FOR " + upperTable,
            "ACTIVE BEFORE INSERT POSITION 0", "AS", "BEGIN",
            "IF (NEW." + key + " IS NULL) THEN NEW." + key + " = GEN_ID(GEN_" + upperTable + ",1);",
            "END"},
           {},
           {CatalogueChange::Kind::ObjectAdded, "", "BI_" + upperTable}});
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
            // A plan lists the repair once: its catalogue does not change.
            if (Planning())
                return;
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
        Write({{"CREATE TABLE " + t + " (" + l + ")"},
               {},
               {CatalogueChange::Kind::TableAdded, t, "", l}});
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
            if (NamesColumn(KeyTriggerSource(t), k)) {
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
            TryWrite({{"DROP TRIGGER BI_" + t}, {}, {K::ObjectDropped, "", "BI_" + t}});
            TryWrite({{"DROP GENERATOR GEN_" + t}, {}, {K::ObjectDropped, "", "GEN_" + t}});
        }
        CommitWrite();
    } catch (...) {
        FailWrite();
        return;
    }
    if (RunWrite({{{"DROP TABLE " + t}, {}, {K::TableDropped, t}}}))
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
        Write({{"ALTER TABLE " + table, "ADD " + column + " " + type},
               {},
               {K::ColumnAdded, table, column}});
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
    if (RunWrite(
            {{{"ALTER TABLE " + table, "DROP " + column}, {}, {K::ColumnDropped, table, column}}}))
        AddOperations(1);
}

void TDM1::aaColumnPereType(const std::string& table, const std::string& column,
                            const std::string& typeCode) {
    if (EndsAtLookup(ColumnFound(table, column), Found::No))
        return;
    // A column that already has the type is left alone: an upgraded database
    // gets no statement.
    const std::string code = SqlTypeToCode(TypeCodeToSql(typeCode));
    if (ColumnTypeCode(table, column) == code) {
        AddOperations(1);
        return;
    }
    if (RunWrite({{{"ALTER TABLE " + table,
                    "ALTER COLUMN " + column + " TYPE " + TypeCodeToSql(typeCode)},
                   {},
                   {K::ColumnRetyped, table, column, code}}}))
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
            rebuild = NamesColumn(KeyTriggerSource(t), column);
        }
        if (rebuild) {
            try {
                value = WriteReadInt({{"SELECT GEN_ID (GEN_" + t + ",0) FROM RDB$DATABASE"}});
            } catch (...) {
                FailWrite(true);
                return;
            }
            TryWrite({{"DROP TRIGGER BI_" + t}, {}, {K::ObjectDropped, "", "BI_" + t}});
            TryWrite({{"DROP GENERATOR GEN_" + t}, {}, {K::ObjectDropped, "", "GEN_" + t}});
        }
        CommitWrite();
    } catch (...) {
        FailWrite();
        return;
    }
    // Second transaction: the rename. If it fails, the generator and trigger
    // dropped above are put back as they were.
    if (!RunWrite({{{"ALTER TABLE " + table, "ALTER COLUMN " + column + " TO " + newName},
                    {},
                    {K::ColumnRenamed, table, column, newName}}})) {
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

std::string SqlTypeToCode(const std::string& sqlType) {
    const std::string t = Normalised(sqlType);
    static const std::map<std::string, std::string> plain = {
        {"INT", "i"},  {"INTEGER", "i"}, {"SMALLINT", "s"},  {"BIGINT", "g"},
        {"DATE", "d"}, {"TIME", "e"},    {"TIMESTAMP", "p"}, {"FLOAT", "f"},
    };
    if (auto it = plain.find(t); it != plain.end())
        return it->second;
    if (t.rfind("VARCHAR(", 0) == 0 && t.back() == ')')
        return "t" + t.substr(8, t.size() - 9);
    if (t.rfind("BLOB SUB_TYPE ", 0) == 0)
        return "b" + t.substr(14);
    if (t.rfind("NUMERIC(", 0) == 0 && t.back() == ')') {
        const auto comma = t.find(',');
        if (comma != std::string::npos)
            return NumericCode(ToInt(t.substr(8, comma - 8)),
                               ToInt(t.substr(comma + 1, t.size() - comma - 2)));
    }
    return t;
}

std::string CatalogueTypeCode(const std::string& type, const std::string& subType,
                              const std::string& scale, const std::string& precision,
                              const std::string& length) {
    return CatalogueTypeCode(ToInt(type), ToInt(subType), ToInt(scale), ToInt(precision),
                             ToInt(length));
}

// The type of a column as a type code; empty when it cannot be read.
std::string TDM1::ColumnTypeCode(const std::string& table, const std::string& column) {
    if (const CataloguePlan* plan = ActivePlan())
        if (auto planned = plan->ColumnType(DatabaseName(), table, column))
            return *planned;
    try {
        auto rows = ReadRows(
            {"SELECT CAST(f.RDB$FIELD_TYPE AS INTEGER), CAST(COALESCE(f.RDB$FIELD_SUB_TYPE, 0) AS "
             "INTEGER),",
             "CAST(COALESCE(f.RDB$FIELD_SCALE, 0) AS INTEGER),",
             "CAST(COALESCE(f.RDB$FIELD_PRECISION, 0) AS INTEGER),",
             "CAST(COALESCE(f.RDB$CHARACTER_LENGTH, f.RDB$FIELD_LENGTH, 0) AS INTEGER)",
             "FROM RDB$RELATION_FIELDS rf",
             "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE",
             "WHERE rf.RDB$RELATION_NAME = :p0 AND rf.RDB$FIELD_NAME = :p1"},
            {Param{true, 0, Upper(table)}, Param{true, 0, Upper(column)}});
        if (rows.empty())
            return {};
        const auto& r = rows.front();
        return CatalogueTypeCode(r[0], r[1], r[2], r[3], r[4]);
    } catch (...) {
        return {};
    }
}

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
