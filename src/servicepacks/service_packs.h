#pragma once
// The service packs. Every pack is data: the service pack it requires, what it
// writes into a file it applied, its slots (database file, visiting condition,
// change list, weight), its constant and its diagnostic label. One pattern
// (pack_pattern.cpp) visits the slots of any pack; the packs themselves are tables
// (pack_tables.cpp).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vt {

class TDM1;

// The database files a pack visits, in the nine-slot order.
enum class SlotFile {
    Base,
    Config,
    Orders,
    ServerOrders,
    Razivade,
    Price,
    DedudEde,
    Ruvoda,
    System
};

// When a slot is visited at all; otherwise its weight is added unopened.
enum class SlotCondition { Always, ExtendedModules, ServerOrders };

enum class OperationKind {
    ColumnAdd,         // aaColumnAdd(table, column, typeCode, position)
    ColumnDelete,      // aaColumnDelete(table, column)
    ColumnPereType,    // aaColumnPereType(table, column, typeCode)
    TableAdd,          // aaTableAdd(table, columns, keyColumn, startValue)
    TableDelete,       // aaTableDelete(table)
    PRazmerMigration,  // p_Razmer sizes of kind "A" into Product.pOtkos; counts nothing;
                       // when it rolls back, the slot's write is held (the file keeps
                       // its service pack, so the pack fails and a rerun retries)
    PaymentKindUpdate, // o_Paid: empty VidPaid becomes "C"; one step when done or when the
                       // file has no o_Paid, nothing when the update or the lookup fails
    LevelUpdate,       // set_Config.aLevel := 1 where it is NULL; counts nothing, ends the
                       // list on failure
};

struct Operation {
    OperationKind kind;
    const char* table = "";
    const char* column = "";   // column name, or the column list of TableAdd
    const char* typeCode = ""; // type code, or the key column of TableAdd
    std::int32_t position = 0; // position, or the generator start of TableAdd
};

constexpr Operation ColumnAdd(const char* t, const char* c, const char* type, std::int32_t pos) {
    return {OperationKind::ColumnAdd, t, c, type, pos};
}
constexpr Operation ColumnDelete(const char* t, const char* c) {
    return {OperationKind::ColumnDelete, t, c, "", 0};
}
constexpr Operation ColumnPereType(const char* t, const char* c, const char* type) {
    return {OperationKind::ColumnPereType, t, c, type, 0};
}
constexpr Operation TableAdd(const char* t, const char* columns, const char* key,
                             std::int32_t start) {
    return {OperationKind::TableAdd, t, columns, key, start};
}
constexpr Operation TableDelete(const char* t) {
    return {OperationKind::TableDelete, t, "", "", 0};
}
constexpr Operation Special(OperationKind kind) {
    return {kind, "", "", "", 0};
}

// Counter steps that an operation yields when it succeeds or finds its work done
// (a failed one yields none, which holds its slot's write).
constexpr std::int32_t CountedSteps(OperationKind kind) {
    return kind == OperationKind::PRazmerMigration || kind == OperationKind::LevelUpdate ? 0 : 1;
}

enum class PackWrite { None, ServicePack, Build };

struct PackSlot {
    SlotFile file;
    SlotCondition condition;
    std::span<const Operation> changes;
    std::int32_t weight;
    bool write = true; // false: the pack's write is not done in this slot (System.fdb of SP06_2)
};

struct PackDefinition {
    const char* name;      // "SP01"
    std::int32_t required; // control_Version must report exactly this
    PackWrite write;
    std::int32_t writeValue;             // the service pack or build written
    std::span<const PackSlot> fileSlots; // in the nine-slot order
    std::int32_t constant;
    const char* label; // diagnostic label, "Kolvo_SP_01="
};

// The pack tables.
extern const PackDefinition kSP01, kSP02, kSP03, kSP04, kSP04_1, kSP04_2, kSP05, kSP06, kSP06_1,
    kSP06_2, kSP06_3;
