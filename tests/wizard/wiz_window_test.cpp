// The wizard window: the way through its pages, the news button, closing, and
// a screenshot of each page.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <QWindow>

#include "migration/kept_runs.h"
#include "platform/files.h"
#include "startup/event_log.h"
#include "support/qt_app.h"
#include "support/wizard_fixture.h"
#include "wizard/news.h"
#include "wizard/ui/form_upgrade1.h"

namespace vt::test {
namespace {

// If the memo text ends with a newline, the last element is the empty string.
std::string LastLine(const QPlainTextEdit* memo) {
    return memo->toPlainText().split('\n').last().toStdString();
}

// Empty lines are kept, so a memo ending in a newline yields a trailing "".
std::vector<std::string> Lines(const QPlainTextEdit* memo) {
    std::vector<std::string> lines;
    for (const QString& line : memo->toPlainText().split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

// 7.0.2.0 is a build the news table has an entry for.
void NewsBuild(const std::string&, ProgramVersion& v) {
    // Stands in for the version reader: it ignores the path and reports 7.0.2.0.
    v = ProgramVersion{7, 0, 2, 0};
}

// Unlike the start page helper, this one does not show the form, so every caller shows it first.
void Screenshot(QWidget& form, const char* name) {
    const std::filesystem::path dir = std::filesystem::path(VT_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(form.grab().save(QString::fromStdString((dir / name).string())));
}

// Installed 6.5 equals the carried build, so every test here starts on a page that offers the
// install.
class WizardWindow : public WizardFixture {
  protected:
    void SetUp() override {
        TestApp();
        WizardFixture::SetUp();
        SetInstalled("ServicePack", 6);
        SetInstalled("Build", 5);
    }
    // QTest::mouseClick goes through the widget's input events, so a disabled button ignores it.
    // Calling a handler such as Button1Click directly does not.
    static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
};

// Walks start, licence and install with ExtendedModules on, so the news button shows. Next stays
// disabled until CheckBox1 is ticked, and the handler itself checks the box. The third press, with
// no install sequence set, reports that and stays on the install page.
TEST_F(WizardWindow, PagesFollowTheLicenceAndScreenshotsShowEachPage) {
    vtSetting().Profile.ExtendedModules = true;
    TFormUpgrade1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.size(), QSize(558, 466));
    EXPECT_EQ(form.Heading->text().toStdString(), kStartHeading);
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TabSheet1);
    EXPECT_EQ(form.Button1->text().toStdString(), "Далее >");
    EXPECT_FALSE(form.Button3->isHidden());
    Screenshot(form, "wiz_start_page.png");

    Click(form.Button1);
    EXPECT_EQ(form.Page(), WizardPage::Licence);
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TabSheet2);
    EXPECT_EQ(form.Heading->text().toStdString(), kLicenceHeading);
    EXPECT_FALSE(form.Memo2->toPlainText().isEmpty());
    EXPECT_FALSE(form.Button1->isEnabled());
    Click(form.Button1); // disabled: stays on the licence
    EXPECT_EQ(form.Page(), WizardPage::Licence);

    Click(form.CheckBox1);
    EXPECT_TRUE(form.Button1->isEnabled());
    Click(form.CheckBox1); // unticked again
    EXPECT_FALSE(form.Button1->isEnabled());
    form.Button1Click(); // even a press that bypasses the disabled button stays put
    EXPECT_EQ(form.Page(), WizardPage::Licence);
    Click(form.CheckBox1);
    Screenshot(form, "wiz_licence_page.png");

    Click(form.Button1);
    EXPECT_EQ(form.Page(), WizardPage::Install);
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TabSheet3);
    EXPECT_EQ(form.Heading->text().toStdString(), kInstallHeading);
    EXPECT_EQ(form.Button1->text().toStdString(), "Установить");
    EXPECT_EQ(form.Label2->text().toStdString(), "");
    // The trailing "" is there because the memo text ends with a newline. The fourth line, about
    // the news button, appears only with ExtendedModules.
    EXPECT_EQ(Lines(form.Memo3),
              (std::vector<std::string>{
                  "Всё готово для установки обновлений",
                  "Для установки обновлений нажмите кн. \"Установить\"",
                  "Если Вы передумали - нажмите кн. \"Выход\"",
                  "Какие изменения в программе узнаете, если нажмёте кн. \"Новости\"", ""}));
    Screenshot(form, "wiz_install_page.png");

