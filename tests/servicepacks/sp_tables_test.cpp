// The pack tables agree with themselves: a slot's weight is what its visit yields
// when every operation succeeds (one per counted operation plus the pack's write),
// a constant is the sum of its pack's weights, and the chain the install sequence
// walks carries the same constants in the same order. SP06_2's System.fdb slot is
// the one slot whose weight (1) exceeds its yield (0), so SP06_2's constant is one
// less than its weights.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "servicepacks/service_packs.h"

namespace vt {
namespace {

int Yield(const PackDefinition& pack, const PackSlot& slot) {
    int steps = 0;
    for (const Operation& op : slot.changes)
        steps += CountedSteps(op.kind);
    if (slot.write && pack.write != PackWrite::None)
        ++steps;
    return steps;
}

bool IsDocumentedException(const PackDefinition& pack, const PackSlot& slot) {
    return &pack == &kSP06_2 && slot.file == SlotFile::System;
}

TEST(PackTables, EachWeightIsWhatItsSlotYields) {
    for (const PackDefinition* pack : AllPacks())
        for (const PackSlot& slot : pack->fileSlots) {
            SCOPED_TRACE(std::string(pack->name) + " slot " +
                         std::to_string(static_cast<int>(slot.file) + 1));
            if (IsDocumentedException(*pack, slot)) {
                EXPECT_EQ(slot.weight, 1);
                EXPECT_EQ(Yield(*pack, slot), 0);
            } else {
                EXPECT_EQ(slot.weight, Yield(*pack, slot));
            }
        }
}

TEST(PackTables, ConstantsAreTheSumsOfTheWeightsAndAddUpTo213) {
    int total = 0;
    for (const PackDefinition* pack : AllPacks()) {
        int weights = 0;
        for (const PackSlot& slot : pack->fileSlots)
            weights += slot.weight;
        EXPECT_EQ(pack->constant, pack == &kSP06_2 ? weights - 1 : weights) << pack->name;
        total += pack->constant;
    }
    EXPECT_EQ(total, 213);
}

TEST(PackTables, SlotsKeepTheNineSlotOrder) {
    for (const PackDefinition* pack : AllPacks())
        for (size_t i = 1; i < pack->fileSlots.size(); ++i)
            EXPECT_LT(pack->fileSlots[i - 1].file, pack->fileSlots[i].file) << pack->name;
}

TEST(PackTables, TheChainMatchesThePacks) {
    auto chain = ServicePackChain();
    auto packs = AllPacks();
    ASSERT_EQ(chain.size(), packs.size());
    const char* const numbers[] = {"01", "02", "03",   "04",   "04_1", "04_2",
                                   "05", "06", "06_1", "06_2", "06_3"};
    const char* const codes[] = {"01", "02", "03",   "04",   "04.1", "04.2",
                                 "05", "06", "06.1", "06.2", "06.3"};
    for (size_t i = 0; i < chain.size(); ++i) {
        SCOPED_TRACE(chain[i].pack);
        EXPECT_STREQ(chain[i].pack, packs[i]->name);
        EXPECT_EQ(chain[i].requiredLevel, packs[i]->required);
        EXPECT_EQ(chain[i].constant, packs[i]->constant);
        // The level is asked again exactly after the packs that write a new number.
        EXPECT_EQ(chain[i].rereadLevel, packs[i]->write == PackWrite::ServicePack);
        EXPECT_EQ(std::string(chain[i].label),
                  std::string(" Установка Service Pack ") + numbers[i]);
        EXPECT_EQ(std::string(chain[i].failureMessage),
                  std::string("Установка невозможна\rКод: sp.") + codes[i]);
    }
    int sp061to3 = chain[8].constant + chain[9].constant + chain[10].constant;
    EXPECT_EQ(sp061to3, 73);
}

} // namespace
} // namespace vt
