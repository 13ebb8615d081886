// What the built program reports after the packs' own data changes: a payment-kind
// update that a site trigger refuses is a failed upgrade (never "успешно") that the
// rerun completes, and SP06_1 keeps a level a site set, so that reruns of an
// upgraded installation find nothing to change: no hold, no backup.
#include "e2e/e2e_support.h"

namespace vt::test {
namespace {

const char* const kSuccess = "Обновление версии 7.00 успешно завершено";

// The service pack of a version record "700/5/0".
int ServicePackOf(const std::string& record) {
    const auto first = record.find('/');
    return std::stoi(record.substr(first + 1, record.find('/', first + 1) - first - 1));
}

// Every file under root that carries a backup's name, finished or not: the
// engine's backups and the kept originals of databases upgraded on a copy.
std::vector<fs::path> BackupFiles(const fs::path& root) {
    static const std::regex backup(R"(.*_sp\d+_\d{8}-\d{6}\.(fbk(\.part)?|fdb))");
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), backup))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// A site trigger refuses SP05's update of the empty payment kinds in Orders.fdb:
// the upgrade fails (exit 1, no success line), names the refused statement, and
// Orders stays below service pack 5 so that the rerun, once the trigger is gone,
// changes the rows and completes.
TEST(E2ePackOutcomes, ARefusedPaymentKindUpdateFailsTheUpgradeAndTheRerunCompletesIt) {
    SampleFolder folder("e2e-paid-refused");
    SampleOptions options;
    options.servicePack = 4;
    const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
    const char* const emptyKinds = "SELECT COUNT(*) FROM o_Paid WHERE VidPaid = ''";
    ASSERT_EQ(QueryColumn(inst.db.Orders, inst.UserName(), emptyKinds),
              std::vector<std::string>{"3"});
    RunIsql("CREATE EXCEPTION paid_locked 'payments are locked';\n"
            "SET TERM ^ ;\nCREATE TRIGGER keep_paid FOR o_Paid BEFORE UPDATE AS BEGIN "
            "EXCEPTION paid_locked; END^\nSET TERM ; ^\nCOMMIT;\n",
            inst.UserName(), inst.db.Orders);

    const ProgramResult failed = RunProgram(inst);
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_FALSE(Contains(failed.out, kSuccess)) << failed.out;
    EXPECT_TRUE(Contains(failed.err, "Ошибка оператора в базе " + inst.db.Orders + ":\n"))
        << failed.err;
    EXPECT_TRUE(Contains(failed.err, "payments are locked")) << failed.err;
    EXPECT_LT(ServicePackOf(VersionRecords(inst).at("Orders.fdb")), 5);
    EXPECT_EQ(QueryColumn(inst.db.Orders, inst.UserName(), emptyKinds),
              std::vector<std::string>{"3"});

    RunIsql("DROP TRIGGER keep_paid;\nCOMMIT;\n", inst.UserName(), inst.db.Orders);
    const ProgramResult rerun = RunProgram(inst);
    ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_TRUE(Contains(rerun.out, kSuccess)) << rerun.out;
    for (const fs::path& orders : {fs::path(inst.db.Orders), inst.serverOrdersPath})
        EXPECT_EQ(QueryColumn(orders, inst.UserName(), emptyKinds), std::vector<std::string>{"0"})
            << orders;
    EXPECT_EQ(ServicePackOf(VersionRecords(inst).at("Orders.fdb")), 6);
}

// A site gives a configuration level 2 after the upgrade. The plan of the same
// upgrade then has nothing to do in any database, and each rerun completes
// without changing that level and without a new backup.
TEST(E2ePackOutcomes, ALevelASiteSetSurvivesRerunsThatChangeNothing) {
    SampleFolder folder("e2e-level-kept");
    SampleOptions options;
    options.servicePack = 6;
    const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
    ASSERT_EQ(RunProgram(inst).status, 0);
    const char* const level = "SELECT aLevel FROM set_Config WHERE NumberMain = 2";
    // With ExtendedModules Base.fdb carries the configuration too.
    const std::vector<fs::path> configs = {inst.db.Config, inst.db.Base};
    for (const fs::path& db : configs)
        RunIsql("UPDATE set_Config SET aLevel = 2 WHERE NumberMain = 2;\nCOMMIT;\n",
                inst.UserName(), db);
    const std::vector<fs::path> backups = BackupFiles(inst.root);
    ASSERT_FALSE(backups.empty()) << "the first run backed the databases up";

    const ProgramResult plan = RunProgram(inst, {"--plan"});
    ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
    std::size_t unchanged = 0;
    bool inPlan = false;
    for (const std::string& line : Lines(plan.out)) {
        if (line == "Файлы программы:")
            break;
        if (inPlan && line.rfind("  ", 0) == 0) {
            EXPECT_EQ(line, "  изменений нет");
            unchanged += line == "  изменений нет";
        }
        inPlan = inPlan || line == "План обновления:";
    }
    EXPECT_EQ(unchanged, inst.Databases().size()) << plan.out;

    for (int rerun = 1; rerun <= 2; ++rerun) {
        SCOPED_TRACE("rerun " + std::to_string(rerun));
        const ProgramResult run = RunProgram(inst);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Contains(run.out, kSuccess)) << run.out;
        for (const fs::path& db : configs)
            EXPECT_EQ(QueryColumn(db, inst.UserName(), level), std::vector<std::string>{"2"}) << db;
        EXPECT_EQ(BackupFiles(inst.root), backups);
    }
}

} // namespace
} // namespace vt::test
