// A top-level window of another process for the Win32 window tests:
//   vt_win32_window <class> <caption> [--refuse | --hang]
// It closes on WM_CLOSE and exits with 0; --refuse ignores WM_CLOSE, --hang stops
// handling messages once the window exists. It prints "ready" once the window is
// shown.
#include "platform/win32/win32_api.h"

#include <cstdio>
#include <cwchar>

namespace {

bool refuse = false;

LRESULT CALLBACK Procedure(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_CLOSE:
        if (!refuse)
            DestroyWindow(w);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(w, message, wp, lp);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 2;
    const bool hang = argc > 3 && std::wcscmp(argv[3], L"--hang") == 0;
    refuse = argc > 3 && std::wcscmp(argv[3], L"--refuse") == 0;
    WNDCLASSW wc{};
    wc.lpfnWndProc = Procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = argv[1];
    if (!RegisterClassW(&wc))
        return 3;
    HWND w = CreateWindowExW(0, argv[1], argv[2], WS_OVERLAPPEDWINDOW, 10, 10, 300, 120, nullptr,
                             nullptr, wc.hInstance, nullptr);
    if (!w)
        return 4;
    ShowWindow(w, SW_SHOWNOACTIVATE);
    // Whoever started it may wait for this line before looking for the window.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    if (hang)
        Sleep(INFINITE);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
