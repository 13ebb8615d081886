// The data the packs move: SP02's p_Razmer sizes into Product.pOtkos (and its
// all-or-nothing phases), SP05's payment kinds and rebuilt history_Money, SP06_1's
// level where a row has none.
#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include "migration/firebird/fb.h"
#include "servicepacks/pack_test_support.h"

namespace vt::test {
namespace {

using Lines = std::vector<std::string>;

const char* const kPOtkos = "SELECT NOM || ':' || COALESCE(pOtkos, -1) FROM Product ORDER BY NOM";
const char* const kRazmer =
    "SELECT vid || ':' || NOM || ':' || Razmer FROM p_Razmer ORDER BY vid, NOM, Razmer";

Lines Expected(std::initializer_list<std::pair<int, int>> changed, int products) {
    std::map<int, int> m(changed.begin(), changed.end());
    Lines out;
    for (int nom = 1; nom <= products; ++nom)
        out.push_back(std::to_string(nom) + ":" + std::to_string(m.count(nom) ? m[nom] : -1));
    return out;
}

const char* const kHelperIndex =
    "SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'VT_UPGRADE_PRODUCT_NOM'";
const char* const kProductIndexes = "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES "
                                    "WHERE RDB$RELATION_NAME = 'PRODUCT' ORDER BY 1";

// Sample rows: product n has one size of kind "A", Razmer 1 + n mod 40; six rows of
// kinds "B" and "C" for products 1 to 6. The same results whether or not Product
// has an index on its key (without one the migration brings its own for the write
// phase), and the suite's indexes stay as they were.
TEST(SP02Migration, CopiesSizesTimes100LaterRowWinsOtherKindsStay) {
    for (bool productKey : {true, false}) {
        SCOPED_TRACE(productKey ? "Product with its key index" : "Product without any index");
        SampleFolder folder("sp-data-sp02");
        SampleOptions options;
        options.servicePack = 1;
        options.rows.products = 5;
        options.rows.pRazmerKindA = 4; // product 5 has no size of kind "A"
        options.rows.productKey = productKey;
        auto inst = BuildSampleInstallation(folder.path(), options);
        const Lines indexes = Query(inst, "Orders", kProductIndexes);
        EXPECT_EQ(indexes.empty(), !productKey);
        // A second size for product 3, read after the first one.
        Sql(inst, "Orders",
            "INSERT INTO p_Razmer (NOM, NumberProduct, vid, Razmer) VALUES (3, 1, 'A', 7);");
        // No sizes of kind "A" at all in the server's orders database.
        Sql(inst, "Server", "DELETE FROM p_Razmer WHERE vid = 'A';");
        Lines otherKinds = Query(inst, "Orders", std::string(kRazmer) + " ROWS 100");
        otherKinds.erase(std::remove_if(otherKinds.begin(), otherKinds.end(),
                                        [](const std::string& r) { return r[0] == 'A'; }),
                         otherKinds.end());
        ASSERT_EQ(otherKinds.size(), 6u);

        PackRun run = RunPack(inst, RunServicePack_02);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(run.counter, 16);
        EXPECT_TRUE(run.messages.empty());
        EXPECT_EQ(Query(inst, "Orders", kPOtkos),
                  Expected({{1, 200}, {2, 300}, {3, 700}, {4, 500}}, 5));
        EXPECT_EQ(Query(inst, "Orders", kRazmer), otherKinds);
        EXPECT_EQ(Query(inst, "Server", kPOtkos), Expected({}, 5));
        EXPECT_EQ(Query(inst, "Server", kRazmer), otherKinds);
        EXPECT_EQ(Query(inst, "Orders", kProductIndexes), indexes);
    }
}

// Where the helper index is made: only when Product has no index on its key; a
// creation that fails is reported like any failed statement and the migration
// still moves every size. Seen through triggers on the database's index creation.
TEST(SP02Migration, TheHelperIndexIsMadeOnlyWhereNeededAndItsFailureIsNoFailure) {
    struct Case {
        const char* name;
        bool productKey;
        bool refused;
        bool attempted;
    };
    const Case cases[] = {{"key index present", true, false, false},
                          {"no index", false, false, true},
                          {"no index, creation refused", false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder("sp-data-sp02-index");
        SampleOptions options;
        options.servicePack = 1;
        options.rows.products = 3;
        options.rows.pRazmerKindA = 3;
        options.rows.productKey = c.productKey;
        auto inst = BuildSampleInstallation(folder.path(), options);
        Sql(inst, "Orders",
            std::string("CREATE TABLE index_log (name VARCHAR(63));\n"
                        "CREATE EXCEPTION no_index 'no new indexes';\nCOMMIT;\n"
                        "SET TERM ^ ;\n"
                        "CREATE TRIGGER log_index ACTIVE BEFORE CREATE INDEX POSITION 0 AS BEGIN "
                        "IN AUTONOMOUS TRANSACTION DO INSERT INTO index_log VALUES "
                        "(RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME')); END^\n") +
                (c.refused ? "CREATE TRIGGER refuse_index ACTIVE BEFORE CREATE INDEX POSITION 1 AS "
                             "BEGIN EXCEPTION no_index; END^\n"
                           : "") +
                "SET TERM ; ^\nCOMMIT;\n");
        std::vector<FailedStatement> failures;
        const ScopedFailedStatementObserver observer(
            [&](const FailedStatement& f) { failures.push_back(f); });
        PackRun run = RunPack(inst, RunServicePack_02);

        EXPECT_TRUE(run.result);
        EXPECT_EQ(Query(inst, "Orders", kPOtkos), Expected({{1, 200}, {2, 300}, {3, 400}}, 3));
        EXPECT_EQ(Query(inst, "Orders", "SELECT name FROM index_log"),
                  c.attempted ? Lines{"VT_UPGRADE_PRODUCT_NOM"} : Lines{});
        EXPECT_EQ(Query(inst, "Orders", kHelperIndex), Lines{"0"}) << "nothing of ours stays";
        ASSERT_EQ(failures.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(failures[0].lines.front(), "CREATE INDEX VT_UPGRADE_PRODUCT_NOM");
            EXPECT_NE(failures[0].error.find("no new indexes"), std::string::npos)
                << failures[0].error;
        }
    }
}

// A run killed while the helper index existed leaves it behind under its name: the
// next run takes it up (sizes still to move) or removes it (sizes already moved),
// and the upgraded file keeps nothing of ours.
TEST(SP02Migration, AHelperIndexLeftByAKilledRunIsTakenUpOrRemoved) {
    for (bool sizesMoved : {false, true}) {
        SCOPED_TRACE(sizesMoved ? "killed after the write phase" : "killed before it");
        SampleFolder folder("sp-data-sp02-leftover");
        SampleOptions options;
        options.servicePack = 1;
        options.rows.products = 3;
        options.rows.pRazmerKindA = 3;
        options.rows.productKey = false;
        auto inst = BuildSampleInstallation(folder.path(), options);
        Sql(inst, "Orders", "CREATE INDEX VT_UPGRADE_PRODUCT_NOM ON Product (NOM, NumberProduct);");
        if (sizesMoved)
            Sql(inst, "Orders",
                "ALTER TABLE Product ADD pOtkos INTEGER;\nCOMMIT;\n"
                "UPDATE Product p SET pOtkos = 100 * (SELECT MAX(Razmer) FROM p_Razmer r "
                "WHERE r.NOM = p.NOM AND r.vid = 'A');\nDELETE FROM p_Razmer WHERE vid = 'A';");

        PackRun run = RunPack(inst, RunServicePack_02);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(Query(inst, "Orders", kPOtkos), Expected({{1, 200}, {2, 300}, {3, 400}}, 3));
        EXPECT_EQ(Query(inst, "Orders", kHelperIndex), Lines{"0"});
        EXPECT_EQ(VersionOf(inst, "Orders"), "2/0");
    }
}

// A migration that rolled back leaves its file at service pack 1: the pack fails
// (instead of sealing a file whose sizes were never moved) and its next run retries.
TEST(SP02Migration, AFailingPhaseRollsBackShowsTheStatementAndIsRetried) {
    SampleFolder folder("sp-data-sp02-fail");
    SampleOptions options;
    options.servicePack = 1;
    options.rows.products = 3;
    options.rows.pRazmerKindA = 3;
    auto inst = BuildSampleInstallation(folder.path(), options);
    // Orders.fdb: the delete of the write phase fails after the updates ran.
    Sql(inst, "Orders",
        "CREATE EXCEPTION no_delete 'sizes are kept';\n"
        "SET TERM ^ ;\nCREATE TRIGGER keep_sizes FOR p_Razmer BEFORE DELETE AS BEGIN "
        "EXCEPTION no_delete; END^\nSET TERM ; ^\nCOMMIT;");
    // Server orders: the read phase fails (no kind column).
    Sql(inst, "Server", "ALTER TABLE p_Razmer DROP vid;");

    PackRun run = RunPack(inst, RunServicePack_02, /*serviceMode=*/false);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.counter, 16 - 2) << "both files miss their service-pack write";
    ASSERT_EQ(run.messages.size(), 2u) << "shown in every mode; no diagnostic without ServiceMode";
    EXPECT_EQ(run.messages[0], "Error\rDELETE\r\nFROM p_Razmer\r\nWHERE vid=:p0\r\n");
    EXPECT_EQ(run.messages[1], "Error\rSELECT COUNT(*)\r\nFROM p_Razmer\r\nWHERE vid=:p0\r\n");
    EXPECT_EQ(Query(inst, "Orders", kPOtkos), Expected({}, 3)) << "updates rolled back";
    EXPECT_EQ(Query(inst, "Orders", "SELECT COUNT(*) FROM p_Razmer WHERE vid = 'A'"), Lines{"3"});
    EXPECT_EQ(Query(inst, "Server", kPOtkos), Expected({}, 3));
    EXPECT_EQ(VersionOf(inst, "Orders"), "1/0");
    EXPECT_EQ(VersionOf(inst, "Server"), "1/0");
    EXPECT_EQ(VersionOf(inst, "Base"), "2/0");

    Sql(inst, "Orders", "DROP TRIGGER keep_sizes;");
    PackRun rerun = RunPack(inst, RunServicePack_02);
    EXPECT_FALSE(rerun.result) << "the server's p_Razmer still has no kind column";
    EXPECT_EQ(rerun.counter, 15);
    EXPECT_EQ(Query(inst, "Orders", kPOtkos), Expected({{1, 200}, {2, 300}, {3, 400}}, 3));
    EXPECT_EQ(Query(inst, "Orders", "SELECT COUNT(*) FROM p_Razmer WHERE vid = 'A'"), Lines{"0"});
    EXPECT_EQ(VersionOf(inst, "Orders"), "2/0");
    EXPECT_EQ(VersionOf(inst, "Server"), "1/0");
}

// Commits one statement on a connection of its own whose transaction does not wait
// for a lock: empty when it committed, otherwise the engine's reason.
std::string CommitWithoutWaiting(const std::string& database, const std::string& sql) {
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::IStatus* status = master->getStatus();
    Firebird::ThrowStatusWrapper st(status);
    fb::Attachment other = fb::Attachment::Attach(
        database, {vtSetting().LoginUserLine, vtSetting().LoginPasswordLine});
    const unsigned char noWait[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency,
                                    isc_tpb_nowait};
    Firebird::ITransaction* transaction = nullptr;
    std::string refusal;
    try {
        transaction = other.handle()->startTransaction(&st, sizeof noWait, noWait);
        other.handle()->execute(&st, transaction, 0, sql.c_str(), 3, nullptr, nullptr, nullptr,
                                nullptr);
        transaction->commit(&st);
        transaction = nullptr;
    } catch (const Firebird::FbException& e) {
        char text[1024] = {};
        master->getUtilInterface()->formatStatus(text, sizeof text - 1, e.getStatus());
        refusal = text;
        if (transaction) {
            try {
                transaction->rollback(&st);
            } catch (const Firebird::FbException&) {
                transaction->release();
            }
        }
    }
    status->dispose();
    other.Detach();
    return refusal;
}

// Another user commits a size of kind "A" while the migration runs, after it has
// read the sizes it moves and before it deletes them. That size is never deleted
// without being moved: it is still in p_Razmer afterwards (or was moved), or the
// other user's commit was refused because the migration holds p_Razmer still.
TEST(SP02Migration, ASizeCommittedMeanwhileIsNeverDeletedUnmoved) {
    SampleFolder folder("sp-data-sp02-meanwhile");
    SampleOptions options;
    options.servicePack = 1;
    options.rows.products = 3;
    options.rows.pRazmerKindA = 3;
    auto inst = BuildSampleInstallation(folder.path(), options);

    std::vector<std::string> seen;
    std::string refusal;
    PackRun run;
    {
        ScopedPRazmerMoveHook meanwhile([&](const std::string& database) {
            seen.push_back(database);
            if (database == inst.db.Orders)
                refusal = CommitWithoutWaiting(database, "INSERT INTO p_Razmer (NOM, "
                                                         "NumberProduct, vid, Razmer) VALUES "
                                                         "(2, 1, 'A', 9)");
        });
        run = RunPack(inst, RunServicePack_02);
    }
    EXPECT_EQ(seen, (Lines{inst.db.Orders, inst.serverOrdersPath.string()}));
    EXPECT_TRUE(run.result);
    const Lines kindA = Query(inst, "Orders",
                              "SELECT NOM || ':' || Razmer FROM p_Razmer "
                              "WHERE vid = 'A' ORDER BY 1");
    const Lines pOtkos = Query(inst, "Orders", kPOtkos);
    if (refusal.empty()) {
        EXPECT_TRUE(kindA == Lines{"2:9"} || pOtkos == Expected({{1, 200}, {2, 900}, {3, 400}}, 3))
            << "the size committed meanwhile was deleted without being moved";
    } else {
        EXPECT_NE(refusal.find("lock conflict"), std::string::npos) << refusal;
        EXPECT_EQ(kindA, Lines{});
        EXPECT_EQ(pOtkos, Expected({{1, 200}, {2, 300}, {3, 400}}, 3));
    }
    EXPECT_EQ(VersionOf(inst, "Orders"), "2/0");
}

TEST(SP05Data, EmptyPaymentKindsBecomeCashAndHistoryMoneyStartsAgain) {
    SampleFolder folder("sp-data-sp05");
    SampleOptions options;
    options.servicePack = 4;
    auto inst = BuildSampleInstallation(folder.path(), options);
    const char* kinds = "SELECT COALESCE(VidPaid, '<NULL>') || ':' || COUNT(*) FROM o_Paid "
                        "GROUP BY VidPaid ORDER BY 1";
    ASSERT_EQ(Query(inst, "Orders", kinds), (Lines{":3", "<NULL>:3", "C:3", "N:3"}));
    ASSERT_EQ(Query(inst, "System", "SELECT COUNT(*) FROM history_Money"), Lines{"3"});

    PackRun run = RunPack(inst, RunServicePack_05);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.counter, 21);
    for (const char* file : {"Orders", "Server"})
        EXPECT_EQ(Query(inst, file, kinds), (Lines{"<NULL>:3", "C:6", "N:3"})) << file;
    EXPECT_EQ(Query(inst, "System", "SELECT COUNT(*) FROM history_Money"), Lines{"0"});
    EXPECT_EQ(Query(inst, "System",
                    "INSERT INTO history_Money (DesignCurrency, Rate) VALUES ('USD', 90.5) "
                    "RETURNING NumberMain"),
              Lines{"1"});
}

// SP06_1 gives level 1 to the set_Config rows that have none; a level a site set
// (here 2) stays, on the first run and on every rerun.
TEST(SP06_1Data, TheLevelIsSetOnlyInRowsThatHaveNone) {
    SampleFolder folder("sp-data-sp061");
    SampleOptions options;
    options.servicePack = 6;
    auto inst = BuildSampleInstallation(folder.path(), options);
    const char* levels =
        "SELECT NumberMain || ':' || COALESCE(aLevel, -1) FROM set_Config ORDER BY 1";

    ASSERT_TRUE(RunPack(inst, RunServicePack_06_1).result);
    for (const char* file : {"Base", "Config"})
        EXPECT_EQ(Query(inst, file, levels), (Lines{"1:1", "2:1", "3:1"})) << file;

    Sql(inst, "Config",
        "UPDATE set_Config SET aLevel = 2 WHERE NumberMain = 2;\n"
        "INSERT INTO set_Config (NumberMain, NameConfig) VALUES (4, 'Novaya');");
    PackRun again = RunPack(inst, RunServicePack_06_1);
    EXPECT_TRUE(again.result);
    EXPECT_EQ(again.counter, 45);
    EXPECT_EQ(Query(inst, "Config", levels), (Lines{"1:1", "2:2", "3:1", "4:1"}));
}

} // namespace
} // namespace vt::test
