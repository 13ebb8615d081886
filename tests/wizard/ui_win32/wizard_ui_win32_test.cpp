// The wizard and news windows of the Windows program on the desktop of Wine's
// X11 driver, driven by button messages: the way through the pages, the licence
// gating "Далее >", the install page while an install runs and after it, the
// blinking news button, the modal news window, and "Выход" on every page. Each
// page is written as a PNG under the build folder for a look.
#include <gtest/gtest.h>

// <commctrl.h> needs <windows.h> first.
#include "platform/win32/win32_api.h"

#include <commctrl.h>

#include <cstdlib>
#include <optional>

#include "migration/kept_runs.h"
#include "platform/files.h"
#include "platform/win32/win32_ui_test_support.h"
#include "startup/event_log.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "support/event_codes.h"
#include "support/fake_registry.h"
#include "support/scripted_views.h"
#include "wizard/news.h"
#include "wizard/ui_win32/form_upgrade1_win32.h"
#include "wizard/ui_win32/form_upgrade2_win32.h"

namespace vt::test {
namespace {

// Ignores the path argument and reports 7.0.6.5. SetUp writes ServicePack 6 and Build 5 to the
// registry, so this matches the installed version. The start page shows it as "7.6.5" and reports
// the latest updates as installed.
void ThisRelease(const std::string&, ProgramVersion& v) {
    v = ProgramVersion{7, 0, 6, 5};
}
// 7.0.2.0 is a build the news table has an entry for.
void NewsBuild(const std::string&, ProgramVersion& v) {
    // The tests pair this with an emptied registry, which the tests read as installed 7.0.0, so
    // the form sets the news flag.
    v = ProgramVersion{7, 0, 2, 0};
}

// A process launcher that never starts anything: Start gives 0 and Wait gives 1. SelfPath is a
// fixed Windows path, so wizard code that asks about its own process stays inside the test.
class SelfProcess : public ProcessLauncher {
  public:
    std::string SelfPath() override { return "C:\\Велтара\\upgrade_7_06_h.exe"; }
    long Start(const std::string&, const std::vector<std::string>&, ChildLifetime) override {
        return 0;
    }
    void Interrupt(long, int) override {}
    int Wait(long) override { return 1; }
};

// An installation of 7.0.6.5 in a temporary folder, the registry in memory,
// scripted message boxes, and the event log read back as codes.
class WizardWin32 : public ::testing::Test {
  protected:
    // Common controls must be registered before any form creates its windows. The fakes are copied
    // into a Platform that stays active through backends_ until TearDown.
    void SetUp() override {
        win32ui::InitControls();
        Platform fakes = platform();
        fakes.registry = &registry_;
        fakes.processes = &processes_;
        backends_.emplace(fakes);
        // The global settings are saved before they are overwritten, so TearDown can hand later
        // tests what they had.
        savedSetting_ = vtSetting();
        TvtSetting& s = vtSetting();
        s = TvtSetting{};
        s.Profile.EditionNumber = 12;
        const std::string root = folder_.Utf8() + "\\";
        // The event log named below lives in this info folder, so the folder must exist before any
        // form writes to it.
        CreateDirectoryW(folder_.path().wstring().append(L"\\info").c_str(), nullptr);
        s.Dir.InfoDir = root + "info\\";
        s.Dir.BaseDir = root + "data\\Base\\";
        s.File.LogFile = s.Dir.InfoDir + "Register 2024.log";
        const std::string data = root + "data\\";
        // Every database path points into the temporary folder, and none of these files is created
        // here.
        s.File.Db = DatabasePaths{data + "Base\\Base.fdb",
                                  data + "Base\\Config.fdb",
                                  data + "Base\\Ruvoda.fdb",
                                  data + "Base\\System.fdb",
                                  data + "Orders\\Orders.fdb",
                                  data + "Orders\\TMP\\OrdersTMP.fdb",
                                  data + "Orders\\TMP\\OrdersTMP2.fdb",
                                  data + "Orders\\TMP\\OrdersTMP3.fdb",
                                  data + "Razivade\\Razivade.fdb",
                                  data + "Razivade\\Price.fdb",
                                  data + "DedudEde\\DedudEde.fdb"};
        // ServicePack 6 and Build 5 agree with ThisRelease's 7.0.6.5.
        Installed("ServicePack", 6);
        Installed("Build", 5);
    }
    void TearDown() override {
        // Settings are restored first, then the platform fakes are dropped.
        vtSetting() = savedSetting_;
        backends_.reset();
    }

