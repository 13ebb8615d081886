// Installation settings on real registry, ini and alias files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "platform/linux/registry_file.h"
#include "startup/cp1251.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "support/fake_registry.h"
#include "support/scripted_views.h"
#include "support/temp_folder.h"

namespace vt {
namespace {

// Headers of the two machine registry sections the cases write. The first holds the installation
// values; kNetworkSection holds BasePath706 for the networked cases.
const std::string kInstallSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\Велтара\\7.00]\n";
const std::string kNetworkSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\corvant]\n";

// The installation key of edition 12 with the usual folders; `extra` adds lines to it.
std::string Installed(const std::string& extra = "", const std::string& type = "h") {
    // DirProgram is stored without a trailing separator and DirBase with one, which is what the
    // first case checks; "@" is replaced with the case's folder before the text is written.
    return kInstallSection + "\"DirProgram\"=\"@/prog\"\n\"DirBase\"=\"@/data/\"\n" +
           "\"typeInstall\"=\"" + type + "\"\n\"EditionNumber\"=dword:0000000c\n" + extra;
}

// An ini file pointing at the server folder "@/fb" and that folder's alias file.
using Files = std::vector<std::pair<std::string, std::string>>;
// The ini file uses CR LF and keeps its key under [Server]. aliasFile lets a case use
// databases.conf, or put a file inside aliases.conf so that aliases.conf becomes a folder.
Files Aliases(const std::string& aliasText, const std::string& iniValue = "@/fb",
              const std::string& aliasFile = "fb/aliases.conf") {
    return {{"prog/vt.ini", "[Server]\r\nRazivadeyFirebird=" + iniValue + "\r\n"},
            {aliasFile, aliasText}};
}

// Replaces every '@' with root. The search resumes after the inserted root, so an '@' inside root
// is never replaced again and the loop ends. For example, "@/a@b" with root "/t" becomes
// "/t/a/tb".
std::string Replace(std::string text, const std::string& root) {
    for (std::size_t at = text.find('@'); at != std::string::npos;
         at = text.find('@', at + root.size()))
        text.replace(at, 1, root);
    return text;
}

// Saves the run's settings and installs views for LogEvent; restores both afterwards.
class InstallationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = vtSetting();
        // ResetSettings is also called before each table case. Year 2025 is why the log file is
        // expected as "Register 2025.log".
        ResetSettings();
    }
    static void ResetSettings() {
        vtSetting() = TvtSetting{};
        vtSetting().Year = 2025;
    }
    void TearDown() override { vtSetting() = saved_; }

    // The members are built in the order they are declared. dir exists before the registry that
    // uses its files, and the ScopedRegistry is destroyed before the registry it points to.
    test::TempFolder dir;
    test::ScopedViews views;
    // A registry backed by two .reg files, one for the machine and one for the user; the user file
    // is created on the first write.
    std::unique_ptr<Registry> registry =
        MakeFileRegistry({dir / "reg/machine.reg", dir / "reg/user.reg"});
    test::ScopedRegistry scoped{registry.get()};

    // Adds the .reg header and expands '@', so the registry sees absolute paths inside the
    // temporary folder.
    void WriteMachine(const std::string& sections) {
        dir.Write("reg/machine.reg",
                  "Windows Registry Editor Version 5.00\n\n" + Replace(sections, dir.path()));
    }

  private:
    TvtSetting saved_;
};

// One installation case. A nullptr expectation is not checked. When installed is false the case
// stops after f_ReadInstallation. When pathsBuilt is false the case only checks that event 113 was
// logged.
struct InstallCase {
    const char* name;
    std::string machine = {}; // registry sections; "@" is the case's folder
    Files files = {};         // UTF-8 text, written as Windows-1251
    bool installed = true;
    const char* programDir = nullptr; // nullptr: not checked
    const char* baseFdb = nullptr;
    bool pathsBuilt = true;
    const char* settingsIni = nullptr;
    const char* serverOrders = nullptr;
    const char* serverOrdersProblem = nullptr; // part of what LocateServerOrders names
};

