// The wizard without a window: what an administrator's run prints and the
// status it ends with.
#include <gtest/gtest.h>

#include <sstream>

#include "support/wizard_fixture.h"
#include "wizard/headless_wizard.h"
#include "wizard/wizard_pages.h"

namespace vt::test {
namespace {

class HeadlessWizard : public WizardFixture {
  protected:
    int Run(HeadlessOptions options) { return RunHeadlessWizard(out, err, options); }
    std::ostringstream out, err;
};

const char* const kStartPage = "Текущая сборка: \t7.0.0\n"
                               "Новая сборка: \t7.6.5\n"
                               "\n"
                               "\n"
                               "Нажмите кн. Далее для продолжения установки\n";

TEST_F(HeadlessWizard, StatusPrintsTheStartPageOnly) {
    EXPECT_EQ(Run({.statusOnly = true}), 0);
    EXPECT_EQ(out.str(), kStartPage);
    EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 9}));
}

TEST_F(HeadlessWizard, LicenceMustBeAcceptedOnTheCommandLine) {
    EXPECT_EQ(Run({}), 2);
    EXPECT_EQ(out.str(), kStartPage);
    EXPECT_NE(err.str().find("--accept-license"), std::string::npos);
}

TEST_F(HeadlessWizard, DowngradeEndsWithFourBeforeTheLicence) {
    SetInstalled("ServicePack", 7);
    EXPECT_EQ(Run({.acceptLicence = true}), 4);
    EXPECT_NE(out.str().find("Файл содержит следующую сборку: 7.6.5\n"), std::string::npos);
    EXPECT_EQ(out.str().find("Лицензионное"), std::string::npos);
    EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 9}));
}

TEST_F(HeadlessWizard, AcceptedLicenceGoesThroughThePagesToTheInstall) {
    vtSetting().Profile.ExtendedModules = true;
    SetInstallSequence([](WizardView& view) {
        view.ProgressBar1().SetMaximum(218);
        view.ProgressBar1().SetPosition(109);
        view.ZapisLabel(" Установка Service Pack 06");
        view.ZapisLabel(""); // the window clears its label; nothing to print
        view.ZapisMemo3("Обновление версии 7.00 успешно завершено");
        return 0;
    });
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
    EXPECT_EQ(Run({.acceptLicence = true}), 1);
    EXPECT_NE(out.str().find(std::string(kNoInstallSequence) + "\n"), std::string::npos);
}

} // namespace
} // namespace vt::test