    void Installed(const std::string& name, std::uint32_t value) {
        // Writes into the in-memory registry under the current user's version key, where the form
        // reads the installed version.
        registry_.WriteValue(RegistryRoot::CurrentUser, kUserVersionKey, name, value);
    }
    std::vector<int> LoggedEvents() const {
        // Reads the log back in binary and reduces it to its event codes in order, so tests can
        // compare whole sequences such as 0 then 9.
        std::ifstream log(std::filesystem::path(win32ui::W(vtSetting().File.LogFile)),
                          std::ios::binary);
        return EventCodes(log);
    }
    // Each loop iteration of a test starts with no log, so LoggedEvents shows only that form's
    // events.
    void ResetLog() { DeleteFileW(win32ui::W(vtSetting().File.LogFile).c_str()); }

    // BM_CLICK goes through the button's own handling, so a disabled button produces no press; the
    // licence steps rely on that.
    static void Click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
    static bool Shown(HWND w) { return IsWindowVisible(w) != FALSE; }
    // Through the first two pages by clicks, the licence accepted on the way.
    static void ToInstallPage(TFormUpgrade1& form) {
        // First press to the licence, tick to enable the button, second press to the install page.
        Click(form.Button1);
        Click(form.CheckBox1);
        Click(form.Button1);
    }

    TempFolder folder_;
    FakeRegistry registry_;
    SelfProcess processes_;
    // Scripted message boxes: the questions asked are recorded, and answers are taken from the
    // answers list.
    ScopedViews views_;

  private:
    // Held in an optional so it can be built in SetUp from the prepared fakes and ended in
    // TearDown.
    std::optional<ScopedPlatform> backends_;
    TvtSetting savedSetting_;
};

TEST_F(WizardWin32, PagesFollowTheLicenceAndScreenshotsShowEachPage) {
    vtSetting().Profile.ExtendedModules = true;
    TFormUpgrade1 form(ThisRelease);
    form.Show();
    HWND w = form.Handle();
    RECT client, outer;
    GetClientRect(w, &client);
    GetWindowRect(w, &outer);
    EXPECT_EQ(client.right, 558);
    EXPECT_EQ(client.bottom, 466);
    // A centred window has left + right equal to the screen width. For example, a 570-wide window
    // on a 1024 screen gives 227 + 797 = 1024. One pixel of slack allows for odd differences.
    EXPECT_LE(std::abs(outer.left + outer.right - GetSystemMetrics(SM_CXSCREEN)), 1) << "centred";
    EXPECT_FALSE(GetWindowLongW(w, GWL_STYLE) & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX))
        << "fixed size, only the close button";
    EXPECT_EQ(Text(w), kWizardCaption);
    EXPECT_EQ(win32ui::Utf8(win32ui::PanelCaption(form.Panel1)), kStartHeading);
    // Each button's caption and expected rectangle, as ChildRect reports it, checked in a loop
    // under a trace of the caption.
    const struct {
        HWND button;
        const char* caption;
        RECT place;
    } buttons[] = {{form.Button1, "Далее >", {328, 16, 403, 41}},
                   {form.Button2, "Выход", {470, 16, 545, 41}},
                   {form.Button3, "Новости", {8, 16, 83, 41}}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.caption);
        EXPECT_EQ(Text(b.button), b.caption);
        const RECT r = ChildRect(b.button);
        EXPECT_TRUE(EqualRect(&r, &b.place))
            << r.left << "," << r.top << " " << r.right << "," << r.bottom;
        EXPECT_TRUE(Shown(b.button));
    }
    const RECT panel1 = ChildRect(form.Panel1), panel2 = ChildRect(form.Panel2);
    // The header panel is 81 pixels high, and the footer is 55 pixels high and ends at the client
    // bottom of 466.
    EXPECT_EQ(panel1.bottom - panel1.top, 81);
    EXPECT_EQ(panel2.bottom - panel2.top, 55);
    EXPECT_EQ(panel2.bottom, 466);
    const RECT image = ChildRect(form.Image1);
    EXPECT_EQ(image.right - image.left, 70);
    // With the client width of 558, a right edge of 557 puts the 70-pixel image flush with the
    // panel's right edge.
    EXPECT_EQ(image.right, 557) << "at the panel's right edge";
    EXPECT_TRUE(Shown(form.TabSheet1));
    EXPECT_FALSE(Shown(form.TabSheet2));
    // Read-only memos; Memo1 and Memo3 without scroll bars, the licence with one.
    for (HWND memo : {form.Memo1, form.Memo2, form.Memo3})
        EXPECT_TRUE(GetWindowLongW(memo, GWL_STYLE) & ES_READONLY);
    EXPECT_FALSE(GetWindowLongW(form.Memo1, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL));
    EXPECT_FALSE(GetWindowLongW(form.Memo3, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL));
    EXPECT_TRUE(GetWindowLongW(form.Memo2, GWL_STYLE) & WS_VSCROLL);
    const std::vector<std::string> start = Lines(form.Memo1);
    ASSERT_GE(start.size(), 3u);
    EXPECT_EQ(start[0], "Текущая сборка: \t7.6.5");
    EXPECT_EQ(start[1], "У Вас установлены последние обновления");
    EXPECT_EQ(start.back(), "Нажмите кн. Далее для продолжения установки");
    Screenshot(w, "win32_wiz_start_page.png");

