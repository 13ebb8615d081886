/*
 * Builds, from the pack tables, the schema one database file should have, and compares it with
 * that database's Firebird catalogue. PacksApplied and PacksMaybeApplied split the packs by the
 * database's version record. ExpectedFor folds the operations of those packs that apply to the
 * file's path into an Expected map: strictly through Apply, or only where the column is there
 * through ApplyWhereThere. ReadCatalogue reads tables, column type codes, generators and triggers,
 * and Compare walks the expected tables and emits one SchemaDifference per mismatch. Pack names
 * are upper-cased and catalogue names trimmed, so the two sides key alike.
 */
#include "servicepacks/schema_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <stdexcept>

#include "migration/catalogue_names.h"
#include "migration/dm_service_pack.h"
#include "servicepacks/service_packs.h"

namespace vt {
namespace {

// kPresent is also what an expected column of any type shows as its type; kAbsent marks something
// that must not be there, or is not.
constexpr const char* kPresent = "есть";
constexpr const char* kAbsent = "нет";

// What the packs define for one file.
struct ExpectedTable {
    // False only after a TableDelete; Compare then checks just that the table is gone.
    bool exists = true;
    bool created = false; // by a pack: its key numbering is the pack's too
    // Empty when the TableAdd names no key column; then no generator or trigger is expected.
    std::string key;
    std::map<std::string, std::string> columns; // name -> code ("" = any type)
    std::map<std::string, std::string> retyped; // checked only where the column is there
    // Columns a ColumnDelete dropped; a later ColumnAdd of the same name takes them out again.
    std::set<std::string> absentColumns;
};

using Expected = std::map<std::string, ExpectedTable>;

// Called once per operation in pack order, so later operations see what earlier ones defined;
// TableAdd and TableDelete replace the whole table entry.
void Apply(Expected& expected, const Operation& op) {
    // Upper-casing makes "stanok_Operation" and "stanok_operation" one entry.
    const std::string table = Upper(op.table);
    const std::string column = Upper(op.column);
    switch (op.kind) {
    case OperationKind::TableAdd: {
        ExpectedTable t;
        t.created = true;
        // For a TableAdd the typeCode field carries the key column's name, not a type.
        t.key = Upper(Trim(op.typeCode));
        // Every listed name is first expected with any type, so an item the loop below cannot
        // split still has to exist.
        for (const std::string& name : ColumnNames(op.column))
            t.columns[name] = "";
        // The types, in the list's order.
        int depth = 0;
        std::string part;
        // The appended comma flushes the last item through the same branch as the others.
        std::string list = std::string(op.column) + ",";
        for (char c : list) {
            // Commas inside parentheses are kept: "Rate NUMERIC(8,4)" stays one item because its
            // comma is at depth 1.
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (c != ',' || depth != 0) {
                part += c;
                continue;
            }
            const std::string item = Trim(part);
            part.clear();
            // The first blank splits name from type: "Mission BLOB SUB_TYPE 1" gives MISSION with
            // the type text "BLOB SUB_TYPE 1".
            const auto blank = item.find_first_of(" \t");
            if (blank != std::string::npos)
                t.columns[Upper(item.substr(0, blank))] = SqlTypeToCode(item.substr(blank + 1));
        }
        // Replaces any earlier entry, dropped or not: history_Money, dropped and then added again
        // in the same SP05 list, ends up expected present with its four columns.
        expected[table] = t;
        break;
    }
    case OperationKind::TableDelete: {
        ExpectedTable dropped;
        dropped.exists = false;
        // Forgets every column expected before, so only the table's absence is checked.
        expected[table] = dropped;
        break;
    }
    case OperationKind::ColumnAdd: {
        // operator[] makes an entry with exists true and created false for a table no pack
        // created.
        ExpectedTable& t = expected[table];
        // An earlier definition wins: a column typed by its table's TableAdd or an earlier
        // ColumnAdd keeps that type.
        if (!t.columns.count(column))
            t.columns[column] = op.typeCode;
        t.absentColumns.erase(column);
        break;
    }
    case OperationKind::ColumnDelete: {
        ExpectedTable& t = expected[table];
        t.columns.erase(column);
        t.retyped.erase(column);
        t.absentColumns.insert(column);
        break;
    }
    case OperationKind::ColumnPereType: {
        ExpectedTable& t = expected[table];
        // A column some pack defines takes the new type; one no pack adds goes to retyped and so
        // is not required to exist.
        if (t.columns.count(column))
            t.columns[column] = op.typeCode;
        else
            t.retyped[column] = op.typeCode;
        break;
    }
    default:
        break; // data migrations define no schema
    }
}

// What a pack that may or may not have run yet defines: nothing can be missing,
// but what is there must have the type the pack gives it, or the pack, finding
// its column in place, would pass it over for good.
void ApplyWhereThere(Expected& expected, const Operation& op) {
    const std::string table = Upper(op.table);
    switch (op.kind) {
    case OperationKind::ColumnAdd:
    case OperationKind::ColumnPereType: {
        ExpectedTable& t = expected[table];
        const std::string column = Upper(op.column);
        // Whatever the strict packs expect or expect absent is left alone, which is why
        // ExpectedFor runs this pass second.
        if (!t.columns.count(column) && !t.absentColumns.count(column))
            t.retyped[column] = op.typeCode;
        break;
    }
    case OperationKind::TableAdd: {
        // Apply on a scratch map parses the column list; only typed columns are copied, since "any
        // type" asserts nothing about a column that is there.
        Expected created;
        Apply(created, op);
        ExpectedTable& t = expected[table];
        for (const auto& [column, code] : created[table].columns)
            if (!code.empty() && !t.columns.count(column) && !t.absentColumns.count(column))
                t.retyped[column] = code;
        break;
    }
    default:
        break; // a drop that has not run yet is no difference
    }
}

// strict: the packs the record says ran; mayHaveRun: packs it cannot tell about.
Expected ExpectedFor(const std::string& path, std::span<const PackDefinition* const> strict,
                     std::span<const PackDefinition* const> mayHaveRun = {}) {
    Expected expected;
    // Only slots whose condition holds and whose file resolves to this path contribute.
    auto visit = [&path, &expected](std::span<const PackDefinition* const> packs, auto apply) {
        for (const PackDefinition* pack : packs)
            for (const PackSlot& slot : pack->fileSlots) {
                if (!SlotConditionHolds(slot.condition) || SlotPath(slot.file) != path)
                    continue;
                for (const Operation& op : slot.changes)
                    apply(expected, op);
            }
    };
    visit(strict, Apply);
    // Runs after the strict pass so ApplyWhereThere can see what that pass expects.
    visit(mayHaveRun, ApplyWhereThere);
    return expected;
}

// The packs of a record's own service pack that the record cannot say anything
// about: those that write no service pack and are not among the applied ones
// (SP06_1 writes nothing; a build not yet written hides the packs before it).
std::vector<const PackDefinition*> PacksMaybeApplied(std::int32_t servicePack, std::int32_t build) {
    // At service pack 6 build 2 the applied list holds SP06_1 and SP06_2, so only SP06_3 lands
    // here; at service pack 4 both SP04_1 and SP04_2 do, while SP05, which writes the service
    // pack, is in neither list.
    const std::vector<const PackDefinition*> applied = PacksApplied(servicePack, build);
    std::vector<const PackDefinition*> maybe;
    for (const PackDefinition* pack : AllPacks())
        if (pack->required == servicePack && pack->write != PackWrite::ServicePack &&
            std::find(applied.begin(), applied.end(), pack) == applied.end())
            maybe.push_back(pack);
    return maybe;
}

struct Catalogue {
    std::set<std::string> tables;
    std::map<std::string, std::map<std::string, std::string>> columns; // table -> column -> code
    std::set<std::string> objects;                                     // generators and triggers
};

// Each query keeps non-system rows only and trims the padded names so they match the upper-cased
// pack names; a column's code comes from its type, subtype, scale, precision and length.
Catalogue ReadCatalogue(TDM1& dm) {
    Catalogue c;
    for (const auto& row : dm.ReadRows({"SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS",
                                        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"}))
        c.tables.insert(row.at(0));
    for (const auto& row : dm.ReadRows(
             {"SELECT TRIM(rf.RDB$RELATION_NAME), TRIM(rf.RDB$FIELD_NAME),",
              "CAST(f.RDB$FIELD_TYPE AS INTEGER), CAST(COALESCE(f.RDB$FIELD_SUB_TYPE, 0) AS "
              "INTEGER),",
              "CAST(COALESCE(f.RDB$FIELD_SCALE, 0) AS INTEGER),",
              "CAST(COALESCE(f.RDB$FIELD_PRECISION, 0) AS INTEGER),",
              "CAST(COALESCE(f.RDB$CHARACTER_LENGTH, f.RDB$FIELD_LENGTH, 0) AS INTEGER)",
              "FROM RDB$RELATION_FIELDS rf",
              "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE",
              "WHERE COALESCE(rf.RDB$SYSTEM_FLAG, 0) = 0"}))
        c.columns[row.at(0)][row.at(1)] = CatalogueTypeCode(row[2], row[3], row[4], row[5], row[6]);
    // Generators and triggers share one set, so Compare looks names up without telling the kinds
    // apart.
    for (const auto& row : dm.ReadRows({"SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS",
                                        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
                                        "UNION ALL SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS",
                                        "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"}))
        c.objects.insert(row.at(0));
    return c;
}

std::string TypeText(const std::string& code) {
    return code.empty() ? kPresent : TypeCodeToSql(code);
}

} // namespace

// For service pack 6 build 2: below gets SP01 to SP06 (SP06 requires 5); same gets SP06_1, SP06_2,
// SP06_3 in table order; SP06_2 writes build 2 ≤ 2, so sameApplied is 2, and SP06_3 needs 3.
std::vector<const PackDefinition*> PacksApplied(std::int32_t servicePack, std::int32_t build) {
    std::vector<const PackDefinition*> below, same;
    std::size_t sameApplied = 0;
    for (const PackDefinition* pack : AllPacks()) {
        if (pack->required < servicePack) {
            below.push_back(pack);
        } else if (pack->required == servicePack && pack->write != PackWrite::ServicePack) {
            same.push_back(pack);
            // A build written means this pack and those before it of the same
            // service pack ran.
            if (pack->write == PackWrite::Build && build >= pack->writeValue)
                sameApplied = same.size();
        }
    }
    // Takes a prefix of same, which relies on AllPacks listing the packs of one service pack in
    // the order they run.
    below.insert(below.end(), same.begin(), same.begin() + static_cast<long>(sameApplied));
    return below;
}

namespace {

// Only tables the packs name are visited; catalogue tables and columns no pack names are never
// reported.
std::vector<SchemaDifference> Compare(TDM1& dm, const std::string& path, const Expected& expected) {
    const Catalogue catalogue = ReadCatalogue(dm);
    std::vector<SchemaDifference> differences;
    auto differ = [&](const std::string& object, const std::string& want, const std::string& has) {
        differences.push_back({path, object, want, has});
    };
    for (const auto& [table, want] : expected) {
        const bool there = catalogue.tables.count(table) > 0;
        if (!want.exists) {
            if (there)
                differ("таблица " + table, kAbsent, kPresent);
            continue;
        }
        // A missing created table is reported once; its columns and objects are not listed as
        // well.
        if (want.created && !there) {
            differ("таблица " + table, kPresent, kAbsent);
            continue;
        }
        // Names follow the upper-cased table: STANOK_MISSION expects GEN_STANOK_MISSION and
        // BI_STANOK_MISSION; tables added with an empty key, such as DE_TEMP_ELEMENT, expect
        // neither.
        if (want.created && !want.key.empty()) {
            for (const std::string& object : {"GEN_" + table, "BI_" + table})
                if (!catalogue.objects.count(object))
                    differ((object[0] == 'G' ? "генератор " : "триггер ") + object, kPresent,
                           kAbsent);
        }
        static const std::map<std::string, std::string> none;
        auto columnsIt = catalogue.columns.find(table);
        // A table no pack created but the database lacks gets an empty column map, so each
        // expected column of it is reported absent.
        const auto& has = columnsIt == catalogue.columns.end() ? none : columnsIt->second;
        auto typeOf = [&](const std::string& column) -> const std::string* {
            auto it = has.find(column);
            return it == has.end() ? nullptr : &it->second;
        };
        // An empty code accepts any type; otherwise the expected code is compared after a round
        // trip through its SQL text, not as written.
        for (const auto& [column, code] : want.columns) {
            const std::string* found = typeOf(column);
            const std::string object = "столбец " + table + "." + column;
            if (!found)
                differ(object, TypeText(code), kAbsent);
            else if (!code.empty() && SqlTypeToCode(TypeCodeToSql(code)) != *found)
                differ(object, TypeText(code), TypeText(*found));
        }
        for (const auto& [column, code] : want.retyped)
            if (const std::string* found = typeOf(column);
                found && SqlTypeToCode(TypeCodeToSql(code)) != *found)
                differ("столбец " + table + "." + column, TypeText(code), TypeText(*found));
        for (const std::string& column : want.absentColumns)
            if (const std::string* found = typeOf(column))
                differ("столбец " + table + "." + column, kAbsent, TypeText(*found));
    }
    return differences;
}

} // namespace

std::vector<SchemaDifference> CompareWithPacks(TDM1& dm, const std::string& path,
                                               std::int32_t servicePack, std::int32_t build) {
    return Compare(
        dm, path,
        ExpectedFor(path, PacksApplied(servicePack, build), PacksMaybeApplied(servicePack, build)));
}

std::vector<SchemaDifference> CompareWithTarget(TDM1& dm, const std::string& path) {
    // Every pack is strict here and none is only possibly run.
    return Compare(dm, path, ExpectedFor(path, AllPacks()));
}

DatabaseVerification VerifyDatabase(const std::string& path) {
    return WithModule([&path](TDM1& dm) {
        DatabaseVerification result;
        result.path = path;
        // A failed open with no refusal text returns with there left false rather than throwing.
        if (!dm.OpenDataBase(path)) {
            if (!dm.OpenRefusal().empty())
                throw std::runtime_error(dm.OpenRefusal());
            return result;
        }
        result.there = true;
        result.servicePack = dm.control_Version();
        std::int32_t sp = 0;
        // A negative version or an unreadable current record leaves differences empty: the
        // database is opened but not compared.
        if (result.servicePack >= 0 && dm.CurrentRecord(sp, result.build))
            result.differences = CompareWithPacks(dm, path, result.servicePack, result.build);
        dm.CloseDataBase();
        return result;
    });
}

std::string DifferenceLine(const SchemaDifference& d) {
    return d.database + ": " + d.object + ": ожидается " + d.expected + ", в базе " + d.found;
}

} // namespace vt
