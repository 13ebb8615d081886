// Each pack from its required level on a full installation (ExtendedModules and the
// server orders database in use): it returns true with its constant, records the
// version it should, leaves the columns, positions, types, generators and triggers
// it gives; a second run reaches the constant again and changes nothing.
#include <gtest/gtest.h>

#include "servicepacks/pack_test_support.h"

namespace vt::test {
namespace {

using Lines = std::vector<std::string>;

struct PackCase {
    const char* name;
    bool (*entry)();
    int level;                      // installation built at this service pack
    std::vector<bool (*)()> before; // interim packs the chain runs first
    int constant;
    const char* versions;                // expected version records afterwards
    std::map<std::string, Lines> schema; // expected dump lines per file group
};

// Names the pack in test output instead of dumping the case's bytes.
void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.name << " from service pack " << c.level;
}

// File groups: the pack tables name a change list once for the files sharing it.
const std::map<std::string, std::vector<std::string>> kGroups = {
    {"catalogue", {"Base", "Config"}},
    {"orders", {"Orders", "Server"}},
    {"System", {"System"}},
    {"Price", {"Price"}},
    {"DedudEde", {"DedudEde"}},
};

const Lines kStanokTables = {
    "column STANOK_MISSION 01 NUMBERMAIN INTEGER",
    "column STANOK_MISSION 02 NAMESTANOK VARCHAR(255)",
    "column STANOK_MISSION 03 FILENAME VARCHAR(255)",
    "column STANOK_MISSION 04 MISSION BLOB SUB_TYPE 1",
    "column STANOK_MISSION 05 SETTINGS BLOB SUB_TYPE 1",
    "!column STANOK_MISSION 06",
    "column STANOK_WORK 01 KODWORK INTEGER",
    "column STANOK_WORK 02 VID SMALLINT",
    "column STANOK_WORK 03 NAMEWORK VARCHAR(255)",
    "!column STANOK_WORK 04",
    "column STANOK_OPERATION 01 NUMBERMAIN INTEGER",
    "column STANOK_OPERATION 02 NUMBERWORK INTEGER",
    "column STANOK_OPERATION 03 KODOPERATION INTEGER",
    "column STANOK_OPERATION 04 NAMEOPERATION VARCHAR(255)",
    "column STANOK_OPERATION 05 LMIN INTEGER",
    "column STANOK_OPERATION 06 LMAX INTEGER",
    "column STANOK_OPERATION 07 IMPOST SMALLINT",
    "column STANOK_OPERATION 08 L_LEFT INTEGER",
    "column STANOK_OPERATION 09 L_AVE INTEGER",
    "column STANOK_OPERATION 10 VID_AVE SMALLINT",
    "column STANOK_OPERATION 11 L_AVECORRECT INTEGER",
    "column STANOK_OPERATION 12 L_RIGHT INTEGER",
    "column STANOK_OPERATION 13 FURNITURA VARCHAR(24)",
    "column STANOK_OPERATION 14 NUMBERKOMPLECT INTEGER",
    "column STANOK_OPERATION 15 KINDOPEN SMALLINT",
    "column STANOK_OPERATION 16 NUMBERHINGE INTEGER",
    "column STANOK_OPERATION 17 NUMBERHANDLE INTEGER",
    "column STANOK_OPERATION 18 NUMBERLOCK INTEGER",
    "!column STANOK_OPERATION 19",
    "generator GEN_STANOK_MISSION",
    "generator GEN_STANOK_WORK",
    "generator GEN_STANOK_OPERATION",
    "trigger BI_STANOK_MISSION on STANOK_MISSION type 1 position 0 active: *",
    "trigger BI_STANOK_WORK on STANOK_WORK type 1 position 0 active: *",
    "trigger BI_STANOK_OPERATION on STANOK_OPERATION type 1 position 0 active: *",
    "!table W_STANOK",
    "!generator GEN_W_STANOK",
    "!trigger BI_W_STANOK",
};

const std::vector<PackCase>& Cases() {
    static const std::vector<PackCase> cases = {
        {"SP01",
         RunServicePack_01,
         0,
         {},
         33,
         "all=1/0",
         {{"catalogue", kStanokTables},
          {"orders",
           {"column K_RAZDEL 08 NOTE VARCHAR(255)", "column K_RAZDEL 09 NUMBERELEMENT10 SMALLINT",
            "column K_RAZDEL 10 NUMBERSTORONA10 SMALLINT", "column K_RAZDEL 11 OTSTUP1IN INTEGER",
            "column K_RAZDEL 12 OTSTUP1OUT INTEGER", "column K_RAZDEL 13 NUMBERELEMENT20 SMALLINT",
            "column K_RAZDEL 14 NUMBERSTORONA20 SMALLINT", "column K_RAZDEL 15 OTSTUP2IN INTEGER",
            "column K_RAZDEL 16 OTSTUP2OUT INTEGER", "!column K_RAZDEL 17"}}}},
        {"SP02",
         RunServicePack_02,
         1,
         {},
         16,
         "all=2/0",
         {{"catalogue",
           {"column ACC_MATERIAL 12 NOTE VARCHAR(255)", "column ACC_MATERIAL 13 STEEL VARCHAR(1)",
            "column STANOK_OPERATION 19 ODISCONNECT VARCHAR(1)"}},
          {"orders", {"column PRODUCT 09 POTKOS INTEGER"}},
          {"System", {"column VT_SETTING 04 NUMBERBASEMINI INTEGER"}}}},
        {"SP03",
         RunServicePack_03,
         2,
         {},
         17,
         "all=3/0",
         {{"catalogue",
           {"column STANOK_OPERATION 12 L_RIGHT INTEGER",
            "column STANOK_OPERATION 13 L_IMPOST INTEGER",
            "column STANOK_OPERATION 14 FURNITURA VARCHAR(24)",
            "column STANOK_OPERATION 20 ODISCONNECT VARCHAR(1)"}},
          {"orders",
           {"column K_MATERIALS 09 NUMBERELEMENT0 SMALLINT",
            "column K_MATERIALS 10 NUMBERSTORONA0 SMALLINT",
            "column K_MATERIALS 11 OTSTUPOUT INTEGER"}}}},
        {"SP04",
         RunServicePack_04,
         3,
         {},
         15,
         "all=4/0",
         {{"catalogue",
           {"column STANOK_WORK 03 CLOCKWISE VARCHAR(1)",
            "column STANOK_WORK 04 NAMEWORK VARCHAR(255)",
            "column STANOK_OPERATION 21 OINVERT VARCHAR(1)", "column RAB 05 COST0 NUMERIC(8,2)",
            "column RAB 06 TIME_NORM INTEGER"}}}},
        {"SP04_1",
         RunServicePack_04_1,
         4,
         {},
         17,
         "all=4/0",
         {{"catalogue",
           {"column STOCK 06 PRICESALE2 NUMERIC(12,4)", "column DE 18 KODTEMP INTEGER",
            "column DE 19 ACTIVE SMALLINT",
            "column STANOK_OPERATION 04 KODOPERATIONTXT VARCHAR(255)",
            "column STOCK_SIZE 03 ARTIKULSTANOK VARCHAR(255)",
            "column DE_TEMPLATE 01 NUMBERMAIN INTEGER",
            "column DE_TEMPLATE 02 NAMETEMPLATE VARCHAR(255)", "generator GEN_DE_TEMPLATE",
            "trigger BI_DE_TEMPLATE on DE_TEMPLATE type 1 position 0 active: *",
            "column DE_TEMP_ELEMENT 01 KODTEMP INTEGER",
            "column DE_TEMP_ELEMENT 02 STORONA SMALLINT", "column DE_TEMP_ELEMENT 03 UGOL SMALLINT",
            "column DE_TEMP_ELEMENT 04 LENGTHSTORONA SMALLINT", "!column DE_TEMP_ELEMENT 05",
            "!generator GEN_DE_TEMP_ELEMENT", "!trigger BI_DE_TEMP_ELEMENT", "!table DE_RISUNOK"}},
          {"Price",
           {"column PRICE 04 PRICESALE2 NUMERIC(12,4)",
            "column PRICEHISTORY 04 PRICESALE2 NUMERIC(12,4)"}},
          {"DedudEde", {"column ARRIVALS 04 SUMMA NUMERIC(12,4)"}}}},
        {"SP04_2",
         RunServicePack_04_2,
         4,
         {RunServicePack_04_1},
         12,
         "all=4/0",
         {{"catalogue",
           {"column STOCK_SIZE 12 ADDHEIGHT SMALLINT", "column STOCK_SIZE 13 COLOR VARCHAR(24)",
            "column STANOK_MISSION 01 NUMBERMAIN INTEGER",
            "column STANOK_MISSION 02 FILENAME VARCHAR(255)",
            "column STANOK_MISSION 03 NAME_STANOK BLOB SUB_TYPE 1",
            "column STANOK_MISSION 04 MISSION BLOB SUB_TYPE 1", "!column STANOK_MISSION 06",
            "column DE_TEMP_ELEMENT 05 LMIN INTEGER", "column DE_TEMP_ELEMENT 06 LMAX INTEGER"}}}},
        {"SP05",
         RunServicePack_05,
         4,
         {RunServicePack_04_1, RunServicePack_04_2},
         21,
         "all=5/0",
         {{"catalogue",
           {"column PR_STRUCTURE 05 SS VARCHAR(1)", "column PR_STRUCTURE 06 KARTA VARCHAR(24)"}},
          {"orders", {"column DE 07 KODTEMP INTEGER"}},
          {"Price", {"column PRICEHISTORY 03 DATEPRICE TIMESTAMP"}},
          {"System",
           {"column HISTORY_MONEY 01 NUMBERMAIN INTEGER",
            "column HISTORY_MONEY 02 DATESAVE TIMESTAMP",
            "column HISTORY_MONEY 03 DESIGNCURRENCY VARCHAR(12)",
            "column HISTORY_MONEY 04 RATE NUMERIC(8,4)", "generator GEN_HISTORY_MONEY",
            "trigger BI_HISTORY_MONEY on HISTORY_MONEY type 1 position 0 active: *",
            "column SET_DOCPROFIL 04 DOCSETTINGS BLOB SUB_TYPE 1"}}}},
        {"SP06", RunServicePack_06, 5, {}, 9, "all=6/0", {}},
        {"SP06_1",
         RunServicePack_06_1,
         6,
         {},
         45,
         "all=6/0",
         {{"catalogue",
           {"column DE_TEMP_ELEMENT 03 UGOL SMALLINT",
            "column DE_TEMP_ELEMENT 04 UMIN INTEGER",
            "column DE_TEMP_ELEMENT 05 UMAX INTEGER",
            "column DE_TEMP_ELEMENT 06 LENGTHSTORONA SMALLINT",
            "column SET_CONFIG 01 ALEVEL INTEGER",
            "column SET_WWW 01 NN INTEGER",
            "column SET_WWW 02 WWWMISSION BLOB SUB_TYPE 1",
            "!generator GEN_SET_WWW",
            "column DE 19 PREFIX VARCHAR(3)",
            "column DE 20 KODPARAMETER INTEGER",
            "column DE 21 ACTIVE SMALLINT",
            "column DE_MATERIAL 04 SUBPARAMETER VARCHAR(255)",
            "column SET_LOGISTIC_TRANSPORT 03 NOTE_TRANSPORT VARCHAR(255)",
            "!generator GEN_SET_LOGISTIC_TRANSPORT",
            "column SET_PARAMETERDE 01 NUMBERMAIN INTEGER",
            "generator GEN_SET_PARAMETERDE",
            "trigger BI_SET_PARAMETERDE on SET_PARAMETERDE type 1 position 0 active: *",
            "column SET_SUBPARAMETERDE 03 PVALUE VARCHAR(1)",
            "!generator GEN_SET_SUBPARAMETERDE",
            "column VT_SETTING 04 OTKOSMINI INTEGER"}},
          {"orders",
           {"column O_INFO 05 KOLVORAMA INTEGER", "column O_INFO 06 KOLVOSTVORKA INTEGER",
            "column O_INFO 07 MASSA INTEGER", "column DE 07 PREFIX VARCHAR(3)",
            "column DE 08 SUBPARAMETER VARCHAR(255)", "column DE 09 KODTEMP INTEGER",
            "column DE 10 KODPARAMETER INTEGER", "column K_FILLING 05 DATEZAKAZ DATE",
            "column O_LOGISTIC 01 NOM INTEGER", "column O_LOGISTIC 08 LOG_LOGISTIC BLOB SUB_TYPE 1",
            "!generator GEN_O_LOGISTIC", "column O_SERVICE 05 OTKOSMIN INTEGER",
            "column O_SERVICE 06 OTKOSMAX INTEGER"}},
          {"DedudEde",
           {"column ARRIVALS 04 SUMMA NUMERIC(12,4)",
            "column ARRIVALSLIST 04 NAMEARRIVALSSUPPLIER VARCHAR(255)",
            "column ARRIVALSLIST 05 DATEARRIVALSSUPPLIER DATE",
            "column ARRIVALSLIST 06 KOLVO NUMERIC(10,3)"}}}},
        {"SP06_2",
         RunServicePack_06_2,
         6,
         {RunServicePack_06_1},
         18,
         "all=6/0 Base=6/2 Config=6/2 Razivade=6/2 Price=6/2",
         {{"catalogue",
           {"column FURNITURA 08 NUMBERLOCK INTEGER", "column RAB 06 TIME_NORM INTEGER",
            "column RAB 07 WIDTHMIN INTEGER", "column RAB 08 WIDTHMAX INTEGER",
            "column RAB 09 HEIGHTMIN INTEGER", "column RAB 10 HEIGHTMAX INTEGER",
            "column RAB 11 OTKOSMIN INTEGER", "column RAB 12 OTKOSMAX INTEGER",
            "column RAB 13 NOTE VARCHAR(255)"}}}},
        {"SP06_3",
         RunServicePack_06_3,
         6,
         {RunServicePack_06_1, RunServicePack_06_2},
         10,
         "all=6/0 Base=6/3 Config=6/3 Razivade=6/2 Price=6/2",
         {{"catalogue",
           {"column STOCK_SIZE 14 L_MINIPOKRASKA INTEGER",
            "column STOCK_SIZE 15 L_MINIPOKRASKAROUND INTEGER",
            "column STOCK_SIZE 16 NOTE VARCHAR(255)", "column COL 04 MINICAPITAL VARCHAR(1)",
            "column COL 05 NAMEMINICAPITAL VARCHAR(255)", "column COL 06 PRICE NUMERIC(10,2)"}}}},
    };
    return cases;
}

class EachPack : public ::testing::TestWithParam<PackCase> {};

TEST_P(EachPack, AppliesFromItsLevelAndASecondRunChangesNothing) {
    const PackCase& c = GetParam();
    SampleFolder folder(std::string("sp-pack-") + c.name);
    SampleOptions options;
    options.servicePack = c.level;
    auto inst = BuildSampleInstallation(folder.path(), options);
    for (auto before : c.before)
        ASSERT_TRUE(RunPack(inst, before).result);

    PackRun first = RunPack(inst, c.entry);
    EXPECT_TRUE(first.result);
    EXPECT_EQ(first.counter, c.constant);
    EXPECT_TRUE(first.messages.empty()) << first.messages.front();
    EXPECT_EQ(Versions(inst), ExpectedVersions(inst, c.versions));
    auto dumps = DumpAll(inst);
    for (const auto& [group, lines] : c.schema)
        for (const auto& file : kGroups.at(group))
            ExpectSchema(dumps.at(file), lines, file);

    PackRun second = RunPack(inst, c.entry);
    EXPECT_TRUE(second.result);
    EXPECT_EQ(second.counter, c.constant);
    EXPECT_EQ(Versions(inst), ExpectedVersions(inst, c.versions));
    EXPECT_EQ(DumpAll(inst), dumps);
}

INSTANTIATE_TEST_SUITE_P(Packs, EachPack, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vt::test
