// The windowed start of the Windows program: the splash window and the wizard,
// made with the Win32 API, on the program's one thread.
#include <memory>
#include <string>

#include "startup/ui_win32/win32_ui.h"
#include "startup/ui_win32/win32_views.h"
#include "startup/ui_win32/zastavka7_win32.h"
#include "wizard/news.h"
#include "wizard/ui_win32/form_upgrade1_win32.h"
#include "wizard/ui_win32/form_upgrade2_win32.h"
#include "wizard/windowed_run.h"

namespace vt {

int RunWindowed(int, char**, StartupHooks common) {
    win32ui::InitControls();
    Win32Dialogs dialogs;
    Win32Environment environment;
    const ScopedDialogs dialogsSet(&dialogs);
    const ScopedEnvironment environmentSet(&environment);

    const ScopedShowNewsHandler news(&ShowNewsWindow);
    std::unique_ptr<TFormUpgrade1> mainWindow;
    StartupHooks hooks = std::move(common);
    hooks.createSplash = [] { return std::make_unique<Win32SplashView>(); };
    hooks.setApplicationTitle = [&dialogs](const std::string& title) { dialogs.SetTitle(title); };
    hooks.createMainWindow = [&mainWindow] { mainWindow = std::make_unique<TFormUpgrade1>(); };
    hooks.runMessageLoop = [&mainWindow] {
        mainWindow->SetQuitOnClose(true);
        mainWindow->Show();
        MSG m;
        BOOL got;
        while ((got = GetMessageW(&m, nullptr, 0, 0)) > 0) {
            HWND form = mainWindow->Handle();
            if (form && IsDialogMessageW(form, &m))
                continue;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        return got == 0 ? static_cast<int>(m.wParam) : 0;
    };
    // Before the message loop runs there is nothing to end: the sequence returns.
    hooks.terminate = [] {};
    const int code = RunStartupSequence(hooks);
    mainWindow.reset();
    return code;
}

} // namespace vt
