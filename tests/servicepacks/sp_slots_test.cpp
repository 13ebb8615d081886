// Slots passed over count their weights: missing files, files at another service
// pack, the slots that ExtendedModules or the server-orders test leave out.
#include <gtest/gtest.h>

#include "servicepacks/pack_test_support.h"

namespace vt::test {
namespace {

TEST(PackSlots, WithEveryFileMissingEachPackCountsItsWeights) {
    SampleFolder folder("sp-slots-none");
    ScopedViews views;
    TvtSetting& s = vtSetting();
    s = TvtSetting{};
    s.Profile.EditionNumber = 12;
    s.Profile.ExtendedModules = true;
    s.Profile.ServerOrders = true;
    s.Profile.ServiceMode = false;
    s.LoginUserLine = "user_name=vt5.12";
    const std::string base = folder.path().string() + "/Velt700/";
    for (auto* p : {&s.File.Db.Base, &s.File.Db.Config, &s.File.Db.Ruvoda, &s.File.Db.System})
        *p = base + "Base/missing.fdb";
    for (auto* p : {&s.File.Db.Orders, &s.File.Db.Razivade, &s.File.Db.Price, &s.File.Db.DedudEde})
        *p = base + "Orders/missing.fdb";
    for (auto* p : {&s.File.Db.OrdersTMP, &s.File.Db.OrdersTMP2, &s.File.Db.OrdersTMP3})
        *p = base + "Orders/TMP/missing.fdb";
    ServerOrdersPath() = base + "server/missing.fdb";

    for (const auto& step : ServicePackChain()) {
        SCOPED_TRACE(step.pack);
        bool result = step.entry();
        // SP06_2 reaches its constant only when System.fdb opens at service pack 6.
        bool sp06_2 = std::string(step.pack) == "SP06_2";
        EXPECT_EQ(result, !sp06_2);
        EXPECT_EQ(OperationCounter, step.constant + (sp06_2 ? 1 : 0));
        EXPECT_EQ(DM1, nullptr) << "the module lives only inside its entry routine";
    }
    EXPECT_TRUE(views.dialogs.messages.empty());
}

TEST(PackSlots, AFileAtAnotherServicePackIsPassedOverWithItsWeight) {
    SampleFolder folder("sp-slots-other-level");
    auto inst = BuildSampleInstallation(folder.path(), {});
    Sql(inst, "Orders", "UPDATE vt_Setting SET ServicePack = 1;");
    auto before = Dump(inst, "Orders");

    PackRun run = RunPack(inst, RunServicePack_01);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.counter, 33);
    EXPECT_EQ(Dump(inst, "Orders"), before);
    EXPECT_EQ(VersionOf(inst, "Server"), "1/0");
}

// The server orders database takes part only when ServerOrders and ExtendedModules
// are both set and its path is known.
TEST(PackSlots, TheServerOrdersSlotFollowsTheServerOrdersTest) {
    SampleFolder folder("sp-slots-server");
    SampleOptions options;
    auto inst = BuildSampleInstallation(folder.path(), options);
    inst.options.serverOrders = false; // the database exists, the flag is off
    auto before = Dump(inst, "Server");

    PackRun run = RunPack(inst, RunServicePack_01);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.counter, 33);
    EXPECT_EQ(VersionOf(inst, "Server"), "0/0");
    EXPECT_EQ(Dump(inst, "Server"), before);

    inst.options.serverOrders = true;
    run = RunPack(inst, RunServicePack_01);
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.counter, 33);
    EXPECT_EQ(VersionOf(inst, "Server"), "1/0");
}

// Without ExtendedModules: SP01 and SP02 still reach the Razivade files, SP03 on
// leave them (and the server's orders) alone, and SP06_1 to SP06_3 leave Base.fdb.
TEST(PackSlots, WithoutExtendedModulesTheChainLeavesTheirFilesBehind) {
    SampleFolder folder("sp-slots-no-extended");
    SampleOptions options;
    options.extendedModules = false;
    auto inst = BuildSampleInstallation(folder.path(), options);
    auto serverBefore = Dump(inst, "Server");
    for (const auto& step : ServicePackChain()) {
        PackRun run = RunPack(inst, step.entry);
        EXPECT_TRUE(run.result) << step.pack;
        EXPECT_EQ(run.counter, step.constant) << step.pack;
    }
    EXPECT_EQ(Versions(inst), ExpectedVersions(inst, "all=6/0 Config=6/3 Razivade=2/0 Price=2/0 "
                                                     "Server=0/0"));
    EXPECT_EQ(Dump(inst, "Server"), serverBefore);
    ExpectSchema(Dump(inst, "Base"),
                 {"column PR_STRUCTURE 06 KARTA VARCHAR(24)", "!table SET_WWW",
                  "!column RAB 07 WIDTHMIN", "!column COL 04 MINICAPITAL"},
                 "Base");
    ExpectSchema(
        Dump(inst, "Config"),
        {"table SET_WWW", "column RAB 07 WIDTHMIN INTEGER", "column COL 04 MINICAPITAL VARCHAR(1)"},
        "Config");
    ExpectSchema(
        Dump(inst, "Price"),
        {"column PRICE 04 PRICESALE2 NUMERIC(10,2)", "column PRICEHISTORY 03 DATEPRICE DATE"},
        "Price");
}

} // namespace
} // namespace vt::test