    // Until the build carries the install sequence, the third press says so.
    Click(form.Button1);
    EXPECT_EQ(LastLine(form.Memo3), kNoInstallSequence);
    EXPECT_EQ(form.Page(), WizardPage::Install);
}

// Without ExtendedModules the news button is hidden and the install page has only three lines
// before the trailing empty one.
TEST_F(WizardWindow, WithoutExtendedModulesNoNewsButtonAndThreeOpeningLines) {
    TFormUpgrade1 form;
    EXPECT_TRUE(form.Button3->isHidden());
    form.Button1Click();
    form.CheckBox1->setChecked(true);
    form.Button1Click();
    EXPECT_EQ(Lines(form.Memo3),
              (std::vector<std::string>{"Всё готово для установки обновлений",
                                        "Для установки обновлений нажмите кн. \"Установить\"",
                                        "Если Вы передумали - нажмите кн. \"Выход\"", ""}));
}

// A kept upgrade that replaced a program file and the registry values: the
// start page offers "Откат", which asks first; No changes nothing, Yes puts both
// back and says so on the start page, which then offers it no more.
TEST_F(WizardWindow, TheStartPageOffersTheRollbackOfTheNewestUpgradeAndAsksFirst) {
    namespace fs = std::filesystem;
    // Both folders end in "/" because paths are built by joining strings, as KeptRunFilesFolder's
    // result is below.
    vtSetting().Dir.DataRoot = (root / "data").string() + "/";
    vtSetting().Dir.VersionDir = (root / "version").string() + "/";
    fs::create_directories(root / "version");
    fs::create_directories(root / "program");
    const fs::path target = root / "program" / "vt700_h.exe";
    std::ofstream(target) << "this release";
    // This record describes a finished upgrade. Rolling it back must put back the kept program
    // file and the registry values.
    KeptRun run;
    run.stamp = "20261213-120000";
    run.servicePack = 6;
    run.build = 5;
    run.complete = true;
    run.outcome = "done";
    // The kept files folder has to exist before the earlier copy of the program file is written
    // into it.
    MakePrivateFolder(KeptRunFilesFolder(run.stamp));
    const std::string kept = KeptRunFilesFolder(run.stamp) + "vt700_h.exe";
    std::ofstream(kept) << "the release before";
    // Maps the program file to its kept copy, which the rollback copies back over the target.
    run.programFiles = {{target.string(), KeptFileOf(kept)}};
    run.registryKept = true;
    run.registryKey = kUserVersionKey;
    // These values go back under kUserVersionKey on rollback: ServicePack 4 and Build 0.
    run.registry = {{"ServicePack", 4u}, {"Build", 0u}};
    // Saved before the form is built, so the start page finds it and shows Button4.
    SaveKeptRun(run);
    // Reads the whole target file, which tells whether the rollback replaced it.
    const auto targetText = [&target] {
        std::ifstream in(target);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    TFormUpgrade1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(form.Button4->isVisible());
    EXPECT_EQ(form.Button4->text().toStdString(), "Откат");
    Screenshot(form, "wiz_start_page_rollback.png");

    // No answer is scripted, and the question is taken as No, as the unchanged file and the
    // message show. Button4 stays offered.
    Click(form.Button4);
    ASSERT_EQ(views.dialogs.questions.size(), 1u);
    EXPECT_EQ(views.dialogs.questions[0],
              "Вернуть установку к состоянию до обновления 13.12.2026 12:00:00?");
    EXPECT_EQ(LastLine(form.Memo1), "Откат не выполнен: ничего не изменено.");
    EXPECT_EQ(targetText(), "this release");
    EXPECT_TRUE(form.Button4->isVisible());

    // With Yes, the file and both registry values are restored, kEventRollback is logged, and
    // Button4 hides because the record is no longer offered.
    views.dialogs.answers = {true};
    Click(form.Button4);
    EXPECT_EQ(LastLine(form.Memo1),
              "Установка возвращена к состоянию до обновления 13.12.2026 12:00:00.");
    EXPECT_EQ(targetText(), "the release before");
    EXPECT_EQ(f_ReadRegistryInt("ServicePack"), 4);
    EXPECT_EQ(f_ReadRegistryInt("Build"), 0);
    EXPECT_FALSE(form.Button4->isVisible());
    const std::vector<int> events = LoggedEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), kEventRollback), events.end());
    Screenshot(form, "wiz_start_page_rolled_back.png");
}

