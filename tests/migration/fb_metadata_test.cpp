// The metadata operations on real embedded databases: the counting table for
// every operation, and the cases whose schema outcome matters.
#include <gtest/gtest.h>

#include <functional>

#include "migration/fb_fixture.h"

namespace vt {
namespace {

// Fixture for the metadata tests: after the base SetUp has created the empty database at path_, a
// TDM1 module is opened on it, and the ASSERT stops the test if that open fails.
class FbMetadata : public test::EmbeddedDb {
  protected:
    void SetUp() override {
        EmbeddedDb::SetUp();
        dm_ = std::make_unique<TDM1>();
        ASSERT_TRUE(dm_->OpenDataBase(path_));
    }
    void TearDown() override {
        // The module goes first, so its connection is closed before the base TearDown removes the
        // folder holding the database file.
        dm_.reset();
        EmbeddedDb::TearDown();
    }
    // The operation's count, with the module's connection open throughout.
    int Count(const std::function<void(TDM1&)>& op) {
        // Cleared here so that the returned value is only what op added, whatever earlier steps of
        // the test counted.
        OperationCounter = 0;
        op(*dm_);
        return OperationCounter;
    }
    // Held by pointer so it can be made after the database exists and destroyed before the folder
    // is removed.
    std::unique_ptr<TDM1> dm_;
};

// ---- the counting table: nothing to do, change made, a statement failed ----

struct CountCase {
    // Test-name suffix used by the instantiation below and by PrintTo, so it may hold only
    // letters, digits and underscores.
    const char* name;
    // Statements run through Exec before the operation, each in a transaction of its own; empty
    // means the fresh database as it is.
    std::vector<std::string> setup;
    std::function<void(TDM1&)> op;
    // Expected OperationCounter after op: 1 for nothing to do or change made, 0 for a failed
    // statement, except for the two operations noted in the table.
    int count;
    // What must hold afterwards (looked at through a connection of its own).
    std::function<void(test::DbProbe&)> check;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

// Each CountCase from kCountCases becomes one instance of CountsAsDocumented.
class FbCounting : public FbMetadata, public ::testing::WithParamInterface<CountCase> {};

// Steps in order: setup, the counted operation, closing the module's connection, then the check
// through a connection of its own.
TEST_P(FbCounting, CountsAsDocumented) {
    const CountCase& c = GetParam();
    // With no setup there is nothing to execute, so no extra attachment is made.
    if (!c.setup.empty())
        Exec(c.setup);
    // Count resets OperationCounter itself, so any count from the setup does not leak into the
    // result.
    EXPECT_EQ(Count(c.op), c.count);
    dm_->CloseDataBase();
    auto probe = Probe();
    // A null check means only the count matters for this case.
    if (c.check)
        c.check(probe);
}

// Table T with ID and NAME, as used across the cases.
const char* const kTwoColumns = "CREATE TABLE T (ID INTEGER, NAME VARCHAR(20))";
const char* const kKeyed = "CREATE TABLE T (ID INTEGER, NAME VARCHAR(20))";
// The keyed layout the cases rely on: table T, generator GEN_T and trigger BI_T, which fills a
// NULL ID from GEN_ID(GEN_T,1); on a fresh generator the first such insert gets 1.
const std::vector<std::string> kKeyTrigger = {
    kKeyed, "CREATE GENERATOR GEN_T",
    "CREATE TRIGGER BI_T FOR T ACTIVE BEFORE INSERT POSITION 0 AS BEGIN IF (NEW.ID IS NULL) THEN "
    "NEW.ID = "
    "GEN_ID(GEN_T,1); END"};

// Takes its first argument by value, so the shared list such as kKeyTrigger stays as it is.
std::vector<std::string> Plus(std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// Grouped by operation; each group covers nothing to do, change made and a failing statement where
// the operation has them.
const CountCase kCountCases[] = {
    // aaTableAdd
    {"TableAdd_exists",
     {kTwoColumns},
     [](TDM1& m) { m.aaTableAdd("t", "X INTEGER", "X", 0); },
     1,
     [](test::DbProbe& p) {
         // The table already existed, so it keeps ID and NAME and gains no X, yet the step counts.
         EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ID", "NAME"}));
     }},
    {"TableAdd_made_without_key",
     {},
     [](TDM1& m) { m.aaTableAdd("t", "a integer", "", 0); },
     1,
     [](test::DbProbe& p) {
         // With an empty key column only the table is made: no GEN_T and no BI_T.
         EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"A"}));
         EXPECT_FALSE(p.HasGenerator("GEN_T"));
         EXPECT_FALSE(p.HasTrigger("BI_T"));
     }},
    {"TableAdd_failed",
     {},
     [](TDM1& m) { m.aaTableAdd("t", "A NO_SUCH_TYPE", "", 0); },
     0,
     [](test::DbProbe& p) { EXPECT_FALSE(p.HasTable("T")); }},
    // A key the column list lacks makes the trigger fail: table, generator and
    // trigger go back together, so a re-run does not find a half-made table.
    {"TableAdd_trigger_failed_keeps_nothing",
     {},
     [](TDM1& m) { m.aaTableAdd("t", "A INTEGER", "NOPE", 0); },
     0,
     [](test::DbProbe& p) {
         // The count of 0 and the missing table together show that the failed trigger undid the
         // whole creation.
         EXPECT_FALSE(p.HasTable("T"));
         EXPECT_FALSE(p.HasGenerator("GEN_T"));
     }},
    // aaTableGeneratorAdd
    {"GeneratorAdd_table_missing",
     {},
     [](TDM1& m) { m.aaTableGeneratorAdd("t", "ID", 0); },
     1,
     [](test::DbProbe& p) { EXPECT_FALSE(p.HasGenerator("GEN_T")); }},
    {"GeneratorAdd_key_blank",
     {kTwoColumns},
     [](TDM1& m) { m.aaTableGeneratorAdd("t", "  ", 0); },
     1,
     [](test::DbProbe& p) { EXPECT_FALSE(p.HasGenerator("GEN_T")); }},
    {"GeneratorAdd_in_place", kKeyTrigger, [](TDM1& m) { m.aaTableGeneratorAdd("t", "id", 40); }, 1,
     [](test::DbProbe& p) { EXPECT_EQ(p.GeneratorValue("GEN_T"), 0); }},
    {"GeneratorAdd_made",
     {kTwoColumns},
     [](TDM1& m) { m.aaTableGeneratorAdd("t", "id", 40); },
     1,
     [](test::DbProbe& p) {
         // Start value 40 with no NAME-only insert before it, so the trigger's first insert takes
         // 41.
         p.Exec({"INSERT INTO T (NAME) VALUES ('x')"});
         EXPECT_EQ(p.Int("SELECT ID FROM T"), 41);
     }},
    {"GeneratorAdd_generator_without_trigger_fails",
     {kTwoColumns, "CREATE GENERATOR GEN_T"},
     [](TDM1& m) { m.aaTableGeneratorAdd("t", "id", 40); },
     0,
     [](test::DbProbe& p) { EXPECT_FALSE(p.HasTrigger("BI_T")); }},
    // aaTableDelete
    {"TableDelete_missing", {}, [](TDM1& m) { m.aaTableDelete("t"); }, 1, nullptr},
    {"TableDelete_made_with_key", kKeyTrigger, [](TDM1& m) { m.aaTableDelete("t"); }, 1,
     [](test::DbProbe& p) {
         // Deleting a keyed table also removes its generator and trigger.
         EXPECT_FALSE(p.HasTable("T"));
         EXPECT_FALSE(p.HasGenerator("GEN_T"));
         EXPECT_FALSE(p.HasTrigger("BI_T"));
     }},
    {"TableDelete_generator_without_trigger",
     {kTwoColumns, "CREATE GENERATOR GEN_T"},
     [](TDM1& m) { m.aaTableDelete("t"); },
     1,
     [](test::DbProbe& p) {
         // A generator without its trigger is still dropped with the table.
         EXPECT_FALSE(p.HasTable("T"));
         EXPECT_FALSE(p.HasGenerator("GEN_T"));
     }},
    {"TableDelete_failed_referenced",
     {"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)",
      "CREATE TABLE R (TID INTEGER REFERENCES T (ID))"},
     [](TDM1& m) { m.aaTableDelete("t"); },
     0,
     [](test::DbProbe& p) { EXPECT_TRUE(p.HasTable("T")); }},
    // aaColumnAdd
    {"ColumnAdd_exists_not_moved",
     {kTwoColumns},
     [](TDM1& m) { m.aaColumnAdd("T", "NAME", "i", 1); },
     1,
     [](test::DbProbe& p) {
         // An existing column is neither changed nor moved to the requested position 1.
         EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ID", "NAME"}));
     }},
    {"ColumnAdd_made_position_0_at_end",
     {kTwoColumns},
     [](TDM1& m) { m.aaColumnAdd("T", "Extra", "t24", 0); },
     1,
     [](test::DbProbe& p) {
         // Position 0 puts the column last, and the type code t24 gives a length of 24 characters.
         EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ID", "NAME", "EXTRA"}));
         EXPECT_EQ(
             p.Int("SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON "
                   "F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = 'T' AND "
                   "R.RDB$FIELD_NAME = 'EXTRA'"),
             24);
     }},
    {"ColumnAdd_failed", {}, [](TDM1& m) { m.aaColumnAdd("T", "X", "i", 1); }, 0, nullptr},
    // The server refuses a position beyond a short integer: the column stays
    // added (at the end) and the step counts.
    {"ColumnAdd_reposition_failed_still_counts",
     {kTwoColumns},
     [](TDM1& m) { m.aaColumnAdd("T", "EXTRA", "i", 40000); },
     1,
     [](test::DbProbe& p) {
         // The column was added, the move to 40000 was refused, and the column stays last.
         EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ID", "NAME", "EXTRA"}));
     }},
    // aaColumnDelete
    {"ColumnDelete_missing",
     {kTwoColumns},
     [](TDM1& m) { m.aaColumnDelete("T", "NOPE"); },
     1,
     nullptr},
    {"ColumnDelete_made",
     {kTwoColumns},
     [](TDM1& m) { m.aaColumnDelete("t", "name"); },
     1,
     [](test::DbProbe& p) { EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ID"})); }},
    {"ColumnDelete_failed_last_column",
     {"CREATE TABLE T (ONLY_ONE INTEGER)"},
     [](TDM1& m) { m.aaColumnDelete("T", "ONLY_ONE"); },
     0,
     [](test::DbProbe& p) { EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ONLY_ONE"})); }},
    // aaColumnPereType
    {"PereType_missing",
     {kTwoColumns},
     [](TDM1& m) { m.aaColumnPereType("T", "NOPE", "i"); },
     1,
     nullptr},
    {"PereType_made",
     {"CREATE TABLE Arrivals (ID INTEGER, Summa NUMERIC(8,2))"},
     [](TDM1& m) { m.aaColumnPereType("Arrivals", "Summa", "m4"); },
     1,
     [](test::DbProbe& p) {
         // m4 turns into NUMERIC(12,4) per the type table below, so eight integer digits and four
         // decimals, beyond the old NUMERIC(8,2), come back unchanged.
         p.Exec({"INSERT INTO ARRIVALS (SUMMA) VALUES (12345678.1234)"});
         EXPECT_EQ(p.Text("SELECT SUMMA FROM ARRIVALS"), "12345678.1234");
     }},
    {"PereType_failed_narrowing",
     {kTwoColumns},
     [](TDM1& m) { m.aaColumnPereType("T", "NAME", "t5"); },
     0,
     nullptr},
    // aaColumnPereName
    {"PereName_missing",
     {kTwoColumns},
     [](TDM1& m) { m.aaColumnPereName("T", "OLD", "NEW"); },
     1,
     nullptr},
    {"PereName_plain_column", kKeyTrigger,
     [](TDM1& m) { m.aaColumnPereName("T", "NAME", "TITLE"); }, 1,
     [](test::DbProbe& p) {
         // NAME is not the key, so the trigger BI_T is kept.
         EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ID", "TITLE"}));
         EXPECT_TRUE(p.HasTrigger("BI_T"));
     }},
    {"PereName_failed_name_taken",
     {kTwoColumns},
     [](TDM1& m) { m.aaColumnPereName("T", "NAME", "ID"); },
     0,
     [](test::DbProbe& p) {
         EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ID", "NAME"}));
     }},
    // ccTableRowNULL counts in every case
    {"RowNull_made",
     {kTwoColumns, "INSERT INTO T VALUES (1, 'a')"},
     [](TDM1& m) { m.ccTableRowNULL("T"); },
     1,
     [](test::DbProbe& p) { EXPECT_EQ(p.Int("SELECT COUNT(*) FROM T"), 0); }},
    {"RowNull_failed_missing_table", {}, [](TDM1& m) { m.ccTableRowNULL("T"); }, 1, nullptr},
    // bbColumnPereNumber never counts
    {"PereNumber_made",
     {kTwoColumns},
     [](TDM1& m) { m.bbColumnPereNumber("T", "NAME", 1); },
     0,
     [](test::DbProbe& p) {
         // Position 1 moves NAME before ID, yet the counter stays at 0.
         EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"NAME", "ID"}));
     }},
    {"PereNumber_missing",
     {kTwoColumns},
     [](TDM1& m) { m.bbColumnPereNumber("T", "NOPE", 1); },
     0,
     nullptr},
    {"PereNumber_failed",
     {kTwoColumns},
     [](TDM1& m) { m.bbColumnPereNumber("T", "NAME", 40000); },
     0,
     [](test::DbProbe& p) {
         // The refused position leaves the order untouched.
         EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ID", "NAME"}));
     }},
    // the version record
    {"WriteBuild_made",
     {"CREATE TABLE vt_Setting (Version INTEGER, ServicePack INTEGER, Build INTEGER)",
      "INSERT INTO vt_Setting VALUES (700, 4, 2)"},
     [](TDM1& m) { m.aaWrite_Build(9); },
     1,
     [](test::DbProbe& p) { EXPECT_EQ(p.Int("SELECT Build FROM vt_Setting"), 9); }},
    {"WriteBuild_failed_no_record", {}, [](TDM1& m) { m.aaWrite_Build(9); }, 0, nullptr},
    {"WriteServicePack_failed_no_record",
     {},
     [](TDM1& m) { m.aaWrite_ServicePack(5); },
     0,
     nullptr},
};

// Named after the case, so a case shows in listings as
// Operations/FbCounting.CountsAsDocumented/TableAdd_exists.
INSTANTIATE_TEST_SUITE_P(Operations, FbCounting, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- cases whose outcome matters beyond the count ----

TEST_F(FbMetadata, ColumnAddMovesTheNewColumnToItsPosition) {
    // Builds "CREATE TABLE k_Razdel (C1 INTEGER, C2 INTEGER, ..., C15 INTEGER" and the closing
    // bracket is added on execution.
    std::string create = "CREATE TABLE k_Razdel (";
    for (int i = 1; i <= 15; ++i)
        create += (i > 1 ? ", C" : "C") + std::to_string(i) + " INTEGER";
    Exec({create + ")"});
    EXPECT_EQ(Count([](TDM1& m) { m.aaColumnAdd("k_Razdel", "NumberElement20", "s", 13); }), 1);
    auto columns = Probe().Columns("K_RAZDEL");
    ASSERT_EQ(columns.size(), 16u);
    // Position 13 is index 12, and the former C13 shifts to index 13, giving 16 columns.
    EXPECT_EQ(columns[12], "NUMBERELEMENT20"); // position 13, counted from 1
    EXPECT_EQ(columns[13], "C13");
    EXPECT_EQ(
        Probe().Int(
            "SELECT F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON "
            "F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = 'K_RAZDEL' AND "
            "R.RDB$FIELD_NAME = 'NUMBERELEMENT20'"),
        7); // SMALLINT
    // Asked again, the column is found and left where it is.
    EXPECT_EQ(Count([](TDM1& m) { m.aaColumnAdd("k_Razdel", "NumberElement20", "s", 2); }), 1);
    // The second call asked for position 2, but the found column stays at index 12.
    EXPECT_EQ(Probe().Columns("K_RAZDEL")[12], "NUMBERELEMENT20");
}

TEST_F(FbMetadata, TableAddWithKeyNumbersFromTheStartValue) {
    EXPECT_EQ(Count([](TDM1& m) {
                  m.aaTableAdd("stanok_work", "KodWork INT, Vid SmallInt, NameWork VARCHAR(255)",
                               "KodWork", 0);
              }),
              1);
    auto p = Probe();
    EXPECT_EQ(p.Columns("STANOK_WORK"), (std::vector<std::string>{"KODWORK", "VID", "NAMEWORK"}));
    EXPECT_TRUE(p.HasGenerator("GEN_STANOK_WORK"));
    EXPECT_EQ(p.GeneratorValue("GEN_STANOK_WORK"), 0);
    // Exact source of the generated trigger, with the key column upper-cased and the generator
    // named GEN_ plus the table.
    EXPECT_EQ(
        p.Text("SELECT RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = "
               "'BI_STANOK_WORK'"),
        "AS\nBEGIN\nIF (NEW.KODWORK IS NULL) THEN NEW.KODWORK = GEN_ID(GEN_STANOK_WORK,1);\nEND");
    p.Exec({"INSERT INTO STANOK_WORK (Vid, NameWork) VALUES (1, 'first')"});
    // Start value 0, so the first insert without a key gets 1.
    EXPECT_EQ(p.Int("SELECT KodWork FROM STANOK_WORK"), 1);

    // The table exists, so different columns and a start of 5 change nothing: the columns stay and
    // the generator keeps 1 from the insert rather than being set to 5.
    EXPECT_EQ(Count([](TDM1& m) { m.aaTableAdd("stanok_work", "Other INT", "Other", 5); }), 1);
    EXPECT_EQ(p.Columns("STANOK_WORK"), (std::vector<std::string>{"KODWORK", "VID", "NAMEWORK"}));
    EXPECT_EQ(p.GeneratorValue("GEN_STANOK_WORK"), 1);
}

// A generator left over without its table (an interrupted earlier run) is
// taken over at the start value instead of failing the creation.
TEST_F(FbMetadata, TableAddReusesALeftoverGenerator) {
    // A generator at 99 with no table; the creation below with start 5 sets it to 5, so the first
    // insert gets 6.
    Exec({"CREATE GENERATOR GEN_PRICE_LIST", "SET GENERATOR GEN_PRICE_LIST TO 99"});
    EXPECT_EQ(Count([](TDM1& m) {
                  m.aaTableAdd("Price_List", "Kod INTEGER, Name VARCHAR(40)", "Kod", 5);
              }),
              1);
    auto p = Probe();
    EXPECT_TRUE(p.HasTrigger("BI_PRICE_LIST"));
    p.Exec({"INSERT INTO PRICE_LIST (Name) VALUES ('a')"});
    EXPECT_EQ(p.Int("SELECT Kod FROM PRICE_LIST"), 6);
    // Repeated on the now existing table, the call counts as nothing to do.
    EXPECT_EQ(Count([](TDM1& m) { m.aaTableAdd("Price_List", "Kod INTEGER", "Kod", 5); }), 1);
}

TEST_F(FbMetadata, RenamingAKeyColumnKeepsTheGeneratorValueAndRebuildsTheTrigger) {
    // Generator at 57 before renaming the key column ID to Kod.
    Exec(Plus(kKeyTrigger, {"SET GENERATOR GEN_T TO 57"}));
    EXPECT_EQ(Count([](TDM1& m) { m.aaColumnPereName("T", "ID", "Kod"); }), 1);
    auto p = Probe();
    EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"KOD", "NAME"}));
    EXPECT_EQ(p.GeneratorValue("GEN_T"), 57);
    p.Exec({"INSERT INTO T (NAME) VALUES ('x')"});
    // The rebuilt trigger fills KOD from the kept value: 57 + 1 = 58.
    EXPECT_EQ(p.Int("SELECT KOD FROM T"), 58);
    // Done before: the old column is gone, nothing is executed.
    EXPECT_EQ(Count([](TDM1& m) { m.aaColumnPereName("T", "ID", "Kod"); }), 1);
    // Still 58 from the insert: the repeated rename dropped and re-made nothing.
    EXPECT_EQ(p.GeneratorValue("GEN_T"), 58);
}

