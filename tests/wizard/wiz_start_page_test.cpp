// The start page as the window and the headless run show it, over the registry
// cases that decide what the page offers.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>

#include "migration/dm_service_pack.h"
#include "startup/event_log.h"
#include "support/qt_app.h"
#include "support/scripted_wizard_view.h"
#include "support/wizard_fixture.h"
#include "wizard/console_wizard_view.h"
#include "wizard/start_page.h"
#include "wizard/ui/form_upgrade1.h"

namespace vt::test {
namespace {

// Every line of the memo becomes one element, empty ones included, so the blank separator lines in
// the expected pages count.
std::vector<std::string> Lines(const QPlainTextEdit* memo) {
    std::vector<std::string> lines;
    for (const QString& line : memo->toPlainText().split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

// Puts a newline after every line, the last one included, which is the form the console view's
// output is compared in.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// The form is shown before it is grabbed. The ASSERT only leaves this helper on failure, not the
// calling test.
void SaveScreenshot(QWidget& form, const char* name) {
    const std::filesystem::path dir = std::filesystem::path(VT_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    form.show();
    ASSERT_TRUE(form.grab().save(QString::fromStdString((dir / name).string())));
}

const char* const kPressNext = "Нажмите кн. Далее для продолжения установки";

// A nullopt servicePack or build means that value is not written to the fake registry at all.
// installOffered decides the visibility of Button1, the progress bar and Label2, the caption, the
// start result and the exit code 0 or 4.
struct RegistryCase {
    const char* name;
    std::optional<std::uint32_t> servicePack, build;
    bool serviceMode;
    std::vector<std::string> lines; // after the service-mode lines
    bool installOffered;
};

// The program carries 7.6.5. Installed 6.5 matches it, so a reinstall is offered. Service pack 7
// without a build shows as 7.7.0 and is refused. Nothing recorded shows as 7.0.0. 6.9 is above the
// carried build, and a downgrade is offered. 5.9 has an older service pack, so 7.6.5 is offered as
// new despite the higher build. The last case repeats 6.5 in service mode.
const RegistryCase kCases[] = {
    {"SameBuildInstalledAgain",
     6,
     5,
     false,
     {"Текущая сборка: \t7.6.5", "У Вас установлены последние обновления",
      "Вы можете установить их еще раз", "", "", kPressNext},
     true},
    {"NewerServicePackRefused",
     7,
     std::nullopt,
     false,
     {"Текущая сборка: \t7.7.0", "Обновление не возможно",
      "У Вас установлено более новое обновление", "Вы не можете вернуться к старой версии", "",
      "Файл содержит следующую сборку: 7.6.5"},
     false},
    {"NothingRecordedYet",
     std::nullopt,
     std::nullopt,
     false,
     {"Текущая сборка: \t7.0.0", "Новая сборка: \t7.6.5", "", "", kPressNext},
     true},
    {"InstalledBuildAboveOurs",
     6,
     9,
     false,
     {"Текущая сборка: \t7.6.9", "Все новые обновления уже установлены",
      "Вы можете вернуться к более старой версии", "", "", kPressNext},
     true},
    {"OlderServicePackNewerBuild",
     5,
     9,
     false,
     {"Текущая сборка: \t7.5.9", "Новая сборка: \t7.6.5", "", "", kPressNext},
     true},
    {"ServiceModeShowsPathAndBase",
     6,
     5,
     true,
     {"Текущая сборка: \t7.6.5", "У Вас установлены последние обновления",
      "Вы можете установить их еще раз", "", "", kPressNext},
     true},
};

// TestApp() is called before the fixture's own SetUp, in this order, for every start page test.
class StartPage : public WizardFixture {
  protected:
    void SetUp() override {
        TestApp();
        WizardFixture::SetUp();
    }
    std::vector<std::string> Expected(const RegistryCase& c) const {
        std::vector<std::string> lines;
        if (c.serviceMode)
            lines = {std::string(VT_PROGRAM_PATH) + " (7.0.6.5)", "",
                     "База: " + vtSetting().Dir.BaseDir, ""};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        return lines;
    }
    // Only the values a case has are written. Since each case starts from a fresh FakeRegistry,
    // the others stay unset.
    void Prepare(const RegistryCase& c) {
        if (c.servicePack)
            SetInstalled("ServicePack", *c.servicePack);
        if (c.build)
            SetInstalled("Build", *c.build);
        vtSetting().Profile.ServiceMode = c.serviceMode;
    }
};

// For each case the registry is reset and the log file removed, so LoggedEvents sees only this
// page's events. The same case is then checked twice, first in the window and then through
// ConsoleWizardView. The console output must equal the window's memo lines joined with newlines.
TEST_F(StartPage, RegistryCasesInTheWindowAndHeadless) {
    for (const RegistryCase& c : kCases) {
        SCOPED_TRACE(c.name);
        registry = FakeRegistry{};
        Prepare(c);
        std::filesystem::remove(vtSetting().File.LogFile);

        TFormUpgrade1 form;
        EXPECT_EQ(Lines(form.Memo1), Expected(c));
        EXPECT_EQ(form.Button1->isHidden(), !c.installOffered);
        EXPECT_EQ(form.ProgressBarControl->isHidden(), !c.installOffered);
        EXPECT_EQ(form.Label2->isHidden(), !c.installOffered);
        EXPECT_EQ(form.windowTitle().toStdString(),
                  c.installOffered ? kWizardCaption : kDesignCaption);
        EXPECT_EQ(form.StartResult(), c.installOffered ? StartPageResult::Ready
                                                       : StartPageResult::InstallingNotPossible);
        // Building the page logs event 0 and nothing else, whichever case it is.
        EXPECT_EQ(LoggedEvents(), std::vector<int>{0});
        // Only the refused case is not offered, so the refused screenshot is written once per run.
        if (!c.installOffered)
            SaveScreenshot(form, "wiz_start_page_refused.png");

        std::ostringstream out;
        ConsoleWizardView console(out);
        const StartPageResult headless = StartPageCreate(console);
        EXPECT_EQ(out.str(), Joined(Expected(c)));
        EXPECT_EQ(StartPageExitCode(headless), c.installOffered ? 0 : 4);
    }
}

// The injected version reader throws in place of reading the program's own version. The page then
// shows the three failure lines, logs 900 after 0, and hides the buttons. All four version fields
// stay at -1.
TEST_F(StartPage, UnreadableOwnVersionStopsWithEvent900) {
    SetInstalled("ServicePack", 6);
    TFormUpgrade1 form([](const std::string&, ProgramVersion&) {
        throw std::runtime_error("no memory for the version buffer");
    });
    EXPECT_EQ(Lines(form.Memo1),
              (std::vector<std::string>{"Обновление не возможно", "Произошел непредвиденный сбой",
                                        "Перезагрузите компьютер"}));
    EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 900}));
    EXPECT_TRUE(form.Button1->isHidden());
    EXPECT_TRUE(form.ProgressBarControl->isHidden());
    EXPECT_EQ(StartPageExitCode(form.StartResult()), 4);
    const ProgramVersion& v = wizardValues().Version;
    EXPECT_EQ((std::vector<int>{v.Major, v.Minor, v.ServicePack, v.Build}),
              (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(StartPage, ALogThatCannotBeWrittenDoesNotKeepThePageFromBeingBuilt) {
    // The log never decides the outcome: the page is built, and the log's failure
    // is reported once (here, without a window, where the reporter sends it).
    std::vector<std::string> reports;
    // While this object lives, log failure reports go into reports rather than to their usual
    // place.
    const ScopedLogFailureReporter logReporter(
        [&](const std::string& text) { reports.push_back(text); });
    // The destructor resets the report state at scope end, even when an ASSERT leaves the test
    // early, so the next test can report a log failure again.
    struct Restore {
        ~Restore() { ResetLogFailureReport(); }
    } restore;
    // With a folder at the log path, opening the log as a file fails.
    std::filesystem::create_directories(vtSetting().File.LogFile); // a folder, not a file
    SetInstalled("ServicePack", 6);
    ScriptedWizardView view;
    EXPECT_EQ(StartPageCreate(view), StartPageResult::Ready);
    EXPECT_TRUE(view.button1Visible);
    // The failure is reported exactly once, although the page logs more than one event.
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 only matches at the start, so 0 means the report begins with this text
    // and the log path.
    EXPECT_EQ(reports[0].rfind("Журнал событий не записывается: " + vtSetting().File.LogFile, 0),
              0u);
}

// In the window the report is a line on the page the user looks at.
TEST_F(StartPage, TheWindowShowsALogThatCannotBeWrittenOnItsPage) {
    // No reporter is installed here. The failure appears as the first line of the start page, and
    // the page still ends Ready.
    struct Restore {
        ~Restore() { ResetLogFailureReport(); }
    } restore;
    std::filesystem::create_directories(vtSetting().File.LogFile); // a folder, not a file
    SetInstalled("ServicePack", 6);
    TFormUpgrade1 form;
    const auto lines = Lines(form.Memo1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("Журнал событий не записывается: " + vtSetting().File.LogFile, 0),
              0u)
        << lines.front();
    EXPECT_EQ(form.StartResult(), StartPageResult::Ready);
}

// A No to the old-server question means the install is not offered: the start
// page says why and keeps Button1 hidden. A Yes goes on as usual.
class WizOldServer : public WizardFixture {
  protected:
    // The installed 6.5 would otherwise offer the install. The server version source reports
    // Firebird 2.1, which these tests treat as old enough to raise the question. Resetting the
    // tenths and the declined flag makes the check run afresh for this test.
    void SetUp() override {
        TestApp();
        WizardFixture::SetUp();
        SetInstalled("ServicePack", 6);
        SetInstalled("Build", 5);
        ServerVersionTenths = 0; // the check runs at the next module creation
        SetInstallDeclined(false);
        serverVersion_.emplace([] { return std::string("LI-V2.1.7.18553 Firebird 2.1"); });
    }
    // The source is released first, then the flag and tenths are reset, so no later test sees this
    // server version or a declined install.
    void TearDown() override {
        serverVersion_.reset();
        SetInstallDeclined(false);
        ServerVersionTenths = 0;
        WizardFixture::TearDown();
    }
    // Held in an optional so SetUp can create it and TearDown can destroy it before the fixture's
    // own teardown.
    std::optional<ScopedServerVersionSource> serverVersion_;
};

// The scripted answer No must come from exactly one question. The last two memo lines give the
// reason, Button1 stays hidden, and the result maps to exit code 1.
TEST_F(WizOldServer, NoKeepsTheInstallClosedAndSaysWhy) {
    views.dialogs.answers = {false};
    TFormUpgrade1 form;
    ASSERT_EQ(views.dialogs.questions, std::vector<std::string>{"Продолжить установку?"});
    const auto lines = Lines(form.Memo1);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Установка обновлений отменена:");
    EXPECT_EQ(lines.back(), "Вы отказались продолжать её на устаревшей версии Firebird");
    EXPECT_TRUE(form.Button1->isHidden());
    EXPECT_EQ(form.StartResult(), StartPageResult::InstallDeclined);
    EXPECT_EQ(StartPageExitCode(form.StartResult()), 1);
}

// With Yes the page ends with the "press Next" line and Button1 shows, as when no question is
// asked.
TEST_F(WizOldServer, YesOffersTheInstall) {
    views.dialogs.answers = {true};
    TFormUpgrade1 form;
    EXPECT_EQ(views.dialogs.questions.size(), 1u);
    EXPECT_EQ(Lines(form.Memo1).back(), "Нажмите кн. Далее для продолжения установки");
    EXPECT_FALSE(form.Button1->isHidden());
    EXPECT_EQ(form.StartResult(), StartPageResult::Ready);
}

// By the rows: "OrdersTMP.fdb:" is 14 characters and gets 2 blanks. "Склад.fdb:" gets 6, so width
// counts characters, not UTF-8 bytes. A name past 16, such as "AVeryLongFileName.fdb:", still gets
// 1 blank. The service pack is filled to two digits and the build to three. 1234 stays whole, and
// negatives keep the sign ahead of the zero-filled digits, as in "-01" and "-005".
TEST(DatabaseLine, PaddingAndZeroFilling) {
    // The name and ": " fill 16 characters: "Base.fdb:" is followed by seven blanks.
    struct Row {
        const char* path;
        int version, servicePack, build;
        const char* name;
        int blanks;
        const char* build_text;
    } rows[] = {
        {"/data/Base/Base.fdb", 700, 6, 5, "Base.fdb:", 7, "сборка (7.06.005)"},
        {"/data/Orders/TMP/OrdersTMP.fdb", 700, 12, 123, "OrdersTMP.fdb:", 2, "сборка (7.12.123)"},
        {"/data/Razivade/Razivade.fdb", 700, 0, 0, "Razivade.fdb:", 3, "сборка (7.00.000)"},
        {"/data/Base/Base.fdb", 0, 6, 5, "Base.fdb:", 7, "сборка (0.06.005)"},
        {"/data/Base/Base.fdb", 710, 6, 1234, "Base.fdb:", 7, "сборка (71.06.1234)"},
        {"/data/Base/Base.fdb", 700, -1, -5, "Base.fdb:", 7, "сборка (7.-01.-005)"},
        {"/data/Склад.fdb", 700, 6, 5, "Склад.fdb:", 6, "сборка (7.06.005)"},
        {"/data/AVeryLongFileName.fdb", 700, 6, 5, "AVeryLongFileName.fdb:", 1,
         "сборка (7.06.005)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DatabaseLine(r.path, r.version, r.servicePack, r.build),
                  r.name + std::string(r.blanks, ' ') + r.build_text)
            << r.path;
}

} // namespace
} // namespace vt::test
