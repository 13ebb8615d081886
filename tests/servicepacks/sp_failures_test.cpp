// A failing operation ends a pack's count short and the pack false, and its file
// keeps its service pack so that the rerun applies it again; the diagnostic
// appears only in ServiceMode. Also the steps that count in every case.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "servicepacks/pack_test_support.h"

namespace vt::test {
namespace {

using Lines = std::vector<std::string>;

SampleInstallation Build(const SampleFolder& folder, int level) {
    SampleOptions options;
    options.servicePack = level;
    return BuildSampleInstallation(folder.path(), options);
}

TEST(PackFailures, ATableMissingFromOneFileEndsTheCountShortAndTheFileKeepsItsServicePack) {
    for (bool serviceMode : {false, true}) {
        SCOPED_TRACE(serviceMode ? "ServiceMode" : "normal mode");
        SampleFolder folder("sp-fail-k-razdel");
        auto inst = Build(folder, 0);
        Sql(inst, "Orders", "DROP TABLE k_Razdel;");

        PackRun run = RunPack(inst, RunServicePack_01, serviceMode);
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.counter, 33 - 9) << "eight operations and the write";
        EXPECT_EQ(VersionOf(inst, "Orders"), "0/0") << "not marked: its changes are not in place";
        EXPECT_EQ(VersionOf(inst, "Server"), "1/0");
        if (!serviceMode) {
            EXPECT_TRUE(run.messages.empty());
        } else {
            ASSERT_EQ(run.messages.size(), 9u) << "eight failure notices and the diagnostic";
            EXPECT_EQ(run.messages[0].rfind(inst.db.Orders + "\r\r", 0), 0u) << run.messages[0];
            EXPECT_NE(run.messages[0].find("NumberElement20"), std::string::npos);
            EXPECT_EQ(run.messages.back(), "KolvoOperation=24\r\rKolvo_SP_01=33");
        }
    }
}

TEST(PackFailures, AVersionRecordWithoutServicePackCountsAs0AndItsWriteFails) {
    SampleFolder folder("sp-fail-no-sp-column");
    auto inst = Build(folder, 0);
    Sql(inst, "Ruvoda", "ALTER TABLE vt_Setting DROP ServicePack;");

    PackRun run = RunPack(inst, RunServicePack_01, /*serviceMode=*/true);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.counter, 32);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(), "KolvoOperation=32\r\rKolvo_SP_01=33");
}

// A failed statement holds the slot's write: the file keeps its service pack, and
// the rerun after the cause is removed applies the change and succeeds (the
// other operation, done the first time, counts again).
TEST(PackFailures, SP02AFailedColumnKeepsBaseAt1AndTheRerunAddsIt) {
    SampleFolder folder("sp-fail-sp02-rerun");
    auto inst = Build(folder, 1);
    Sql(inst, "Base", "DROP TABLE acc_material;");

    PackRun first = RunPack(inst, RunServicePack_02, /*serviceMode=*/true);
    EXPECT_FALSE(first.result);
    EXPECT_EQ(first.counter, 14);
    EXPECT_EQ(first.messages.back(), "KolvoOperation=14\r\rKolvo_SP_02=16");
    EXPECT_EQ(VersionOf(inst, "Base"), "1/0");
    EXPECT_EQ(VersionOf(inst, "Config"), "2/0");

    Sql(inst, "Base", "CREATE TABLE acc_material (NumberMain INTEGER, Artikul VARCHAR(24));");
    PackRun second = RunPack(inst, RunServicePack_02);
    EXPECT_TRUE(second.result);
    EXPECT_EQ(second.counter, 16);
    EXPECT_EQ(VersionOf(inst, "Base"), "2/0");
    ExpectSchema(Dump(inst, "Base"), {"column ACC_MATERIAL 03 STEEL VARCHAR(1)"}, "Base");
}