TEST_F(WizardWindow, ThirdPressRunsTheInstallSequenceOnThisWindow) {
    WizardView* seen = nullptr;
    int runs = 0;
    // The scoped sequence replaces the install run for this test. It records the view it was
    // given, so the test can check that the view is the form itself.
    const ScopedInstallSequence sequence([&](WizardView& view) {
        seen = &view;
        ++runs;
        view.ZapisLabel(" Установка Service Pack 01");
        view.ProgressBar1().SetMaximum(218);
        view.ProgressBar1().StepBy(33);
        return 0;
    });
    TFormUpgrade1 form;
    form.Button1Click();
    form.CheckBox1->setChecked(true);
    form.Button1Click();
    // The second press only moves to the install page. The sequence runs on the third press,
    // exactly once.
    EXPECT_EQ(runs, 0);
    form.Button1Click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, static_cast<WizardView*>(&form));
    EXPECT_EQ(form.Label2->text().toStdString(), " Установка Service Pack 01");
    EXPECT_EQ(form.ProgressBarControl->maximum(), 218);
    EXPECT_EQ(form.ProgressBarControl->value(), 33);
    // StepBy past the maximum is clamped: 33 + 1000 ends at 218.
    form.ProgressBar1().StepBy(1000); // kept at the maximum
    EXPECT_EQ(form.ProgressBarControl->value(), 218);
}

TEST_F(WizardWindow, NewsButtonBlinksOnlyWithNews) {
    vtSetting().Profile.ExtendedModules = true;
    {
        TFormUpgrade1 plain; // 7.0.6.5 has no news entry
        plain.FormActivate();
        EXPECT_EQ(plain.Button3->text().toStdString(), "Новости");
        EXPECT_EQ(plain.Button3->width(), 75);
        EXPECT_FALSE(plain.Timer1->isActive());
    }
    registry = FakeRegistry{}; // installed 7.0.0: the news build is new
    TFormUpgrade1 form(NewsBuild);
    ASSERT_TRUE(wizardValues().NewsFlag);
    EXPECT_FALSE(form.Timer1->isActive()); // not before the window is active
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.Button3->text().toStdString(), "Новости !!!");
    EXPECT_EQ(form.Button3->width(), 150);
    EXPECT_EQ(form.Button3->font().pixelSize(), 16);
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 500);
    Screenshot(form, "wiz_start_page_news.png");

    const bool bold = form.Button3->font().bold();
    // A direct call flips bold once, and the timer keeps running.
    form.Timer1Timer();
    EXPECT_NE(form.Button3->font().bold(), bold);
    EXPECT_TRUE(form.Timer1->isActive());
    QSignalSpy ticks(form.Timer1, &QTimer::timeout);
    // One real tick, within 2000 ms of a 500 ms interval, flips bold back to its value before the
    // direct call.
    EXPECT_TRUE(ticks.wait(2000)); // the real timer drives the toggle
    EXPECT_EQ(form.Button3->font().bold(), bold);

    form.FormActivate(); // a later activation changes nothing
    EXPECT_EQ(form.Button3->text().toStdString(), "Новости !!!");
    EXPECT_EQ(form.Button3->width(), 150);
}

