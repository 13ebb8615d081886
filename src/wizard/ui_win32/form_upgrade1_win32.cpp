/*
 * Builds and runs the wizard's main window with raw Win32 calls: a heading panel with a drawn
 * picture, three sheets with hidden tabs for start, licence and install, and a button bar.
 * Messages reach the object through the pointer kept in GWLP_USERDATA. Button presses run through
 * Handled, which catches exceptions and postpones any close asked for until the outermost handler
 * returns. The page logic in pages_ and StartPageCreate drives the window through the WizardView
 * methods at the end. Those methods paint at once and pump paint messages, because long steps run
 * on this thread without a message loop.
 */
#include "wizard/ui_win32/form_upgrade1_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "migration/dm_service_pack.h"
#include "startup/event_log.h"
#include "wizard/news.h"
#include "wizard/ui_win32/licence_text.h"

namespace vt {
namespace {

using win32ui::W;

// The page area gets what the two panels leave of the client height: 466 - 81 - 55 = 330 pixels.
constexpr int kPanel1Height = 81;
constexpr int kPanel2Height = 55;
constexpr int kPageBorder = 2; // the page control's frame around its sheets
constexpr int kSheetMargin = 4;
// Timer id and period of the news button's blinking: the font flips between regular and bold every
// 500 ms.
constexpr UINT_PTR kTimer1 = 1;
constexpr UINT kTimer1Interval = 500;

// Errors must not cross the window procedure; they are shown like any other
// message of the program.
template <typename Step> void Guarded(Step step) {
    try {
        step();
    } catch (const std::exception& error) {
        // If showing the message fails too, the text goes to standard error, so no std::exception
        // leaves Guarded.
        try {
            dialogs().ShowMessage(error.what());
        } catch (const std::exception&) {
            std::cerr << error.what() << '\n';
        }
    }
}

// The static initialiser runs on the first call only, so the class is registered once per process,
// and a failed registration is not tried again.
void RegisterFormClass() {
    static const bool done = [] {
        win32ui::InitControls();
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW; // replaced per window once it is created
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = TFormUpgrade1::kClassName;
        return RegisterClassW(&wc) != 0;
    }();
    (void)done;
}

// Invalidates the window with its frame and all children and repaints them before returning,
// rather than waiting for WM_PAINT to come from the queue.
void PaintNow(HWND window) {
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// The window style: single border, only the system menu's close button.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

// One colour between two, t in [0, 1].
COLORREF Blend(COLORREF a, COLORREF b, double t) {
    // Each channel moves linearly from a to b and is rounded; with t = 0.5 between 0 and 255 it
    // gives lround(127.5) = 128.
    auto mix = [t](int x, int y) { return static_cast<BYTE>(std::lround(x + (y - x) * t)); };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
               mix(GetBValue(a), GetBValue(b)));
}

} // namespace

int Win32ProgressBar::Position() const {
    return static_cast<int>(SendMessageW(bar_, PBM_GETPOS, 0, 0));
}

void Win32ProgressBar::SetPosition(int position) {
    // Positions are clamped to [0, Maximum()], so 150 with a maximum of 100 sets 100. Painting and
    // pumping follow so the bar moves during blocking work.
    SendMessageW(bar_, PBM_SETPOS, std::clamp(position, 0, Maximum()), 0);
    PaintNow(bar_);
    win32ui::PumpPaintMessages();
}

int Win32ProgressBar::Maximum() const {
    // With FALSE, PBM_GETRANGE returns the upper bound of the range.
    return static_cast<int>(SendMessageW(bar_, PBM_GETRANGE, FALSE, 0));
}

void Win32ProgressBar::SetMaximum(int maximum) {
    // The position is read before the range changes and then clamped into the new range: shrinking
    // the maximum from 100 to 40 moves a position of 70 to 40.
    const int position = Position();
    SendMessageW(bar_, PBM_SETRANGE32, 0, maximum);
    SendMessageW(bar_, PBM_SETPOS, std::clamp(position, 0, maximum), 0);
    PaintNow(bar_);
}

void PaintProductPicture(HDC dc, const RECT& area) {
    // Drawn on a 70 x 81 design and scaled proportionally into the area.
    const double scale = std::min((area.right - area.left) / 70.0, (area.bottom - area.top) / 81.0);
    // Centres the scaled design; in a 70 x 162 area the scale is min(1, 2) = 1 and the picture
    // starts (162 - 81) / 2 = 40.5 pixels down.
    const double ox = area.left + ((area.right - area.left) - 70 * scale) / 2;
    const double oy = area.top + ((area.bottom - area.top) - 81 * scale) / 2;
    auto X = [&](double x) { return static_cast<int>(std::lround(ox + x * scale)); };
    auto Y = [&](double y) { return static_cast<int>(std::lround(oy + y * scale)); };
    // Draws one rectangle in design units, rounded when round > 0. The DC's previous brush and pen
    // are selected back before the new ones are deleted.
    auto box = [&](COLORREF fill, COLORREF line, double l, double t, double r, double b,
                   int round) {
        HBRUSH brush = CreateSolidBrush(fill);
        HPEN pen = CreatePen(PS_SOLID, 1, line);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        if (round > 0)
            RoundRect(dc, X(l), Y(t), X(r), Y(b), round, round);
        else
            Rectangle(dc, X(l), Y(t), X(r), Y(b));
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(brush);
        DeleteObject(pen);
    };
    const COLORREF frameLine = RGB(90, 90, 90);
    box(RGB(245, 245, 240), frameLine, 6, 6, 64, 75, 4);
    // Two sashes side by side, each with its glass: sky from light to deep blue
    // along the diagonal, and a gleam.
    for (int i = 0; i < 2; ++i) {
        const double left = 10 + i * 26;
        box(RGB(230, 230, 225), frameLine, left, 10, left + 24, 71, 0);
        const int gl = X(left + 3), gt = Y(13), gr = X(left + 21), gb = Y(68);
        // The gradient parameter is the pixel's x plus y offset over the glass's width plus
        // height, so it runs from 0 at the top-left towards 1 at the bottom-right.
        const double span = (gr - gl) + (gb - gt);
        for (int y = gt; y < gb; ++y)
            for (int x = gl; x < gr; ++x)
                SetPixel(
                    dc, x, y,
                    Blend(RGB(170, 215, 250), RGB(60, 130, 200), ((x - gl) + (y - gt)) / span));
        // The null brush keeps the outline from painting over the gradient just drawn.
        HBRUSH none = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        HPEN edge = CreatePen(PS_SOLID, 1, RGB(70, 100, 140));
        HGDIOBJ oldBrush = SelectObject(dc, none);
        HGDIOBJ oldPen = SelectObject(dc, edge);
        Rectangle(dc, gl, gt, gr, gb);
        // The gleam's width scales with the picture but never goes below one pixel.
        HPEN gleam =
            CreatePen(PS_SOLID, std::max(1, static_cast<int>(2 * scale)), RGB(225, 240, 252));
        SelectObject(dc, gleam);
        MoveToEx(dc, X(left + 7), Y(27), nullptr);
        LineTo(dc, X(left + 17), Y(17));
        // The DC gets its old brush and pen back before both pens are deleted.
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(edge);
        DeleteObject(gleam);
    }
    // The handle on the right sash.
    box(RGB(200, 200, 195), frameLine, 55, 36, 59, 48, 3);
}

std::wstring LicenceText() {
    // The edit control breaks lines at CR LF only.
    std::wstring text = W(std::string(CarriedLicenceText()));
    std::wstring out;
    // Leaves room for about one added CR per 16 characters.
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR goes in only before a bare LF, so text already in CR LF is kept as it is; "a\nb"
        // becomes "a\r\nb".
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
            out += L'\r';
        out += text[i];
    }
    return out;
}

