#pragma once
// The floor of the service-pack chain: isql-fb running the statements the packs
// make, in the same order, on a copy of the same installation, one commit per
// operation (without the existence tests, which the floor does not need). Shared
// by the benchmarks that compare the program with it.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "fixtures/sample_installation.h"
#include "migration/dm_service_pack.h"
#include "servicepacks/service_packs.h"

namespace {

using Clock = std::chrono::steady_clock;
using vt::test::SampleInstallation;

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline std::string PathOf(const SampleInstallation& inst, vt::SlotFile f) {
    const auto& d = inst.db;
    switch (f) {
    case vt::SlotFile::Base:
        return d.Base;
    case vt::SlotFile::Config:
        return d.Config;
    case vt::SlotFile::Orders:
        return d.Orders;
    case vt::SlotFile::ServerOrders:
        return inst.serverOrdersPath.string();
    case vt::SlotFile::Razivade:
        return d.Razivade;
    case vt::SlotFile::Price:
        return d.Price;
    case vt::SlotFile::DedudEde:
        return d.DedudEde;
    case vt::SlotFile::Ruvoda:
        return d.Ruvoda;
    case vt::SlotFile::System:
        return d.System;
    }
    return {};
}

inline std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The statements one operation makes on a file where its change is not yet in
// place, as the toolkit runs them; "COMMIT;" after each of its transactions.
inline std::string Statements(const vt::Operation& op, const vt::test::SampleRows& rows) {
    using K = vt::OperationKind;
    std::ostringstream s;
    const std::string t = op.table;
    switch (op.kind) {
    case K::ColumnAdd:
        s << "ALTER TABLE " << t << " ADD " << op.column << " " << vt::TypeCodeToSql(op.typeCode)
          << ";\nCOMMIT;\n";
        if (op.position > 0)
            s << "ALTER TABLE " << t << " ALTER COLUMN " << op.column << " POSITION " << op.position
              << ";\nCOMMIT;\n";
        break;
    case K::ColumnDelete:
        // The only deletion of the chain (de_temp_element.editing) finds no column.
        break;
    case K::ColumnPereType:
        s << "ALTER TABLE " << t << " ALTER COLUMN " << op.column << " TYPE "
          << vt::TypeCodeToSql(op.typeCode) << ";\nCOMMIT;\n";
        break;
    case K::TableAdd: {
        const std::string T = Upper(t);
        s << "CREATE TABLE " << T << " (" << Upper(op.column) << ");\nCOMMIT;\n";
        if (*op.typeCode) {
            const std::string key = Upper(op.typeCode);
            s << "CREATE GENERATOR GEN_" << T << ";\nSET GENERATOR GEN_" << T << " TO "
              << op.position << ";\nSET TERM ^ ;\nCREATE TRIGGER BI_" << T << " FOR " << T
              << "\nACTIVE BEFORE INSERT POSITION 0\nAS\nBEGIN\nIF (NEW." << key
              << " IS NULL) THEN NEW." << key << " = GEN_ID(GEN_" << T
              << ",1);\nEND^\nSET TERM ; ^\nCOMMIT;\n";
        }
        break;
    }
    case K::TableDelete: {
        const std::string T = Upper(t);
        if (T == "HISTORY_MONEY")
            s << "DROP TRIGGER BI_" << T << ";\nDROP GENERATOR GEN_" << T << ";\n";
        s << "COMMIT;\nDROP TABLE " << T << ";\nCOMMIT;\n";
        break;
    }
    case K::PRazmerMigration: {
        // The sample's sizes of kind "A": product 1 + (i-1) mod products, 1 + i mod 40.
        s << "COMMIT;\n";
        for (int i = 1; i <= rows.pRazmerKindA; ++i)
            s << "UPDATE Product SET pOtkos=" << (1 + i % 40) * 100
              << " WHERE NOM=" << ((i - 1) % std::max(rows.products, 1) + 1)
              << " and NumberProduct=1;\n";
        s << "DELETE FROM p_Razmer WHERE vid='A';\nCOMMIT;\n";
        break;
    }
    case K::PaymentKindUpdate:
        s << "UPDATE o_Paid SET VidPaid='C' WHERE VidPaid='';\nCOMMIT;\n";
        break;
    case K::LevelUpdate:
        s << "UPDATE set_Config SET aLevel=1 WHERE aLevel IS NULL;\nCOMMIT;\n";
        break;
    }
    return s.str();
}

struct FloorTime {
    double total = 0;   // isql sessions running the pack's statements
    double startup = 0; // the same sessions' cost without statements (start, attach, detach)
};

// The floor of one pack: one isql session per file it applies, in slot order.
inline FloorTime Floor(const SampleInstallation& inst, const vt::PackDefinition& pack) {
    FloorTime time;
    for (const vt::PackSlot& slot : pack.fileSlots) {
        bool visited = slot.condition == vt::SlotCondition::Always ||
                       (slot.condition == vt::SlotCondition::ExtendedModules &&
                        inst.options.extendedModules) ||
                       (slot.condition == vt::SlotCondition::ServerOrders &&
                        inst.options.extendedModules && inst.options.serverOrders);
        std::string path = PathOf(inst, slot.file);
        if (!visited || path.empty() || !std::filesystem::exists(path))
            continue;
        std::string script;
        for (const vt::Operation& op : slot.changes)
            script += Statements(op, inst.options.rows);
        if (slot.write && pack.write == vt::PackWrite::ServicePack)
            script += "UPDATE vt_Setting SET ServicePack=" + std::to_string(pack.writeValue) +
                      ", Build=0;\nCOMMIT;\n";
        else if (slot.write && pack.write == vt::PackWrite::Build)
            script +=
                "UPDATE vt_Setting SET Build = " + std::to_string(pack.writeValue) + ";\nCOMMIT;\n";
        if (script.empty())
            continue;
        auto start = Clock::now();
        vt::test::RunIsql(script, inst.UserName(), path);
        time.total += Ms(Clock::now() - start);
        start = Clock::now();
        vt::test::RunIsql("COMMIT;\n", inst.UserName(), path);
        time.startup += Ms(Clock::now() - start);
    }
    return time;
}

} // namespace
