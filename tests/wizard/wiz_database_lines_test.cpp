// The start page's database lines, read from real embedded databases of a
// sample installation through the toolkit.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/sample_installation.h"
#include "platform/linux/registry_file.h"
#include "support/qt_app.h"
#include "support/scripted_views.h"
#include "support/wizard_fixture.h"
#include "wizard/ui/form_upgrade1.h"

namespace vt::test {
namespace {

// Splits the memo text on '\n', one string per line; a trailing newline would add an empty last
// entry.
std::vector<std::string> Lines(const QPlainTextEdit* memo) {
    std::vector<std::string> lines;
    for (const QString& line : memo->toPlainText().split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

struct Record {
    // Points into the settings' database paths, so each record follows the paths that
    // UseInstallation set.
    const std::string* path;
    int version, servicePack, build;
};

TEST(WizDatabaseLines, ListedInTheirOrderWithPaddingAndZeros) {
    TestApp();
    SampleFolder folder("WizDatabaseLines");
    SampleOptions options;
    options.serverOrders = false;
    const SampleInstallation inst = BuildSampleInstallation(folder.path() / "suite", options);

    // The global settings are replaced for this test and restored at its end.
    const TvtSetting savedSetting = vtSetting();
    UseInstallation(inst);
    vtSetting().File.LogFile = vtSetting().Dir.InfoDir + "Register 2024.log";
    // The registry is read from the sample installation's machine and user files.
    auto registry = MakeFileRegistry(
        {(inst.registryDir / "machine.reg").string(), (inst.registryDir / "user.reg").string()});
    FixedProcesses processes;
    Platform fakes = platform();
    fakes.registry = registry.get();
    fakes.processes = &processes;
    const ScopedPlatform backends(fakes);
    ScopedViews views;

    // Each file gets a record of its own, so that the order of the lines shows.
    const DatabasePaths& db = vtSetting().File.Db;
    const Record records[] = {
        {&db.Base, 700, 6, 5},      {&db.Config, 700, 1, 11},  {&db.Ruvoda, 700, 9, 9},
        {&db.System, 700, 2, 12},   {&db.Orders, 700, 3, 13},  {&db.DedudEde, 0, 5, 15},
        {&db.Razivade, 700, 6, 16}, {&db.Price, 700, 12, 120},
    };
    // Writes each file's version values through isql as the installation's user and commits, so
    // the form reads them back from the databases.
    for (const Record& r : records)
        RunIsql("UPDATE vt_Setting SET Version = " + std::to_string(r.version) +
                    ", ServicePack = " + std::to_string(r.servicePack) +
                    ", Build = " + std::to_string(r.build) + ";\nCOMMIT;\n",
                inst.UserName(), *r.path);
    std::filesystem::remove(db.System); // a missing file gives no line

    {
        TFormUpgrade1 form;
        // Names with their colon are padded to 16 characters: "Base.fdb:" is 9, plus 7 spaces. The
        // version is written as version.two-digit service pack.three-digit build, so Price's 700,
        // 12, 120 gives 7.12.120 and Base's 700, 6, 5 gives 7.06.005.
        EXPECT_EQ(
            Lines(form.Memo1),
            (std::vector<std::string>{"Текущая сборка: \t7.0.0", "Новая сборка: \t7.6.5", "",
                                      "Base.fdb:" + std::string(7, ' ') + "сборка (7.06.005)",
                                      "Config.fdb:" + std::string(5, ' ') + "сборка (7.01.011)",
                                      "Orders.fdb:" + std::string(5, ' ') + "сборка (7.03.013)",
                                      "DedudEde.fdb:" + std::string(3, ' ') + "сборка (0.05.015)",
                                      "Razivade.fdb:" + std::string(3, ' ') + "сборка (7.06.016)",
                                      "Price.fdb:" + std::string(6, ' ') + "сборка (7.12.120)", "",
                                      "Нажмите кн. Далее для продолжения установки"}));
        EXPECT_FALSE(form.Button1->isHidden());
        form.show();
        const auto shots = std::filesystem::path(VT_BINARY_DIR) / "screenshots";
        std::filesystem::create_directories(shots);
        // Saves a picture of the start page under the build folder's screenshots.
        EXPECT_TRUE(form.grab().save(
            QString::fromStdString((shots / "wiz_start_page_databases.png").string())));
    }
    vtSetting() = savedSetting;
}

} // namespace
} // namespace vt::test