// Order matters. The class is registered before the window exists, and the object pointer and
// procedure are installed before any control is built. The bar is attached in BuildPages before
// sink_ takes it, and both reporters are in place before StartPageCreate writes to the memos or
// the log.
TFormUpgrade1::TFormUpgrade1(VersionReader reader)
    : font_(win32ui::PixelFont(L"Arial", 12)),
      headingFont_(win32ui::PixelFont(L"Arial Narrow", 19, true)),
      licenceFont_(win32ui::PixelFont(L"MS Sans Serif", 13)),
      newsFont_(win32ui::PixelFont(L"Arial", 12)),
      newsBoldFont_(win32ui::PixelFont(L"Arial", 12, true)),
      memo2Brush_(CreateSolidBrush(GetSysColor(COLOR_WINDOW))) {
    RegisterFormClass();
    // The outer size is the client size of 558 x 466 plus the frame that kFormStyle adds, centred
    // on the screen.
    const SIZE outer =
        win32ui::OuterSize(kFormStyle, WS_EX_CONTROLPARENT, kClientWidth, kClientHeight);
    const POINT at = win32ui::CentredOnScreen(outer.cx, outer.cy);
    handle_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, W(kDesignCaption).c_str(),
                              kFormStyle, at.x, at.y, outer.cx, outer.cy, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (!handle_)
        throw std::runtime_error("Окно программы не создаётся (" + std::to_string(GetLastError()) +
                                 ")");
    // Until this pointer is stored, messages go straight to DefWindowProcW through the class, so
    // creation messages never reach Handle.
    SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    BuildPanel1();
    BuildPanel2();
    BuildPages();
    sink_.emplace(&bar_);
    // A log that cannot be written is told on the page the user is looking at.
    logFailures_.emplace([this](const std::string& text) {
        IsWindowVisible(TabSheet3) ? ZapisMemo3(text) : ZapisMemo1(text);
    });
    startResult_ = StartPageCreate(*this, reader);
}