// A global, because ScopedShowNewsHandler takes a plain function.
int newsShown = 0;
void CountNews() {
    ++newsShown;
}

TEST_F(WizardWindow, NewsButtonOpensTheNews) {
    vtSetting().Profile.ExtendedModules = true;
    const ScopedShowNewsHandler news(&CountNews);
    TFormUpgrade1 form;
    form.show();
    // Reset after show, so only the click is counted.
    newsShown = 0;
    Click(form.Button3);
    EXPECT_EQ(newsShown, 1);
}

// presses 0, 1 and 2 reach the start, licence and install pages, whose Page values equal the press
// count. The box is ticked on the licence so the next press moves on. Exit hides the window and
// logs 9 after 0 on every page.
TEST_F(WizardWindow, ExitLogsEvent9OnEveryPage) {
    for (int presses = 0; presses < 3; ++presses) {
        SCOPED_TRACE(presses);
        std::filesystem::remove(vtSetting().File.LogFile);
        TFormUpgrade1 form;
        form.show();
        for (int i = 0; i < presses; ++i) {
            if (form.Page() == WizardPage::Licence)
                form.CheckBox1->setChecked(true);
            form.Button1Click();
        }
        ASSERT_EQ(static_cast<int>(form.Page()), presses);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 9}));
    }
}

// While the install sequence runs, the window's message processing lets input
// through: "Выход" and the close box must do nothing then, whatever the sequence's
// outcome; afterwards "Выход" closes the window and event 9 follows the sequence's.
TEST_F(WizardWindow, NoExitWhileTheInstallRunsThenExitAsBefore) {
    // Inside the sequence, Exit is disabled. Neither a click, a direct Button2Click, close() nor a
    // close from the window system hides the form. The sequence logs 3 and 4. The window stays
    // open even when the sequence fails or throws, and the throw does not leave the third press.
    // Exit afterwards closes and logs 9 last.
    enum class End { Completes, Fails, Throws };
    for (End end : {End::Completes, End::Fails, End::Throws}) {
        SCOPED_TRACE(static_cast<int>(end));
        std::filesystem::remove(vtSetting().File.LogFile);
        TFormUpgrade1 form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        bool exitDisabled = false, stayedOpen = false;
        const ScopedInstallSequence sequence([&](WizardView&) -> int {
            LogEvent(3);
            exitDisabled = !form.Button2->isEnabled();
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            form.Button2Click(); // a press that bypasses the disabled button
            EXPECT_FALSE(form.close()) << "the close box";
            form.windowHandle()->close(); // as the window system asks
            QApplication::processEvents();
            stayedOpen = form.isVisible();
            LogEvent(4);
            if (end == End::Throws)
                throw std::runtime_error("сбой");
            return end == End::Completes ? 0 : 1;
        });
        form.Button1Click();
        form.CheckBox1->setChecked(true);
        form.Button1Click();
        form.Button1Click();
        EXPECT_TRUE(exitDisabled);
        EXPECT_TRUE(stayedOpen);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 3, 4}));
        ASSERT_TRUE(form.Button2->isEnabled());
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 3, 4, 9}));
    }
}

// "Всё ОК" of service mode closes the window from inside the install sequence:
// the close waits until the sequence has finished its last step.
TEST_F(WizardWindow, AClosingRequestFromTheInstallWaitsForItsEnd) {
    TFormUpgrade1 form;
    form.show();
    bool openAfterClose = false;
    // CloseWindow only records the request. The window is still visible right after it, and the
    // later ZapisLabel call still works on it.
    const ScopedInstallSequence sequence([&](WizardView& view) {
        view.CloseWindow();
        openAfterClose = form.isVisible();
        view.ZapisLabel("");
        return 0;
    });
    form.Button1Click();
    form.CheckBox1->setChecked(true);
    form.Button1Click();
    form.Button1Click();
    // The close takes effect once the sequence returns and logs 9, as Exit does.
    EXPECT_TRUE(openAfterClose);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 9}));
}

} // namespace
} // namespace vt::test
