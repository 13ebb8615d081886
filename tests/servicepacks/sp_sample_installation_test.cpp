// The sample installation is one the program's own start-up reads as the suite's
// installer leaves it: registry files, folders, ini and alias files lead to the
// databases it built, owned by the login account, at the chosen service pack.
#include <gtest/gtest.h>

#include "platform/linux/registry_file.h"
#include "platform/platform.h"
#include "servicepacks/pack_test_support.h"
#include "startup/installation.h"

namespace vt::test {
namespace {

TEST(SampleInstallation, StartUpFindsEverythingTheBuilderMade) {
    SampleFolder folder("sp-sample-startup");
    SampleOptions options;
    options.servicePack = 0;
    options.ordersTmp = true;
    options.indy = true;
    auto inst = BuildSampleInstallation(folder.path(), options);

    auto registry = MakeFileRegistry(
        {(inst.registryDir / "machine.reg").string(), (inst.registryDir / "user.reg").string()});
    const ScopedPlatform backends(PlatformWith(&Platform::registry, registry.get()));

    vtSetting() = TvtSetting{};
    vtSetting().Year = 2024;
    ASSERT_TRUE(f_ReadInstallation("h"));
    ASSERT_TRUE(ReadInstallProfile());
    ASSERT_TRUE(f_ControlFolders());
    ASSERT_TRUE(f_InitPaths());
    const TvtSetting& s = vtSetting();
    EXPECT_EQ(s.Profile.EditionNumber, 12);
    EXPECT_TRUE(s.Profile.ExtendedModules);
    EXPECT_TRUE(s.Profile.ServerOrders);
    EXPECT_EQ(s.LoginUserLine, "user_name=vt5.12");
    const DatabasePaths& d = s.File.Db;
    for (const auto& [got, want] :
         std::vector<std::pair<std::string, std::string>>{{d.Base, inst.db.Base},
                                                          {d.Config, inst.db.Config},
                                                          {d.Ruvoda, inst.db.Ruvoda},
                                                          {d.System, inst.db.System},
                                                          {d.Orders, inst.db.Orders},
                                                          {d.OrdersTMP, inst.db.OrdersTMP},
                                                          {d.OrdersTMP3, inst.db.OrdersTMP3},
                                                          {d.Razivade, inst.db.Razivade},
                                                          {d.Price, inst.db.Price},
                                                          {d.DedudEde, inst.db.DedudEde}}) {
        EXPECT_EQ(got, want);
        EXPECT_TRUE(std::filesystem::exists(got)) << got;
    }
    EXPECT_EQ(f_ServerOrdersPath(), inst.serverOrdersPath.string());
    EXPECT_EQ(f_ReadRegistryInt("ServicePack"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(s.Dir.InfoDir));
    for (const char* file : {"kelbo700.exe", "vt700_d.exe", "vt700_h.exe", "vt5.bpl", "indy70.bpl"})
        EXPECT_TRUE(std::filesystem::exists(inst.programDir / file)) << file;

    // Every database, the temporary ones and the server's included, belongs to the
    // login account and carries a 7.00 version record at service pack 0.
    ASSERT_EQ(inst.Databases().size(), 12u);
    for (const auto& db : inst.Databases()) {
        EXPECT_EQ(QueryColumn(db, inst.UserName(),
                              "SELECT TRIM(RDB$OWNER_NAME) || ':' || v.Version || '/' || "
                              "v.ServicePack || '/' || v.Build FROM RDB$RELATIONS, vt_Setting v "
                              "WHERE RDB$RELATION_NAME = 'VT_SETTING'"),
                  std::vector<std::string>{"vt5.12:700/0/0"})
            << db;
    }
}

TEST(SampleInstallation, AHigherLevelIsWhatTheChainLeavesThere) {
    SampleFolder folder("sp-sample-level");
    SampleOptions options;
    options.servicePack = 5;
    options.extendedModules = false;
    auto inst = BuildSampleInstallation(folder.path(), options);
    EXPECT_EQ(Versions(inst), ExpectedVersions(inst, "all=5/0 Razivade=2/0 Price=2/0 Server=0/0"));
    // SP04_1 and SP04_2 ran at service pack 4, before SP05.
    ExpectSchema(
        Dump(inst, "Base"),
        {"column DE_TEMP_ELEMENT 05 LMIN INTEGER", "column PR_STRUCTURE 06 KARTA VARCHAR(24)"},
        "Base");
}

} // namespace
} // namespace vt::test
