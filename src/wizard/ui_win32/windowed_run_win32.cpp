// The windowed start of the Windows program. Its windows are not built yet: a
// double-click says how to run the upgrade headless instead of doing nothing.
#include <windows.h>

#include <string>

#include "wizard/windowed_run.h"

namespace vt {

int RunWindowed(int, char**, StartupHooks) {
    const std::wstring text = L"Окна программы обновления для Windows ещё не готовы.\n\n"
                              L"Запустите обновление из командной строки:\n"
                              L"upgrade_7_06_h.exe --unattended --accept-license\n"
                              L"или посмотрите состояние: upgrade_7_06_h.exe --status";
    MessageBoxW(nullptr, text.c_str(), L"upgrade_7_06_h", MB_OK | MB_ICONINFORMATION);
    return kExitRefused;
}

} // namespace vt
