// The data the packs move: SP02's p_Razmer sizes into Product.pOtkos (and its
// all-or-nothing phases), SP05's payment kinds and rebuilt history_Money, SP06_1's
// level that every run sets again.
#include <gtest/gtest.h>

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

// Sample rows: product n has one size of kind "A", Razmer 1 + n mod 40; six rows of
// kinds "B" and "C" for products 1 to 6.
TEST(SP02Migration, CopiesSizesTimes100LaterRowWinsOtherKindsStay) {
    SampleFolder folder("sp-data-sp02");
    SampleOptions options;
    options.servicePack = 1;
    options.rows.products = 5;
    options.rows.pRazmerKindA = 4; // product 5 has no size of kind "A"
    auto inst = BuildSampleInstallation(folder.path(), options);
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

TEST(SP06_1Data, EveryRunSetsTheLevelOfEverySetConfigRowAgain) {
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
        "UPDATE set_Config SET aLevel = 5 WHERE NumberMain = 2;\n"
        "INSERT INTO set_Config (NumberMain, NameConfig) VALUES (4, 'Novaya');");
    PackRun again = RunPack(inst, RunServicePack_06_1);
    EXPECT_TRUE(again.result);
    EXPECT_EQ(again.counter, 45);
    EXPECT_EQ(Query(inst, "Config", levels), (Lines{"1:1", "2:1", "3:1", "4:1"}));
}

} // namespace
} // namespace vt::test