    Click(form.Button1);
    EXPECT_EQ(form.Page(), WizardPage::Licence);
    EXPECT_TRUE(Shown(form.TabSheet2));
    EXPECT_FALSE(Shown(form.TabSheet1));
    EXPECT_EQ(win32ui::Utf8(win32ui::PanelCaption(form.Panel1)), kLicenceHeading);
    EXPECT_GT(Text(form.Memo2).size(), 1000u) << "the licence text the program carries";
    EXPECT_NE(Text(form.Memo2).find("\r\n"), std::string::npos) << "lines broken as written";
    EXPECT_EQ(Text(form.CheckBox1), "Я принимаю условия лицензионного соглашения");
    // Until the licence is accepted the next button is disabled, and a click on it leaves the page
    // as it is.
    EXPECT_FALSE(IsWindowEnabled(form.Button1));
    Click(form.Button1); // disabled: stays on the licence
    EXPECT_EQ(form.Page(), WizardPage::Licence);

    Click(form.CheckBox1);
    EXPECT_TRUE(IsWindowEnabled(form.Button1));
    Click(form.CheckBox1); // unticked again
    EXPECT_FALSE(IsWindowEnabled(form.Button1));
    // Calling the handler directly shows that it checks the tick itself, not only the button's
    // enabled state.
    form.Button1Click(); // even a press that bypasses the disabled button stays put
    EXPECT_EQ(form.Page(), WizardPage::Licence);
    Click(form.CheckBox1);
    EXPECT_EQ(SendMessageW(form.CheckBox1, BM_GETCHECK, 0, 0), BST_CHECKED);
    Screenshot(w, "win32_wiz_licence_page.png");

