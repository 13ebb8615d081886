/*
 * Helpers shared by the Win32 windows: UTF-8 and UTF-16 conversion, pixel fonts, a panel window
 * class, child control creation, sizing and message pumps. InitControls registers the panel class
 * once, and CreatePanel calls it, so a panel can be created before anything else has run. A
 * panel's PanelLook is heap-allocated and passed as the creation parameter. WM_NCCREATE stores it
 * in the window's user data, painting and the caption calls read it from there, and WM_NCDESTROY
 * deletes it.
 */
#include "startup/ui_win32/win32_ui.h"

#include <commctrl.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace vt::win32ui {
namespace {

constexpr wchar_t kPanelClass[] = L"TPanel";

// Null when the window carries no PanelLook, for example after WM_NCDESTROY has cleared it.
PanelLook* LookOf(HWND panel) {
    return reinterpret_cast<PanelLook*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// One ring of a bevel: light on the top and left edges, dark on the others.
void BevelRing(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
    HPEN light = CreatePen(PS_SOLID, 1, topLeft);
    HPEN dark = CreatePen(PS_SOLID, 1, bottomRight);
    HGDIOBJ old = SelectObject(dc, light);
    MoveToEx(dc, r.left, r.bottom - 1, nullptr);
    LineTo(dc, r.left, r.top);
    LineTo(dc, r.right - 1, r.top);
    SelectObject(dc, dark);
    LineTo(dc, r.right - 1, r.bottom - 1);
    // LineTo stops short of its end point, so ending at left - 1 makes the dark line reach the
    // bottom-left pixel, which the left edge had drawn light.
    LineTo(dc, r.left - 1, r.bottom - 1);
    SelectObject(dc, old);
    DeleteObject(light);
    DeleteObject(dark);
}

// The order matters: background first, then the optional painter, then the bevel rings from the
// edge inward, then the caption inside the innermost ring. With bevel 2 on a 384x133 panel the
// rings are (0,0,384,133) and (1,1,383,132), and the caption box starts as (2,2,382,131) plus
// captionIndent.
void PaintPanel(HWND panel, HDC dc) {
    const PanelLook* look = LookOf(panel);
    RECT r;
    GetClientRect(panel, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (!look)
        return;
    if (look->paint)
        look->paint(dc, r);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF dark = GetSysColor(COLOR_BTNSHADOW);
    RECT ring = r;
    for (int i = 0; i < look->bevel; ++i) {
        // A sunken panel swaps the colours, so its top and left edges are the dark ones.
        BevelRing(dc, ring, look->raised ? light : dark, look->raised ? dark : light);
        InflateRect(&ring, -1, -1);
    }
    if (!look->caption.empty()) {
        HGDIOBJ old = look->font ? SelectObject(dc, look->font) : nullptr;
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        RECT text = ring;
        text.left += look->captionIndent;
        DrawTextW(dc, look->caption.c_str(), static_cast<int>(look->caption.size()), &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
        if (old)
            SelectObject(dc, old);
    }
}

LRESULT CALLBACK PanelProcedure(HWND panel, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_NCCREATE:
        // lpCreateParams is the PanelLook that CreatePanel allocated; from here until WM_NCDESTROY
        // it belongs to the window.
        SetWindowLongPtrW(
            panel, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        break;
    case WM_NCDESTROY:
        delete LookOf(panel);
        SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
        break;
    case WM_ERASEBKGND:
        return 1; // WM_PAINT fills the whole panel
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(panel, &ps);
        PaintPanel(panel, dc);
        EndPaint(panel, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintPanel(panel, reinterpret_cast<HDC>(wp));
        return 0;
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSCROLLBAR:
        // The top != panel check keeps a panel that has no parent from sending these messages to
        // itself over and over.
        if (HWND top = GetAncestor(panel, GA_ROOT); top && top != panel)
            return SendMessageW(top, message, wp, lp);
        break;
    default:
        break;
    }
    return DefWindowProcW(panel, message, wp, lp);
}

} // namespace

// The strict conversion runs first; only its exception leads to the lenient path.
std::wstring W(const std::string& utf8) {
    try {
        return win32::Utf8ToWide(utf8);
    } catch (const std::exception&) {
        // Text from outside (a server's message) that is not UTF-8: shown with
        // replacement characters rather than not at all.
        const int n =
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring out(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
        return out;
    }
}

std::string Utf8(const std::wstring& wide) {
    return win32::WideToUtf8Lenient(wide);
}

Font PixelFont(const wchar_t* face, int pixels, bool bold) {
    // In CreateFontW a negative height selects by character height rather than by cell height.
    return Font(CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                            RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face));
}

void InitControls() {
    // A function-local static runs its initializer once, even when several threads call.
    static const bool done = [] {
        INITCOMMONCONTROLSEX controls{sizeof controls,
                                      ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_TAB_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSW wc{};
        wc.lpfnWndProc = PanelProcedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kPanelClass;
        RegisterClassW(&wc);
        return true;
    }();
    (void)done;
}

HWND CreatePanel(HWND parent, int x, int y, int width, int height, PanelLook look) {
    InitControls();
    // The look moves to the heap and reaches PanelProcedure through the creation parameter.
    auto* owned = new PanelLook(std::move(look));
    HWND panel = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"",
                                 WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, x, y,
                                 width, height, parent, nullptr, GetModuleHandleW(nullptr), owned);
    if (!panel)
        delete owned; // WM_NCDESTROY never came
    return panel;
}

void SetPanelCaption(HWND panel, const std::wstring& caption) {
    if (PanelLook* look = LookOf(panel)) {
        look->caption = caption;
        // RDW_UPDATENOW paints before returning, and RDW_ALLCHILDREN repaints the children over
        // the new background.
        RedrawWindow(panel, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
}

std::wstring PanelCaption(HWND panel) {
    const PanelLook* look = LookOf(panel);
    return look ? look->caption : std::wstring();
}

HWND CreateControl(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style,
                   int x, int y, int width, int height, int id, HFONT font, DWORD exStyle) {
    HWND control = CreateWindowExW(
        exStyle, className, text.c_str(), WS_CHILD | style, x, y, width, height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (control && font)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

std::wstring WindowText(HWND window) {
    const int n = GetWindowTextLengthW(window);
    // The buffer has one extra element for the terminating null. got may be shorter than n, and a
    // result of 0 gives an empty string.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1);
    const int got = GetWindowTextW(window, buffer.data(), n + 1);
    return std::wstring(buffer.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

void SetWindowTextUtf8(HWND window, const std::string& text) {
    SetWindowTextW(window, W(text).c_str());
}

SIZE OuterSize(DWORD style, DWORD exStyle, int clientWidth, int clientHeight) {
    RECT r{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    return {r.right - r.left, r.bottom - r.top};
}

POINT CentredOnScreen(int width, int height) {
    // For a 384x133 window on a 1920x1080 primary screen this is (768, 473).
    return {(GetSystemMetrics(SM_CXSCREEN) - width) / 2,
            (GetSystemMetrics(SM_CYSCREEN) - height) / 2};
}

void PumpPaintMessages() {
    MSG m;
    // Peeking also handles the messages that other threads send to this one; a
    // bound keeps a window that keeps invalidating itself from holding the work up.
    for (int i = 0; i < 64 && PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
        DispatchMessageW(&m);
}

// done is tested only between messages, and GetMessageW blocks, so a condition that turns true
// without a message arriving is seen only after the next message.
void RunMessageLoopUntil(const std::function<bool()>& done, HWND dialog) {
    MSG m;
    while (!done()) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            // GetMessageW has removed WM_QUIT; posting it again with its exit code lets the outer
            // loop end too.
            PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        // -1 means GetMessageW failed, and the loop stops there.
        if (got < 0)
            return;
        // Dialog navigation keys are handled here and never reach TranslateMessage.
        if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &m))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

} // namespace vt::win32ui
