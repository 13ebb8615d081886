// The one pattern every service pack follows: visit the slots in order, pass a slot
// over with its weight when its condition fails, its file is not there or is not at
// the required service pack, otherwise run its change list and, when every change
// is in place, the pack's write; then judge the count against the constant. A file
// that is there but does not open, or whose version record cannot be read, is not
// passed over: the pack falls short.
#include <algorithm>

#include "migration/dm_service_pack.h"
#include "servicepacks/service_packs.h"
#include "startup/settings.h"
#include "startup/views.h"

namespace vt {

bool SlotConditionHolds(SlotCondition condition) {
    switch (condition) {
    case SlotCondition::Always:
        return true;
    case SlotCondition::ExtendedModules:
        return vtSetting().Profile.ExtendedModules;
    case SlotCondition::ServerOrders:
        return UseServerOrders();
    }
    return false;
}

namespace {

bool ConditionHolds(SlotCondition condition) {
    return SlotConditionHolds(condition);
}

// o_Paid rows without a payment kind become cash payments. A file without o_Paid
// has none to change: one step, nothing sent. An update that fails (a site
// trigger refuses it, a lock times out, the connection is lost) or a lookup that
// fails counts nothing, so the file keeps its service pack and the rerun tries
// again; counting it would seal the file with its empty kinds for good. The
// update is not sent when no row would change; a count that cannot be read sends
// it, and its outcome decides.
void PaymentKindUpdate(TDM1& dm) {
    switch (dm.TableFound("o_Paid")) {
    case TDM1::Found::Unknown:
        return;
    case TDM1::Found::No:
        AddOperations(1);
        return;
    case TDM1::Found::Yes:
        break;
    }
    const std::int64_t rows = dm.CountRows({"SELECT COUNT(*)", "FROM o_Paid", "WHERE VidPaid=''"});
    if (rows == 0 ||
        dm.ExecuteWrite({"UPDATE o_Paid", "SET VidPaid='C'", "WHERE VidPaid=''"}, {}, rows))
        AddOperations(1);
}

// set_Config rows without a level get level 1; a level that a site set stays.
// Only rows without one are counted and updated, so an upgraded database gets no
// statement on a rerun. Counts nothing; false ends the list.
bool LevelUpdate(TDM1& dm) {
    std::int64_t rows =
        dm.CountRows({"SELECT COUNT(*)", "FROM set_Config", "WHERE aLevel IS NULL"});
    // In a plan the column may be one the pack is still to add: every row then
    // has none.
    if (rows < 0 && dm.Planning())
        rows = dm.CountRows({"SELECT COUNT(*)", "FROM set_Config"});
    if (rows == 0)
        return true;
    TDM1::Param level;
    level.integer = 1;
    return dm.ExecuteWrite({"UPDATE set_Config", "SET aLevel=:p0", "WHERE aLevel IS NULL"}, {level},
                           rows);
}

// What an operation leaves for the rest of the slot's visit.
enum class Outcome {
    Next,      // go on with the change list
    EndList,   // the rest of the change list is not run (failed level update)
    HoldWrite, // go on, but the file must not be marked with the pack's number
};

Outcome RunOperation(TDM1& dm, const Operation& op) {
    switch (op.kind) {
    case OperationKind::ColumnAdd:
        dm.aaColumnAdd(op.table, op.column, op.typeCode, op.position);
        break;
    case OperationKind::ColumnDelete:
        dm.aaColumnDelete(op.table, op.column);
        break;
    case OperationKind::ColumnPereType:
        dm.aaColumnPereType(op.table, op.column, op.typeCode);
        break;
    case OperationKind::TableAdd:
        dm.aaTableAdd(op.table, op.column, op.typeCode, op.position);
        break;
    case OperationKind::TableDelete:
        dm.aaTableDelete(op.table);
        break;
    case OperationKind::PRazmerMigration:
        // A migration that rolled back must not be sealed by the new service pack:
        // the file would never be migrated again and the sizes of kind "A" would
        // stay behind unnoticed. Without the write the count ends short, the pack
        // fails, and the next run of the pack retries the migration.
        return MigratePRazmer(dm) ? Outcome::Next : Outcome::HoldWrite;
    case OperationKind::PaymentKindUpdate:
        PaymentKindUpdate(dm);
        break;
    case OperationKind::LevelUpdate:
        return LevelUpdate(dm) ? Outcome::Next : Outcome::EndList;
    }
    return Outcome::Next;
}

// The marking rule: a file gets the pack's write only when every change of its list
// is in place, that is when each operation counted the steps it yields on success
// or on finding its work done. An operation that failed (a failed statement, a
// failed catalogue lookup) counts nothing, so the file keeps its service pack, the
// pack's count ends short, the pack fails, and the next run applies the slot
// again: the operations are idempotent, what succeeded counts again and what
// failed is retried. Marking the file anyway would make that rerun pass it over
// and report success without the change.
bool ChangesInPlace(std::span<const Operation> changes, std::int32_t counted) {
    std::int32_t expected = 0;
    for (const Operation& op : changes)
        expected += CountedSteps(op.kind);
    return counted == expected;
}

// Whether control_Version's answer for an open file leaves its level unknown:
// -1 with a version record that could not be read (control_Version reported the
// failed read) or that reads as this release's. A database of another family is
// stopped before the chain; the one such record a pack may still meet (a module's
// file outside the installation's level files) is not at the pack's level, as
// before.
bool LevelUnknown(TDM1& dm, std::int32_t level) {
    return level < 0 && !dm.OfAnotherFamily();
}

void RunWrite(TDM1& dm, const PackDefinition& pack) {
    switch (pack.write) {
    case PackWrite::None:
        break;
    case PackWrite::ServicePack:
        dm.aaWrite_ServicePack(pack.writeValue);
        break;
    case PackWrite::Build:
        dm.aaWrite_Build(pack.writeValue);
        break;
    }
}

} // namespace

std::string SlotPath(SlotFile file) {
    const DatabasePaths& db = vtSetting().File.Db;
    switch (file) {
    case SlotFile::Base:
        return db.Base;
    case SlotFile::Config:
        return db.Config;
    case SlotFile::Orders:
        return db.Orders;
    case SlotFile::ServerOrders:
        return ServerOrdersPath();
    case SlotFile::Razivade:
        return db.Razivade;
    case SlotFile::Price:
        return db.Price;
    case SlotFile::DedudEde:
        return db.DedudEde;
    case SlotFile::Ruvoda:
        return db.Ruvoda;
    case SlotFile::System:
        return db.System;
    }
    return {};
}

std::vector<std::string> PackDatabases() {
    std::vector<std::string> paths;
    for (const PackDefinition* pack : AllPacks())
        for (const PackSlot& slot : pack->fileSlots) {
            if (!ConditionHolds(slot.condition))
                continue;
            std::string path = SlotPath(slot.file);
            if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
                paths.push_back(std::move(path));
        }
    return paths;
}

void VisitSlots(TDM1& dm, const PackDefinition& pack) {
    for (const PackSlot& slot : pack.fileSlots) {
        if (!ConditionHolds(slot.condition)) {
            AddOperations(slot.weight);
            continue;
        }
        const std::string path = SlotPath(slot.file);
        const bool opened = !path.empty() && dm.OpenDataBase(path);
        if (!opened && !path.empty() && !dm.OpenRefusal().empty()) {
            // A database that is there but does not open (held by another program,
            // a server down) was not upgraded: its weight is not added, so the
            // count ends short and the pack fails instead of passing it over.
            ReportUnopenedDatabase(path, dm.OpenRefusal());
            continue;
        }
        const std::int32_t level = opened ? dm.control_Version() : -1;
        if (opened && LevelUnknown(dm, level)) {
            // Its level is unknown, so it was not upgraded: its weight is not
            // added, the count ends short and the pack fails. Taken for "not at
            // this level" it would be passed over and the pack could succeed
            // without touching it.
            dm.CloseDataBase();
            continue;
        }
        if (level != pack.required) {
            AddOperations(slot.weight);
            dm.CloseDataBase();
            continue;
        }
        bool write = slot.write;
        const std::int32_t before = OperationCounter;
        for (const Operation& op : slot.changes) {
            const Outcome outcome = RunOperation(dm, op);
            if (outcome == Outcome::HoldWrite)
                write = false;
            if (outcome == Outcome::EndList)
                break;
        }
        if (write && ChangesInPlace(slot.changes, OperationCounter - before))
            RunWrite(dm, pack);
        dm.CloseDataBase();
    }
}

VersionTarget TargetRecordOf(const std::string& path) {
    VersionTarget target;
    for (const PackDefinition* pack : AllPacks())
        for (const PackSlot& slot : pack->fileSlots) {
            if (!slot.write || !ConditionHolds(slot.condition) || SlotPath(slot.file) != path)
                continue;
            if (pack->write == PackWrite::ServicePack)
                target.servicePack = std::max(target.servicePack, pack->writeValue);
            else if (pack->write == PackWrite::Build)
                target.build = std::max(target.build, pack->writeValue);
        }
    return target;
}

bool JudgeCount(const PackDefinition& pack) {
    if (OperationCounter == pack.constant)
        return true;
    if (vtSetting().Profile.ServiceMode)
        dialogs().ShowMessage("KolvoOperation=" + std::to_string(OperationCounter) + "\r\r" +
                              pack.label + std::to_string(pack.constant));
    return false;
}

} // namespace vt