    Click(form.Button1);
    EXPECT_EQ(form.Page(), WizardPage::Install);
    EXPECT_TRUE(Shown(form.TabSheet3));
    EXPECT_FALSE(Shown(form.TabSheet2));
    EXPECT_EQ(win32ui::Utf8(win32ui::PanelCaption(form.Panel1)), kInstallHeading);
    // On the install page the next button becomes "Установить".
    EXPECT_EQ(Text(form.Button1), "Установить");
    EXPECT_EQ(Text(form.Label2), "");
    EXPECT_EQ(Lines(form.Memo3),
              (std::vector<std::string>{
                  "Всё готово для установки обновлений",
                  "Для установки обновлений нажмите кн. \"Установить\"",
                  "Если Вы передумали - нажмите кн. \"Выход\"",
                  "Какие изменения в программе узнаете, если нажмёте кн. \"Новости\"", ""}));
    const RECT label = ChildRect(form.Label2), bar = ChildRect(form.ProgressBarControl);
    const RECT sheet = ChildRect(form.Memo3);
    // Label2 sits 32 pixels below Memo3, and the 21-pixel bar ends 75 pixels below it.
    EXPECT_EQ(label.top - sheet.bottom, 32) << "Label2 32 pixels into the panel under Memo3";
    EXPECT_EQ(bar.bottom - bar.top, 21);
    EXPECT_EQ(bar.bottom - sheet.bottom, 75) << "the bar at the bottom of the 75-pixel panel";
    Screenshot(w, "win32_wiz_install_page.png");
}

// SetUp resets the settings, so ExtendedModules is off here. The news button stays hidden, and the
// install memo drops its line about "Новости".
TEST_F(WizardWin32, WithoutExtendedModulesNoNewsButtonAndThreeOpeningLines) {
    TFormUpgrade1 form(ThisRelease);
    form.Show();
    EXPECT_FALSE(Shown(form.Button3));
    ToInstallPage(form);
    EXPECT_EQ(Lines(form.Memo3),
              (std::vector<std::string>{"Всё готово для установки обновлений",
                                        "Для установки обновлений нажмите кн. \"Установить\"",
                                        "Если Вы передумали - нажмите кн. \"Выход\"", ""}));
}