// A plain column called ID on a table keyed by KOD: the key trigger's source
// holds GEN_ID, which must not pass for the column, so only the rename happens.
TEST_F(FbMetadata, RenamingAColumnThatTheTriggerOnlySeemsToNameLeavesTheTrigger) {
    // KOD is the key; ID is an ordinary column whose name only appears inside the GEN_ID text of
    // the trigger.
    Exec({"CREATE TABLE T (KOD INTEGER, ID INTEGER)", "CREATE GENERATOR GEN_T",
          "SET GENERATOR GEN_T TO 57",
          "CREATE TRIGGER BI_T FOR T ACTIVE BEFORE INSERT POSITION 0 AS BEGIN IF (NEW.KOD IS NULL) "
          "THEN NEW.KOD = "
          "GEN_ID(GEN_T,1); END"});
    EXPECT_EQ(Count([](TDM1& m) { m.aaColumnPereName("T", "ID", "OLD_ID"); }), 1);
    auto p = Probe();
    EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"KOD", "OLD_ID"}));
    p.Exec({"INSERT INTO T (OLD_ID) VALUES (5)"});
    // The trigger still fills KOD after the rename, and the value given for OLD_ID stays in place.
    EXPECT_EQ(p.Int("SELECT KOD FROM T"), 58);
    EXPECT_EQ(p.Int("SELECT OLD_ID FROM T"), 5);
}

