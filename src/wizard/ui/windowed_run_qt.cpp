// The windowed start with the Qt windows (the Linux program).
#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "startup/ui/qt_views.h"
#include "startup/ui/zastavka7.h"
#include "startup/views.h"
#include "wizard/news.h"
#include "wizard/ui/form_upgrade1.h"
#include "wizard/ui/form_upgrade2.h"
#include "wizard/windowed_run.h"

namespace vt {
namespace {

// A display counts as present when any one of the three variables is set to a non-empty value; an
// empty value counts as unset.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}
} // namespace

// Without a display the run stops with kExitRefused before any Qt object exists. Otherwise the Qt
// dialogs, environment and news window stay installed for the whole run, and the hooks give the
// startup sequence Qt versions of its steps. runMessageLoop dereferences mainWindow, so it relies
// on createMainWindow having run first.
int RunWindowed(int argc, char** argv, StartupHooks common) {
    if (!HasDisplay()) {
        std::cerr << "upgrade_7_06_h: no display; run it headless with --unattended "
                     "--accept-license, or --status\n";
        return kExitRefused;
    }
    QApplication app(argc, argv);
    QtDialogs dialogs;
    QtEnvironment environment;
    const ScopedDialogs dialogsSet(&dialogs);
    const ScopedEnvironment environmentSet(&environment);

    const ScopedShowNewsHandler news(&ShowNewsWindow);
    std::unique_ptr<TFormUpgrade1> mainWindow;
    StartupHooks hooks = std::move(common);
    hooks.createSplash = [] { return std::make_unique<QtSplashView>(); };
    hooks.setApplicationTitle = [](const std::string& title) {
        QCoreApplication::setApplicationName(QString::fromStdString(title));
    };
    hooks.createMainWindow = [&mainWindow] { mainWindow = std::make_unique<TFormUpgrade1>(); };
    hooks.runMessageLoop = [&mainWindow, &app] {
        mainWindow->show();
        return app.exec();
    };
    hooks.terminate = [] { QCoreApplication::quit(); };
    int code = RunStartupSequence(hooks);
    mainWindow.reset();
    return code;
}

} // namespace vt
