#include "startup/startup_sequence.h"

#include <exception>
#include <filesystem>

#include "platform/firebird_client.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "startup/event_log.h"
#include "startup/formats.h"
#include "startup/installation.h"
#include "startup/program_guard.h"
#include "startup/settings.h"
#include "startup/views.h"

namespace vt {
namespace fs = std::filesystem;

namespace {

constexpr int kMinScreenWidth = 1024;
constexpr int kMinScreenHeight = 600;
constexpr int kStepPauseMs = 100;
constexpr int kStepPauseCtrlMs = 3000;
constexpr int kCaptionPauseMs = 50;
constexpr const char* kOwnFolderName = "_Velt706";

// The sequence that RunStartupSequence runs; the splash operations act on it.
struct Run {
    const StartupHooks* hooks = nullptr;
    std::unique_ptr<SplashView> splash;
    long relocatedCopy = 0; // the copy started in the version folder
};
Run* g_run = nullptr;

class ScopedRun {
  public:
    explicit ScopedRun(const StartupHooks& hooks) {
        run_.hooks = &hooks;
        g_run = &run_;
    }
    ~ScopedRun() {
        if (run_.splash)
            run_.splash->Close();
        g_run = nullptr;
    }
    Run& run() { return run_; }

  private:
    Run run_;
};

Run& CurrentRun() {
    if (!g_run)
        throw std::logic_error("the start-up sequence is not running");
    return *g_run;
}

void Terminate() {
    if (g_run && g_run->hooks->terminate)
        g_run->hooks->terminate();
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Copies the running program into the version folder and starts the copy there.
// Always false: this instance does not go on.
bool MoveIntoVersionFolder(const std::string& self) {
    const std::string& versionDir = vtSetting().Dir.VersionDir;
    const std::string name = Utf8Path(FsPath(self).filename());
    const std::string target = versionDir + name;
    std::error_code ec;
    if (fs::exists(FsPath(target), ec)) {
        if (platform().files)
            platform().files->Clear(target);
        fs::remove(FsPath(target), ec);
        if (fs::exists(FsPath(target), ec)) {
            dialogs().ShowMessage("Удалите файл: " + versionDir + name);
            return false;
        }
    }
    // copy_file with no options fails when a file of that name has appeared meanwhile.
    fs::copy_file(FsPath(self), FsPath(target), ec);
    long copy = 0;
    if (fs::exists(FsPath(target), ec) && platform().processes)
        copy = platform().processes->Start(target, CurrentRun().hooks->arguments);
    if (copy > 0)
        CurrentRun().relocatedCopy = copy;
    else
        dialogs().ShowMessage("Ошибка ...");
    Terminate();
    return false;
}

// The InstallProfile from the installation key and the command line; it must be
// complete before the paths are built. A value of the wrong type is an installation
// the suite's installer did not write: refused like a missing one.
bool ReadProfile(const StartupHooks& hooks) {
    const std::string notInstalled = "Не установлена программа Rodaz0";
    try {
        if (!ReadInstallProfile()) {
            dialogs().ShowMessage(notInstalled);
            return false;
        }
    } catch (const RegistryError& e) {
        dialogs().ShowMessage(notInstalled + "\r" + e.what());
        return false;
    }
    auto& profile = vtSetting().Profile;
    profile.ServiceMode = profile.ServiceMode || hooks.serviceMode;
    profile.KeepRegistry = profile.KeepRegistry || hooks.keepRegistry;
    profile.NoBackup = hooks.noBackup;
    return true;
}

// Steps 5 to 7; false or an exception stops the sequence.
// Without the database client no database opens: every service pack would pass
// every database over and the run would report an upgrade that never happened.
bool f_ControlDatabaseClient() {
    const FirebirdClient& client = LoadFirebirdClient();
    if (client.master)
        return true;
    dialogs().ShowMessage("Не найдена клиентская библиотека Firebird\r" + client.failure);
    LogEvent(433, client.failure);
    return false;
}

bool GuardedSteps(const StartupHooks& hooks) {
    ZastavkaStep();
    ZastavkaCaption("проверка программ");
    if (!f_ControlPrograms())
        return false;

    ZastavkaStep();
    ZastavkaCaption("проверка установок");
    if (!f_InitPaths())
        return false;
    if (!f_ControlDatabaseClient())
        return false;

    ZastavkaStep();
    ZastavkaCaption("загрузка ...");
    if (hooks.createMainWindow)
        hooks.createMainWindow();
    return true;
}

} // namespace

std::string AnsiUpperCase(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto b0 = static_cast<unsigned char>(utf8[i]);
        if (b0 < 0x80) {
            out.push_back(b0 >= 'a' && b0 <= 'z' ? static_cast<char>(b0 - 'a' + 'A')
                                                 : static_cast<char>(b0));
            ++i;
            continue;
        }
        if ((b0 & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            char32_t cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            if (cp >= 0x430 && cp <= 0x44F)
                cp -= 0x20; // а..я
            else if (cp >= 0x450 && cp <= 0x45F)
                cp -= 0x50; // ѐ..џ
            else if (cp == 0x491)
                cp = 0x490; // ґ
            AppendUtf8(out, cp);
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(b0));
        ++i;
    }
    return out;
}

bool RunsFromVersionFolder(const std::string& folder) {
    const auto& dir = vtSetting().Dir;
    if (AnsiUpperCase(folder).find(AnsiUpperCase(dir.VersionDir)) != std::string::npos)
        return true;
    return folder == dir.DataRoot + kOwnFolderName + kFolderSeparator;
}

bool f_ControlScreen() {
    return environment().ScreenWidth() >= kMinScreenWidth &&
           environment().ScreenHeight() >= kMinScreenHeight;
}

bool f_ControlSystem(const std::string& letter, bool checkScreen) {
    if (checkScreen && !f_ControlScreen()) {
        dialogs().ShowMessage("Параметры экрана должны быть не менее 1024*600");
        return false;
    }
    FixFormatSettings();
    vtSetting().Year = LocalYear(environment().Now());
    const std::string notInstalled = "Не установлена программа Rodaz0";
    try {
        if (!f_ReadInstallation(letter)) {
            dialogs().ShowMessage(notInstalled);
            return false;
        }
    } catch (const RegistryError& e) {
        // A malformed registry file: say which one, or the user cannot mend it.
        dialogs().ShowMessage(notInstalled + "\r" + e.what());
        return false;
    }
    if (!f_ControlFolders()) {
        dialogs().ShowMessage("Нарушена конфигурация. Установите Rodaz0");
        return false;
    }
    return true;
}

bool ZastavkaShow(int maximum) {
    Run& run = CurrentRun();
    const auto& dir = vtSetting().Dir;
    std::error_code ec;
    if (!fs::is_directory(FsPath(dir.InfoDir), ec))
        fs::create_directories(FsPath(dir.InfoDir), ec);

    const std::string self = platform().processes ? platform().processes->SelfPath() : "";
    const std::string folder = Utf8Path(FsPath(self).parent_path()) + kFolderSeparator;
    if (!RunsFromVersionFolder(folder))
        return MoveIntoVersionFolder(self);

    run.splash = run.hooks->createSplash ? run.hooks->createSplash() : nullptr;
    if (!run.splash)
        return false;
    run.splash->Show(maximum);
    return true;
}

void ZastavkaStep() {
    Run& run = CurrentRun();
    if (run.splash)
        run.splash->Step();
    environment().Pause(environment().CtrlHeld() ? kStepPauseCtrlMs : kStepPauseMs);
}

void ZastavkaCaption(const std::string& text) {
    Run& run = CurrentRun();
    if (run.splash)
        run.splash->Caption("");
    environment().ProcessMessages();
    if (run.splash)
        run.splash->Caption(text);
    environment().Pause(kCaptionPauseMs);
}

void ZastavkaClose() {
    Run& run = CurrentRun();
    if (run.splash) {
        run.splash->Close();
        run.splash.reset();
    }
}

int RunStartupSequence(const StartupHooks& hooks) {
    ScopedRun scoped(hooks);
    if (!f_ControlSystem(kInstallTypeLetter, !hooks.headless))
        return kExitRefused;
    if (!ReadProfile(hooks))
        return kExitRefused;
    if (!ZastavkaShow(kSplashMaximum)) {
        long copy = scoped.run().relocatedCopy;
        if (copy == 0)
            return kExitRefused;
        // The copy runs the whole start-up again; a headless caller waits for its result.
        return hooks.headless ? platform().processes->Wait(copy) : kExitDone;
    }
    if (hooks.setApplicationTitle)
        hooks.setApplicationTitle(kProgramTitle);

    bool ready = false;
    try {
        ready = GuardedSteps(hooks);
    } catch (...) {
        // Nothing is shown for an error here; the pause below lets the splash be read.
        ready = false;
    }
    if (!ready) {
        environment().Pause(kFailurePauseMs);
        Terminate();
        ZastavkaClose();
        return kExitRefused;
    }
    ZastavkaClose();
    return hooks.runMessageLoop ? hooks.runMessageLoop() : kExitDone;
}

} // namespace vt