TFormUpgrade1::~TFormUpgrade1() {
    if (handle_) {
        // With the user data cleared, the messages DestroyWindow sends go to the default
        // procedure. Handle's WM_DESTROY branch, and so PostQuitMessage, does not run when the
        // form is destroyed this way.
        SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
        DestroyWindow(handle_);
    }
    // The brush goes after the window, which hands it out in WM_CTLCOLORSTATIC.
    DeleteObject(memo2Brush_);
}

void TFormUpgrade1::BuildPanel1() {
    win32ui::PanelLook heading = win32ui::PanelLook::Raised(1);
    heading.caption = W(kStartHeading);
    heading.captionIndent = 1;
    heading.font = headingFont_.get();
    Panel1 = win32ui::CreatePanel(handle_, 0, 0, kClientWidth, kPanel1Height, heading);
    win32ui::PanelLook picture;
    picture.paint = &PaintProductPicture;
    // Image1 sits against Panel1's right edge, inside its 1-pixel raised border: x = 558 - 1 - 70
    // = 487.
    Image1 = win32ui::CreatePanel(Panel1, kClientWidth - 1 - 70, 0, 70, kPanel1Height, picture);
}

void TFormUpgrade1::BuildPanel2() {
    Panel2 = win32ui::CreatePanel(handle_, 0, kClientHeight - kPanel2Height, kClientWidth,
                                  kPanel2Height, win32ui::PanelLook::Raised(1));
    const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    // Each button is 75 x 25 at y 16 in the 55-pixel bar. Button3 gets its own font, so the news
    // blinking can change it alone.
    Button1 = win32ui::CreateControl(Panel2, L"BUTTON", L"Далее >", button, 328, 16, 75, 25,
                                     kButton1, font_.get());
    Button2 = win32ui::CreateControl(Panel2, L"BUTTON", L"Выход", button, 470, 16, 75, 25, kButton2,
                                     font_.get());
    Button3 = win32ui::CreateControl(Panel2, L"BUTTON", L"Новости", button, 8, 16, 75, 25, kButton3,
                                     newsFont_.get());
    // Between the news (which may grow to twice its width) and Далее; shown only
    // when there is an upgrade to put back.
    Button4 = win32ui::CreateControl(Panel2, L"BUTTON", L"Откат", button & ~WS_VISIBLE, 245, 16, 75,
                                     25, kButton4, font_.get());
}

