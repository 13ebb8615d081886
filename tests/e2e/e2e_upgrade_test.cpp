// The built program upgrades sample installations headless, as an administrator
// runs it: databases, program files, registry, event log and what it prints.
#include "e2e/e2e_support.h"

namespace vt::test {
namespace {

constexpr const char* kRegisteredSp6Build5 = "\"ServicePack\"=dword:00000006\n"
                                             "\"Build\"=dword:00000005\n";

const char* const kSuccessLines = "[100%] Регистрация\n"
                                  "\n"
                                  "Обновление версии 7.00 успешно завершено\n"
                                  "\n"
                                  "Установлена следующая конфигурация: ServicePack: 6, Build: 5\n";

SampleInstallation Build(const SampleFolder& folder, SampleOptions options = {}) {
    return BuildSampleInstallation(folder.path() / "suite", options);
}

void ExpectCarriedFilesWritten(const SampleInstallation& inst) {
    const auto sources = PayloadSources();
    ASSERT_EQ(sources.size(), 3u);
    for (const auto& [file, source] : sources)
        EXPECT_TRUE(ReadBytes(inst.programDir / file) == ReadBytes(source))
            << file << " is not the carried payload";
}

TEST(E2eUpgrade, FromServicePackZeroEveryDatabaseFileAndRegistryValueIsUpToDate) {
    SampleFolder folder("e2e-from-zero");
    SampleOptions options;
    options.indy = true;
    const auto inst = Build(folder, options);
    const std::string indy = ReadBytes(inst.programDir / "indy70.bpl");

    const ProgramResult run = RunProgram(inst);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
    ExpectCarriedFilesWritten(inst);
    EXPECT_FALSE(fs::exists(inst.programDir / "vt700_d.exe")) << "not carried: stays deleted";
    EXPECT_EQ(ReadBytes(inst.programDir / "indy70.bpl"), indy);
    EXPECT_TRUE(Contains(UserRegistry(inst), kRegisteredSp6Build5)) << UserRegistry(inst);
    // Start page, install, the five payload rows (vt5.bpl written, indy70.bpl kept,
    // kelbo700.exe written, vt700_d.exe not carried, vt700_h.exe written), the end,
    // the window's closing.
    EXPECT_EQ(EventCodes(inst), (std::vector<int>{0, 3, 504, 545, 503, 532, 501, 4, 9}));
    EXPECT_TRUE(Contains(run.out, kSuccessLines)) << run.out;
    EXPECT_TRUE(Contains(run.out, "vt5.bpl - переписан\n"));
    EXPECT_TRUE(Contains(run.out, "kelbo700.exe - переписан\n"));
    EXPECT_TRUE(Contains(run.out, "vt700_h.exe - переписан\n"));
    EXPECT_EQ(PackLines(run.out).size(), 11u) << run.out;
    EXPECT_EQ(run.err, "");

    // Run again on the upgraded installation: its plan is empty, so no pack runs
    // (SP06_1 to SP06_3, due at level 6, would find their work done), and the
    // files and registry are written as before.
    const ProgramResult again = RunProgram(inst);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(PackLines(again.out).empty()) << again.out;
    EXPECT_TRUE(Contains(again.out, kSuccessLines)) << again.out;
    EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
    ExpectCarriedFilesWritten(inst);
    EXPECT_EQ(again.err, "");
}

// Write mode ("1" forced, "0" through the system's cache) of every database.
std::map<std::string, std::string> WriteModes(const SampleInstallation& inst) {
    std::map<std::string, std::string> modes;
    for (const auto& db : inst.Databases()) {
        const auto rows =
            QueryColumn(db, inst.UserName(), "SELECT MON$FORCED_WRITES FROM MON$DATABASE");
        modes[db.filename().string()] = rows.empty() ? "" : rows.front();
    }
    return modes;
}

// The packs write a local database's copy through the system's cache; the copy
// takes the database's place with the write mode the database had, whichever.
TEST(E2eUpgrade, EveryDatabaseKeepsItsWriteModeThroughItsCopy) {
    SampleFolder folder("e2e-write-modes");
    SampleOptions options;
    options.forcedWrites = true;
    const auto inst = Build(folder, options);
    const std::string cached = inst.db.Orders;
    ASSERT_EQ(
        std::system(("gfix -write async -user " + inst.UserName() + " '" + cached + "'").c_str()),
        0);
    const auto before = WriteModes(inst);
    ASSERT_EQ(before.at("Orders.fdb"), "0");
    ASSERT_EQ(before.at("Base.fdb"), "1");

    const ProgramResult run = RunProgram(inst);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
    EXPECT_EQ(WriteModes(inst), before);
}

// The chain from each level: which packs run, where the bar stands as each
// starts (the packs passed over have moved it by their constants).
struct LevelCase {
    std::int32_t level;
    std::vector<std::string> packLines;
};

TEST(E2eUpgrade, TheChainRunsWhatEachLevelCallsFor) {
    const LevelCase cases[] = {
        {4,
         {"[ 37%] Установка Service Pack 04_1", "[ 44%] Установка Service Pack 04_2",
          "[ 50%] Установка Service Pack 05", "[ 60%] Установка Service Pack 06",
          "[ 64%] Установка Service Pack 06_1", "[ 84%] Установка Service Pack 06_2",
          "[ 93%] Установка Service Pack 06_3"}},
        {6,
         {"[ 64%] Установка Service Pack 06_1", "[ 84%] Установка Service Pack 06_2",
          "[ 93%] Установка Service Pack 06_3"}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        SampleFolder folder("e2e-level-" + std::to_string(c.level));
        SampleOptions options;
        options.servicePack = c.level;
        const auto inst = Build(folder, options);
        const ProgramResult run = RunProgram(inst);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(PackLines(run.out), c.packLines) << run.out;
        EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
        EXPECT_TRUE(Contains(run.out, kSuccessLines)) << run.out;
        EXPECT_TRUE(Contains(UserRegistry(inst), kRegisteredSp6Build5));
    }
}

// Nothing to upgrade is no success: no database found at all (every file gone, or
// a networked installation without BasePath706, whose paths then lead nowhere),
// or a database of another family. The install stops before any change with exit
// 1 and says what it looked for and where, or which database has which Version.
TEST(E2eUpgrade, NothingToUpgradeStopsBeforeAnyChange) {
    struct Case {
        const char* name;
        std::function<void(const SampleInstallation&)> change;
        std::function<std::vector<std::string>(const SampleInstallation&)> named;
    };
    const Case cases[] = {
        {"no database there",
         [](const SampleInstallation& inst) {
             for (const auto& db : inst.Databases())
                 fs::remove(db);
         },
         [](const SampleInstallation& inst) {
             return std::vector<std::string>{"не найдено ни одной базы данных",
                                             "Папка баз данных: " + inst.baseDir.string() + "/",
                                             inst.db.System, inst.db.Base, inst.db.Ruvoda};
         }},
        {"networked without BasePath706",
         [](const SampleInstallation& inst) {
             std::ofstream(inst.registryDir / "machine.reg", std::ios::app)
                 << "\"NetworkedInstall\"=dword:00000001\n";
             fs::remove(inst.serverOrdersPath); // its alias names an absolute path
         },
         [](const SampleInstallation&) {
             return std::vector<std::string>{"не найдено ни одной базы данных",
                                             "Папка баз данных: не задана", "\nBase/System.fdb\n"};
         }},
        {"another family",
         [](const SampleInstallation& inst) {
             RunIsql("UPDATE vt_Setting SET Version = 600; COMMIT;", inst.UserName(),
                     inst.db.System);
         },
         [](const SampleInstallation& inst) {
             return std::vector<std::string>{inst.db.System + "\nVersion = 600, ожидается 700"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder("e2e-nothing-to-upgrade");
        const auto inst = Build(folder);
        c.change(inst);
        const InstallationState before = StateOf(inst);

        const ProgramResult run = RunProgram(inst);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        for (const std::string& part : c.named(inst))
            EXPECT_TRUE(Contains(run.err, part)) << part << "\n" << run.err;
        EXPECT_EQ(PackLines(run.out), std::vector<std::string>{}) << run.out;
        EXPECT_FALSE(Contains(run.out, "Удаление")) << run.out;
        EXPECT_TRUE(Contains(run.out, "Обновление не установлено")) << run.out;
        EXPECT_TRUE(StateOf(inst) == before) << "no pack, no file, no registry value";
    }
}

TEST(E2eUpgrade, ServiceModeUpgradesTheDatabasesAndTouchesNoFileOrRegistryValue) {
    SampleFolder folder("e2e-service-mode");
    const auto inst = Build(folder);
    // In service mode the suite reads the technician's ini, named after the edition;
    // without it the server orders database is unknown and left alone.
    fs::copy_file(inst.programDir / "vt.ini", inst.programDir / "vt_12.ini");
    const auto files = ProgramFiles(inst);
    const std::string registry = UserRegistry(inst);

    const ProgramResult run =
        RunProgram(inst, {"--unattended", "--accept-license", "--service-mode"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Всё ОК\n")) << run.err;
    EXPECT_EQ(VersionRecords(inst), UpgradedRecords());
    EXPECT_EQ(ProgramFiles(inst), files);
    EXPECT_EQ(UserRegistry(inst), registry);
    EXPECT_EQ(EventCodes(inst), (std::vector<int>{0, 3, 9}));
    EXPECT_FALSE(Contains(run.out, "Удаление"));
}

// KeepRegistry: the files are written and the success lines say so; the registry
// keeps its values. A read-only main program is no obstacle.
TEST(E2eUpgrade, KeepRegistryWritesFilesButNoRegistryValueEvenOverAReadOnlyMainProgram) {
    SampleFolder folder("e2e-keep-registry");
    const auto inst = Build(folder);
    fs::permissions(inst.programDir / "vt700_h.exe",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string registry = UserRegistry(inst);

    const ProgramResult run =
        RunProgram(inst, {"--unattended", "--accept-license", "--keep-registry"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, kSuccessLines)) << run.out;
    EXPECT_TRUE(Contains(run.out, "vt700_h.exe - переписан\n"));
    ExpectCarriedFilesWritten(inst);
    EXPECT_EQ(UserRegistry(inst), registry);
    EXPECT_EQ(EventCodes(inst), (std::vector<int>{0, 3, 504, 535, 503, 532, 501, 4, 9}));
}

// A pack that falls short stops everything after it: its message, exit 1, no
// program file deleted or written, the registry untouched; the statement that
// failed is on stderr with its database and the server's reason.
TEST(E2eUpgrade, AFailingPackStopsTheInstallAndNamesTheFailedStatement) {
    SampleFolder folder("e2e-failing-pack");
    const auto inst = Build(folder);
    RunIsql("DROP TABLE k_Razdel; COMMIT;", inst.UserName(), inst.db.Orders);
    const auto files = ProgramFiles(inst);
    const std::string registry = UserRegistry(inst);

    const ProgramResult run = RunProgram(inst);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Установка невозможна\nКод: sp.01\n")) << run.err;
    EXPECT_TRUE(Contains(run.err, "Ошибка оператора в базе " + inst.db.Orders +
                                      ":\n"
                                      "    ALTER TABLE k_Razdel\n"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "K_RAZDEL")) << "the server's reason: " << run.err;
    EXPECT_EQ(PackLines(run.out), std::vector<std::string>{"[  0%] Установка Service Pack 01"});
    // The packs ran on copies of the local databases: those are gone, and every
    // database is as it was, open to everyone.
    EXPECT_TRUE(
        Contains(run.out, "Базы данных на этом компьютере не изменены: обновлялись их копии.\n"))
        << run.out;
    for (const auto& db : inst.Databases()) {
        EXPECT_FALSE(fs::exists(db.string() + ".upgrade-copy")) << db;
        EXPECT_EQ(QueryColumn(db, inst.UserName(), "SELECT ServicePack FROM vt_Setting"),
                  std::vector<std::string>{"0"})
            << db;
    }
    EXPECT_EQ(ProgramFiles(inst), files);
    EXPECT_EQ(UserRegistry(inst), registry);
    EXPECT_EQ(EventCodes(inst), (std::vector<int>{0, 3, 9}));
    EXPECT_FALSE(Contains(run.out, "успешно"));
}

// --status tells what the upgrade would do and leaves everything as it was, the
// temporary order databases included.
TEST(E2eUpgrade, StatusNamesThePacksDueAndChangesNothing) {
    SampleFolder folder("e2e-status");
    SampleOptions options;
    options.ordersTmp = true;
    const auto inst = Build(folder, options);
    const auto before = StateOf(inst);

    const ProgramResult run = RunProgram(inst, {"--status"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "  " + inst.db.Base + ": 0\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "  " + inst.serverOrdersPath.string() + ": 0\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Наименьший Service Pack: 0\n"
                                  "Service Pack к установке: SP01, SP02, SP03, SP04, SP04_1, "
                                  "SP04_2, SP05, SP06, SP06_1, SP06_2, SP06_3\n"))
        << run.out;
    EXPECT_TRUE(StateOf(inst) == before);
    for (const auto& tmp : {inst.db.OrdersTMP, inst.db.OrdersTMP2, inst.db.OrdersTMP3})
        EXPECT_TRUE(fs::exists(tmp)) << tmp;
    EXPECT_EQ(EventCodes(inst), (std::vector<int>{0, 9}));

    // At level 6 only the build packs are due.
    for (const auto& db : inst.Databases())
        RunIsql("UPDATE vt_Setting SET ServicePack = 6; COMMIT;", inst.UserName(), db);
    const ProgramResult six = RunProgram(inst, {"--status"});
    EXPECT_TRUE(Contains(six.out, "Наименьший Service Pack: 6\n"
                                  "Service Pack к установке: SP06_1, SP06_2, SP06_3\n"))
        << six.out;

    // Upgraded: at level 6 still, but nothing is due where every change is in place.
    SampleFolder upgradedFolder("e2e-status-upgraded");
    const auto done = Build(upgradedFolder, SampleOptions{});
    ASSERT_EQ(RunProgram(done).status, 0);
    const ProgramResult upgraded = RunProgram(done, {"--status"});
    EXPECT_EQ(upgraded.status, 0);
    EXPECT_TRUE(Contains(upgraded.out, "Наименьший Service Pack: 6\n"
                                       "Service Pack к установке: нет\n"))
        << upgraded.out;
}

} // namespace
} // namespace vt::test
