// The outcome of a run is what it leaves: a database that cannot be reached is
// never one that is not installed, a difference stays a difference on the rerun,
// databases of a newer release are refused, and the reports' exit codes agree
// with the upgrade's.
#include <sys/stat.h>

#include <set>

#include "e2e/e2e_support.h"

namespace vt::test {
namespace {

constexpr const char* kSuccess = "успешно";

SampleInstallation Build(const SampleFolder& folder, std::int32_t servicePack) {
    SampleOptions options;
    options.servicePack = servicePack;
    return BuildSampleInstallation(folder.path() / "suite", options);
}

std::vector<std::string> Args(std::initializer_list<const char*> args) {
    return {args.begin(), args.end()};
}

// Price.fdb that the program cannot take for "not installed": each way a site has
// it out of reach. The reports and the upgrade say which and why, exit 1, and the
// upgrade changes nothing.
TEST(E2eVerdict, ADatabaseOutOfReachIsNeverTakenForOneThatIsNotInstalled) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& price)> makeUnreachable;
        const char* reason;
    };
    const Case cases[] = {
        {"folder",
         [](const fs::path& price) {
             fs::remove(price);
             fs::create_directory(price);
         },
         "это папка, а не файл базы данных"},
        {"broken-link",
         [](const fs::path& price) {
             fs::remove(price);
             fs::create_symlink(price.parent_path() / "gone.fdb", price);
         },
         "символическая ссылка ведёт в никуда"},
        {"loop",
         [](const fs::path& price) {
             fs::remove(price);
             fs::create_symlink(price, price);
         },
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder(std::string("e2e-verdict-unreachable-") + c.name);
        const auto inst = Build(folder, 0);
        const fs::path price = inst.db.Price;
        const InstallationState before = StateOf(inst);
        const fs::path kept = price.string() + ".kept";
        fs::copy_file(price, kept);
        c.makeUnreachable(price);

        for (const auto& mode : {Args({"--status"}), Args({"--plan"}), Args({"--verify"}),
                                 Args({"--unattended", "--accept-license"})}) {
            SCOPED_TRACE(mode.front());
            const ProgramResult run = RunProgram(inst, mode);
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_TRUE(Contains(run.out + run.err, price.string())) << run.out << run.err;
            EXPECT_TRUE(Contains(run.out + run.err, c.reason)) << run.out << run.err;
            EXPECT_FALSE(Contains(run.out, "файла нет")) << run.out;
            EXPECT_FALSE(Contains(run.out, kSuccess)) << run.out;
        }
        fs::remove_all(price);
        fs::rename(kept, price);
        EXPECT_TRUE(StateOf(inst) == before) << "nothing changed";
    }
}

// Orders/ belongs to another account: as the suite's user, the program sees
// "Permission denied", not a missing database.
TEST(E2eVerdict, AFolderTheAccountCannotEnterStopsTheUpgradeBeforeAnyChange) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as the user nobody";
    SampleFolder folder("e2e-verdict-no-permission");
    ::chmod(folder.path().c_str(), 0755);
    const auto inst = Build(folder, 0);
    const fs::path versionDir = inst.infoDir.parent_path();
    fs::copy_file(VT_PROGRAM_PATH, versionDir / "upgrade_7_06_h");
    const fs::path lockDir = folder.path() / "lock";
    fs::create_directories(lockDir);
    for (const fs::path& p : {inst.root, lockDir})
        ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(inst.root))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    const fs::path orders = fs::path(inst.db.Orders).parent_path();
    // The folder stays root's, closed to everyone else.
    ASSERT_EQ(::lchown(orders.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(orders.c_str(), 0700), 0);
    const InstallationState before = StateOf(inst);

    std::vector<std::string> env = ProgramEnv(inst);
    env.push_back("FIREBIRD_LOCK=" + lockDir.string());
    for (const auto& mode : {Args({"--status"}), Args({"--unattended", "--accept-license"})}) {
        std::vector<std::string> argv = {"/usr/bin/setpriv",
                                         "--reuid=65534",
                                         "--regid=65534",
                                         "--clear-groups",
                                         "--",
                                         (versionDir / "upgrade_7_06_h").string()};
        argv.insert(argv.end(), mode.begin(), mode.end());
        ProgramProcess program(argv, env);
        EXPECT_EQ(program.Wait(), 1) << program.out << program.err;
        EXPECT_TRUE(Contains(program.out + program.err, inst.db.Orders))
            << program.out << program.err;
        EXPECT_TRUE(Contains(program.out + program.err, "Permission denied"))
            << program.out << program.err;
        EXPECT_FALSE(Contains(program.out, kSuccess)) << program.out;
    }
    EXPECT_TRUE(StateOf(inst) == before) << "nothing changed";
}

// The installation enables the server orders database but its path cannot be
// worked out: the run stops before any change and names what is missing.
TEST(E2eVerdict, AServerOrdersDatabaseThatCannotBeFoundStopsTheRun) {
    SampleFolder folder("e2e-verdict-server-orders");
    const auto inst = Build(folder, 0);
    fs::remove(inst.serverDir / "aliases.conf");
    fs::remove(inst.serverDir / "databases.conf");
    const InstallationState before = StateOf(inst);

    for (const auto& mode :
         {Args({"--status"}), Args({"--plan"}), Args({"--unattended", "--accept-license"})}) {
        SCOPED_TRACE(mode.front());
        const ProgramResult run = RunProgram(inst, mode);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(Contains(run.out + run.err, "нет файла псевдонимов aliases.conf"))
            << run.out << run.err;
        EXPECT_TRUE(Contains(run.out + run.err, inst.serverDir.string())) << run.out << run.err;
        EXPECT_FALSE(Contains(run.out, kSuccess)) << run.out;
    }
    EXPECT_TRUE(StateOf(inst) == before);
    EXPECT_EQ(EventCodes(inst).back(), 9);
    const auto codes = EventCodes(inst);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 437), codes.end());
}

