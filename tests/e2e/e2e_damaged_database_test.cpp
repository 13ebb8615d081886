// A database that a crash of its server left damaged: the built program stops
// before any change and names the database, the engine's text and the backup to
// restore it from.
#include "e2e/e2e_support.h"
#include "fixtures/damaged_database.h"
#include "migration/database_backup.h"
#include "startup/event_log.h"
#include "support/test_server.h"

namespace vt::test {
namespace {

// The files of the workstation's backup folder, by name.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A networked installation whose orders database the server crashed on in the
// middle of a DROP TABLE, with two backups that earlier runs made of it: the run
// exits 1 with the database, the engine's consistency error and the newer backup,
// in the message and in its event, and leaves every database, program file and
// registry value as it was, and no backup of its own.
TEST(E2eDamagedDatabase, ADamagedServerDatabaseStopsTheRunAndNamesItsNewestBackup) {
    const auto server = PrivateServer(3);
    if (!server)
        GTEST_SKIP() << NoServer(3);
    EnsureEditionAccount(*server, 12);
    SampleFolder folder("e2e-damaged-database");
    SampleOptions options;
    options.serverOrders = false; // every database over the server
    const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
    MakeNetworked(inst, server->prefix);
    const std::string orders = server->prefix + inst.db.Orders;
    const fs::path backupFolder = inst.dataRoot / "Резервные копии";
    fs::create_directories(backupFolder);
    const std::string stem = BackupPlaceOf(orders).stem;
    for (const char* stamp : {"20250301-090000", "20250101-090000"})
        WriteText(backupFolder / BackupFileName(stem, 0, stamp), "a backup of an earlier run");
    const std::string newest = (backupFolder / BackupFileName(stem, 0, "20250301-090000")).string();
    const std::string engineText = DamageTable(inst.db.Orders, inst.UserName(), "O_INFO");
    const InstallationState before = StateOf(inst);
    const std::string machineRegistry = ReadBytes(inst.registryDir / "machine.reg");
    const std::vector<std::string> backupsBefore = NamesIn(backupFolder);

    const ProgramResult run = RunProgram(inst);

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "База данных повреждена:\n" + orders +
                                      "\ninternal Firebird consistency check"))
        << run.err << "\nthe engine said on reading: " << engineText;
    EXPECT_TRUE(Contains(run.err, "\nВосстановите её из резервной копии:\n" + newest +
                                      "\nЗатем запустите обновление ещё раз.\n"))
        << run.err;
    EXPECT_TRUE(Contains(run.out, "Обновление не установлено")) << run.out;
    EXPECT_TRUE(PackLines(run.out).empty()) << run.out;
    const std::vector<int> codes = EventCodes(inst);
    EXPECT_NE(std::find(codes.begin(), codes.end(), kEventDatabaseDamaged), codes.end());
    EXPECT_EQ(NamesIn(backupFolder), backupsBefore);
    EXPECT_TRUE(StateOf(inst) == before);
    EXPECT_EQ(ReadBytes(inst.registryDir / "machine.reg"), machineRegistry);
}

} // namespace
} // namespace vt::test
