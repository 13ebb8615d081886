// The plan of an upgrade, made by the packs themselves over the real catalogue, on
// sample installations with real databases: it lists exactly what the install
// sequence then sends (captured in this process), it changes nothing, and an
// upgraded installation has an empty plan.
#include <gtest/gtest.h>

#include <map>

#include "fixtures/sample_installation.h"
#include "migration/catalogue_plan.h"
#include "migration/dm_service_pack.h"
#include "support/scripted_wizard_view.h"
#include "support/wizard_fixture.h"
#include "wizard/install_sequence.h"
#include "wizard/start_page.h"

namespace vt::test {
namespace {

// A statement as the comparison sees it: database, pack, text, parameters, rows.
std::vector<std::string> Keys(const std::vector<SentStatement>& statements) {
    std::vector<std::string> keys;
    for (const SentStatement& s : statements) {
        std::string key = s.database + " | " + s.pack + " | " + StatementLine(s.lines) + " |";
        for (const std::string& p : s.params)
            key += " " + p;
        keys.push_back(key + " | " + std::to_string(s.rows));
    }
    return keys;
}

class UpgradePlanRun : public WizardFixture {
  protected:
    void Use(std::int32_t servicePack) {
        SampleOptions options;
        options.servicePack = servicePack;
        inst =
            BuildSampleInstallation(sample.path() / ("sp" + std::to_string(servicePack)), options);
        UseInstallation(inst);
        vtSetting().File.LogFile = vtSetting().Dir.InfoDir + "Register 2024.log";
        vtSetting().Profile.NoBackup = true;
        ServerOrdersPath().clear();
        wizardValues() = WizardValues{};
        wizardValues().Version = ProgramVersion{7, 0, 6, 5};
        SetInstallDeclined(false);
        ServerOrdersPath() = f_ServerOrdersPath();
    }
    // The statements a real run sends, heard while `sent` and the returned owner live.
    static ScopedSentStatementObserver Hear(std::vector<SentStatement>& sent) {
        return ScopedSentStatementObserver([&sent](const SentStatement& s) { sent.push_back(s); });
    }
    std::map<std::string, std::vector<std::string>> Schemas() {
        std::map<std::string, std::vector<std::string>> s;
        for (const auto& db : inst.Databases()) {
            s[db.string()] = SchemaDump(db, inst.UserName());
            for (const char* q : {"SELECT ServicePack || '/' || Build FROM vt_Setting"})
                for (const std::string& row : QueryColumn(db, inst.UserName(), q))
                    s[db.string()].push_back("record " + row);
        }
        return s;
    }
    SampleFolder sample{"wiz-plan"};
    SampleInstallation inst;
};

TEST_F(UpgradePlanRun, ThePlanIsWhatTheUpgradeSendsAndChangesNothing) {
    for (std::int32_t level : {0, 4}) {
        SCOPED_TRACE(level);
        Use(level);
        const auto before = Schemas();
        const UpgradePlan plan = PlanUpgrade();
        EXPECT_TRUE(plan.complete);
        EXPECT_TRUE(plan.failedPack.empty()) << plan.failedPack;
        ASSERT_FALSE(plan.catalogue.Empty());
        EXPECT_EQ(Schemas(), before) << "a plan writes nothing";

        std::vector<SentStatement> sent;
        {
            const auto hearing = Hear(sent);
            ScriptedWizardView view;
            ASSERT_EQ(InstallSequence(view), 0) << ::testing::PrintToString(views.dialogs.messages);
        }
        EXPECT_EQ(Keys(sent), Keys(plan.catalogue.Statements()));

        // Upgraded: nothing left to do anywhere, and a second run sends nothing.
        const UpgradePlan after = PlanUpgrade();
        EXPECT_TRUE(after.catalogue.Empty())
            << ::testing::PrintToString(Keys(after.catalogue.Statements()));
        sent.clear();
        {
            const auto hearing = Hear(sent);
            ScriptedWizardView again;
            EXPECT_EQ(InstallSequence(again), 0);
        }
        EXPECT_TRUE(sent.empty()) << ::testing::PrintToString(Keys(sent));
    }
}

// The data migrations say how many rows they change; an update that would change
// no row is not in the plan and is not sent.
TEST_F(UpgradePlanRun, DataUpdatesCountTheirRowsAndAreLeftOutWhenNoneChanges) {
    Use(4);
    RunIsql("UPDATE o_Paid SET VidPaid = 'N' WHERE VidPaid = '';", inst.UserName(), inst.db.Orders);
    const UpgradePlan plan = PlanUpgrade();
    std::map<std::string, std::int64_t> rows;
    for (const SentStatement& s : plan.catalogue.Statements())
        if (s.rows >= 0)
            rows[s.database + " " + s.lines.front()] = s.rows;
    EXPECT_EQ(rows.count(inst.db.Orders + " UPDATE o_Paid"), 0u) << "no empty kind left there";
    EXPECT_EQ(rows[inst.serverOrdersPath.string() + " UPDATE o_Paid"], 3);
    EXPECT_EQ(rows[inst.db.Config + " UPDATE set_Config"], 3) << "the level column is new";
}

} // namespace
} // namespace vt::test
