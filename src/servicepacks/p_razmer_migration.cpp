// SP02 moves the sizes of kind "A" from p_Razmer into the new column
// Product.pOtkos (in hundredths) and deletes those rows. It reads everything first
// on the read transaction, then runs all updates and the delete in one write
// transaction on the prepared statement IBSqlWrite, so that a failure leaves no
// Product row updated and no p_Razmer row deleted. Its errors are shown in every
// mode: losing sizes silently would be worse than a message.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "migration/dm_service_pack.h"
#include "servicepacks/service_packs.h"
#include "startup/views.h"

namespace vt {
namespace {

struct SizeRow {
    std::int64_t nom;
    std::int64_t numberProduct;
    std::int64_t razmer;
};

void ShowError(const IBQuery& statement) {
    dialogs().ShowMessage("Error\r" + statement.Text());
}

// Read phase: false (after its message) when a statement failed.
bool ReadSizes(TDM1& dm, std::vector<SizeRow>& rows) {
    IBQuery& q = dm.IBQueryRead;
    try {
        q.Close();
        if (!dm.IBTrRead.InTransaction())
            dm.IBTrRead.StartTransaction();
        q.SQL = {"SELECT COUNT(*)", "FROM p_Razmer", "WHERE vid=:p0"};
        q.Params = {fb::Value::Text("A")};
        q.Open();
        const std::int64_t count = q.FieldInt(0);
        q.Close();
        if (count > 0) {
            rows.reserve(static_cast<size_t>(count));
            q.SQL = {"SELECT NOM,NumberProduct,Razmer", "FROM p_Razmer", "WHERE vid=:p0"};
            q.Params = {fb::Value::Text("A")};
            q.Open();
            while (!q.Eof()) {
                rows.push_back({q.FieldInt(0), q.FieldInt(1), q.FieldInt(2)});
                q.Next();
            }
        }
        q.Close();
        dm.IBTrRead.Commit();
        return true;
    } catch (const std::exception&) {
        q.Close();
        dm.IBTrRead.RollbackQuietly();
        ShowError(q);
        return false;
    }
}

// Write phase: all updates and the delete commit together or not at all.
bool WriteSizes(TDM1& dm, const std::vector<SizeRow>& rows) {
    IBSQL& w = dm.IBSqlWrite;
    try {
        if (!dm.IBTrWrite.InTransaction())
            dm.IBTrWrite.StartTransaction();
        w.SQL = {"UPDATE Product", "SET pOtkos=:p0", "WHERE NOM=:p1 and NumberProduct=:p2"};
        for (const SizeRow& r : rows) {
            w.Params = {fb::Value::Int(r.razmer * 100), fb::Value::Int(r.nom),
                        fb::Value::Int(r.numberProduct)};
            w.ExecQuery();
        }
        w.SQL = {"DELETE", "FROM p_Razmer", "WHERE vid=:p0"};
        w.Params = {fb::Value::Text("A")};
        w.ExecQuery();
        dm.IBTrWrite.Commit();
        return true;
    } catch (const std::exception&) {
        dm.IBTrWrite.RollbackQuietly();
        ShowError(w);
        return false;
    }
}

} // namespace

bool MigratePRazmer(TDM1& dm) {
    std::vector<SizeRow> rows;
    return ReadSizes(dm, rows) && WriteSizes(dm, rows);
}

} // namespace vt
