// The pure parts of the plan and the verification: the overlay of planned changes,
// the type codes read back from the catalogue and the packs a version record implies.
#include <gtest/gtest.h>

#include "migration/catalogue_plan.h"
#include "migration/dm_service_pack.h"
#include "servicepacks/schema_check.h"
#include "servicepacks/service_packs.h"

namespace vt {
namespace {

using K = CatalogueChange::Kind;

TEST(CataloguePlanOverlay, AnswersWhatThePlanChangedAndLeavesTheRestToTheDatabase) {
    CataloguePlan plan;
    const std::string db = "/d/Base.fdb";
    auto record = [&](const CatalogueChange& change) {
        plan.Record({db, "SP01", {"statement"}, {}, -1}, change);
    };
    record({K::TableAdded, "history_money", "",
            "NumberMain INT, Rate NUMERIC(8,4), DesignCurrency VARCHAR(12)"});
    record({K::ColumnAdded, "k_Razdel", "Otstup1In"});
    record({K::ColumnDropped, "stanok_mission", "NameStanok"});
    record({K::TableDropped, "w_Stanok"});
    record({K::ObjectAdded, "", "GEN_HISTORY_MONEY"});
    record({K::VersionWritten, "", "", "", 3, 0});

    EXPECT_EQ(plan.TableExists(db, "HISTORY_MONEY"), true);
    EXPECT_EQ(plan.ColumnExists(db, "History_Money", "rate"), true) << "comma inside NUMERIC";
    EXPECT_EQ(plan.ColumnExists(db, "History_Money", "DesignCurrency"), true);
    EXPECT_EQ(plan.ColumnExists(db, "History_Money", "Other"), false) << "a created table is whole";
    EXPECT_EQ(plan.ColumnExists(db, "K_RAZDEL", "OTSTUP1IN"), true);
    EXPECT_EQ(plan.ColumnExists(db, "K_RAZDEL", "OTSTUP2IN"), std::nullopt) << "ask the database";
    EXPECT_EQ(plan.TableExists(db, "K_RAZDEL"), std::nullopt);
    EXPECT_EQ(plan.ColumnExists(db, "stanok_mission", "NameStanok"), false);
    EXPECT_EQ(plan.TableExists(db, "W_STANOK"), false);
    EXPECT_EQ(plan.ColumnExists(db, "W_STANOK", "ANY"), false);
    EXPECT_EQ(plan.ObjectExists(db, "BI_W_STANOK"), false) << "its trigger went with it";
    EXPECT_EQ(plan.ObjectExists(db, "gen_history_money"), true);
    EXPECT_EQ(plan.VersionRecord(db), std::make_pair(3, 0));
    EXPECT_EQ(plan.TableExists("/d/Other.fdb", "HISTORY_MONEY"), std::nullopt);

    // Dropped and created again: the new column list holds.
    record({K::TableDropped, "history_money"});
    EXPECT_EQ(plan.TableExists(db, "HISTORY_MONEY"), false);
    record({K::TableAdded, "history_money", "", "A INT"});
    EXPECT_EQ(plan.ColumnExists(db, "HISTORY_MONEY", "RATE"), false);
    EXPECT_EQ(plan.StatementsOf(db).size(), 8u);
    EXPECT_FALSE(plan.Changes("/d/Other.fdb"));
}

TEST(StatementText, LineBreaksBecomeSpaces) {
    EXPECT_EQ(StatementLine({"UPDATE vt_Setting", "SET Build = :p0"}),
              "UPDATE vt_Setting SET Build = :p0");
    EXPECT_EQ(StatementLine({"A\r\nB"}), "A  B");
}

// The packs' type texts and the catalogue's numbers meet in the type codes.
TEST(TypeCodes, PackTypesAndCatalogueTypesMeetInOneCode) {
    struct Case {
        const char* sql;
        const char* code;
    };
    const Case packTypes[] = {
        {"INT", "i"},
        {"SmallInt", "s"},
        {"VARCHAR(255)", "t255"},
        {"varchar( 12 )", "t12"},
        {"BLOB SUB_TYPE 1", "b1"},
        {"NUMERIC(8,4)", "n4"},
        {"NUMERIC(12, 4)", "m4"},
        {"TIMESTAMP", "p"},
        {"DATE", "d"},
        {"NUMERIC(15,2)", "NUMERIC(15,2)"},
        {"char(10)", "CHAR(10)"},
    };
    for (const Case& c : packTypes)
        EXPECT_EQ(SqlTypeToCode(c.sql), c.code) << c.sql;
    for (const char* code : {"i", "s", "t1", "t255", "b1", "n2", "m4", "p", "d", "e", "g", "f"})
        EXPECT_EQ(SqlTypeToCode(TypeCodeToSql(code)), code) << code;

    struct Field {
        const char *type, *subType, *scale, *precision, *length, *code;
    };
    const Field fields[] = {
        {"8", "0", "0", "0", "4", "i"},
        {"7", "0", "0", "0", "2", "s"},
        {"37", "0", "0", "0", "255", "t255"},
        {"261", "1", "0", "0", "8", "b1"},
        {"8", "1", "-2", "8", "4", "n2"},
        {"16", "1", "-4", "12", "8", "m4"},
        {"16", "1", "-2", "15", "8", "NUMERIC(15,2)"},
        {"35", "0", "0", "0", "8", "p"},
        {"14", "0", "0", "0", "10", "CHAR(10)"},
    };
    for (const Field& f : fields)
        EXPECT_EQ(CatalogueTypeCode(f.type, f.subType, f.scale, f.precision, f.length), f.code)
            << f.type << "/" << f.scale << "/" << f.precision;
}

std::vector<std::string> Names(const std::vector<const PackDefinition*>& packs) {
    std::vector<std::string> names;
    for (const PackDefinition* p : packs)
        names.push_back(p->name);
    return names;
}

// A version record says which packs a database has had: those below its service
// pack, and of the packs of its own service pack those up to its build.
TEST(PacksApplied, FollowTheVersionRecord) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Names(PacksApplied(0, 0)), V{});
    EXPECT_EQ(Names(PacksApplied(1, 0)), V{"SP01"});
    EXPECT_EQ(Names(PacksApplied(4, 0)), (V{"SP01", "SP02", "SP03", "SP04"}));
    EXPECT_EQ(Names(PacksApplied(5, 0)),
              (V{"SP01", "SP02", "SP03", "SP04", "SP04_1", "SP04_2", "SP05"}));
    const V six = {"SP01", "SP02", "SP03", "SP04", "SP04_1", "SP04_2", "SP05", "SP06"};
    EXPECT_EQ(Names(PacksApplied(6, 0)), six);
    V two = six;
    two.insert(two.end(), {"SP06_1", "SP06_2"});
    EXPECT_EQ(Names(PacksApplied(6, 2)), two);
    two.push_back("SP06_3");
    EXPECT_EQ(Names(PacksApplied(6, 3)), two);
}

} // namespace
} // namespace vt