TEST_F(InstallationTest, InstallationCheckPathsAndAliasLookup) {
    // The cases cover, in order: typeInstall matching, missing or wrongly typed folders, how a
    // networked base path is joined, the ini and alias lookup, and each problem text
    // LocateServerOrders can report.
    const InstallCase cases[] = {
        {.name = "separator appended to DirProgram, kept on DirBase",
         .machine = Installed(),
         .programDir = "@/prog/",
         .baseFdb = "@/data/Velt700/Base/Base.fdb",
         .settingsIni = "@/prog/vt.ini"},
        {.name = "typeInstall dfh", .machine = Installed("", "dfh"), .programDir = "@/prog/"},
        {.name = "typeInstall d", .machine = Installed("", "d"), .installed = false},
        {.name = "typeInstall hd", .machine = Installed("", "hd"), .installed = false},
        {.name = "typeInstall empty", .machine = Installed("", ""), .installed = false},
        {.name = "typeInstall H", .machine = Installed("", "H"), .installed = false},
        {.name = "no installation key", .machine = kNetworkSection, .installed = false},
        {.name = "DirBase missing",
         .machine = kInstallSection + "\"DirProgram\"=\"/p\"\n\"typeInstall\"=\"h\"\n",
         .installed = false},
        {.name = "DirProgram empty",
         .machine =
             kInstallSection + "\"DirProgram\"=\"\"\n\"DirBase\"=\"/d\"\n\"typeInstall\"=\"h\"\n",
         .installed = false},
        {.name = "DirBase empty",
         .machine =
             kInstallSection + "\"DirProgram\"=\"/p\"\n\"DirBase\"=\"\"\n\"typeInstall\"=\"h\"\n",
         .installed = false},
        {.name = "DirProgram stored as a dword",
         .machine = kInstallSection +
                    "\"DirProgram\"=dword:1\n\"DirBase\"=\"/d\"\n\"typeInstall\"=\"h\"\n",
         .installed = false},
        {.name = "networked base with separator",
         .machine = Installed("\"NetworkedInstall\"=dword:1\n") + kNetworkSection +
                    "\"BasePath706\"=\"@/net/\"\n",
         .baseFdb = "@/net/Base/Base.fdb"},
        {.name = "networked base without separator is used as stored",
         .machine = Installed("\"NetworkedInstall\"=dword:1\n") + kNetworkSection +
                    "\"BasePath706\"=\"@/net\"\n",
         .baseFdb = "@/netBase/Base.fdb"},
        {.name = "networked base on a Windows server joins with backslashes",
         .machine = Installed("\"NetworkedInstall\"=dword:1\n") + kNetworkSection +
                    "\"BasePath706\"=\"srv:C:\\\\base\\\\\"\n",
         .baseFdb = "srv:C:\\base\\Base\\Base.fdb"},
        {.name = "networked base on a Linux server joins with slashes",
         .machine = Installed("\"NetworkedInstall\"=dword:1\n") + kNetworkSection +
                    "\"BasePath706\"=\"srv/3050:/data/base/\"\n",
         .baseFdb = "srv/3050:/data/base/Base/Base.fdb"},
        {.name = "networked base missing gives relative paths",
         .machine = Installed("\"NetworkedInstall\"=dword:1\n"),
         .baseFdb = "Base/Base.fdb"},
        {.name = "networked base stored as a dword: event 113",
         .machine = Installed("\"NetworkedInstall\"=dword:1\n") + kNetworkSection +
                    "\"BasePath706\"=dword:5\n",
         .pathsBuilt = false},
        {.name = "network key ignored without NetworkedInstall",
         .machine = Installed() + kNetworkSection + "\"BasePath706\"=\"@/net/\"\n",
         .baseFdb = "@/data/Velt700/Base/Base.fdb"},
        {.name = "service mode reads vt_12.ini",
         .machine = Installed("\"ServiceMode\"=dword:1\n"),
         .files = {{"prog/vt.ini", "[Server]\nRazivadeyFirebird=@/wrong\n"},
                   {"prog/vt_12.ini", "[Server]\nRazivadeyFirebird=@/fb/\n"},
                   {"fb/aliases.conf", "vtServerOrders_12 = /d/Orders.fdb\n"},
                   {"wrong/aliases.conf", "vtServerOrders_12 = /wrong.fdb\n"}},
         .settingsIni = "@/prog/vt_12.ini",
         .serverOrders = "/d/Orders.fdb"},
        {.name = "alias folder without separator",
         .machine = Installed(),
         .files = Aliases("vtServerOrders_12 = D:/Data/Orders.fdb\r\n"),
         .serverOrders = "D:/Data/Orders.fdb"},
        {.name = "edition 1 does not take edition 12's alias",
         .machine = kInstallSection +
                    "\"DirProgram\"=\"@/prog\"\n\"DirBase\"=\"@/data\"\n\"typeInstall\"=\"h\"\n"
                    "\"EditionNumber\"=dword:1\n",
         .files = Aliases("vtServerOrders_12 = /d/12.fdb\nvtServerOrders_1=/d/1.fdb\n"),
         .serverOrders = "/d/1.fdb"},
        {.name = "commented-out line skipped, blanks and comment trimmed",
         .machine = Installed(),
         .files = Aliases("# vtServerOrders_12 = /old.fdb\n#vtServerOrders_12=/old.fdb\n"
                          "  vtServerOrders_12\t=\t/new.fdb\x01  # moved\r\n"),
         .serverOrders = "/new.fdb"},
        {.name = "alias inside another line's path does not count",
         .machine = Installed(),
         .files = Aliases("orders = /srv/vtServerOrders_12.fdb\n"),
         .serverOrders = ""},
        {.name = "databases.conf with a settings block",
         .machine = Installed(),
         .files = Aliases("vtServerOrders_5 = /d/5.fdb\n{\n  vtServerOrders_12 = /in-block\n}\n"
                          "vtServerOrders_12 = /d/12.fdb\n{ DefaultDbCachePages = 50 }\n",
                          "@/fb", "fb/databases.conf"),
         .serverOrders = "/d/12.fdb"},
        {.name = "aliases.conf preferred to databases.conf",
         .machine = Installed(),
         .files = {{"prog/vt.ini", "[Server]\nRazivadeyFirebird=@/fb\n"},
                   {"fb/aliases.conf", "vtServerOrders_12=/from-aliases\n"},
                   {"fb/databases.conf", "vtServerOrders_12=/from-databases\n"}},
         .serverOrders = "/from-aliases"},
        {.name = "Windows-1251 ini and alias file, names in any case",
         .machine = Installed(),
         .files = {{"prog/vt.ini", "[Общее]\nRazivadeyFirebird=@/wrong\n[server]\n"
                                   "  razivadeyfirebird = \"@/Сервер БД\"\n"},
                   {"Сервер БД/aliases.conf", "vtServerOrders_12 = /Данные/Заказы.fdb\n"}},
         .serverOrders = "/Данные/Заказы.fdb"},
        {.name = "ini lines ended by CR alone",
         .machine = Installed(),
         .files = {{"prog/vt.ini", "[Server]\rOther=1\rRazivadeyFirebird=@/fb\r"},
                   {"fb/aliases.conf", "vtServerOrders_12=/x.fdb"}},
         .serverOrders = "/x.fdb"},
        {.name = "no ini file",
         .machine = Installed(),
         .serverOrders = "",
         .serverOrdersProblem = "нет файла настроек @/prog/vt.ini"},
        {.name = "ini without the key",
         .machine = Installed(),
         .files = {{"prog/vt.ini", "[Other]\nRazivadeyFirebird=@/fb\n"},
                   {"fb/aliases.conf", "vtServerOrders_12=/x\n"}},
         .serverOrders = "",
         .serverOrdersProblem = "в файле настроек @/prog/vt.ini нет строки RazivadeyFirebird"},
        {.name = "no server folder",
         .machine = Installed(),
         .files = {{"prog/vt.ini", "[Server]\nRazivadeyFirebird=@/gone\n"}},
         .serverOrders = "",
         .serverOrdersProblem = "нет папки сервера @/gone"},
        {.name = "no alias file",
         .machine = Installed(),
         .files = {{"prog/vt.ini", "[Server]\nRazivadeyFirebird=@/fb\n"}, {"fb/other.txt", ""}},
         .serverOrders = "",
         .serverOrdersProblem = "в папке сервера @/fb нет файла псевдонимов"},
        {.name = "no alias line",
         .machine = Installed(),
         .files = {{"prog/vt.ini", "[Server]\nRazivadeyFirebird=@/fb\n"},
                   {"fb/aliases.conf", "vtServerOrders_13=/x\n"}},
         .serverOrders = "",
         .serverOrdersProblem = "нет псевдонима vtServerOrders_12"},
        {.name = "alias file that cannot be read",
         .machine = Installed(),
         .files = Aliases("", "@/fb", "fb/aliases.conf/x"), // aliases.conf is a folder
         .serverOrders = "",
         .serverOrdersProblem = "@/fb/aliases.conf"},
    };
    // Each case starts from cleared settings and an empty folder, so no file or registry value
    // from an earlier case can be read.
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSettings();
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        const auto expand = [&](const char* s) { return Replace(s, dir.path()); };
        WriteMachine(c.machine);
        // '@' is expanded in both the path and the text, and the text is then written as
        // Windows-1251, so the lookup's decoding is exercised as well.
        for (const auto& [path, text] : c.files)
            dir.Write(Replace(path, dir.path()), Utf8ToCp1251(Replace(text, dir.path())));

        // The result is not asserted, because some cases hold values that ReadInstallProfile
        // rejects, such as a registry with no installation key.
        ReadInstallProfile();
        ASSERT_EQ(f_ReadInstallation(kInstallTypeLetter), c.installed);
        if (!c.installed)
            continue;
        const TvtSetting& s = vtSetting();
        if (c.programDir) {
            EXPECT_EQ(s.Dir.ProgramDir, expand(c.programDir));
        }
        // The info folder exists before f_InitPaths, because the cases that expect a failure read
        // its event 113 back from Register 2025.log.
        std::filesystem::create_directories(s.Dir.InfoDir);
        ASSERT_EQ(f_InitPaths(), c.pathsBuilt);
        if (!c.pathsBuilt) {
            EXPECT_NE(dir.Read("data/Версия/700/Info/Register 2025.log").find(": *113 \r\n"),
                      std::string::npos);
            continue;
        }
        if (c.baseFdb) {
            EXPECT_EQ(s.File.Db.Base, expand(c.baseFdb));
        }
        if (c.settingsIni) {
            EXPECT_EQ(s.File.SettingsIni, expand(c.settingsIni));
        }
        if (c.serverOrders) {
            EXPECT_EQ(f_ServerOrdersPath(), expand(c.serverOrders));
        }
        if (c.serverOrdersProblem) {
            // The problem text is matched as a substring after '@' is expanded, so a case names
            // only the part it cares about, such as the missing path.
            const std::string problem = LocateServerOrders().problem;
            EXPECT_NE(problem.find(expand(c.serverOrdersProblem)), std::string::npos) << problem;
        }
    }
}