void TFormUpgrade1::BuildPages() {
    // The tabs are hidden: only the program changes pages, by showing one sheet.
    const int height = kClientHeight - kPanel1Height - kPanel2Height;
    // The page area fills the band between the two panels. Each sheet sits inside its 2-pixel
    // border, at 558 - 4 = 554 by 330 - 4 = 326.
    PageControl1 = win32ui::CreatePanel(handle_, 0, kPanel1Height, kClientWidth, height,
                                        win32ui::PanelLook::Raised(kPageBorder));
    const int sw = kClientWidth - 2 * kPageBorder;
    const int sh = height - 2 * kPageBorder;
    auto sheet = [&] {
        HWND s = win32ui::CreatePanel(PageControl1, kPageBorder, kPageBorder, sw, sh,
                                      win32ui::PanelLook::Plain());
        // Every sheet starts hidden; TabSheet1 is shown only after all three exist.
        ShowWindow(s, SW_HIDE);
        return s;
    };
    const int mw = sw - 2 * kSheetMargin;
    const DWORD memo = WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL;

    TabSheet1 = sheet(); // "Начало"
    Memo1 = win32ui::CreateControl(TabSheet1, L"EDIT", L"", memo, kSheetMargin, kSheetMargin, mw,
                                   sh - 2 * kSheetMargin, kMemo1, font_.get());

    TabSheet2 = sheet(); // "Лиц. соглашение"
    // The 41 pixels under the licence hold the check box, 12 pixels below the memo.
    const int licenceHeight = sh - 2 * kSheetMargin - 41;
    Memo2 = win32ui::CreateControl(TabSheet2, L"EDIT", LicenceText(),
                                   memo | WS_VSCROLL | WS_TABSTOP, kSheetMargin, kSheetMargin, mw,
                                   licenceHeight, kMemo2, licenceFont_.get(), WS_EX_CLIENTEDGE);
    CheckBox1 =
        win32ui::CreateControl(TabSheet2, L"BUTTON", L"Я принимаю условия лицензионного соглашения",
                               WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, kSheetMargin + 8,
                               kSheetMargin + licenceHeight + 12, 400, 17, kCheckBox1, font_.get());

    TabSheet3 = sheet(); // "Установка"
    // The 75 pixels under Memo3 hold Label2 at 32 and the 21-pixel progress bar at their bottom.
    const int memo3Height = sh - 2 * kSheetMargin - 75;
    Memo3 = win32ui::CreateControl(TabSheet3, L"EDIT", L"", memo, kSheetMargin, kSheetMargin, mw,
                                   memo3Height, kMemo3, font_.get());
    const int panelTop = kSheetMargin + memo3Height;
    Label2 = win32ui::CreateControl(TabSheet3, L"STATIC", L"............",
                                    WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kSheetMargin + 8,
                                    panelTop + 32, mw - 16, 16, kLabel2, font_.get());
    ProgressBarControl =
        win32ui::CreateControl(TabSheet3, PROGRESS_CLASSW, L"", WS_VISIBLE | PBS_SMOOTH,
                               kSheetMargin, panelTop + 75 - 21, mw, 21, 0, nullptr);
    // Range 0 to 100; Win32ProgressBar reads this range back for its clamping.
    SendMessageW(ProgressBarControl, PBM_SETRANGE32, 0, 100);
    SendMessageW(ProgressBarControl, PBM_SETSTEP, 1, 0);
    bar_.Attach(ProgressBarControl);
    ShowWindow(TabSheet1, SW_SHOW);
}

void TFormUpgrade1::Show() {
    ShowWindow(handle_, SW_SHOW);
    SetForegroundWindow(handle_);
    PaintNow(handle_);
}

LRESULT CALLBACK TFormUpgrade1::Procedure(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    // Before the constructor stores the pointer, and after the destructor or WM_NCDESTROY clears
    // it, messages go to the default procedure.
    auto* form = reinterpret_cast<TFormUpgrade1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form)
        return DefWindowProcW(window, message, wp, lp);
    return form->Handle(message, wp, lp);
}

