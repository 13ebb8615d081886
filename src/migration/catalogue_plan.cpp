#include "migration/catalogue_plan.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "migration/catalogue_names.h"

namespace vt {
std::string StatementLine(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        for (char c : line)
            text += (c == '\r' || c == '\n') ? ' ' : c;
        text += ' ';
    }
    return Trim(text);
}

std::vector<std::string> ColumnNames(const std::string& columnList) {
    std::vector<std::string> names;
    int depth = 0;
    std::string part;
    auto flush = [&] {
        const std::string column = Trim(part);
        part.clear();
        const auto end = column.find_first_of(" \t\r\n");
        if (!column.empty())
            names.push_back(Upper(column.substr(0, end)));
    };
    // Commas inside parentheses belong to a type: NUMERIC(8,4).
    for (char c : columnList) {
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        if (c == ',' && depth == 0)
            flush();
        else
            part += c;
    }
    flush();
    return names;
}

void CataloguePlan::Record(SentStatement statement, const CatalogueChange& change) {
    Database& db = databases_[statement.database];
    const std::string table = Upper(change.table);
    const std::string name = Upper(change.name);
    using K = CatalogueChange::Kind;
    switch (change.kind) {
    case K::None:
        break;
    case K::TableAdded: {
        Table created;
        created.complete = true;
        for (const std::string& column : ColumnNames(change.detail))
            created.columns.insert(column);
        db.tables[table] = created;
        break;
    }
    case K::TableDropped:
        db.tables[table] = Table{false, true, {}, {}, {}};
        // Its triggers go with it; its generator stays.
        db.objects["BI_" + table] = false;
        break;
    case K::ColumnAdded:
    case K::ColumnDropped: {
        const bool added = change.kind == K::ColumnAdded;
        Table& t = db.tables[table];
        if (t.complete) {
            if (added)
                t.columns.insert(name);
            else
                t.columns.erase(name);
        } else {
            (added ? t.added : t.dropped).insert(name);
            (added ? t.dropped : t.added).erase(name);
        }
        break;
    }
    case K::ColumnRenamed:
        Record({statement.database, {}, {}, {}, -1}, {K::ColumnDropped, table, name});
        Record({statement.database, {}, {}, {}, -1}, {K::ColumnAdded, table, change.detail});
        break;
    case K::ColumnRetyped:
        db.types[table + "." + name] = change.detail;
        break;
    case K::ObjectAdded:
    case K::ObjectDropped:
        db.objects[name] = change.kind == K::ObjectAdded;
        break;
    case K::VersionWritten:
        db.version = std::make_pair(change.servicePack, change.build);
        break;
    }
    // The renaming's own halves above carry no statement.
    if (!statement.lines.empty())
        statements_.push_back(std::move(statement));
}

const CataloguePlan::Database* CataloguePlan::Find(const std::string& database) const {
    auto it = databases_.find(database);
    return it == databases_.end() ? nullptr : &it->second;
}

std::optional<bool> CataloguePlan::TableExists(const std::string& database,
                                               const std::string& table) const {
    const Database* db = Find(database);
    if (!db)
        return std::nullopt;
    auto it = db->tables.find(Upper(table));
    if (it == db->tables.end() || (!it->second.complete && it->second.exists))
        return std::nullopt;
    return it->second.exists;
}

std::optional<bool> CataloguePlan::ColumnExists(const std::string& database,
                                                const std::string& table,
                                                const std::string& column) const {
    const Database* db = Find(database);
    if (!db)
        return std::nullopt;
    auto it = db->tables.find(Upper(table));
    if (it == db->tables.end())
        return std::nullopt;
    const Table& t = it->second;
    const std::string c = Upper(column);
    if (!t.exists)
        return false;
    if (t.complete)
        return t.columns.count(c) > 0;
    if (t.added.count(c))
        return true;
    if (t.dropped.count(c))
        return false;
    return std::nullopt;
}

std::optional<std::string> CataloguePlan::ColumnType(const std::string& database,
                                                     const std::string& table,
                                                     const std::string& column) const {
    const Database* db = Find(database);
    if (!db)
        return std::nullopt;
    auto it = db->types.find(Upper(table) + "." + Upper(column));
    if (it == db->types.end())
        return std::nullopt;
    return it->second;
}

std::optional<bool> CataloguePlan::ObjectExists(const std::string& database,
                                                const std::string& name) const {
    const Database* db = Find(database);
    if (!db)
        return std::nullopt;
    auto it = db->objects.find(Upper(name));
    if (it == db->objects.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::pair<std::int32_t, std::int32_t>>
CataloguePlan::VersionRecord(const std::string& database) const {
    const Database* db = Find(database);
    return db ? db->version : std::nullopt;
}

std::vector<SentStatement> CataloguePlan::StatementsOf(const std::string& database) const {
    std::vector<SentStatement> of;
    for (const SentStatement& s : statements_)
        if (s.database == database)
            of.push_back(s);
    return of;
}

bool CataloguePlan::Changes(const std::string& database) const {
    for (const SentStatement& s : statements_)
        if (s.database == database)
            return true;
    return false;
}

ChangeScope::ChangeScope(std::vector<std::string> databases) : databases_(std::move(databases)) {}

void CheckChangeAllowed(const std::string& database) {
    const std::vector<std::string>* changeable = ScopedSetting<ChangeScope::Setting>::Current();
    if (!changeable ||
        std::find(changeable->begin(), changeable->end(), database) != changeable->end())
        return;
    throw std::runtime_error("изменение базы данных, которой нет в плане обновления (план "
                             "составлен, пока другие подключения были закрыты): " +
                             database);
}

CataloguePlan* ActivePlan() {
    return ScopedSetting<ActivePlanSetting>::Current();
}

void NoteStatement(SentStatement statement, const CatalogueChange& change) {
    if (statement.pack.empty())
        statement.pack = ScopedStatementPack::Current();
    if (CataloguePlan* plan = ActivePlan()) {
        plan->Record(std::move(statement), change);
        return;
    }
    if (const SentStatementObserver observer = ScopedSentStatementObserver::Current()) {
        try {
            observer(statement);
        } catch (...) {
            // An observer that fails must not turn a sent statement into a failure.
        }
    }
}

} // namespace vt
