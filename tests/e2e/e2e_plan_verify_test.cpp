// --plan, --verify and --json of the built program on sample installations, the
// verification after an upgrade, and a second workstation whose databases need
// no change while the suite runs elsewhere.
#include <nlohmann/json.hpp>

#include <optional>

#include "e2e/e2e_support.h"
#include "startup/event_log.h"
#include "startup/installation.h"
#include "support/test_server.h"

namespace vt::test {
namespace {

// Keys each database's schema dump by its file name, so two snapshots compare with one equality
// and a failure shows which file differs.
std::map<std::string, std::vector<std::string>> Schemas(const SampleInstallation& inst) {
    std::map<std::string, std::vector<std::string>> s;
    for (const auto& db : inst.Databases())
        s[db.filename().string()] = SchemaDump(db, inst.UserName());
    return s;
}

// The lines of the plan from its heading to the program files.
std::vector<std::string> PlanLines(const std::string& out) {
    // The heading "План обновления:" itself is left out because `in` is set only after the check.
    // The end line "Файлы программы:" is left out too. For heading, "Base.fdb: …", "  SP01: …",
    // "Файлы программы:" the result is the two middle lines.
    std::vector<std::string> plan;
    bool in = false;
    for (const std::string& line : Lines(out)) {
        if (line == "Файлы программы:")
            break;
        if (in)
            plan.push_back(line);
        in = in || line == "План обновления:";
    }
    return plan;
}

// A text plan and a JSON plan leave the installation as it was and agree statement for statement;
// after a real run the plan lists no change and --verify finds no difference.
TEST(E2ePlan, APlanChangesNothingAndAnUpgradedInstallationHasNothingToDo) {
    SampleFolder folder("e2e-plan");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    // The same snapshot is compared after the text plan and again after the JSON plan, so neither
    // kind of plan may write anything.
    const InstallationState before = StateOf(inst);

    const ProgramResult plan = RunProgram(inst, {"--plan"});
    ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
    EXPECT_TRUE(StateOf(inst) == before) << "a plan changes nothing";
    const auto lines = PlanLines(plan.out);
    ASSERT_FALSE(lines.empty()) << plan.out;
    // Base.fdb heads the plan, and the sample installation starts at service pack 0, build 0.
    EXPECT_EQ(lines.front(), "Base.fdb: " + inst.db.Base + ", Service Pack 0, сборка 0");
    EXPECT_TRUE(Contains(plan.out, "  SP01: CREATE TABLE STANOK_MISSION (NUMBERMAIN INT,"));
    // A planned statement shows its bound parameters and the number of rows it would touch.
    EXPECT_TRUE(Contains(plan.out, "  SP02: DELETE FROM p_Razmer WHERE vid=:p0 -- параметры: "
                                   "'A' -- строк: 12\n"));
    EXPECT_TRUE(Contains(plan.out, "  SP06_2: UPDATE vt_Setting SET Build = :p0 -- параметры: 2"));
    EXPECT_TRUE(Contains(plan.out, "  записывается: " + inst.programDir.string() + "/vt700_h.exe"));
    EXPECT_TRUE(Contains(plan.out, "ServicePack = 6\n"));
    EXPECT_TRUE(Contains(plan.out, "Другие подключения к базам данных: нет\n"));

    // The JSON holds what the text says, statement by statement.
    const ProgramResult json = RunProgram(inst, {"--plan", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["program"]["version"], "7.0.6.5");
    EXPECT_EQ(doc["installed"]["servicePack"], 0);
    // Databases whose `present` is false are skipped. The total must equal the plan's text lines
    // that start with "  SP", one per statement.
    std::size_t statements = 0;
    for (const auto& db : doc["databases"]) {
        if (!db["present"])
            continue;
        EXPECT_EQ(db["servicePack"], 0) << db["file"];
        statements += db["statements"].size();
        // This comes after the size is added, and it stops the test before `[0]` is read from an
        // empty list.
        ASSERT_FALSE(db["statements"].empty()) << db["file"];
        const auto& first = db["statements"][0];
        EXPECT_TRUE(Contains(plan.out, "  " + first["pack"].get<std::string>() + ": ")) << first;
    }
    std::size_t textStatements = 0;
    for (const std::string& line : lines)
        textStatements += line.rfind("  SP", 0) == 0;
    EXPECT_EQ(statements, textStatements);
    EXPECT_EQ(doc["registry"].size(), 2u);
    EXPECT_FALSE(doc["programFiles"]["written"].empty());
    EXPECT_TRUE(StateOf(inst) == before);

    const ProgramResult run = RunProgram(inst);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ProgramResult after = RunProgram(inst, {"--plan"});
    ASSERT_EQ(after.status, 0) << after.err;
    // After the upgrade every indented line must be "  изменений нет". Unindented lines, the
    // database headings, may be anything.
    for (const std::string& line : PlanLines(after.out))
        EXPECT_TRUE(line.rfind("  ", 0) != 0 || line == "  изменений нет") << line;

    const ProgramResult verify = RunProgram(inst, {"--verify"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_TRUE(Contains(verify.out, inst.db.Orders + ", Service Pack 6, сборка 0: различий нет"));
}

// Changes made by hand are named; a site's own table and column are not.
TEST(E2eVerify, ADatabaseChangedByHandIsNamedWithEachDifference) {
    SampleFolder folder("e2e-verify");
    SampleOptions options;
    options.servicePack = 6;
    const auto inst = BuildSampleInstallation(folder.path() / "suite", options);
    // Two columns of k_Razdel are changed by hand. A table and a column named SITE_ are added, and
    // verification must ignore them.
    RunIsql("ALTER TABLE k_Razdel DROP Otstup2In;\n"
            "ALTER TABLE k_Razdel ALTER COLUMN Otstup1In TYPE VARCHAR(20);\n"
            "CREATE TABLE site_own (A INTEGER);\n"
            "ALTER TABLE k_Razdel ADD site_col INTEGER;\n",
            inst.UserName(), inst.db.Orders);
    RunIsql("DROP TABLE stanok_work;\n", inst.UserName(), inst.db.Config);
    const auto before = Schemas(inst);

    const ProgramResult verify = RunProgram(inst, {"--verify"});
    // Status 6 is the exit code these tests expect when verification finds differences.
    EXPECT_EQ(verify.status, 6) << verify.out << verify.err;
    const std::vector<std::string> expected = {
        "  " + inst.db.Config + ": таблица STANOK_WORK: ожидается есть, в базе нет",
        "  " + inst.db.Orders +
            ": столбец K_RAZDEL.OTSTUP1IN: ожидается INTEGER, в базе VARCHAR(20)",
        "  " + inst.db.Orders + ": столбец K_RAZDEL.OTSTUP2IN: ожидается INTEGER, в базе нет",
    };
    std::vector<std::string> found;
    // Only difference lines contain ": ожидается ". The comparison is by vector, so their order
    // matters as well as their text.
    for (const std::string& line : Lines(verify.out))
        if (Contains(line, ": ожидается "))
            found.push_back(line);
    EXPECT_EQ(found, expected) << verify.out;
    EXPECT_FALSE(Contains(verify.out, "SITE_")) << verify.out;
    // Orders counts its two column differences. The site's own table and column add nothing.
    EXPECT_TRUE(Contains(verify.out, "Service Pack 6, сборка 0: различий: 2\n")) << verify.out;

    const ProgramResult json = RunProgram(inst, {"--verify", "--json"});
    EXPECT_EQ(json.status, 6);
    const auto doc = nlohmann::json::parse(json.out);
    std::vector<std::string> fromJson;
    // The text lines are rebuilt from the JSON fields, so both reports must agree field by field
    // and in the same order.
    for (const auto& db : doc["databases"])
        for (const auto& d : db["differences"])
            fromJson.push_back("  " + db["path"].get<std::string>() + ": " +
                               d["object"].get<std::string>() + ": ожидается " +
                               d["expected"].get<std::string>() + ", в базе " +
                               d["found"].get<std::string>());
    EXPECT_EQ(fromJson, expected);
    // `before` was taken after the hand changes, so equality shows that neither verify run altered
    // a schema.
    EXPECT_EQ(Schemas(inst), before) << "verification changes nothing";
}

// A column that the packs add but that was already there with another type is
// passed over by its pack; the verification after the upgrade names it, the
// registry is written and the run exits 6.
TEST(E2eVerify, AnUpgradeOverAColumnOfAnotherTypeExitsSixAndNamesIt) {
    SampleFolder folder("e2e-verify-upgrade");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    // Otstup2In already exists with another type, so the pack that adds it passes over it.
    // Verification after the upgrade then reports the mismatch.
    RunIsql("ALTER TABLE k_Razdel ADD Otstup2In VARCHAR(10);\n", inst.UserName(), inst.db.Orders);

    const ProgramResult run = RunProgram(inst);
    EXPECT_EQ(run.status, 6) << run.out << run.err;
    const std::string line =
        inst.db.Orders + ": столбец K_RAZDEL.OTSTUP2IN: ожидается INTEGER, в базе VARCHAR(10)";
    // The newlines on both sides make the difference appear as a line of its own on stdout.
    EXPECT_TRUE(Contains(run.out, "\n" + line + "\n")) << run.out;
    EXPECT_TRUE(Contains(run.err, line)) << "the message: " << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "успешно")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Обновление версии 7.00 не завершено\n")) << run.out;
    // The registry still records service pack 6, even though the run exits 6 and reports the
    // upgrade unfinished.
    EXPECT_TRUE(Contains(UserRegistry(inst), "\"ServicePack\"=dword:00000006"));
    const std::vector<int> codes = EventCodes(inst);
    EXPECT_NE(std::find(codes.begin(), codes.end(), kEventDatabaseDiffers), codes.end());
}

TEST(E2eJson, TheStatusReportIsOneJsonDocument) {
    SampleFolder folder("e2e-status-json");
    const auto inst = BuildSampleInstallation(folder.path() / "suite");
    const ProgramResult status = RunProgram(inst, {"--status", "--json"});
    ASSERT_EQ(status.status, 0) << status.err;
    // nlohmann::json::parse throws on trailing text, so any extra output on stdout fails the test
    // here.
    const auto doc = nlohmann::json::parse(status.out); // nothing else on stdout
    EXPECT_EQ(doc["installed"]["servicePack"], 0);
    std::map<std::string, int> levels;
    for (const auto& db : doc["databases"])
        if (db["opens"])
            levels[db["file"]] = db["servicePack"];
    EXPECT_EQ(levels.size(), inst.Databases().size());
    EXPECT_EQ(levels["Orders.fdb"], 0);
    // Status 2 is the usage error that --json gives without --status, --plan or --verify.
    EXPECT_EQ(RunProgram(inst, {"--json"}).status, 2) << "--json alone is a usage error";
}

// A second workstation of a networked installation whose databases are already
// upgraded: its plan is empty, so it takes no hold and makes no backup, and it
// replaces its program files while the suite runs elsewhere.
TEST(E2eSecondWorkstation, UpgradesWhileTheSuiteRunsElsewhereWithoutWritingTheDatabases) {
    // With no server configured the optional is empty and the test is skipped.
    std::optional<TestServer> server = PrivateServer();
    if (!server)
        GTEST_SKIP() << "no Firebird server (VT_FB_SERVER unset; run ./scripts/test)";
    // The argument 12 here matches DatabasePassword(12) below, which is how the isql session logs
    // in.
    EnsureEditionAccount(*server, 12);
    SampleFolder folder("e2e-second-workstation");
    SampleOptions options;
    options.serverOrders = false;
    options.servicePack = 6;
    // The first workstation starts at service pack 6 and keeps its orders database local. Its run
    // must succeed before the second workstation runs.
    const auto first = BuildSampleInstallation(folder.path() / "first", options);
    MakeNetworked(first, server->prefix);
    ASSERT_EQ(RunProgram(first).status, 0);

    // The second workstation is built at service pack 0 but is networked onto the first's base
    // folder, so the databases it finds are already upgraded.
    options.servicePack = 0;
    const auto second = BuildSampleInstallation(folder.path() / "second", options);
    MakeNetworked(second, server->prefix, first.baseDir);
    // These snapshots are taken before the second run, so any database write by it shows up as a
    // difference below.
    const auto before = Schemas(first);
    const auto records = VersionRecords(first);
    {
        // The open session stands for the suite running elsewhere. It closes at the end of the
        // block, before the databases are compared.
        IsqlSession other(server->prefix + first.db.Base, first.UserName(), DatabasePassword(12));
        const ProgramResult run = RunProgram(second);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Contains(run.out, "Обновление версии 7.00 успешно завершено")) << run.out;
        // With an empty plan the run prints no backup line and no pack line.
        EXPECT_FALSE(Contains(run.out, "Резервная копия")) << run.out;
        EXPECT_TRUE(PackLines(run.out).empty()) << "no pack runs: " << run.out;
    }
    EXPECT_EQ(Schemas(first), before);
    EXPECT_EQ(VersionRecords(first), records);
    // The second workstation's own registry is still raised to service pack 6.
    EXPECT_TRUE(Contains(UserRegistry(second), "\"ServicePack\"=dword:00000006"));
}

} // namespace
} // namespace vt::test
