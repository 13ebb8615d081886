// The one pattern every service pack follows: visit the slots in order, pass a slot
// over with its weight when its condition fails, its file does not open or is not at
// the required service pack, otherwise run its change list and the pack's write;
// then judge the count against the constant.
#include "migration/dm_service_pack.h"
#include "servicepacks/service_packs.h"
#include "startup/settings.h"
#include "startup/views.h"

namespace vt {
namespace {

bool ConditionHolds(SlotCondition condition) {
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

// o_Paid rows without a payment kind become cash payments. Counted in every case: a
// failure leaves the empty kinds but does not fail the pack.
void PaymentKindUpdate(TDM1& dm) {
    dm.ExecuteWrite({"UPDATE o_Paid", "SET VidPaid='C'", "WHERE VidPaid=''"}, {});
    AddOperations(1);
}

// Every set_Config row gets level 1. Counts nothing; false ends the list.
bool LevelUpdate(TDM1& dm) {
    TDM1::Param level;
    level.integer = 1;
    return dm.ExecuteWrite({"UPDATE set_Config", "SET aLevel=:p0"}, {level});
}

// Runs one operation; false when the change list must end here.
bool RunOperation(TDM1& dm, const Operation& op) {
    switch (op.kind) {
    case OperationKind::ColumnAdd:
        dm.aaColumnAdd(op.table, op.column, op.typeCode, op.position);
        return true;
    case OperationKind::ColumnDelete:
        dm.aaColumnDelete(op.table, op.column);
        return true;
    case OperationKind::ColumnPereType:
        dm.aaColumnPereType(op.table, op.column, op.typeCode);
        return true;
    case OperationKind::TableAdd:
        dm.aaTableAdd(op.table, op.column, op.typeCode, op.position);
        return true;
    case OperationKind::TableDelete:
        dm.aaTableDelete(op.table);
        return true;
    case OperationKind::PRazmerMigration:
        // Its outcome does not stop the visit; its errors were shown.
        MigratePRazmer(dm);
        return true;
    case OperationKind::PaymentKindUpdate:
        PaymentKindUpdate(dm);
        return true;
    case OperationKind::LevelUpdate:
        return LevelUpdate(dm);
    }
    return true;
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

void VisitSlots(TDM1& dm, const PackDefinition& pack) {
    for (const PackSlot& slot : pack.fileSlots) {
        if (!ConditionHolds(slot.condition)) {
            AddOperations(slot.weight);
            continue;
        }
        const std::string path = SlotPath(slot.file);
        if (path.empty() || !dm.OpenDataBase(path) || dm.control_Version() != pack.required) {
            AddOperations(slot.weight);
            dm.CloseDataBase();
            continue;
        }
        for (const Operation& op : slot.changes)
            if (!RunOperation(dm, op))
                break;
        if (slot.write)
            RunWrite(dm, pack);
        dm.CloseDataBase();
    }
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