LRESULT TFormUpgrade1::Handle(UINT message, WPARAM wp, LPARAM lp) {
    HWND window = handle_;
    switch (message) {
    case WM_COMMAND:
        // Only clicks are handled. The check box's state is read from the control after
        // BS_AUTOCHECKBOX has already toggled it.
        if (HIWORD(wp) == BN_CLICKED) {
            switch (LOWORD(wp)) {
            case kButton1:
                Button1Click();
                return 0;
            case kButton2:
                Button2Click();
                return 0;
            case kButton3:
                Button3Click();
                return 0;
            case kButton4:
                Button4Click();
                return 0;
            case kCheckBox1:
                CheckBox1Click(SendMessageW(CheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED);
                return 0;
            default:
                break;
            }
        }
        break;
    case WM_CTLCOLORSTATIC:
        // Read-only memos take the page's colour; the licence reads on white.
        if (reinterpret_cast<HWND>(lp) == Memo2) {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            // The form owns this brush, and it must outlive the window.
            return reinterpret_cast<LRESULT>(memo2Brush_);
        }
        break;
    case WM_ACTIVATE:
        // Activation by click or by keyboard both count; deactivation does not.
        if (LOWORD(wp) != WA_INACTIVE)
            FormActivate();
        break;
    case WM_TIMER:
        if (wp == kTimer1) {
            Timer1Timer();
            return 0;
        }
        break;
    case WM_SETCURSOR:
        // Returning TRUE keeps the default procedure from putting back the class's arrow while
        // busy_ is set.
        if (busy_) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_CLOSE:
        // The close box, Alt+F4 or another program's request while the install
        // sequence runs: the window stays (no quit message either, which would cut
        // the sequence's later message boxes short).
        if (!exitEnabled_)
            return 0;
        if (handlerDepth_ > 0) {
            closeRequested_ = true; // after the handler that runs now
            return 0;
        }
        Close();
        return 0;
    case WM_DESTROY:
        // The blinking timer stops with the window.
        KillTimer(window, kTimer1);
        if (quitOnClose_)
            PostQuitMessage(0);
        break;
    case WM_NCDESTROY:
        // After WM_NCDESTROY the handle is no longer valid. IsOpen turns false, and Close and the
        // destructor skip DestroyWindow.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        handle_ = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wp, lp);
}

void TFormUpgrade1::FormActivate() {
    // Only the first activation draws attention to the news; later ones change nothing.
    if (activatedOnce_)
        return;
    activatedOnce_ = true;
    // Without the news flag the first activation is still used up, so later activations never
    // start the blinking.
    if (!wizardValues().NewsFlag)
        return;
    newsFont_ = win32ui::PixelFont(L"Arial", 16); // size 12 at 96 dots per inch
    newsBoldFont_ = win32ui::PixelFont(L"Arial", 16, true);
    SetButton3Font();
    // Appends " !!!" to the caption the button has now.
    SetWindowTextW(Button3, (win32ui::WindowText(Button3) + L" !!!").c_str());
    RECT r;
    GetWindowRect(Button3, &r);
    // SWP_NOMOVE keeps the left edge, so the button grows to the right: 75 becomes 150 and ends at
    // x 158, short of Button4 at 245.
    SetWindowPos(Button3, nullptr, 0, 0, (r.right - r.left) * 2, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // timer1Enabled_ records whether SetTimer succeeded; if it fails there is no blinking.
    timer1Enabled_ = SetTimer(handle_, kTimer1, kTimer1Interval, nullptr) != 0;
}

void TFormUpgrade1::Timer1Timer() {
    // The timer is stopped and set again on each tick, so each flip waits a full period. A failing
    // SetTimer ends the blinking and leaves timer1Enabled_ false.
    KillTimer(handle_, kTimer1);
    timer1Enabled_ = false;
    button3Bold_ = !button3Bold_;
    SetButton3Font();
    timer1Enabled_ = SetTimer(handle_, kTimer1, kTimer1Interval, nullptr) != 0;
}

void TFormUpgrade1::SetButton3Font() {
    HFONT font = button3Bold_ ? newsBoldFont_.get() : newsFont_.get();
    // TRUE makes the button redraw with the new font.
    SendMessageW(Button3, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    PaintNow(Button3);
}

// A button's step, guarded; a close asked for meanwhile (the window's own, or
// the program's) is done once the outermost step has ended.
void TFormUpgrade1::Handled(const std::function<void()>& step) {
    // Guarded catches std::exception, so the depth count comes back down even when the step fails.
    ++handlerDepth_;
    Guarded(step);
    --handlerDepth_;
    // Only the outermost step carries out a postponed close, so a step entered while another runs
    // never destroys the window under it.
    if (handlerDepth_ == 0 && closeRequested_) {
        closeRequested_ = false;
        Close();
    }
}

void TFormUpgrade1::Button1Click() {
    Handled([this] { pages_.Button1Click(); });
}

void TFormUpgrade1::Button4Click() {
    Handled([this] { pages_.RollbackClick(); });
}

void TFormUpgrade1::Button2Click() {
    if (exitEnabled_) // a press that bypasses the disabled button too
        Close();
}

void TFormUpgrade1::Button3Click() {
    Handled([] { ShowNews(); });
}

void TFormUpgrade1::CheckBox1Click(bool checked) {
    pages_.CheckBox1Click(checked);
}

void TFormUpgrade1::FormClose() {
    LogEvent(9);
}

void TFormUpgrade1::Close() {
    // The window is destroyed even if FormClose throws, because Guarded only reports the error.
    if (!handle_)
        return;
    Guarded([this] { FormClose(); });
    DestroyWindow(handle_);
}

void TFormUpgrade1::AddLine(HWND memo, int& lines, const std::string& text) {
    // A new line under the others; the first one starts the memo.
    const std::wstring line = (lines > 0 ? L"\r\n" : L"") + W(text);
    ++lines;
    // The caret moves to the end first, so a selection made by the user does not put the text in
    // the middle. EM_SCROLLCARET keeps the newest line in view.
    const LRESULT end = GetWindowTextLengthW(memo);
    SendMessageW(memo, EM_SETSEL, end, end);
    SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    SendMessageW(memo, EM_SCROLLCARET, 0, 0);
    PaintNow(memo);
    win32ui::PumpPaintMessages();
}

void TFormUpgrade1::ZapisLabel(const std::string& text) {
    win32ui::SetWindowTextUtf8(Label2, text);
    PaintNow(Label2);
    win32ui::PumpPaintMessages();
}

void TFormUpgrade1::ZapisMemo1(const std::string& text) {
    AddLine(Memo1, memo1Lines_, text);
}

void TFormUpgrade1::ZapisMemo3(const std::string& text) {
    AddLine(Memo3, memo3Lines_, text);
}

void TFormUpgrade1::SetButton1Visible(bool visible) {
    // SW_SHOWNA shows the control without activating it, so the focus stays where it was; the
    // other visibility setters below do the same.
    ShowWindow(Button1, visible ? SW_SHOWNA : SW_HIDE);
}

void TFormUpgrade1::SetButton3Visible(bool visible) {
    ShowWindow(Button3, visible ? SW_SHOWNA : SW_HIDE);
}

void TFormUpgrade1::SetRollbackVisible(bool visible) {
    ShowWindow(Button4, visible ? SW_SHOWNA : SW_HIDE);
}

void TFormUpgrade1::SetProgressBarVisible(bool visible) {
    ShowWindow(ProgressBarControl, visible ? SW_SHOWNA : SW_HIDE);
}

void TFormUpgrade1::SetLabel2Visible(bool visible) {
    ShowWindow(Label2, visible ? SW_SHOWNA : SW_HIDE);
}

void TFormUpgrade1::SetCaption(const std::string& caption) {
    win32ui::SetWindowTextUtf8(handle_, caption);
}

void TFormUpgrade1::SetBusyCursor(bool busy) {
    busy_ = busy;
    SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

void TFormUpgrade1::CloseWindow() {
    if (handlerDepth_ > 0) {
        closeRequested_ = true; // the handler that asks for it finishes first
        return;
    }
    Close();
}

void TFormUpgrade1::ShowPage(WizardPage page) {
    // WizardPage's values are used as indexes 0 to 2 into these three sheets, in this order.
    const HWND sheets[] = {TabSheet1, TabSheet2, TabSheet3};
    const HWND shown = sheets[static_cast<int>(page)];
    // The new sheet is shown before the others are hidden, so the page area always has a sheet on
    // it.
    ShowWindow(shown, SW_SHOWNA);
    for (HWND sheet : sheets)
        if (sheet != shown)
            ShowWindow(sheet, SW_HIDE);
    PaintNow(PageControl1);
}

void TFormUpgrade1::SetHeading(const std::string& text) {
    win32ui::SetPanelCaption(Panel1, W(text));
}

void TFormUpgrade1::SetButton1Caption(const std::string& caption) {
    win32ui::SetWindowTextUtf8(Button1, caption);
}

void TFormUpgrade1::SetButton1Enabled(bool enabled) {
    EnableWindow(Button1, enabled);
}

void TFormUpgrade1::SetExitEnabled(bool enabled) {
    // exitEnabled_ also guards WM_CLOSE and Button2Click, so a disabled exit holds against the
    // close box and Alt+F4 as well.
    exitEnabled_ = enabled;
    EnableWindow(Button2, enabled);
    // The close box follows the system menu's "Close".
    if (HMENU menu = GetSystemMenu(handle_, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    PaintNow(Button2);
    win32ui::PumpPaintMessages();
}

} // namespace vt