// ExtendedModules is stored as dword 2 and still reads as true; the values left out of the
// registry (ServiceMode, ServerOrders) read as false.
TEST_F(InstallationTest, FoldersDatabasePathsAndLoginLines) {
    WriteMachine(Installed("\"ExtendedModules\"=dword:2\n\"KeepRegistry\"=dword:0\n"));
    ASSERT_TRUE(ReadInstallProfile());
    ASSERT_TRUE(f_ReadInstallation("h"));
    ASSERT_TRUE(f_InitPaths());
    const TvtSetting& s = vtSetting();
    EXPECT_EQ(s.Profile.EditionNumber, 12);
    EXPECT_TRUE(s.Profile.ExtendedModules);
    EXPECT_FALSE(s.Profile.KeepRegistry || s.Profile.ServiceMode || s.Profile.ServerOrders);

    // Every folder and file below is derived from DirBase, which already ends in a separator.
    const std::string d = dir / "data/";
    EXPECT_EQ(s.Dir.DataRoot, d);
    EXPECT_EQ(s.Dir.VersionDir, d + "Версия/700/");
    EXPECT_EQ(s.Dir.InfoDir, d + "Версия/700/Info/");
    EXPECT_EQ(s.File.LogFile, d + "Версия/700/Info/Register 2025.log");
    EXPECT_EQ(s.Dir.BaseDir, d + "Velt700/");
    const std::string b = d + "Velt700/";
    const DatabasePaths& db = s.File.Db;
    const std::pair<std::string, std::string> paths[] = {
        {db.Base, "Base/Base.fdb"},
        {db.Config, "Base/Config.fdb"},
        {db.Ruvoda, "Base/Ruvoda.fdb"},
        {db.System, "Base/System.fdb"},
        {db.Orders, "Orders/Orders.fdb"},
        {db.OrdersTMP, "Orders/TMP/OrdersTMP.fdb"},
        {db.OrdersTMP2, "Orders/TMP/OrdersTMP2.fdb"},
        {db.OrdersTMP3, "Orders/TMP/OrdersTMP3.fdb"},
        {db.Razivade, "Razivade/Razivade.fdb"},
        {db.Price, "Razivade/Price.fdb"},
        {db.DedudEde, "DedudEde/DedudEde.fdb"},
    };
    // Each of the eleven databases lies at BaseDir plus its fixed relative path.
    for (const auto& [actual, relative] : paths)
        EXPECT_EQ(actual, b + relative);
    // The user line, the password line and the server-orders alias all take the edition number 12.
    EXPECT_EQ(s.LoginUserLine, "user_name=vt5.12");
    EXPECT_EQ(s.LoginPasswordLine, "password=" + DatabasePassword(12));
    EXPECT_EQ(s.Alias.ServerOrders, "vtServerOrders_12");

    // f_ControlFolders succeeds only once both the data folder and the program folder exist: the
    // checks go from none, to data only, to both.
    EXPECT_FALSE(f_ControlFolders());
    std::filesystem::create_directories(dir / "data");
    EXPECT_FALSE(f_ControlFolders());
    std::filesystem::create_directories(dir / "prog");
    EXPECT_TRUE(f_ControlFolders());
}

