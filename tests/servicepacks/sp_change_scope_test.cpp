// A run changes only the databases that its plan, made under the hold, says it
// changes: those were backed up and are verified. A database outside the plan is
// refused before its first statement, its operations fail, and it is left as it
// was.
#include <gtest/gtest.h>

#include "migration/catalogue_plan.h"
#include "servicepacks/pack_test_support.h"

namespace vt::test {
namespace {

TEST(ChangeScope, ADatabaseOutsideThePlanIsLeftAsItWasAndItsPackFails) {
    SampleFolder folder("sp-change-scope");
    SampleOptions options;
    const SampleInstallation inst = BuildSampleInstallation(folder.path(), options);
    const auto ordersSchema = SchemaDump(PathOf(inst, "Orders"), inst.UserName());

    std::vector<std::string> planned;
    for (const std::string& name : SlotNames())
        if (name != "Orders" && std::filesystem::exists(PathOf(inst, name)))
            planned.push_back(PathOf(inst, name).string());
    {
        ChangeScope onlyPlanned(planned);
        EXPECT_THROW(CheckChangeAllowed(inst.db.Orders), std::runtime_error);
        EXPECT_NO_THROW(CheckChangeAllowed(inst.db.Base));
        const PackRun run = RunPack(inst, RunServicePack_01);
        EXPECT_FALSE(run.result);
        EXPECT_EQ(VersionOf(inst, "Orders"), "0/0");
        EXPECT_EQ(VersionOf(inst, "Base"), "1/0") << "the planned ones are changed";
        EXPECT_EQ(SchemaDump(PathOf(inst, "Orders"), inst.UserName()), ordersSchema);
    }
    EXPECT_NO_THROW(CheckChangeAllowed(inst.db.Orders)) << "the scope ended with its object";
    const PackRun rerun = RunPack(inst, RunServicePack_01);
    EXPECT_TRUE(rerun.result);
    EXPECT_EQ(VersionOf(inst, "Orders"), "1/0");
}

} // namespace
} // namespace vt::test
