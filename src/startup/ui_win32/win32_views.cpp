/*
 * Implements Dialogs and Environment with the Win32 API. Every box goes through RunBox, which
 * hooks the calling thread only while the box is open so that Yes and No get Russian captions, and
 * titles start as the program's file name. Pause waits for a tick deadline while paint and sent
 * messages keep flowing, and ProcessMessages empties the queue.
 */
#include "startup/ui_win32/win32_views.h"

#include "platform/win32/desktop.h"
#include "startup/console_views.h"
#include "startup/ui_win32/win32_ui.h"

namespace vt {
namespace {

using win32ui::W;

// The message box's own buttons speak the system's language; the suite speaks
// Russian. A hook on this thread renames them as the box is activated.
HHOOK russianButtonsHook = nullptr;

LRESULT CALLBACK RussianButtons(int code, WPARAM wp, LPARAM lp) {
    // HCBT_ACTIVATE arrives just before the box is activated, with wp as its handle; an MB_OK box
    // has no IDYES or IDNO button, so these calls change nothing there.
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wp);
        SetDlgItemTextW(box, IDYES, L"Да");
        SetDlgItemTextW(box, IDNO, L"Нет");
    }
    return CallNextHookEx(russianButtonsHook, code, wp, lp);
}

int RunBox(const std::string& title, const std::string& text, UINT buttons) {
    russianButtonsHook = SetWindowsHookExW(WH_CBT, RussianButtons, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(nullptr, W(MessageText(text)).c_str(), W(title).c_str(),
                                   buttons | MB_TASKMODAL | MB_TOPMOST | MB_SETFOREGROUND);
    if (russianButtonsHook)
        UnhookWindowsHookEx(russianButtonsHook);
    russianButtonsHook = nullptr;
    return answer;
}

std::string ProgramFileName() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n);
    // With no separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name; C:\bin\setup.exe becomes setup.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos)
        name.erase(dot);
    return win32ui::Utf8(name);
}

} // namespace

Win32Dialogs::Win32Dialogs() : title_(ProgramFileName()) {}

void Win32Dialogs::ShowMessage(const std::string& text) {
    RunBox(title_, text, MB_OK);
}

bool Win32Dialogs::AskYesNo(const std::string& text) {
    return RunBox(title_, text, MB_YESNO) == IDYES;
}

std::chrono::system_clock::time_point Win32Environment::Now() {
    return std::chrono::system_clock::now();
}

void Win32Environment::Pause(int milliseconds) {
    // A negative duration counts as zero, giving one pump and then a return; Pause(500) at tick
    // 1000 waits until tick 1500.
    const ULONGLONG end =
        GetTickCount64() + static_cast<ULONGLONG>(milliseconds > 0 ? milliseconds : 0);
    for (;;) {
        win32ui::PumpPaintMessages();
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return;
        // The wait ends early only for paint or sent messages, which the next pump handles; input
        // stays queued.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now),
                                    QS_PAINT | QS_SENDMESSAGE, 0);
    }
}

void Win32Environment::ProcessMessages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam)); // for the main loop
            return;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

bool Win32Environment::CtrlHeld() {
    return Win32CtrlHeld();
}

int Win32Environment::ScreenWidth() {
    return Win32ScreenWidth();
}

int Win32Environment::ScreenHeight() {
    return Win32ScreenHeight();
}

} // namespace vt
