// The pack methods, their entry routines and the chain the install sequence walks.
#include "servicepacks/service_packs.h"

#include <memory>

#include "migration/dm_service_pack.h"

namespace vt {
namespace {

// Visits the pack's slots, then compares OperationCounter with the pack's constant. The result
// only holds if the counter was zeroed beforehand, as RunEntry does.
bool RunPack(TDM1& dm, const PackDefinition& pack) {
    VisitSlots(dm, pack);
    return JudgeCount(pack);
}

// The form of every entry routine: a zero counter, a fresh module held in DM1 while
// the method runs and freed in every case (also when the method raises), the
// method's result.
bool RunEntry(bool (*method)(TDM1&)) {
    // The counter is zeroed before the module exists, so the count that JudgeCount compares covers
    // only this pack's operations.
    OperationCounter = 0;
    struct Release {
        std::unique_ptr<TDM1> module = std::make_unique<TDM1>();
        ~Release() {
            // DM1 is cleared before the module is destroyed, so the global never points at a freed
            // module, not even while the module's destructor runs.
            DM1 = nullptr;
            module.reset();
        }
    } hold;
    // DM1 is set only after hold is fully built, so if the allocation throws, DM1 is never set.
    DM1 = hold.module.get();
    return method(*hold.module);
}

} // namespace

// Reuses kSP06's slots and fields under the name SP00, renumbered only: it requires n - 1 and
// writes n, and it leaves judging the count to its caller. For n = 6 the pack requires 5 and
// writes 6.
void zServicePack_00(TDM1& dm, std::int32_t servicePack) {
    PackDefinition pack = kSP06;
    pack.name = "SP00";
    pack.required = servicePack - 1;
    pack.writeValue = servicePack;
    VisitSlots(dm, pack);
}

bool zServicePack_01(TDM1& dm) {
    return RunPack(dm, kSP01);
}
bool zServicePack_02(TDM1& dm) {
    return RunPack(dm, kSP02);
}
bool zServicePack_03(TDM1& dm) {
    return RunPack(dm, kSP03);
}
bool zServicePack_04(TDM1& dm) {
    return RunPack(dm, kSP04);
}
bool zServicePack_04_1(TDM1& dm) {
    return RunPack(dm, kSP04_1);
}
// Runs the table kSP04_2; its entry routine is RunServicePack_04_2.
bool zServicePack_04_3(TDM1& dm) {
    return RunPack(dm, kSP04_2);
}
bool zServicePack_05(TDM1& dm) {
    return RunPack(dm, kSP05);
}
bool zServicePack_06(TDM1& dm) {
    // The slots visited are kSP06's with required 5 and write value 6. The count is then judged
    // against kSP06's own constant.
    zServicePack_00(dm, 6);
    return JudgeCount(kSP06);
}
bool zServicePack_06_1(TDM1& dm) {
    return RunPack(dm, kSP06_1);
}
bool zServicePack_06_2(TDM1& dm) {
    return RunPack(dm, kSP06_2);
}
bool zServicePack_06_3(TDM1& dm) {
    return RunPack(dm, kSP06_3);
}

// Each entry routine passes its pack method to RunEntry, which supplies a zeroed counter and a
// module of its own.
bool RunServicePack_01() {
    return RunEntry(zServicePack_01);
}
bool RunServicePack_02() {
    return RunEntry(zServicePack_02);
}
bool RunServicePack_03() {
    return RunEntry(zServicePack_03);
}
bool RunServicePack_04() {
    return RunEntry(zServicePack_04);
}
bool RunServicePack_04_1() {
    return RunEntry(zServicePack_04_1);
}
bool RunServicePack_04_2() {
    return RunEntry(zServicePack_04_3);
}
bool RunServicePack_05() {
    return RunEntry(zServicePack_05);
}
bool RunServicePack_06() {
    return RunEntry(zServicePack_06);
}
bool RunServicePack_06_1() {
    return RunEntry(zServicePack_06_1);
}
bool RunServicePack_06_2() {
    return RunEntry(zServicePack_06_2);
}
bool RunServicePack_06_3() {
    return RunEntry(zServicePack_06_3);
}

// SP04_1, SP04_2 and SP05 all require level 4. The first two do not reread the level, so it stays
// 4 and SP05 still runs after them; only SP05's success asks the level again. The three SP06_x
// steps work the same way at level 6. Two steps that do not run together advance the bar by the
// sum of their constants, for example 17 + 12 = 29 for SP04_1 and SP04_2.
std::span<const ServicePackStep> ServicePackChain() {
    // A function-local static, built on the first call; every call returns a span over the same
    // storage.
    static const ServicePackStep chain[] = {
        {"SP01", RunServicePack_01, 0, " Установка Service Pack 01",
         "Установка невозможна\rКод: sp.01", true, 33},
        {"SP02", RunServicePack_02, 1, " Установка Service Pack 02",
         "Установка невозможна\rКод: sp.02", true, 16},
        {"SP03", RunServicePack_03, 2, " Установка Service Pack 03",
         "Установка невозможна\rКод: sp.03", true, 17},
        {"SP04", RunServicePack_04, 3, " Установка Service Pack 04",
         "Установка невозможна\rКод: sp.04", true, 15},
        {"SP04_1", RunServicePack_04_1, 4, " Установка Service Pack 04_1",
         "Установка невозможна\rКод: sp.04.1", false, 17},
        {"SP04_2", RunServicePack_04_2, 4, " Установка Service Pack 04_2",
         "Установка невозможна\rКод: sp.04.2", false, 12},
        {"SP05", RunServicePack_05, 4, " Установка Service Pack 05",
         "Установка невозможна\rКод: sp.05", true, 21},
        {"SP06", RunServicePack_06, 5, " Установка Service Pack 06",
         "Установка невозможна\rКод: sp.06", true, 9},
        {"SP06_1", RunServicePack_06_1, 6, " Установка Service Pack 06_1",
         "Установка невозможна\rКод: sp.06.1", false, 45},
        {"SP06_2", RunServicePack_06_2, 6, " Установка Service Pack 06_2",
         "Установка невозможна\rКод: sp.06.2", false, 18},
        {"SP06_3", RunServicePack_06_3, 6, " Установка Service Pack 06_3",
         "Установка невозможна\rКод: sp.06.3", false, 10},
    };
    return chain;
}

} // namespace vt