// The third press runs the install sequence on this window: its label, memo and
// bar are on the screen as soon as they are written, while the sequence still
// runs, and the page shows how it ended.
TEST_F(WizardWin32, InstallPageWhileTheInstallRunsAndAfterIt) {
    // Only the failing case takes a screenshot while running; both take one afterwards.
    struct Case {
        bool succeeds;
        const char* running;
        const char* after;
    };
    const Case cases[] = {{false, "win32_wiz_install_running.png", "win32_wiz_install_failed.png"},
                          {true, nullptr, "win32_wiz_install_done.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        TFormUpgrade1 form(ThisRelease);
        form.Show();
        int runs = 0;
        bool paintedAtOnce = true;
        // Replaces the install sequence that the third press runs, and checks that the sequence
        // receives this very form as its view.
        const ScopedInstallSequence sequence([&](WizardView& view) {
            ++runs;
            EXPECT_EQ(&view, static_cast<WizardView*>(&form));
            view.SetButton1Visible(false);
            view.ProgressBar1().SetPosition(0);
            view.ProgressBar1().SetMaximum(218);
            view.ZapisMemo3("Установка обновлений...");
            view.ZapisLabel(" Установка Service Pack 04_1");
            // 33 + 16 + 17 + 15 = 81, so the bar stands at 81 of 218 while the screenshot is
            // taken.
            view.ProgressBar1().StepBy(33 + 16 + 17 + 15);
            // PaintedAtOnce is checked inside the sequence, where no message loop runs. The
            // running && keeps the flag false once any control fails.
            paintedAtOnce = paintedAtOnce && PaintedAtOnce(form.Label2) &&
                            PaintedAtOnce(form.ProgressBarControl) && PaintedAtOnce(form.Memo3);
            if (c.running)
                Screenshot(form.Handle(), c.running);
            if (!c.succeeds) {
                view.ZapisMemo3("Обновление не установлено");
                view.ZapisMemo3("");
                view.ZapisMemo3("Перезагрузите компьютер");
                view.ZapisMemo3("Попробуйте еще раз установить обновления");
                return 1;
            }
            // Stepping past the range leaves the bar at its maximum of 218, not beyond.
            view.ProgressBar1().StepBy(1000); // kept at the maximum
            EXPECT_EQ(view.ProgressBar1().Position(), 218);
            view.ZapisLabel("Регистрация");
            view.ZapisMemo3("");
            view.ZapisMemo3("Обновление версии 7.00 успешно завершено");
            view.ZapisMemo3("");
            view.ZapisMemo3("Установлена следующая конфигурация: ServicePack: 6, Build: 5");
            return 0;
        });
        ToInstallPage(form);
        EXPECT_EQ(runs, 0);
        Click(form.Button1);
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(paintedAtOnce) << "Label2, Memo3 and the bar wait for a message loop";
        // PBM_GETRANGE with FALSE returns the upper limit, which the sequence set to 218.
        EXPECT_EQ(SendMessageW(form.ProgressBarControl, PBM_GETRANGE, FALSE, 0), 218);
        EXPECT_FALSE(Shown(form.Button1));
        EXPECT_EQ(Lines(form.Memo3).back(),
                  c.succeeds ? "Установлена следующая конфигурация: ServicePack: 6, Build: 5"
                             : "Попробуйте еще раз установить обновления");
        Screenshot(form.Handle(), c.after);
        // The button is hidden by then, and a second press must not start the sequence again.
        Click(form.Button1); // hidden, and the sequence runs once per program run
        EXPECT_EQ(runs, 1);
    }
}

TEST_F(WizardWin32, NewsButtonBlinksOnlyWithNews) {
    vtSetting().Profile.ExtendedModules = true;
    {
        TFormUpgrade1 plain(ThisRelease); // 7.0.6.5 has no news entry
        plain.Show();
        // Pumps for 100 ms with a condition that is never met, giving a timer time to start if the
        // form were to start one.
        PumpUntil([] { return false; }, 100);
        EXPECT_EQ(Text(plain.Button3), "Новости");
        EXPECT_FALSE(plain.Timer1Enabled());
    }
    registry_ = FakeRegistry{}; // installed 7.0.0: the news build is new
    TFormUpgrade1 form(NewsBuild);
    // The news flag is settled in the constructor, while the timer waits for the window to be
    // activated.
    ASSERT_TRUE(wizardValues().NewsFlag);
    EXPECT_FALSE(form.Timer1Enabled()) << "not before the window is active";
    form.Show();
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == form.Handle(); }));
    EXPECT_EQ(Text(form.Button3), "Новости !!!");
    const RECT r = ChildRect(form.Button3);
    // With news, the button widens to 150 pixels and its font grows to 16 pixels.
    EXPECT_EQ(r.right - r.left, 150);
    EXPECT_EQ(FontPixels(form.Button3), 16);
    EXPECT_TRUE(form.Timer1Enabled());
    Screenshot(form.Handle(), "win32_wiz_start_page_news.png");

    // The real timer drives the toggle, once per 500 ms.
    const bool bold = form.Button3Bold();
    // The timer runs at 500 ms, so within 2 s each the bold state must flip and then flip back,
    // driven by the real WM_TIMER messages.
    ASSERT_TRUE(PumpUntil([&] { return form.Button3Bold() != bold; }, 2000));
    ASSERT_TRUE(PumpUntil([&] { return form.Button3Bold() == bold; }, 2000));
    LOGFONTW font{};
    // Reads the button's current font to check that its weight matches what Button3Bold reports.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Button3, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    EXPECT_EQ(font.lfWeight >= FW_BOLD, bold) << "the button shows the state";

    // A second activation must not add the marks again or widen the button further.
    form.FormActivate(); // a later activation changes nothing
    EXPECT_EQ(Text(form.Button3), "Новости !!!");
    EXPECT_EQ(ChildRect(form.Button3).right - ChildRect(form.Button3).left, 150);
}