// A ServiceMode stored as a string makes the profile fail. So does a machine file that holds only
// the network section.
TEST_F(InstallationTest, ProfileValuesMustBeDwords) {
    WriteMachine(Installed("\"ServiceMode\"=\"1\"\n"));
    EXPECT_FALSE(ReadInstallProfile());
    WriteMachine(kNetworkSection);
    EXPECT_FALSE(ReadInstallProfile());
}

// ServicePack and Build change together or not at all, over a registry that
// writes them one after the other (as Windows does): when a write or the read-back
// fails, the values that were there are put back and those that were not are
// removed, and the error names the system's reason and whether that worked.
struct VersionWriteCase {
    // Labels the case in the trace output.
    const char* what;
    // Values present before the call; std::nullopt means the value is absent.
    std::optional<std::uint32_t> servicePack, build; // before
    // Returns the error text for a value name to make writing that value fail; an empty text or
    // nullptr lets every write through.
    std::function<std::string(const std::string&)> refuse;
    // Names whose write is accepted but not stored, so the read-back finds a different value.
    std::set<std::string> dropped;
    // The failure cases check each reason against the error text.
    std::vector<std::string> reasons; // in the error; none: no error
};

TEST_F(InstallationTest, ServicePackAndBuildChangeTogetherOrNotAtAll) {
    // Only the write of Build fails. ServicePack is written first, so it has already changed when
    // the failure comes and has to be put back.
    const auto refuseBuild = [](const std::string& name) {
        return name == "Build" ? "Access is denied (5)" : "";
    };
    int writes = 0;
    // The first write (the new ServicePack) succeeds, and every later write fails, including the
    // one that would restore ServicePack. writes is reset before each case.
    const auto refuseAfterFirst = [&writes](const std::string&) {
        return ++writes > 1 ? "Access is denied (5)" : "";
    };
    const VersionWriteCase cases[] = {
        {"both written", 5u, 3u, nullptr, {}, {}},
        {"the second write fails; both were there",
         5u,
         3u,
         refuseBuild,
         {},
         {"Build: Access is denied (5)", "Прежние значения восстановлены"}},
        {"the second write fails; neither was there",
         std::nullopt,
         std::nullopt,
         refuseBuild,
         {},
         {"Build: Access is denied (5)", "Прежние значения восстановлены"}},
        {"the second write is lost: the read-back differs",
         5u,
         3u,
         nullptr,
         {"Build"},
         {"Build", "Прежние значения восстановлены"}},
        {"the old values cannot be put back either",
         5u,
         3u,
         refuseAfterFirst,
         {},
         {"Build: Access is denied (5)",
          "Прежние значения не восстановлены: ServicePack: Access is denied (5)"}},
    };
    const std::string key = kUserVersionKey;
    for (const VersionWriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the user file, so an absent value really is absent.
        std::filesystem::remove(dir / "reg/user.reg");
        // These values are written before the refusing wrapper is installed, so they can never be
        // refused.
        if (c.servicePack)
            f_WriteRegistryInt("ServicePack", static_cast<std::int32_t>(*c.servicePack));
        if (c.build)
            f_WriteRegistryInt("Build", static_cast<std::int32_t>(*c.build));
        // The wrapper sits over the real registry, and the scope routes the version write through
        // it for this case only.
        test::RefusingRegistry refusing(*registry);
        refusing.refuse = c.refuse;
        refusing.dropped = c.dropped;
        writes = 0;
        test::ScopedRegistry scope(&refusing);

        std::string error;
        try {
            // The new values are ServicePack 6 and Build 5, as the success case checks.
            WriteInstalledVersion(6, 5);
        } catch (const RegistryError& e) {
            error = e.what();
        }

        // Reads the real registry directly, not through the wrapper, so it sees what was stored;
        // an absent value gives std::nullopt.
        const auto value = [&](const char* name) -> std::optional<std::uint32_t> {
            const auto v = registry->ReadValue(RegistryRoot::CurrentUser, key, name);
            return v ? std::optional(std::get<std::uint32_t>(*v)) : std::nullopt;
        };
        if (c.reasons.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(value("ServicePack"), 6u);
            EXPECT_EQ(value("Build"), 5u);
            continue;
        }
        for (const std::string& reason : c.reasons)
            EXPECT_NE(error.find(reason), std::string::npos) << error;
        // In every failure case Build ends as it was before, whether that means restored or
        // removed.
        EXPECT_EQ(value("Build"), c.build);
        // Only where nothing could be put back does the first value keep the new one.
        EXPECT_EQ(value("ServicePack"), c.reasons.back().find(" не ") != std::string::npos
                                            ? std::optional<std::uint32_t>(6u)
                                            : c.servicePack);
    }
}

