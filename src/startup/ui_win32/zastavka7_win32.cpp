/*
 * Builds the Win32 splash window of the start-up sequence: a plain window class registered once, a
 * topmost borderless tool popup, and on it a raised panel with three static labels and a progress
 * bar. Win32SplashView owns one such window from Show to Close. Step and Caption do nothing
 * outside that span and paint their control at once. The panel forwards its controls' messages to
 * the popup, whose procedure is DefWindowProcW.
 */
#include "startup/ui_win32/zastavka7_win32.h"

#include <commctrl.h>

#include <algorithm>

namespace vt {
namespace {

constexpr int kProgressStep = 10;

void RegisterSplashClass() {
    static const bool done = [] {
        win32ui::InitControls();
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = TFormZastavka7::kClassName;
        return RegisterClassW(&wc) != 0;
    }();
    (void)done;
}

void PaintNow(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

} // namespace

TFormZastavka7::TFormZastavka7()
    : font_(win32ui::PixelFont(L"Arial", 16)), stepFont_(win32ui::PixelFont(L"Arial", 11)) {
    RegisterSplashClass();
    // No border, on top, and no button on the taskbar: not a main window.
    const POINT at = win32ui::CentredOnScreen(kClientWidth, kClientHeight);
    // The window is created without WS_VISIBLE, so it stays hidden until Show.
    handle_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, at.x,
                              at.y, kClientWidth, kClientHeight, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    Panel1 = win32ui::CreatePanel(handle_, 0, 0, kClientWidth, kClientHeight,
                                  win32ui::PanelLook::Raised(kBevel));
    const int inner = kClientWidth - 2 * kBevel;
    const DWORD label = WS_VISIBLE | SS_NOPREFIX;
    Label1 = win32ui::CreateControl(Panel1, L"STATIC", L"Пожалуйста, подождите.", label | SS_CENTER,
                                    kBevel, 14, inner, 24, 1, font_.get());
    Label2 = win32ui::CreateControl(Panel1, L"STATIC", L"Идет проверка системы...",
                                    label | SS_CENTER, kBevel, 42, inner, 24, 2, font_.get());
    Label3 = win32ui::CreateControl(Panel1, L"STATIC", L"...", label | SS_LEFT, 16, 84, inner - 28,
                                    16, 3, stepFont_.get());
    // The bar is the panel's bottom strip: y = 133 - 2 - 21 = 110 and width 380, just inside the
    // bevel.
    ProgressBar1 =
        win32ui::CreateControl(Panel1, PROGRESS_CLASSW, L"", WS_VISIBLE, kBevel,
                               kClientHeight - kBevel - kBarHeight, inner, kBarHeight, 4, nullptr);
    SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 100);
    SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
    // Creation handler: the design-time "..." gives way to the first step's text.
    SetWindowTextW(Label3, L"проверка системы ...");
}

TFormZastavka7::~TFormZastavka7() {
    // The body destroys the window before the font members are released, so the labels never hold
    // a deleted font.
    if (handle_ && IsWindow(handle_))
        DestroyWindow(handle_);
}

Win32SplashView::Win32SplashView() = default;
Win32SplashView::~Win32SplashView() = default;

void Win32SplashView::Show(int maximum) {
    window_ = std::make_unique<TFormZastavka7>();
    ShowWindow(window_->Handle(), SW_SHOW);
    // Widens the 0..100 range that the constructor set to 0..maximum.
    SendMessageW(window_->ProgressBar1, PBM_SETRANGE32, 0, maximum);
    // Paints the popup and all its controls before returning, so the window is drawn even if no
    // messages are processed next.
    RedrawWindow(window_->Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void Win32SplashView::Step() {
    if (!window_)
        return;
    HWND bar = window_->ProgressBar1;
    // With wParam FALSE, PBM_GETRANGE returns the upper limit; with maximum 35 the bar runs 10,
    // 20, 30, 35, 35.
    const int maximum = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    const int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    SendMessageW(bar, PBM_SETPOS, std::min(position + kProgressStep, maximum), 0);
    PaintNow(bar);
}

void Win32SplashView::Caption(const std::string& text) {
    if (!window_)
        return;
    win32ui::SetWindowTextUtf8(window_->Label3, text);
    PaintNow(window_->Label3);
}

void Win32SplashView::Close() {
    if (!window_)
        return;
    ShowWindow(window_->Handle(), SW_HIDE);
    window_.reset();
}

} // namespace vt