// A kept upgrade that replaced a program file and the registry values: beside
// the news button at its widest, the start page offers "Откат", which asks
// first; No changes nothing, Yes puts both back and the button goes.
TEST_F(WizardWin32, TheStartPageOffersTheRollbackOfTheNewestUpgradeAndAsksFirst) {
    vtSetting().Profile.ExtendedModules = true;
    const std::string root = folder_.Utf8() + "\\";
    vtSetting().Dir.DataRoot = root + "data\\";
    vtSetting().Dir.VersionDir = root + "version\\";
    // The rollback needs the version folder for its kept run and a program folder holding the file
    // it restores.
    std::filesystem::create_directories(folder_.path() / "version");
    std::filesystem::create_directories(folder_.path() / "program");
    const std::filesystem::path target = folder_.path() / "program" / "vt700_h.exe";
    // The current program file; a rollback must overwrite it with the kept copy's text.
    std::ofstream(target, std::ios::binary) << "this release";
    KeptRun run;
    run.stamp = "20261213-120000";
    run.servicePack = 6;
    run.build = 5;
    run.complete = true;
    run.outcome = "done";
    // The kept copy of the previous release lives in the run's own files folder.
    MakePrivateFolder(KeptRunFilesFolder(run.stamp));
    const std::string kept = KeptRunFilesFolder(run.stamp) + "vt700_h.exe";
    std::ofstream(std::filesystem::path(win32ui::W(kept)), std::ios::binary)
        << "the release before";
    // Maps the installed program path to its kept copy, and ServicePack 4 and Build 0 to the
    // registry values to put back.
    run.programFiles = {{root + "program\\vt700_h.exe", KeptFileOf(kept)}};
    run.registryKept = true;
    run.registryKey = kUserVersionKey;
    run.registry = {{"ServicePack", 4u}, {"Build", 0u}};
    // Saved before the form is built, so the start page finds it and offers "Откат".
    SaveKeptRun(run);
    const auto targetText = [&target] {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The emptied registry makes the news button its widest, so the check below shows "Откат"
    // still fits between it and "Далее >".
    registry_ = FakeRegistry{}; // installed 7.0.0: the news build is new

    TFormUpgrade1 form(NewsBuild);
    form.Show();
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == form.Handle(); }));
    ASSERT_TRUE(Shown(form.Button4));
    EXPECT_EQ(Text(form.Button4), "Откат");
    EXPECT_LE(ChildRect(form.Button3).right, ChildRect(form.Button4).left);
    EXPECT_LE(ChildRect(form.Button4).right, ChildRect(form.Button1).left);
    Screenshot(form.Handle(), "win32_wiz_start_page_rollback.png");

    // No answer is scripted, so the question counts as No: the memo reports nothing changed, the
    // file keeps its text, and the button stays.
    Click(form.Button4);
    ASSERT_EQ(views_.dialogs.questions.size(), 1u);
    EXPECT_EQ(views_.dialogs.questions[0],
              "Вернуть установку к состоянию до обновления 13.12.2026 12:00:00?");
    EXPECT_EQ(Lines(form.Memo1).back(), "Откат не выполнен: ничего не изменено.");
    EXPECT_EQ(targetText(), "this release");
    EXPECT_TRUE(Shown(form.Button4));

    // Answering Yes restores the file and both registry values, hides the button and logs the
    // rollback event.
    views_.dialogs.answers = {true};
    Click(form.Button4);
    EXPECT_EQ(Lines(form.Memo1).back(),
              "Установка возвращена к состоянию до обновления 13.12.2026 12:00:00.");
    EXPECT_EQ(targetText(), "the release before");
    EXPECT_EQ(f_ReadRegistryInt("ServicePack"), 4);
    EXPECT_EQ(f_ReadRegistryInt("Build"), 0);
    EXPECT_FALSE(Shown(form.Button4));
    const std::vector<int> events = LoggedEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), kEventRollback), events.end());
    Screenshot(form.Handle(), "win32_wiz_start_page_rolled_back.png");
}