// The password is checked for several edition values, including negative and maximum ones: each
// time it must be eight upper-case hex digits and the same on every call.
TEST(DatabasePassword, EightUpperCaseHexDigitsThatDifferByEdition) {
    for (std::int32_t edition : {0, 1, 12, -3, 2147483647}) {
        const std::string p = DatabasePassword(edition);
        EXPECT_EQ(p.size(), 8u);
        EXPECT_EQ(p.find_first_not_of("0123456789ABCDEF"), std::string::npos) << p;
        EXPECT_EQ(p, DatabasePassword(edition));
    }
    EXPECT_NE(DatabasePassword(1), DatabasePassword(12));
}

TEST_F(InstallationTest, ServicePackAndBuildValuesOfTheCurrentUser) {
    // With no user file and no key the read gives 0. Names are matched without regard to case,
    // since "servicepack" finds ServicePack. A negative value is stored as its 32-bit pattern, so
    // -2 becomes fffffffe.
    EXPECT_EQ(f_ReadRegistryInt("ServicePack"), 0); // no file, no key
    f_WriteRegistryInt("ServicePack", 6);
    f_WriteRegistryInt("Build", -2);
    EXPECT_EQ(f_ReadRegistryInt("servicepack"), 6);
    EXPECT_EQ(f_ReadRegistryInt("Build"), -2);
    EXPECT_EQ(dir.Read("reg/user.reg"), "Windows Registry Editor Version 5.00\n\n"
                                        "[HKEY_CURRENT_USER\\SOFTWARE\\Brel\\Velt700]\n"
                                        "\"ServicePack\"=dword:00000006\n"
                                        "\"Build\"=dword:fffffffe\n");

    // A value stored as a string, or a file that cannot be parsed, reads as 0. Writing into a file
    // that cannot be parsed throws RegistryError instead of overwriting it.
    dir.Write("reg/user.reg", "Windows Registry Editor Version 5.00\n"
                              "[HKEY_CURRENT_USER\\SOFTWARE\\Brel\\Velt700]\n"
                              "\"ServicePack\"=\"6\"\n");
    EXPECT_EQ(f_ReadRegistryInt("ServicePack"), 0); // a string is not an integer
    dir.Write("reg/user.reg", "garbage\n");
    EXPECT_EQ(f_ReadRegistryInt("ServicePack"), 0);
    EXPECT_THROW(f_WriteRegistryInt("ServicePack", 7), RegistryError);
}

} // namespace
} // namespace vt
