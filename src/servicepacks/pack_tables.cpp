// The service packs as data. Weights are the steps a slot yields when applied (one
// per counted operation plus one for the pack's write) and constants the sums of the
// weights; the System.fdb slot of SP06_2 is the one slot whose weight (1) differs
// from what its visit yields (0), so SP06_2's constant is 18, not 19.
#include "servicepacks/service_packs.h"

namespace vt {
namespace {

using K = OperationKind;
using F = SlotFile;
using C = SlotCondition;

// Shared empty change list: a slot using it changes nothing, and its weight of 1 is only the
// pack's write.
const std::span<const Operation> kNone{};

// ---- SP01 -------------------------------------------------------------------
constexpr Operation k1A[] = {
    TableAdd("stanok_mission",
             "NumberMain INT, NameStanok VARCHAR(255), FileName VARCHAR(255), Mission BLOB "
             "SUB_TYPE 1, Settings BLOB SUB_TYPE 1",
             "NumberMain", 0),
    TableAdd("stanok_work", "KodWork INT, Vid SmallInt, NameWork VARCHAR(255)", "KodWork", 0),
    TableAdd("stanok_operation",
             "NumberMain INT, NumberWork INT, KodOperation INT, NameOperation VARCHAR(255),Lmin "
             "Int, Lmax Int, Impost SmallInt,L_Left Int, L_Ave Int, Vid_Ave SmallInt, "
             "L_AveCorrect Int, L_Right Int,Furnitura VARCHAR(24), NumberKomplect Int, KindOpen "
             "SmallInt, NumberHinge Int, NumberHandle Int, NumberLock Int",
             "NumberMain", 0),
    TableDelete("w_Stanok"),
};
constexpr Operation k1B[] = {
    ColumnAdd("k_Razdel", "NumberElement20", "s", 13),
    ColumnAdd("k_Razdel", "NumberStorona20", "s", 14),
    ColumnAdd("k_Razdel", "Otstup2In", "i", 15),
    ColumnAdd("k_Razdel", "Otstup2Out", "i", 16),
    ColumnAdd("k_Razdel", "NumberElement10", "s", 9),
    ColumnAdd("k_Razdel", "NumberStorona10", "s", 10),
    ColumnAdd("k_Razdel", "Otstup1In", "i", 11),
    ColumnAdd("k_Razdel", "Otstup1Out", "i", 12),
};
// SP01's constant is the sum 5 + 5 + 9 + 9 + 5 × 1 = 33; Base and Config share k1A, and the
// ServerOrders slot repeats the Orders changes but only applies under its own condition.
const PackSlot kSlots01[] = {
    {F::Base, C::Always, k1A, 5},       {F::Config, C::Always, k1A, 5},
    {F::Orders, C::Always, k1B, 9},     {F::ServerOrders, C::ServerOrders, k1B, 9},
    {F::Razivade, C::Always, kNone, 1}, {F::Price, C::Always, kNone, 1},
    {F::DedudEde, C::Always, kNone, 1}, {F::Ruvoda, C::Always, kNone, 1},
    {F::System, C::Always, kNone, 1},
};

// ---- SP02 -------------------------------------------------------------------
constexpr Operation k2A[] = {
    ColumnAdd("acc_material", "Steel", "t1", 13),
    ColumnAdd("stanok_Operation", "oDisconnect", "t1", 99),
};
// Two entries but weight 2 in a pack that writes its service pack, so only one of them is counted.
constexpr Operation k2B[] = {
    ColumnAdd("Product", "pOtkos", "i", 9),
    Special(K::PRazmerMigration),
};
constexpr Operation k2C[] = {
    ColumnAdd("vt_Setting", "numberBaseMini", "i", 99),
};
// 3 + 3 + 2 + 2 + 1 + 1 + 1 + 1 + 2 = 16; System is the only file with changes of its own here.
const PackSlot kSlots02[] = {
    {F::Base, C::Always, k2A, 3},       {F::Config, C::Always, k2A, 3},
    {F::Orders, C::Always, k2B, 2},     {F::ServerOrders, C::ServerOrders, k2B, 2},
    {F::Razivade, C::Always, kNone, 1}, {F::Price, C::Always, kNone, 1},
    {F::DedudEde, C::Always, kNone, 1}, {F::Ruvoda, C::Always, kNone, 1},
    {F::System, C::Always, k2C, 2},
};

// ---- SP03 -------------------------------------------------------------------
constexpr Operation k3A[] = {
    ColumnAdd("stanok_operation", "L_Impost", "i", 13),
};
// These k_MaterialS columns reach the Orders files only, like k1B's k_Razdel columns before them.
constexpr Operation k3B[] = {
    ColumnAdd("k_MaterialS", "NumberElement0", "s", 9),
    ColumnAdd("k_MaterialS", "NumberStorona0", "s", 10),
    ColumnAdd("k_MaterialS", "OtstupOut", "i", 11),
};
// From SP03 on, Razivade and Price are visited only under ExtendedModules; 2 + 2 + 4 + 4 + 5 × 1 =
// 17.
const PackSlot kSlots03[] = {
    {F::Base, C::Always, k3A, 2},
    {F::Config, C::Always, k3A, 2},
    {F::Orders, C::Always, k3B, 4},
    {F::ServerOrders, C::ServerOrders, k3B, 4},
    {F::Razivade, C::ExtendedModules, kNone, 1},
    {F::Price, C::ExtendedModules, kNone, 1},
    {F::DedudEde, C::Always, kNone, 1},
    {F::Ruvoda, C::Always, kNone, 1},
    {F::System, C::Always, kNone, 1},
};

// ---- SP04 -------------------------------------------------------------------
constexpr Operation k4A[] = {
    ColumnAdd("stanok_Work", "clockWise", "t1", 3),
    ColumnAdd("stanok_Operation", "oInvert", "t1", 21),
    ColumnAdd("rab", "cost0", "n28", 5),
};
// Only Base and Config change: 4 + 4 + 7 × 1 = 15.
const PackSlot kSlots04[] = {
    {F::Base, C::Always, k4A, 4},
    {F::Config, C::Always, k4A, 4},
    {F::Orders, C::Always, kNone, 1},
    {F::ServerOrders, C::ServerOrders, kNone, 1},
    {F::Razivade, C::ExtendedModules, kNone, 1},
    {F::Price, C::ExtendedModules, kNone, 1},
    {F::DedudEde, C::Always, kNone, 1},
    {F::Ruvoda, C::Always, kNone, 1},
    {F::System, C::Always, kNone, 1},
};

// ---- SP04_1 -----------------------------------------------------------------
constexpr Operation k41A[] = {
    ColumnPereType("stock", "PriceSale2", "m4"),
    ColumnAdd("de", "kodTemp", "i", 18),
    ColumnAdd("stanok_Operation", "kodOperationTXT", "t255", 4),
    ColumnAdd("stock_Size", "ArtikulStanok", "t255", 3),
    TableAdd("de_template", "NumberMain INT, NameTemplate VARCHAR(255)", "NumberMain", 0),
    TableAdd("de_temp_element",
             "kodTemp INT, Storona SmallInt, Ugol SmallInt, LengthStorona SmallInt", "", 0),
    TableDelete("de_Risunok"),
};
// No pack adds these PriceSale2 columns, so the schema check compares their type only where a
// database has them.
constexpr Operation k41B[] = {
    ColumnPereType("price", "PriceSale2", "m4"),
    ColumnPereType("priceHistory", "PriceSale2", "m4"),
};
constexpr Operation k41C[] = {
    ColumnPereType("Arrivals", "Summa", "m4"),
};
// SP04_1 writes nothing, so each weight equals its operation count: 7 + 7 + 2 + 1 = 17, over four
// files only.
const PackSlot kSlots04_1[] = {
    {F::Base, C::Always, k41A, 7},
    {F::Config, C::Always, k41A, 7},
    {F::Price, C::ExtendedModules, k41B, 2},
    {F::DedudEde, C::Always, k41C, 1},
};

// ---- SP04_2 (method zServicePack_04_3) ---------------------------------------
constexpr Operation k42A[] = {
    ColumnAdd("stock_Size", "addHeight", "s", 12),
    ColumnDelete("stanok_mission", "NameStanok"),
    ColumnAdd("stanok_mission", "Name_Stanok", "b1", 3),
    ColumnDelete("de_temp_element", "editing"),
    ColumnAdd("de_temp_element", "Lmin", "i", 99),
    ColumnAdd("de_temp_element", "Lmax", "i", 99),
};
// k42A drops NameStanok, which SP01 created, so after SP04_2 the check expects it absent; the
// weights give 6 + 6 = 12.
const PackSlot kSlots04_2[] = {
    {F::Base, C::Always, k42A, 6},
    {F::Config, C::Always, k42A, 6},
};

// ---- SP05 -------------------------------------------------------------------
constexpr Operation k5A[] = {
    ColumnAdd("pr_Structure", "ss", "t1", 99),
    ColumnAdd("pr_Structure", "Karta", "t24", 99),
};
// Here both entries count: 2 + 1 for the write = 3, unlike k2B.
constexpr Operation k5B[] = {
    ColumnAdd("de", "kodTemp", "i", 99),
    Special(K::PaymentKindUpdate),
};
constexpr Operation k5C[] = {
    ColumnPereType("PriceHistory", "DatePrice", "p"),
};
// The drop must precede the add: in the check the add then leaves history_Money present, with
// generator and trigger expected for its NumberMain key.
constexpr Operation k5D[] = {
    TableDelete("history_Money"),
    TableAdd("history_Money",
             "NumberMain INT, DateSave TIMESTAMP, DesignCurrency VARCHAR(12), Rate NUMERIC(8,4)",
             "NumberMain", 0),
    ColumnAdd("set_DocProfil", "DocSettings", "b1", 99),
};
// 3 + 3 + 3 + 3 + 1 + 2 + 1 + 1 + 4 = 21, the constant of kSP05.
const PackSlot kSlots05[] = {
    {F::Base, C::Always, k5A, 3},
    {F::Config, C::Always, k5A, 3},
    {F::Orders, C::Always, k5B, 3},
    {F::ServerOrders, C::ServerOrders, k5B, 3},
    {F::Razivade, C::ExtendedModules, kNone, 1},
    {F::Price, C::ExtendedModules, k5C, 2},
    {F::DedudEde, C::Always, kNone, 1},
    {F::Ruvoda, C::Always, kNone, 1},
    {F::System, C::Always, k5D, 4},
};

// ---- SP06: the number-only pack (zServicePack_00) with n = 6 ------------------
const PackSlot kSlotsNumberOnly[] = {
    {F::Base, C::Always, kNone, 1},
    {F::Config, C::Always, kNone, 1},
    {F::Orders, C::Always, kNone, 1},
    {F::ServerOrders, C::ServerOrders, kNone, 1},
    {F::Razivade, C::ExtendedModules, kNone, 1},
    {F::Price, C::ExtendedModules, kNone, 1},
    {F::DedudEde, C::Always, kNone, 1},
    {F::Ruvoda, C::Always, kNone, 1},
    {F::System, C::Always, kNone, 1},
};

// ---- SP06_1 -----------------------------------------------------------------
constexpr Operation k61A[] = {
    ColumnAdd("de_temp_element", "Umin", "i", 4),
    ColumnAdd("de_temp_element", "Umax", "i", 5),
    ColumnAdd("set_Config", "aLevel", "i", 1),
    Special(K::LevelUpdate),
    TableAdd("set_WWW", "NN INT, wwwMission BLOB SUB_TYPE 1", "", 0),
    ColumnAdd("DE", "Prefix", "t3", 19),
    ColumnAdd("DE", "KodParameter", "i", 20),
    ColumnAdd("DE_Material", "SubParameter", "t255", 99),
    TableAdd("set_Logistic_Transport",
             "ID VARCHAR(255), Name_Transport VARCHAR(255), Note_Transport VARCHAR(255)", "", 0),
    TableAdd("set_ParameterDE", "NumberMain INT, NAMEParameter VARCHAR(255)", "NumberMain", 0),
    TableAdd("set_SubParameterDE",
             "NumberParameter INT, SUBParameter VARCHAR(255), PValue VARCHAR(1)", "", 0),
    ColumnAdd("vt_setting", "OtkosMini", "i", 99),
};
// DE.Prefix also appears in k61A with another position; the two lists reach different files, so
// neither overrides the other.
constexpr Operation k61B[] = {
    ColumnAdd("o_Info", "KolvoRama", "i", 99),
    ColumnAdd("o_Info", "KolvoStvorka", "i", 99),
    ColumnAdd("o_Info", "Massa", "i", 99),
    ColumnAdd("DE", "Prefix", "t3", 7),
    ColumnAdd("DE", "SubParameter", "t255", 8),
    ColumnAdd("DE", "KodParameter", "i", 99),
    ColumnAdd("k_Filling", "DateZakaz", "d", 99),
    TableAdd("o_Logistic",
             "NOM INT, DateDelivery DATE, TimeCustomerBegin INT, TimeCustomerEnd INT, "
             "TimeParking INT, ID VARCHAR(255), CommentLogistic VARCHAR(255),Log_Logistic BLOB "
             "SUB_TYPE 1",
             "", 0),
    ColumnAdd("o_Service", "OtkosMin", "i", 99),
    ColumnAdd("o_Service", "OtkosMax", "i", 99),
};
// Arrivals.Summa gets the type k41C already gave it; in the check the second retype just
// overwrites the entry with the same code.
constexpr Operation k61C[] = {
    ColumnPereType("Arrivals", "Summa", "m4"),
    ColumnAdd("ArrivalsList", "NameArrivalsSupplier", "t255", 4),
    ColumnAdd("ArrivalsList", "DateArrivalsSupplier", "d", 5),
};
// Base is visited only under ExtendedModules while Config always is; with no write, 11 + 11 + 10 +
// 10 + 3 = 45, so k61A's twelve entries count as eleven.
const PackSlot kSlots06_1[] = {
    {F::Base, C::ExtendedModules, k61A, 11}, {F::Config, C::Always, k61A, 11},
    {F::Orders, C::Always, k61B, 10},        {F::ServerOrders, C::ServerOrders, k61B, 10},
    {F::DedudEde, C::Always, k61C, 3},
};

// ---- SP06_2 -----------------------------------------------------------------
constexpr Operation k62A[] = {
    ColumnAdd("Furnitura", "NumberLock", "i", 8), ColumnAdd("RAB", "WidthMin", "i", 7),
    ColumnAdd("RAB", "WidthMax", "i", 8),         ColumnAdd("RAB", "HeightMin", "i", 9),
    ColumnAdd("RAB", "HeightMax", "i", 10),       ColumnAdd("RAB", "OtkosMin", "i", 11),
    ColumnAdd("RAB", "OtkosMax", "i", 12),
};
// The System slot is the only one in these tables that sets write to false.
const PackSlot kSlots06_2[] = {
    {F::Base, C::ExtendedModules, k62A, 8},
    {F::Config, C::Always, k62A, 8},
    {F::Razivade, C::ExtendedModules, kNone, 1},
    {F::Price, C::ExtendedModules, kNone, 1},
    {F::System, C::Always, kNone, 1, /*write=*/false},
};

// ---- SP06_3 -----------------------------------------------------------------
constexpr Operation k63A[] = {
    ColumnAdd("stock_Size", "l_miniPokraska", "i", 14),
    ColumnAdd("stock_Size", "l_miniPokraskaRound", "i", 15),
    ColumnAdd("col", "minicapital", "t1", 4),
    ColumnAdd("col", "nameMinicapital", "t255", 5),
};
// Only Base and Config: 5 + 5 = 10, each being four columns plus the build write.
const PackSlot kSlots06_3[] = {
    {F::Base, C::ExtendedModules, k63A, 5},
    {F::Config, C::Always, k63A, 5},
};

} // namespace

// Arguments in order: name, the service pack required (what PacksApplied compares against), how
// the pack records itself, the value it writes, its slots, its constant and a key text; each
// ServicePack pack writes one more than it requires, here 0 then 1.
const PackDefinition kSP01{"SP01", 0, PackWrite::ServicePack, 1, kSlots01, 33, "Kolvo_SP_01="};
const PackDefinition kSP02{"SP02", 1, PackWrite::ServicePack, 2, kSlots02, 16, "Kolvo_SP_02="};
const PackDefinition kSP03{"SP03", 2, PackWrite::ServicePack, 3, kSlots03, 17, "Kolvo_SP_03="};
const PackDefinition kSP04{"SP04", 3, PackWrite::ServicePack, 4, kSlots04, 15, "Kolvo_SP_04="};
// SP04_1 and SP04_2 require 4 like SP05 but write nothing, so a record at service pack 4 cannot
// show whether they ran and the check treats them as possibly run.
const PackDefinition kSP04_1{"SP04_1", 4, PackWrite::None, 0, kSlots04_1, 17, "Kolvo_SP_04_1="};
const PackDefinition kSP04_2{"SP04_2", 4, PackWrite::None, 0, kSlots04_2, 12, "Kolvo_SP_04_2="};
const PackDefinition kSP05{"SP05", 4, PackWrite::ServicePack, 5, kSlots05, 21, "Kolvo_SP_05="};
// SP06 reuses the number-only slots: nine slots of weight 1 make 9.
const PackDefinition kSP06{"SP06",           5, PackWrite::ServicePack, 6,
                           kSlotsNumberOnly, 9, "Kolvo_SP_6="};
const PackDefinition kSP06_1{"SP06_1", 6, PackWrite::None, 0, kSlots06_1, 45, "Kolvo_SP_6_0="};
// Build values 2 and 3 let a record at service pack 6 show how far its own packs got: build 2
// means SP06_1 and SP06_2 ran, SP06_3 possibly not.
const PackDefinition kSP06_2{"SP06_2", 6, PackWrite::Build, 2, kSlots06_2, 18, "Kolvo_SP_6_2="};
const PackDefinition kSP06_3{"SP06_3", 6, PackWrite::Build, 3, kSlots06_3, 10, "Kolvo_SP_6_3="};

// The order here is run order: PacksApplied takes prefixes of the packs sharing a requirement, and
// ExpectedFor applies operations in this order, so later packs override earlier ones.
std::span<const PackDefinition* const> AllPacks() {
    // A function-local static array, so the returned span stays valid for the program's lifetime.
    static const PackDefinition* const packs[] = {&kSP01,   &kSP02,   &kSP03,  &kSP04,
                                                  &kSP04_1, &kSP04_2, &kSP05,  &kSP06,
                                                  &kSP06_1, &kSP06_2, &kSP06_3};
    return packs;
}

} // namespace vt
