#pragma once
// What the Win32 windows of the program share: fonts in pixels, text in UTF-16,
// a panel window (bevel, caption, own painting) that hands its controls'
// notifications to the top-level window, and the message pumps that keep the
// windows painted while the work runs on their thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/win32/win32_api.h"

namespace vt::win32ui {

std::wstring W(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// A GDI font owned by the window that uses it.
struct FontDeleter {
    void operator()(HFONT font) const {
        if (font)
            DeleteObject(font);
    }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// A font whose characters are `pixels` high (the em, as Qt's pixel size), with
// the Cyrillic character set.
Font PixelFont(const wchar_t* face, int pixels, bool bold = false);

// The common controls (progress bar, tabs) and the panel class; once per process.
void InitControls();

// How a panel draws itself: a bevel of `bevel` pixels (raised or sunken), a
// caption left-aligned and centred vertically, and an optional painter that
// draws over the background.
struct PanelLook {
    int bevel = 0;
    bool raised = true;
    std::wstring caption;
    int captionIndent = 0;
    HFONT font = nullptr;
    std::function<void(HDC, const RECT&)> paint;

    static PanelLook Plain() { return {}; }
    static PanelLook Raised(int width) {
        PanelLook look;
        look.bevel = width;
        return look;
    }
};

// A panel child window; its WM_COMMAND, WM_NOTIFY and WM_CTLCOLOR* go to the
// top-level window, so that one procedure handles the whole form.
HWND CreatePanel(HWND parent, int x, int y, int width, int height, PanelLook look);
// Replaces the panel's caption and paints it at once.
void SetPanelCaption(HWND panel, const std::wstring& caption);
std::wstring PanelCaption(HWND panel);

// A child control of a system class with its font.
HWND CreateControl(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style,
                   int x, int y, int width, int height, int id, HFONT font, DWORD exStyle = 0);

std::wstring WindowText(HWND window);
void SetWindowTextUtf8(HWND window, const std::string& text);

// The window's outer rectangle for a client area of the given size.
SIZE OuterSize(DWORD style, DWORD exStyle, int clientWidth, int clientHeight);
// Top-left corner that centres a window of this outer size on the primary screen.
POINT CentredOnScreen(int width, int height);

// Paints every window of this thread that waits for it, and lets messages sent by
// other threads and processes through; input stays queued. The long steps that run
// on the window thread call it so that the windows never look frozen.
void PumpPaintMessages();

// Runs the thread's message loop until `done` holds or WM_QUIT arrives (which is
// put back for the outer loop). dialog: the window whose keyboard navigation
// (Tab, Enter, Esc) IsDialogMessage handles.
void RunMessageLoopUntil(const std::function<bool()>& done, HWND dialog);

} // namespace vt::win32ui
