// The wizard without a window: what an administrator's run prints and the
// status it ends with.
#include <gtest/gtest.h>

#include <sstream>

#include "migration/dm_service_pack.h"
#include "support/scripted_wizard_view.h"
#include "support/wizard_fixture.h"
#include "wizard/headless_wizard.h"
#include "wizard/install_sequence.h"
#include "wizard/wizard_pages.h"

namespace vt::test {
namespace {

// Each test gets a fresh fixture, so `out` and `err` start empty. `Run` passes both to
// `RunHeadlessWizard` and returns its status, and the tests then read everything the run printed.
class HeadlessWizard : public WizardFixture {
  protected:
    int Run(HeadlessOptions options) { return RunHeadlessWizard(out, err, options); }
    std::ostringstream out, err;
};

// Every run prints this page first. The tab after each colon and the two empty lines must match
// exactly, since the checks compare byte for byte.
const char* const kStartPage = "Текущая сборка: \t7.0.0\n"
                               "Новая сборка: \t7.6.5\n"
                               "\n"
                               "\n"
                               "Нажмите кн. Далее для продолжения установки\n";

TEST_F(HeadlessWizard, StatusPrintsTheStartPageThenTheLevels) {
    EXPECT_EQ(Run({.statusOnly = true}), 0);
    const std::string text = out.str();
    // `rfind(kStartPage, 0)` can only match at position 0, so it returns 0 exactly when the output
    // begins with the start page, and npos otherwise.
    ASSERT_EQ(text.rfind(kStartPage, 0), 0u) << text;
    // No database of this installation opens: nothing is due.
    EXPECT_NE(text.find("/data/Base/Base.fdb: файла нет\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Наименьший Service Pack: ни одна база данных не открывается\n"
                        "Service Pack к установке: нет\n"),
              std::string::npos)
        << text;
    // A status-only run logs the same two events as the refused run below, so it reaches no
    // install step.
    EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 9}));
}

TEST_F(HeadlessWizard, LicenceMustBeAcceptedOnTheCommandLine) {
    // Without `acceptLicence` the run ends with 2 and prints nothing past the start page. The hint
    // naming the flag goes to stderr.
    EXPECT_EQ(Run({}), 2);
    EXPECT_EQ(out.str(), kStartPage);
    EXPECT_NE(err.str().find("--accept-license"), std::string::npos);
}

TEST_F(HeadlessWizard, DowngradeEndsWithFourBeforeTheLicence) {
    // Registering service pack 7 makes the installed level newer than the offered build 7.6.5. The
    // run stops with 4 and the licence page is never printed.
    SetInstalled("ServicePack", 7);
    EXPECT_EQ(Run({.acceptLicence = true}), 4);
    EXPECT_NE(out.str().find("Файл содержит следующую сборку: 7.6.5\n"), std::string::npos);
    EXPECT_EQ(out.str().find("Лицензионное"), std::string::npos);
    EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 9}));
}

TEST_F(HeadlessWizard, AcceptedLicenceGoesThroughThePagesToTheInstall) {
    vtSetting().Profile.ExtendedModules = true;
    const ScopedInstallSequence sequence([](WizardView& view) {
        // 109 of 218 is half, so the label line is printed as "[ 50%] …", and the percentage comes
        // from the bar's position and maximum.
        view.ProgressBar1().SetMaximum(218);
        view.ProgressBar1().SetPosition(109);
        view.ZapisLabel(" Установка Service Pack 06");
        view.ZapisLabel(""); // the window clears its label; nothing to print
        view.ZapisMemo3("Обновление версии 7.00 успешно завершено");
        return 0;
    });
    // The output checked below is in order: start page, licence heading, install page, then only
    // the non-empty label and memo lines the sequence produced.
    EXPECT_EQ(Run({.acceptLicence = true}), 0);
    EXPECT_EQ(out.str(), std::string(kStartPage) +
                             "== Лицензионное соглашение ==\n"
                             "== Установка обновлений ==\n"
                             "Всё готово для установки обновлений\n"
                             "Для установки обновлений нажмите кн. \"Установить\"\n"
                             "Если Вы передумали - нажмите кн. \"Выход\"\n"
                             "Какие изменения в программе узнаете, если нажмёте кн. \"Новости\"\n"
                             "\n"
                             "[ 50%] Установка Service Pack 06\n"
                             "Обновление версии 7.00 успешно завершено\n");
}

TEST_F(HeadlessWizard, WithoutAnInstallSequenceTheRunDoesNotComplete) {
    // With no sequence set, the run ends with 1 and prints `kNoInstallSequence` as its own line.
    EXPECT_EQ(Run({.acceptLicence = true}), 1);
    EXPECT_NE(out.str().find(std::string(kNoInstallSequence) + "\n"), std::string::npos);
}

// No to "Продолжить установку?" on an old server: the run ends with 1 and says why
// on stderr; the install sequence does not start, and would refuse if called.
TEST_F(HeadlessWizard, ADeclinedOldServerEndsWithOneAndNoInstall) {
    // These values are reset here and again at the end, so the test starts and leaves them in the
    // same state.
    ServerVersionTenths = 0;
    SetInstallDeclined(false);
    // The version source reports a Firebird 2.1 server, which the run treats as old and so asks
    // whether to continue.
    const ScopedServerVersionSource serverVersion(
        [] { return std::string("LI-V2.1.7.18553 Firebird 2.1"); });
    int runs = 0;
    // This wraps the real sequence with a call counter. `runs` staying 0 shows the sequence was
    // never entered.
    const ScopedInstallSequence sequence([&runs](WizardView& view) {
        ++runs;
        return InstallSequence(view);
    });

    EXPECT_EQ(Run({.acceptLicence = true}), 1);
    EXPECT_EQ(runs, 0);
    EXPECT_NE(err.str().find(kInstallDeclinedText), std::string::npos) << err.str();
    // The declined flag outlives the run. A direct `InstallSequence` call afterwards returns 1 and
    // writes only the declined text to Memo3.
    EXPECT_TRUE(InstallDeclined());
    test::ScriptedWizardView view;
    EXPECT_EQ(InstallSequence(view), 1);
    EXPECT_EQ(view.memo3, std::vector<std::string>{kInstallDeclinedText});
    EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 9}));

    SetInstallDeclined(false);
    ServerVersionTenths = 0;
}

} // namespace
} // namespace vt::test