// A column the packs add, already there with another type: the upgrade is not
// complete, and a rerun, with nothing left to send, says so again.
TEST(E2eVerdict, ADifferenceIsADifferenceOnEveryRun) {
    SampleFolder folder("e2e-verdict-difference");
    const auto inst = Build(folder, 0);
    RunIsql("ALTER TABLE o_Info ADD Massa VARCHAR(10);", inst.UserName(), inst.db.Orders);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const ProgramResult r = RunProgram(inst);
        EXPECT_EQ(r.status, 6) << r.out << r.err;
        EXPECT_FALSE(Contains(r.out + r.err, kSuccess)) << r.out;
        EXPECT_TRUE(Contains(r.out, inst.db.Orders + ": столбец O_INFO.MASSA: ожидается INTEGER, "
                                                     "в базе VARCHAR(10)\n"))
            << r.out;
        EXPECT_TRUE(Contains(r.out, "Обновление версии 7.00 не завершено\n")) << r.out;
    }
    // Service mode reads its own settings file.
    fs::copy_file(inst.programDir / "vt.ini", inst.programDir / "vt_12.ini");
    const ProgramResult service =
        RunProgram(inst, {"--unattended", "--accept-license", "--service-mode"});
    EXPECT_EQ(service.status, 6) << service.out << service.err;
    EXPECT_FALSE(Contains(service.err, "Всё ОК")) << service.err;
    const ProgramResult verify = RunProgram(inst, {"--verify"});
    EXPECT_EQ(verify.status, 6) << verify.out;
    EXPECT_TRUE(Contains(verify.out, "столбец O_INFO.MASSA")) << verify.out;
}

// Databases of a newer release, with the registry saying nothing is installed:
// refused as a downgrade is, before any change, naming them.
TEST(E2eVerdict, DatabasesOfANewerReleaseAreRefused) {
    SampleFolder folder("e2e-verdict-newer");
    const auto inst = Build(folder, 6);
    for (const auto& db : inst.Databases())
        RunIsql("UPDATE vt_Setting SET ServicePack = 7;", inst.UserName(), db);
    WriteText(inst.registryDir / "user.reg", "Windows Registry Editor Version 5.00\n\n"
                                             "[HKEY_CURRENT_USER\\SOFTWARE\\Brel\\Velt700]\n"
                                             "\"ServicePack\"=dword:00000000\n"
                                             "\"Build\"=dword:00000000\n");
    const InstallationState before = StateOf(inst);

    const ProgramResult run = RunProgram(inst);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, inst.db.Base + ": Service Pack 7")) << run.err;
    EXPECT_FALSE(Contains(run.out, kSuccess));
    EXPECT_TRUE(StateOf(inst) == before) << "no program file, registry value or database changed";

    const ProgramResult status = RunProgram(inst, {"--status"});
    EXPECT_EQ(status.status, 4) << status.out;
    EXPECT_TRUE(Contains(status.out, "новее этого обновления")) << status.out;
}

// Modes given together are a usage error, in one line, before anything runs.
TEST(E2eVerdict, ModesGivenTogetherAreAUsageError) {
    SampleFolder folder("e2e-verdict-modes");
    const auto inst = Build(folder, 0);
    for (const auto& args : {Args({"--plan", "--verify"}), Args({"--status", "--verify"}),
                             Args({"--unattended", "--accept-license", "--plan"})}) {
        const ProgramResult run = RunProgram(inst, args);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// A second upgrade of the same local installation while the first holds its
// databases: in use (5), not "does not open" (1); the first completes.
TEST(E2eVerdict, ASecondLocalUpgradeAtOnceIsRefusedAsInUse) {
    SampleFolder folder("e2e-verdict-two-at-once");
    const auto inst = Build(folder, 0);
    const std::string program = ProgramInVersionFolder(inst);
    ProgramProcess first({program, "--unattended", "--accept-license", "--no-backup"},
                         ProgramEnv(inst));
    ASSERT_TRUE(first.ReadUntil([](const std::string& line) {
        return Contains(line, "] Установка Service Pack 01");
    })) << first.out
        << first.err;

    ProgramProcess second({program, "--unattended", "--accept-license", "--no-backup"},
                          ProgramEnv(inst));
    EXPECT_EQ(second.Wait(), 5) << second.out << second.err;
    EXPECT_TRUE(Contains(second.err, "открыты другой программой")) << second.err;
    EXPECT_EQ(first.Wait(), 0) << first.out << first.err;
}

// A database without a record of this release is reported by --verify.
TEST(E2eVerdict, VerifyReportsADatabaseWithoutAVersionRecord) {
    SampleFolder folder("e2e-verdict-no-record");
    const auto inst = Build(folder, 0);
    RunIsql("DROP TABLE vt_Setting;", inst.UserName(), inst.db.Ruvoda);
    const ProgramResult verify = RunProgram(inst, {"--verify"});
    EXPECT_EQ(verify.status, 6) << verify.out;
    EXPECT_TRUE(Contains(verify.out, "Ruvoda.fdb: " + inst.db.Ruvoda + ", нет версии 7.00"))
        << verify.out;
    EXPECT_TRUE(Contains(verify.out, "запись версии 7.00 (vt_Setting): ожидается есть"))
        << verify.out;
}

} // namespace
} // namespace vt::test