TEST_F(WizardWin32, NewsButtonOpensTheNewsWindowModallyOverTheWizard) {
    vtSetting().Profile.ExtendedModules = true;
    const ScopedShowNewsHandler showNews(&ShowNewsWindow);
    TFormUpgrade1 form(ThisRelease);
    form.Show();
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == form.Handle(); }));
    HWND news = nullptr;
    bool wizardTookInput = true;
    RECT outer{};
    std::vector<std::string> tabs, sp5, sp0, sp5Again;
    bool memoFocused = false;
    // Click does not return until the modal news window closes. The first function therefore waits
    // for that window to exist and be active, and the second then inspects it from inside the
    // modal loop.
    WhenReady look(
        [&] {
            news = FindWindowW(TFormUpgrade2::kClassName, L"Новости");
            return news != nullptr && GetActiveWindow() == news;
        },
        [&] {
            // A modal window disables its owner, so the wizard should read as disabled here.
            wizardTookInput = IsWindowEnabled(form.Handle()) != FALSE;
            GetWindowRect(news, &outer);
            HWND tab = FindWindowExW(news, nullptr, WC_TABCONTROLW, nullptr);
            HWND memo = FindWindowExW(news, nullptr, L"EDIT", nullptr);
            memoFocused = memo && GetFocus() == memo;
            // Collects each tab's caption, marking the selected one, through TCM_GETITEMW into a
            // 32-character buffer.
            for (int i = 0; i < TabCtrl_GetItemCount(tab); ++i) {
                wchar_t text[32] = {};
                TCITEMW item{};
                item.mask = TCIF_TEXT;
                item.pszText = text;
                item.cchTextMax = 32;
                SendMessageW(tab, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
                tabs.push_back(win32ui::Utf8(text) +
                               (i == TabCtrl_GetCurSel(tab) ? " (selected)" : ""));
            }
            sp5 = Lines(memo);
            Screenshot(news, "win32_news_window.png");
            // The user picks a tab: the control tells its window, which refills the memo.
            auto select = [&](int index) {
                TabCtrl_SetCurSel(tab, index);
                NMHDR change{tab, 1, static_cast<UINT>(TCN_SELCHANGE)};
                SendMessageW(news, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&change));
                return Lines(memo);
            };
            sp0 = select(0);
            sp5Again = select(1);
            // Closing from inside the loop lets the Click below return.
            SendMessageW(news, WM_CLOSE, 0, 0);
        });
    Click(form.Button3); // returns when the news window is closed
    // If no news window appeared, the first message box text tells what the press showed instead.
    ASSERT_TRUE(look.ran()) << "no news window; messages: "
                            << (views_.dialogs.messages.empty() ? "" : views_.dialogs.messages[0]);
    EXPECT_FALSE(wizardTookInput) << "modal over the wizard";
    EXPECT_TRUE(IsWindowEnabled(form.Handle()));
    EXPECT_FALSE(IsWindow(news)) << "freed when closed";
    EXPECT_EQ(outer.right - outer.left, 569);
    EXPECT_EQ(outer.bottom - outer.top, 560);
    EXPECT_LE(std::abs(outer.left + outer.right - GetSystemMetrics(SM_CXSCREEN)), 1) << "centred";
    // Two tabs, with "SP 5" selected when the window opens.
    EXPECT_EQ(tabs, (std::vector<std::string>{"SP 0", "SP 5 (selected)"}));
    EXPECT_EQ(sp5, (std::vector<std::string>{"20.05.2013. Сборка 0", "", "", "", ""}));
    EXPECT_EQ(sp0, (std::vector<std::string>{"22.01.2013. Сборка 0", ""}));
    // Switching to "SP 0" and back must refill the memo, not append to it.
    EXPECT_EQ(sp5Again, sp5) << "nothing left over from the other tab";
    EXPECT_TRUE(memoFocused) << "the memo holds the focus";
}

TEST_F(WizardWin32, ExitLogsEvent9OnEveryPage) {
    // Zero, one and two presses reach the start, licence and install pages; the page's enum value
    // equals the press count.
    for (int presses = 0; presses < 3; ++presses) {
        SCOPED_TRACE(presses);
        ResetLog();
        TFormUpgrade1 form(ThisRelease);
        form.Show();
        for (int i = 0; i < presses; ++i) {
            // The licence must be ticked, or the press would leave the page unchanged.
            if (form.Page() == WizardPage::Licence)
                Click(form.CheckBox1);
            Click(form.Button1);
        }
        ASSERT_EQ(static_cast<int>(form.Page()), presses);
        HWND w = form.Handle();
        Click(form.Button2);
        EXPECT_FALSE(form.IsOpen());
        EXPECT_FALSE(IsWindow(w));
        // Whatever the page, the log holds only 0 and then the exit's 9.
        EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 9}));
    }
}