// Reads lost after the attach: every read-committed transaction of one of the
// program's attachments (which name their process; the tests' isql sessions name
// none and go on) after its first `kept` is refused, as a connection lost just
// after the attach refuses them. The write transactions go on.
std::string LoseReadsAfter(int kept) {
    return "CREATE EXCEPTION reads_lost 'connection lost';\n"
           "SET TERM ^ ;\n"
           "CREATE TRIGGER lose_reads ON TRANSACTION START AS DECLARE n INT; BEGIN "
           "IF (RDB$GET_CONTEXT('SYSTEM', 'ISOLATION_LEVEL') = 'READ COMMITTED' AND "
           "RDB$GET_CONTEXT('SYSTEM', 'CLIENT_PROCESS') IS NOT NULL) THEN BEGIN "
           "n = COALESCE(CAST(RDB$GET_CONTEXT('USER_SESSION', 'reads') AS INT), 0) + 1; "
           "RDB$SET_CONTEXT('USER_SESSION', 'reads', n); "
           "IF (n > " +
           std::to_string(kept) +
           ") THEN EXCEPTION reads_lost; END END^\n"
           "SET TERM ; ^\nCOMMIT;";
}
const char* const kMendReads = "DROP TRIGGER lose_reads; DROP EXCEPTION reads_lost; COMMIT;";

// A catalogue lookup that fails (reads lost after the version record was read:
// every read-committed transaction of the attachment after its third is refused,
// as a connection lost just after the attach refuses them) is a failed operation,
// never "absent": nothing is counted or marked, the pack fails, and the rerun
// after the cause is removed does the work. An interim pack (no write) and a pack
// whose write would otherwise seal the file.
TEST(PackFailures, AFailedCatalogueLookupFailsTheOperationAndTheRerunDoesTheWork) {
    const std::string loseReads = LoseReadsAfter(3);
    struct Case {
        const char* file;
        std::vector<bool (*)()> before; // run first, with every read in place
        bool (*entry)();
        int shortCount;
        const char* versionAfterFailure;
        const char* versionAfterRerun;
        std::vector<std::string> failedSchema, mendedSchema;
    };
    const Case cases[] = {
        {"Base",
         {RunServicePack_04_1},
         RunServicePack_04_2,
         6,
         "4/0",
         "4/0",
         {"column STANOK_MISSION 02 NAMESTANOK VARCHAR(255)", "!column STOCK_SIZE 12 ADDHEIGHT"},
         {"!column STANOK_MISSION 02 NAMESTANOK",
          "column STANOK_MISSION 03 NAME_STANOK BLOB SUB_TYPE 1",
          "column STOCK_SIZE 12 ADDHEIGHT SMALLINT"}},
        {"System",
         {RunServicePack_04_1, RunServicePack_04_2},
         RunServicePack_05,
         17,
         "4/0",
         "5/0",
         {"!column SET_DOCPROFIL 04 DOCSETTINGS"},
         {"column HISTORY_MONEY 01 NUMBERMAIN INTEGER",
          "column SET_DOCPROFIL 04 DOCSETTINGS BLOB SUB_TYPE 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SampleFolder folder("sp-fail-lookup");
        auto inst = Build(folder, 4);
        for (auto* entry : c.before)
            ASSERT_TRUE(RunPack(inst, entry).result);
        Sql(inst, c.file, loseReads);

        PackRun failed = RunPack(inst, c.entry);
        EXPECT_FALSE(failed.result);
        EXPECT_EQ(failed.counter, c.shortCount);
        EXPECT_EQ(VersionOf(inst, c.file), c.versionAfterFailure);
        ExpectSchema(Dump(inst, c.file), c.failedSchema, c.file);

        Sql(inst, c.file, kMendReads);
        PackRun rerun = RunPack(inst, c.entry);
        EXPECT_TRUE(rerun.result);
        EXPECT_EQ(VersionOf(inst, c.file), c.versionAfterRerun);
        ExpectSchema(Dump(inst, c.file), c.mendedSchema, c.file);
    }
}

// A version record that cannot be read in the middle of the chain (reads lost right
// after the attach) is not "another service pack": the file was not upgraded, so
// its slot adds nothing, the pack fails and the failed read is reported with the
// file and the engine's reason; the rerun after the cause is removed does the work.
TEST(PackFailures, AnUnreadableVersionRecordFailsItsSlotInsteadOfPassingItOver) {
    SampleFolder folder("sp-fail-version-unread");
    auto inst = Build(folder, 0);
    Sql(inst, "Orders", LoseReadsAfter(0));
    std::vector<FailedStatement> failures;
    const ScopedFailedStatementObserver observer(
        [&](const FailedStatement& f) { failures.push_back(f); });
    PackRun run = RunPack(inst, RunServicePack_01);

    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.counter, 33 - 9) << "the Orders slot weighs 9";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].database, inst.db.Orders);
    EXPECT_EQ(failures[0].lines, (Lines{"SELECT Version", "FROM vt_Setting"}));
    EXPECT_NE(failures[0].error.find("connection lost"), std::string::npos) << failures[0].error;
    EXPECT_EQ(VersionOf(inst, "Orders"), "0/0");
    EXPECT_EQ(VersionOf(inst, "Server"), "1/0");

    Sql(inst, "Orders", kMendReads);
    PackRun rerun = RunPack(inst, RunServicePack_01);
    EXPECT_TRUE(rerun.result);
    EXPECT_EQ(VersionOf(inst, "Orders"), "1/0");
    ExpectSchema(Dump(inst, "Orders"), {"column K_RAZDEL 13 NUMBERELEMENT20 SMALLINT"}, "Orders");
}