// The rename fails after the generator and trigger were dropped: both are put
// back as they were and nothing is counted.
TEST_F(FbMetadata, AFailedKeyRenameRestoresGeneratorAndTrigger) {
    Exec(Plus(kKeyTrigger, {"SET GENERATOR GEN_T TO 57"}));
    // NAME is already taken, so the rename fails and counts 0.
    EXPECT_EQ(Count([](TDM1& m) { m.aaColumnPereName("T", "ID", "NAME"); }), 0);
    auto p = Probe();
    EXPECT_EQ(p.Columns("T"), (std::vector<std::string>{"ID", "NAME"}));
    ASSERT_TRUE(p.HasGenerator("GEN_T"));
    EXPECT_EQ(p.GeneratorValue("GEN_T"), 57);
    p.Exec({"INSERT INTO T (NAME) VALUES ('x')"});
    // The restored trigger still fills ID, continuing from 57 to 58.
    EXPECT_EQ(p.Int("SELECT ID FROM T"), 58);
}

// The generator's value cannot be read (the login account has no USAGE right
// on it): the failure is shown even outside ServiceMode and nothing changes.
TEST_F(FbMetadata, AnUnreadableGeneratorStopsTheRenameBeforeAnyDrop) {
    // The database is remade by OTHER_OWNER, who owns GEN_T; the login account is only granted
    // rights on table T.
    dm_->CloseDataBase();
    std::filesystem::remove(path_);
    CreateDatabase(path_, "OTHER_OWNER");
    test::DbProbe owner(path_, {"user_name=OTHER_OWNER"});
    // The quoted user name matches the login line of kEdition 12 and needs quotes because of the
    // dot.
    owner.Exec(
        Plus(kKeyTrigger, {"SET GENERATOR GEN_T TO 57", "GRANT ALL ON T TO USER \"vt5.12\""}));
    // The failure message must come even with ServiceMode off.
    ASSERT_FALSE(vtSetting().Profile.ServiceMode);
    ASSERT_TRUE(dm_->OpenDataBase(path_));
    EXPECT_EQ(Count([](TDM1& m) { m.aaColumnPereName("T", "ID", "KOD"); }), 0);
    // Exactly one message: the database path, two carriage returns, then the failed statement
    // ending in CR LF.
    ASSERT_EQ(views_.dialogs.messages.size(), 1u);
    EXPECT_EQ(views_.dialogs.messages[0],
              path_ + "\r\r" + "SELECT GEN_ID (GEN_T,0) FROM RDB$DATABASE\r\n");
    // The module's connection is closed before the owner's connection checks that the table,
    // trigger and generator are untouched.
    dm_->CloseDataBase();
    EXPECT_EQ(owner.Columns("T"), (std::vector<std::string>{"ID", "NAME"}));
    EXPECT_TRUE(owner.HasTrigger("BI_T"));
    EXPECT_EQ(owner.GeneratorValue("GEN_T"), 57);
}

