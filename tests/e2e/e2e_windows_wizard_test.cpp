// The Windows program's windowed run under Wine on the test display: started
// without arguments on a networked installation served by the private server
// (through the test-only client bridge), it shows the splash and the wizard,
// and three presses upgrade the databases. A helper program of the Windows build
// (vt_win32_wizard_driver) presses the buttons from outside, as a user would,
// and writes a screenshot of each window and page.
#include <algorithm>

#include "e2e/e2e_windows_support.h"
#include "startup/cp1251.h"
#include "support/test_server.h"

namespace vt::test {
namespace {

std::vector<std::string> Tagged(const std::string& out, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') // a Windows program's text output
            line.pop_back();
        if (line.rfind(tag + ": ", 0) == 0)
            lines.push_back(line.substr(tag.size() + 2));
    }
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST_P(E2eWindows, TheWizardsThreePressesUpgradeANetworkedInstallation) {
    const auto server = PrivateServer();
    if (!server || rig_->bridge.empty())
        GTEST_SKIP() << "no Firebird server or client bridge";
    if (!std::getenv("VT_TEST_DISPLAY"))
        GTEST_SKIP() << "no test display";
    SampleFolder folder("e2e-windows-wizard");
    const auto inst = BuildNetworked(folder, *server);

    std::vector<std::string> argv = {"/usr/bin/env", "-C", inst.root.string(), "wine",
                                     rig_->program};
    ProgramProcess program(argv, ProgramEnvironment(true));

    const fs::path shots = fs::path(VT_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    const fs::path driver =
        fs::path(rig_->program).parent_path() / "tests/vt_win32_wizard_driver.exe";
    ProgramProcess drive(
        {"/usr/bin/env", "wine", driver.string(), WindowsPath(shots), "windows_wizard_"},
        ProgramEnvironment(false));
    const int driven = drive.Wait();
    const int status = program.Wait();
    ASSERT_EQ(driven, 0) << drive.out << drive.err << program.err;
    EXPECT_EQ(status, 0) << program.out << program.err;

    EXPECT_TRUE(Contains(drive.out, "splash\r\n")) << drive.out;
    EXPECT_TRUE(Tagged(drive.out, "box").empty()) << drive.out;
    const auto memo1 = Tagged(drive.out, "memo1");
    ASSERT_FALSE(memo1.empty()) << drive.out;
    EXPECT_EQ(memo1.front(), "Текущая сборка: \t7.0.0");
    EXPECT_TRUE(HasLine(memo1, "Новая сборка: \t7.6.5")) << drive.out;
    // The databases' own version records, read over the server.
    EXPECT_TRUE(HasLine(memo1, "Base.fdb:       сборка (7.00.000)")) << drive.out;
    EXPECT_TRUE(HasLine(memo1, "Orders.fdb:     сборка (7.00.000)")) << drive.out;
    const auto labels = Tagged(drive.out, "label");
    EXPECT_TRUE(HasLine(labels, " Установка Service Pack 01")) << drive.out;
    EXPECT_TRUE(HasLine(labels, " Установка Service Pack 06_3")) << drive.out;
    const auto memo3 = Tagged(drive.out, "memo3");
    EXPECT_TRUE(HasLine(memo3, "Обновление версии 7.00 успешно завершено")) << drive.out;

    auto expected = UpgradedRecords();
    expected.erase("ServerOrders.fdb");
    EXPECT_EQ(VersionRecords(inst), expected);
    EXPECT_TRUE(Contains(RegQuery("HKCU\\Software\\Brel\\Velt700", "ServicePack"), "0x6"));
    // Created, installed, closed by "Выход".
    const std::string log = Cp1251ToUtf8(LogOf(inst));
    for (const char* event : {"*000 ", "*003 ", "*004 ", "*009 "})
        EXPECT_TRUE(Contains(log, event)) << event << "\n" << log;
    for (const char* shot : {"splash", "start_page", "licence_page", "install_page",
                             "install_running", "install_done"})
        EXPECT_TRUE(fs::exists(shots / (std::string("windows_wizard_") + shot + ".png"))) << shot;
}

INSTANTIATE_TEST_SUITE_P(Locales, E2eWindows,
                         ::testing::Values(WineLocale::Western, WineLocale::Russian), LocaleName);

} // namespace
} // namespace vt::test