// A file that is not there is passed over with its slot's weight (optional
// modules); one that is there but does not open was not upgraded, so the pack
// falls short by that weight and says which file and why. The other files go
// through the pack as they would.
TEST(PackFailures, AFileThatIsThereButDoesNotOpenFailsThePackWhereAMissingOnePasses) {
    struct Case {
        const char* name;
        std::function<void(SampleInstallation&)> change;
        std::string reason; // empty: passed over
    };
    const std::vector<Case> cases = {
        {"missing",
         [](SampleInstallation& inst) { std::filesystem::remove(inst.serverOrdersPath); }, ""},
        {"not a database",
         [](SampleInstallation& inst) {
             std::ofstream(inst.serverOrdersPath, std::ios::trunc) << "not a database";
         },
         "File size is less than expected"},
        {"server does not answer",
         [](SampleInstallation& inst) {
             inst.serverOrdersPath = "localhost/1:" + inst.serverOrdersPath.string();
         },
         "Unable to complete network request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder("sp-fail-unopened");
        auto inst = Build(folder, 0);
        c.change(inst);
        const std::string path = inst.serverOrdersPath.string();

        PackRun run = RunPack(inst, RunServicePack_01);
        EXPECT_EQ(VersionOf(inst, "Orders"), "1/0");
        if (c.reason.empty()) {
            EXPECT_TRUE(run.result);
            EXPECT_EQ(run.counter, 33);
            EXPECT_TRUE(run.messages.empty());
            continue;
        }
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.counter, 33 - 9) << "the server orders slot weighs 9";
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_EQ(run.messages[0].rfind("База данных не открывается:\r" + path + "\r", 0), 0u)
            << run.messages[0];
        EXPECT_NE(run.messages[0].find(c.reason), std::string::npos) << run.messages[0];
    }
}

TEST(PackFailures, SystemMissingMakesSP06_2Count19AndFail) {
    SampleFolder folder("sp-fail-sp062-system");
    auto inst = Build(folder, 6);
    std::filesystem::remove(inst.db.System);

    PackRun run = RunPack(inst, RunServicePack_06_2, /*serviceMode=*/true);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.counter, 19);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], "KolvoOperation=19\r\rKolvo_SP_6_2=18");
}

TEST(PackFailures, AFailedLevelUpdateEndsList61AForThatFile) {
    SampleFolder folder("sp-fail-sp061-level");
    auto inst = Build(folder, 6);
    Sql(inst, "Config", "DROP TABLE set_Config;");

    PackRun run = RunPack(inst, RunServicePack_06_1);
    EXPECT_FALSE(run.result);
    // Base 11, Config: Umin and Umax only, orders 10 + 10, DedudEde 3.
    EXPECT_EQ(run.counter, 11 + 2 + 10 + 10 + 3);
    EXPECT_TRUE(run.messages.empty());
    ExpectSchema(Dump(inst, "Config"),
                 {"column DE_TEMP_ELEMENT 04 UMIN INTEGER",
                  "column DE_TEMP_ELEMENT 05 UMAX INTEGER", "!table SET_WWW",
                  "!column DE 20 KODPARAMETER", "!column VT_SETTING 04"},
                 "Config");
    ExpectSchema(Dump(inst, "Base"), {"table SET_WWW", "column VT_SETTING 04 OTKOSMINI INTEGER"},
                 "Base");
}