// While the install sequence runs, the window's message processing lets input
// through: "Выход", the close box (greyed in the system menu), Alt+F4 and a close
// request of another program must do nothing then, whatever the sequence's
// outcome; afterwards "Выход" closes the window and event 9 follows the sequence's.
TEST_F(WizardWin32, NoExitWhileTheInstallRunsThenExitAsBefore) {
    enum class End { Completes, Fails, Throws };
    for (End end : {End::Completes, End::Fails, End::Throws}) {
        SCOPED_TRACE(static_cast<int>(end));
        ResetLog();
        TFormUpgrade1 form(ThisRelease);
        // With this set, closing the window posts WM_QUIT, which is checked after the final exit.
        form.SetQuitOnClose(true); // as the program's window
        form.Show();
        const HWND w = form.Handle();
        auto closeGreyed = [w] {
            return (GetMenuState(GetSystemMenu(w, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
        };
        bool exitDisabled = false, closeBoxGreyed = false, stayedOpen = false;
        const ScopedInstallSequence sequence([&](WizardView&) -> int {
            // Events 3 and 4 bracket the attempts, so a 9 between them would show an exit during
            // the install.
            LogEvent(3);
            exitDisabled = !IsWindowEnabled(form.Button2);
            closeBoxGreyed = closeGreyed();
            Click(form.Button2);
            // The notification a press would send, had the button not been disabled.
            SendMessageW(w, WM_COMMAND, MAKEWPARAM(TFormUpgrade1::kButton2, BN_CLICKED),
                         reinterpret_cast<LPARAM>(form.Button2));
            // Posted messages reach the window only through the pump below, as they would during
            // the sequence's own message processing.
            PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); // the close box, Alt+F4
            PostMessageW(w, WM_CLOSE, 0, 0);             // another program's request
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            stayedOpen = form.IsOpen() && IsWindow(w);
            LogEvent(4);
            // The exception must not leave Click: after it the test still sees the log 0, 3, 4 and
            // the window open.
            if (end == End::Throws)
                throw std::runtime_error("сбой");
            return end == End::Completes ? 0 : 1;
        });
        ToInstallPage(form);
        Click(form.Button1);
        EXPECT_TRUE(exitDisabled);
        EXPECT_TRUE(closeBoxGreyed);
        EXPECT_TRUE(stayedOpen);
        ASSERT_TRUE(form.IsOpen());
        EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 3, 4}));
        EXPECT_TRUE(IsWindowEnabled(form.Button2));
        EXPECT_FALSE(closeGreyed());
        MSG quit;
        // None of the refused closes may leave a WM_QUIT in the queue.
        EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
            << "a quit message would cut the next message box short";
        Click(form.Button2);
        EXPECT_FALSE(form.IsOpen());
        EXPECT_FALSE(IsWindow(w));
        // The exit posts WM_QUIT, removed here so it cannot reach the next iteration's form.
        EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 3, 4, 9}));
    }
}

// "Всё ОК" of service mode closes the window from inside the install sequence:
// the close waits until the sequence has finished its last step.
TEST_F(WizardWin32, AClosingRequestFromTheInstallWaitsForItsEnd) {
    TFormUpgrade1 form(ThisRelease);
    form.Show();
    bool openAfterClose = false;
    const ScopedInstallSequence sequence([&](WizardView& view) {
        // The close request is held: the form is still open after this call, and it closes only
        // once the sequence returns, logging 9.
        view.CloseWindow();
        openAfterClose = form.IsOpen();
        view.ZapisLabel("");
        return 0;
    });
    ToInstallPage(form);
    Click(form.Button1);
    EXPECT_TRUE(openAfterClose);
    EXPECT_FALSE(form.IsOpen());
    EXPECT_EQ(LoggedEvents(), (std::vector<int>{0, 9}));
}

} // namespace
} // namespace vt::test