std::span<const PackDefinition* const> AllPacks();

// The version record this release's packs leave in the file at path: the highest
// service pack and the highest build a pack writes there (0 where none does).
struct VersionTarget {
    std::int32_t servicePack = 0;
    std::int32_t build = 0;
};
VersionTarget TargetRecordOf(const std::string& path);

// The pattern: visits every slot of the pack (adds a skipped slot's weight, runs an
// applied slot's change list and the pack's write, closes the connection).
void VisitSlots(TDM1& dm, const PackDefinition& pack);
// True when OperationCounter equals the constant; otherwise false and, in
// ServiceMode, the "KolvoOperation=" diagnostic.
bool JudgeCount(const PackDefinition& pack);
// Whether a slot with this condition is visited in this run.
bool SlotConditionHolds(SlotCondition condition);
// The path of a slot's file in this run (empty when unknown).
std::string SlotPath(SlotFile file);
// Every database file that some pack may open in this run (slots whose condition
// holds), each once, in the order the packs first visit them.
std::vector<std::string> PackDatabases();

// The SP02 p_Razmer migration on the open file; true when it committed. Its errors
// are shown in every mode as "Error\r" followed by the failing statement.
bool MigratePRazmer(TDM1& dm);

// For tests only: a call (with the database's path) that the p_Razmer migration
// makes after it has read the sizes it moves and before it deletes them, where
// another connection may try to commit a size of its own. Set only through this
// object, whose end puts back the call it replaced; the program never sets one.
using PRazmerMoveHook = std::function<void(const std::string& database)>;
class ScopedPRazmerMoveHook {
  public:
    explicit ScopedPRazmerMoveHook(PRazmerMoveHook hook);
    ~ScopedPRazmerMoveHook();
    ScopedPRazmerMoveHook(const ScopedPRazmerMoveHook&) = delete;
    ScopedPRazmerMoveHook& operator=(const ScopedPRazmerMoveHook&) = delete;

  private:
    PRazmerMoveHook previous_;
};

// Pack methods (taking the module they run in).
void zServicePack_00(TDM1& dm, std::int32_t servicePack); // number only: n-1 -> n
bool zServicePack_01(TDM1& dm);
bool zServicePack_02(TDM1& dm);
bool zServicePack_03(TDM1& dm);
bool zServicePack_04(TDM1& dm);
bool zServicePack_04_1(TDM1& dm);
bool zServicePack_04_3(TDM1& dm); // the pack SP04_2
bool zServicePack_05(TDM1& dm);
bool zServicePack_06(TDM1& dm);
bool zServicePack_06_1(TDM1& dm);
bool zServicePack_06_2(TDM1& dm);
bool zServicePack_06_3(TDM1& dm);

// Entry routines: OperationCounter := 0, a fresh TDM1, the method, the module freed
// in every case, the method's result.
bool RunServicePack_01();
bool RunServicePack_02();
bool RunServicePack_03();
bool RunServicePack_04();
bool RunServicePack_04_1();
bool RunServicePack_04_2();
bool RunServicePack_05();
bool RunServicePack_06();
bool RunServicePack_06_1();
bool RunServicePack_06_2();
bool RunServicePack_06_3();

// The chain the install sequence walks, in order. A step runs when the current
// level equals requiredLevel; after a successful step with rereadLevel the level is
// asked again (QueryLowestServicePack). A step that does not run advances the bar by
// its constant (SP06_1 to SP06_3 together: 73).
struct ServicePackStep {
    const char* pack; // "SP01"
    bool (*entry)();  // RunServicePack_01
    std::int32_t requiredLevel;
    const char* label;          // " Установка Service Pack 01"
    const char* failureMessage; // "Установка невозможна\rКод: sp.01"
    bool rereadLevel;
    std::int32_t constant;
};
std::span<const ServicePackStep> ServicePackChain();

} // namespace vt
