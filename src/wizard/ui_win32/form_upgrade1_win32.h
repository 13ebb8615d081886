#pragma once
// TFormUpgrade1 made with the Win32 API: the wizard window, the program's main
// window. Three pages with hidden tabs (start page, licence, install page); the
// logic of each step lives in vt_core (start_page, wizard_pages), this class only
// shows it.
#include <functional>
#include <optional>
#include <string>

#include "migration/dm_service_pack.h"
#include "startup/event_log.h"

#include "startup/ui_win32/win32_ui.h"
#include "wizard/start_page.h"
#include "wizard/wizard_pages.h"
#include "wizard/wizard_view.h"

namespace vt {

// ProgressBar1 as the install sequence sees it: every change is painted at once,
// and the other windows get their paint messages too, since the long steps run
// on the window thread without a message loop.
class Win32ProgressBar : public ProgressBar {
  public:
    void Attach(HWND bar) { bar_ = bar; }
    int Position() const override;
    void SetPosition(int position) override;
    int Maximum() const override;
    void SetMaximum(int maximum) override;

  private:
    HWND bar_ = nullptr;
};

class TFormUpgrade1 : public WizardView {
  public:
    static constexpr const wchar_t* kClassName = L"TFormUpgrade1";
    static constexpr int kClientWidth = 558;
    static constexpr int kClientHeight = 466;
    // Control ids (found by them from outside too, e.g. by a test driving the window).
    enum ControlId {
        kButton1 = 101,
        kButton2,
        kButton3,
        kCheckBox1,
        kMemo1,
        kMemo2,
        kMemo3,
        kLabel2,
        kButton4,
    };

    // Builds the window (hidden, centred) and runs FormCreate, which logs event 0
    // first and may throw when the event log cannot be written.
    explicit TFormUpgrade1(VersionReader reader = GetProgramVersion);
    ~TFormUpgrade1() override;
    TFormUpgrade1(const TFormUpgrade1&) = delete;
    TFormUpgrade1& operator=(const TFormUpgrade1&) = delete;

    HWND Handle() const { return handle_; }
    // Shows the window and paints it.
    void Show();
    // True until the window is closed ("Выход", the close box, or CloseWindow).
    bool IsOpen() const { return handle_ != nullptr; }
    // Closing the window ends the program's message loop.
    void SetQuitOnClose(bool quit) { quitOnClose_ = quit; }

    StartPageResult StartResult() const { return startResult_; }
    WizardPage Page() const { return pages_.Page(); }
    bool Timer1Enabled() const { return timer1Enabled_; }
    bool Button3Bold() const { return button3Bold_; }

    // WizardView
    void ZapisLabel(const std::string& text) override;
    void ZapisMemo1(const std::string& text) override;
    void ZapisMemo3(const std::string& text) override;
    ProgressBar& ProgressBar1() override { return bar_; }
    void SetButton1Visible(bool visible) override;
    void SetButton3Visible(bool visible) override;
    void SetProgressBarVisible(bool visible) override;
    void SetLabel2Visible(bool visible) override;
    void SetCaption(const std::string& caption) override;
    void SetBusyCursor(bool busy) override;
    void CloseWindow() override;
    void ShowPage(WizardPage page) override;
    void SetHeading(const std::string& text) override;
    void SetButton1Caption(const std::string& caption) override;
    void SetButton1Enabled(bool enabled) override;
    void SetExitEnabled(bool enabled) override;
    void SetRollbackVisible(bool visible) override;

    // The window's parts, named as the suite's developers know them.
    HWND Panel1 = nullptr; // its caption is the page heading
    HWND Image1 = nullptr;
    HWND Panel2 = nullptr;
    HWND Button1 = nullptr;
    HWND Button2 = nullptr;
    HWND Button3 = nullptr;
    HWND Button4 = nullptr; // "Откат": the installation as before the newest upgrade
    HWND PageControl1 = nullptr;
    HWND TabSheet1 = nullptr;
    HWND TabSheet2 = nullptr;
    HWND TabSheet3 = nullptr;
    HWND Memo1 = nullptr;
    HWND Memo2 = nullptr;
    HWND CheckBox1 = nullptr;
    HWND Memo3 = nullptr;
    HWND Label2 = nullptr;
    HWND ProgressBarControl = nullptr; // ProgressBar1's control

    // Handlers, as the window's messages call them.
    void FormActivate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void CheckBox1Click(bool checked);
    void Timer1Timer();

  private:
    void Handled(const std::function<void()>& step);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wp, LPARAM lp);
    LRESULT Handle(UINT message, WPARAM wp, LPARAM lp);
    void BuildPanel1();
    void BuildPanel2();
    void BuildPages();
    void FormClose();
    void Close();
    void SetButton3Font();
    void AddLine(HWND memo, int& lines, const std::string& text);

    HWND handle_ = nullptr;
    win32ui::Font font_;        // Arial 12: the window's font
    win32ui::Font headingFont_; // Arial Narrow 19 bold: Panel1
    win32ui::Font licenceFont_; // MS Sans Serif 13: Memo2
    win32ui::Font newsFont_;    // Button3's own font, regular and bold
    win32ui::Font newsBoldFont_;
    HBRUSH memo2Brush_ = nullptr;
    Win32ProgressBar bar_;
    // While the window lives: the packs move its bar, and a log that cannot be
    // written is told on its pages. Set once the pages are built.
    std::optional<ScopedProgressSink> sink_;
    std::optional<ScopedLogFailureReporter> logFailures_;
    WizardPages pages_{*this};
    StartPageResult startResult_ = StartPageResult::InstallingNotPossible;
    int memo1Lines_ = 0;
    int memo3Lines_ = 0;
    bool activatedOnce_ = false;
    bool timer1Enabled_ = false;
    bool button3Bold_ = false;
    bool busy_ = false;
    bool quitOnClose_ = false;
    bool exitEnabled_ = true;     // off while the install sequence runs
    int handlerDepth_ = 0;        // inside a button's handler
    bool closeRequested_ = false; // CloseWindow from inside a handler
};

// The product picture of Image1 (a window frame, drawn rather than shipped),
// scaled proportionally into the rectangle.
void PaintProductPicture(HDC dc, const RECT& area);

// The licence agreement shown on the second page, carried inside the program.
std::wstring LicenceText();

} // namespace vt
