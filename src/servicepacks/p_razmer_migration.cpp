// SP02 moves the sizes of kind "A" from p_Razmer into the new column
// Product.pOtkos (in hundredths) and deletes those rows. The sizes are read, moved
// and deleted in one write transaction, the updates and the delete on the prepared
// statement IBSqlWrite, so that a failure leaves no Product row updated and no
// p_Razmer row deleted. The rows deleted are exactly the rows moved: the write
// transaction (consistency) reads and deletes in one snapshot and, from its read
// of p_Razmer on, keeps other writers out of that table until it ends. A size that
// another user commits meanwhile waits for the migration (or is refused) and stays
// in p_Razmer; read on a transaction of its own and committed before the delete,
// it would be deleted without being moved. The sizes stream from the cursor into
// the updates, none kept in memory. Its errors are shown in every mode: losing
// sizes silently would be worse than a message.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "migration/dm_service_pack.h"
#include "servicepacks/service_packs.h"
#include "startup/views.h"

namespace vt {
namespace {

PRazmerMoveHook& MoveHook() {
    static PRazmerMoveHook hook;
    return hook;
}

// Called from inside the handler of the failure.
void ShowError(TDM1& dm, const IBQuery& statement) {
    ReportFailedStatement({dm.DatabaseName(), statement.SQL, {}});
    dialogs().ShowMessage("Error\r" + statement.Text());
}

const std::vector<std::string> kCountSizes = {"SELECT COUNT(*)", "FROM p_Razmer", "WHERE vid=:p0"};
const std::vector<std::string> kReadSizes = {"SELECT NOM,NumberProduct,Razmer", "FROM p_Razmer",
                                             "WHERE vid=:p0"};
const std::vector<std::string> kUpdateSize = {"UPDATE Product", "SET pOtkos=:p0",
                                              "WHERE NOM=:p1 and NumberProduct=:p2"};
const std::vector<std::string> kDeleteSizes = {"DELETE", "FROM p_Razmer", "WHERE vid=:p0"};

// How many sizes of kind "A" there are, on the read protocol: whether there is
// anything to move, and so whether the helper index is wanted. False (after its
// message) when the count cannot be read.
bool CountSizes(TDM1& dm, std::int64_t& count) {
    IBQuery& q = dm.IBQueryRead;
    try {
        q.Close();
        if (!dm.IBTrRead.InTransaction())
            dm.IBTrRead.StartTransaction();
        q.SQL = kCountSizes;
        q.Params = {fb::Value::Text("A")};
        q.Open();
        count = q.FieldInt(0);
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

// The statements a plan lists for the sizes it would move: the update, one
// prepared statement run once per size (noted once, with the sizes as its rows),
// and the delete of those sizes.
void NoteMove(TDM1& dm, std::int64_t count) {
    NoteStatement(
        {dm.DatabaseName(), {}, kUpdateSize, {"pRazmer*100", "NOM", "NumberProduct"}, count});
    NoteStatement({dm.DatabaseName(), {}, kDeleteSizes, {"'A'"}, count});
}

// The move, all in the write transaction: each size read is written into its
// product, then the sizes read are deleted, and everything commits together or not
// at all.
bool MoveSizes(TDM1& dm) {
    IBQuery& sizes = dm.IBQueryWrite;
    IBSQL& w = dm.IBSqlWrite;
    const IBQuery* running = &sizes;
    std::int64_t moved = 0;
    try {
        if (!dm.IBTrWrite.InTransaction())
            dm.IBTrWrite.StartTransaction();
        sizes.Close();
        sizes.SQL = kReadSizes;
        sizes.Params = {fb::Value::Text("A")};
        sizes.Open();
        w.SQL = kUpdateSize;
        for (; !sizes.Eof(); sizes.Next(), ++moved) {
            running = &w;
            w.Params = {fb::Value::Int(sizes.FieldInt(2) * 100), fb::Value::Int(sizes.FieldInt(0)),
                        fb::Value::Int(sizes.FieldInt(1))};
            w.ExecQuery();
            running = &sizes;
        }
        sizes.Close();
        if (MoveHook())
            MoveHook()(dm.DatabaseName());
        running = &w;
        w.SQL = kDeleteSizes;
        w.Params = {fb::Value::Text("A")};
        w.ExecQuery();
        dm.IBTrWrite.Commit();
    } catch (const std::exception&) {
        sizes.Close();
        dm.IBTrWrite.RollbackQuietly();
        ShowError(dm, *running);
        return false;
    }
    NoteMove(dm, moved);
    return true;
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

ScopedPRazmerMoveHook::ScopedPRazmerMoveHook(PRazmerMoveHook hook)
    : previous_(std::exchange(MoveHook(), std::move(hook))) {}

ScopedPRazmerMoveHook::~ScopedPRazmerMoveHook() {
    MoveHook() = std::move(previous_);
}

bool MigratePRazmer(TDM1& dm) {
    std::int64_t count = 0;
    bool migrated = false;
    if (dm.Planning()) {
        // A plan needs how many sizes move, not the sizes themselves.
        count = dm.CountRows({"SELECT COUNT(*)", "FROM p_Razmer", "WHERE vid='A'"});
        migrated = count >= 0;
    } else {
        migrated = CountSizes(dm, count);
    }
    // No size of kind "A": nothing to update and nothing to delete. The helper
    // index comes first: its creation commits on the write protocol, before the
    // move's transaction starts.
    if (migrated && count > 0) {
        ProvideKeyIndex(dm);
        if (dm.Planning())
            NoteMove(dm, count);
        else
            migrated = MoveSizes(dm);
    }
    // A helper index that stays (its drop failed) holds the file's service pack
    // like a failed migration: the next run of the pack finds it by its name and
    // removes it, so a completed upgrade leaves nothing of ours in the schema.
    const bool clean = DropHelperIndex(dm);
    return migrated && clean;
}

} // namespace vt