// SP05's payment kinds: a file without o_Paid has none to change (its step counts,
// nothing is sent), but an update that fails (here a site trigger refuses it)
// holds the file's write like any failed statement: Orders keeps service pack 4,
// the pack fails, and the rerun after the cause is removed changes the rows.
TEST(PackFailures, ARefusedPaymentKindUpdateHoldsOrdersWhereNoOPaidIsACountedSkip) {
    const char* const kEmptyKinds = "SELECT COUNT(*) FROM o_Paid WHERE VidPaid = ''";
    struct Case {
        const char* name;
        const char* change;
        bool result;
        int counter;
        const char* orders;
        bool notice; // the update was sent and its failure shown
    };
    const Case cases[] = {
        {"no o_Paid table", "DROP TABLE o_Paid;", true, 21, "5/0", false},
        {"a trigger refuses the update",
         "CREATE EXCEPTION paid_locked 'payments are locked';\n"
         "SET TERM ^ ;\nCREATE TRIGGER keep_paid FOR o_Paid BEFORE UPDATE AS BEGIN "
         "EXCEPTION paid_locked; END^\nSET TERM ; ^\nCOMMIT;",
         false, 21 - 2, "4/0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFolder folder("sp-fail-sp05-paid");
        auto inst = Build(folder, 4);
        Sql(inst, "Orders", c.change);

        PackRun run = RunPack(inst, RunServicePack_05, /*serviceMode=*/true);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.counter, c.counter);
        EXPECT_EQ(VersionOf(inst, "Orders"), c.orders);
        EXPECT_EQ(VersionOf(inst, "Server"), "5/0");
        if (!c.notice) {
            EXPECT_TRUE(run.messages.empty()) << run.messages.front();
            continue;
        }
        ASSERT_EQ(run.messages.size(), 2u) << "the update's failure notice and the diagnostic";
        EXPECT_NE(run.messages[0].find("UPDATE o_Paid\r\nSET VidPaid='C'\r\nWHERE VidPaid=''\r\n"),
                  std::string::npos)
            << run.messages[0];
        EXPECT_EQ(run.messages[1], "KolvoOperation=19\r\rKolvo_SP_05=21");
        EXPECT_EQ(Query(inst, "Orders", kEmptyKinds), Lines{"3"});

        Sql(inst, "Orders", "DROP TRIGGER keep_paid; COMMIT;");
        PackRun rerun = RunPack(inst, RunServicePack_05);
        EXPECT_TRUE(rerun.result);
        EXPECT_EQ(VersionOf(inst, "Orders"), "5/0");
        EXPECT_EQ(Query(inst, "Orders", kEmptyKinds), Lines{"0"});
    }
}

// The diagnostic names each pack by its own label, which is not always its name.
TEST(PackFailures, TheDiagnosticCarriesThePacksLabelAndConstant) {
    struct Case {
        int level;
        const char* file;
        const char* breakIt;
        bool (*entry)();
        const char* diagnostic;
    };
    const char* const refuseWrites =
        "SET TERM ^ ;\nCREATE TRIGGER keep_version FOR vt_Setting BEFORE UPDATE AS BEGIN "
        "IF (NEW.ServicePack <> OLD.ServicePack OR NEW.Build <> OLD.Build) THEN "
        "NEW.ServicePack = 1 / 0; END^\nSET TERM ; ^\nCOMMIT;";
    const Case cases[] = {
        {5, "Ruvoda", refuseWrites, RunServicePack_06, "KolvoOperation=8\r\rKolvo_SP_6=9"},
        {6, "Orders", "DROP TABLE o_Info;", RunServicePack_06_1,
         "KolvoOperation=42\r\rKolvo_SP_6_0=45"},
        {6, "Config", refuseWrites, RunServicePack_06_3, "KolvoOperation=9\r\rKolvo_SP_6_3=10"},
        {4, "Base", "DROP TABLE de;", RunServicePack_04_1, "KolvoOperation=16\r\rKolvo_SP_04_1=17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diagnostic);
        SampleFolder folder("sp-fail-label");
        auto inst = Build(folder, c.level);
        Sql(inst, c.file, c.breakIt);
        PackRun run = RunPack(inst, c.entry, /*serviceMode=*/true);
        EXPECT_FALSE(run.result);
        ASSERT_FALSE(run.messages.empty());
        EXPECT_EQ(run.messages.back(), c.diagnostic);
    }
}

} // namespace
} // namespace vt::test