// Table and column names match whatever their case, and the two tests leave OperationCounter at 0.
TEST_F(FbMetadata, TestsAnswerForTablesAndColumnsInAnyCase) {
    Exec({kTwoColumns});
    EXPECT_TRUE(dm_->bbTableControl("t"));
    EXPECT_FALSE(dm_->bbTableControl("u"));
    EXPECT_TRUE(dm_->bbColumnControl("t", "name"));
    EXPECT_FALSE(dm_->bbColumnControl("t", "nope"));
    EXPECT_EQ(OperationCounter, 0);
}

// No database needed: by these pairs, text after the first letter of some codes is ignored (ixyz,
// n28), while upper-case or unknown codes come back unchanged.
TEST(FbTypeCodes, TurnIntoSqlTypeText) {
    const std::pair<const char*, const char*> cases[] = {
        {"b1", "BLOB SUB_TYPE 1"},
        {"b0", "BLOB SUB_TYPE 0"},
        {"d", "DATE"},
        {"e", "TIME"},
        {"f", "FLOAT"},
        {"g", "BIGINT"},
        {"i", "INTEGER"},
        {"ixyz", "INTEGER"},
        {"m4", "NUMERIC(12,4)"},
        {"n2", "NUMERIC(8,2)"},
        {"n28", "NUMERIC(8,2)"},
        {"n4", "NUMERIC(8,4)"},
        {"p", "TIMESTAMP"},
        {"s", "SMALLINT"},
        {"t255", "VARCHAR(255)"},
        {"t1", "VARCHAR(1)"},
        {"t24", "VARCHAR(24)"},
        {"INTEGER", "INTEGER"},
        {"D", "D"},
        {"x9", "x9"},
    };
    // The code after << names the failing case in the message.
    for (auto [code, sql] : cases)
        EXPECT_EQ(TypeCodeToSql(code), sql) << code;
}

} // namespace
} // namespace vt
