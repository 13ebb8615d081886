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

// Called from inside the handler of the failure.
void ShowError(TDM1& dm, const IBQuery& statement) {
    ReportFailedStatement({dm.DatabaseName(), statement.SQL, {}});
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
        ShowError(dm, q);
        return false;
    }
}

const std::vector<std::string> kUpdateSize = {"UPDATE Product", "SET pOtkos=:p0",
                                              "WHERE NOM=:p1 and NumberProduct=:p2"};
const std::vector<std::string> kDeleteSizes = {"DELETE", "FROM p_Razmer", "WHERE vid=:p0"};

// Write phase: all updates and the delete commit together or not at all. The
// update is one prepared statement run once per size: noted once, with the sizes
// it moves as its rows. In a plan only the notes are made.
bool WriteSizes(TDM1& dm, const std::vector<SizeRow>& rows, std::int64_t count) {
    const std::string& db = dm.DatabaseName();
    if (dm.Planning()) {
        NoteStatement({db, {}, kUpdateSize, {"pRazmer*100", "NOM", "NumberProduct"}, count});
        NoteStatement({db, {}, kDeleteSizes, {"'A'"}, count});
        return true;
    }
    IBSQL& w = dm.IBSqlWrite;
    try {
        if (!dm.IBTrWrite.InTransaction())
            dm.IBTrWrite.StartTransaction();
        w.SQL = kUpdateSize;
        for (const SizeRow& r : rows) {
            w.Params = {fb::Value::Int(r.razmer * 100), fb::Value::Int(r.nom),
                        fb::Value::Int(r.numberProduct)};
            w.ExecQuery();
        }
        w.SQL = kDeleteSizes;
        w.Params = {fb::Value::Text("A")};
        w.ExecQuery();
        dm.IBTrWrite.Commit();
        NoteStatement({db, {}, kUpdateSize, {"pRazmer*100", "NOM", "NumberProduct"}, count});
        NoteStatement({db, {}, kDeleteSizes, {"'A'"}, count});
        return true;
    } catch (const std::exception&) {
        dm.IBTrWrite.RollbackQuietly();
        ShowError(dm, w);
        return false;
    }
}

// Each UPDATE finds its product by NOM and NumberProduct. Without an index that
// starts with those two columns every one of them reads the whole table, and the
// migration grows with the square of the rows: hours on a busy orders database.
// The migration then brings an index of its own, under a name no suite object
// has, for the write phase only.
constexpr const char* kHelperIndex = "VT_UPGRADE_PRODUCT_NOM";

// One number from a catalogue query on the read protocol; throws.
std::int64_t CatalogueCount(TDM1& dm, const std::vector<std::string>& lines) {
    IBQuery& q = dm.IBQueryRead;
    q.Close();
    if (!dm.IBTrRead.InTransaction())
        dm.IBTrRead.StartTransaction();
    q.SQL = lines;
    q.Params = {fb::Value::Text(kHelperIndex)};
    q.Open();
    const std::int64_t n = q.FieldInt(0);
    q.Close();
    dm.IBTrRead.Commit();
    return n;
}

// An active index of the suite's own on Product whose first two columns are NOM
// and NumberProduct (the primary key's, as a rule).
bool ProductHasKeyIndex(TDM1& dm) {
    return CatalogueCount(
               dm,
               {"SELECT COUNT(*) FROM RDB$INDICES i",
                "WHERE i.RDB$RELATION_NAME = 'PRODUCT' AND i.RDB$INDEX_NAME <> :p0",
                "AND COALESCE(i.RDB$INDEX_INACTIVE, 0) = 0",
                "AND (SELECT COUNT(*) FROM RDB$INDEX_SEGMENTS s",
                "     WHERE s.RDB$INDEX_NAME = i.RDB$INDEX_NAME AND (",
                "     (s.RDB$FIELD_NAME = 'NOM' AND s.RDB$FIELD_POSITION = 0) OR",
                "     (s.RDB$FIELD_NAME = 'NUMBERPRODUCT' AND s.RDB$FIELD_POSITION = 1))) = 2"}) >
           0;
}

// Our index, left by this run or by one that was killed before it dropped it.
bool HelperIndexExists(TDM1& dm) {
    if (const CataloguePlan* plan = ActivePlan())
        if (auto planned = plan->ObjectExists(dm.DatabaseName(), kHelperIndex))
            return *planned;
    return CatalogueCount(dm, {"SELECT COUNT(*) FROM RDB$INDICES", "WHERE RDB$INDEX_NAME = :p0"}) >
           0;
}

// Before the write phase: the helper index where Product has no suitable one.
// A failure (no right to create it, a lock) is reported like any failed statement
// and the migration goes on without it, only slower.
void ProvideKeyIndex(TDM1& dm) {
    try {
        if (HelperIndexExists(dm) || ProductHasKeyIndex(dm))
            return;
    } catch (const std::exception&) {
        dm.IBQueryRead.Close();
        dm.IBTrRead.RollbackQuietly();
        return; // the catalogue does not answer: the write phase will tell
    }
    dm.ExecuteWrite(
        {std::string("CREATE INDEX ") + kHelperIndex, "ON Product (NOM, NumberProduct)"}, {}, -1,
        {CatalogueChange::Kind::ObjectAdded, "", kHelperIndex});
}

// After the migration, whatever its outcome: no object of ours stays behind. True
// when none is left (also when there was none).
bool DropHelperIndex(TDM1& dm) {
    try {
        if (!HelperIndexExists(dm))
            return true;
    } catch (const std::exception&) {
        dm.IBQueryRead.Close();
        dm.IBTrRead.RollbackQuietly();
        return false;
    }
    return dm.ExecuteWrite({std::string("DROP INDEX ") + kHelperIndex}, {}, -1,
                           {CatalogueChange::Kind::ObjectDropped, "", kHelperIndex});
}

} // namespace

bool MigratePRazmer(TDM1& dm) {
    std::vector<SizeRow> rows;
    std::int64_t count = 0;
    bool migrated = false;
    if (dm.Planning()) {
        // A plan needs how many sizes move, not the sizes themselves.
        count = dm.CountRows({"SELECT COUNT(*)", "FROM p_Razmer", "WHERE vid='A'"});
        migrated = count >= 0;
    } else {
        migrated = ReadSizes(dm, rows);
        count = static_cast<std::int64_t>(rows.size());
    }
    if (migrated && count > 0)
        ProvideKeyIndex(dm);
    // No size of kind "A" left: nothing to update and nothing to delete.
    if (migrated && count > 0)
        migrated = WriteSizes(dm, rows, count);
    // A helper index that stays (its drop failed) holds the file's service pack
    // like a failed migration: the next run of the pack finds it by its name and
    // removes it, so a completed upgrade leaves nothing of ours in the schema.
    const bool clean = DropHelperIndex(dm);
    return migrated && clean;
}

} // namespace vt
