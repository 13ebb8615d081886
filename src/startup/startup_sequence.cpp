#include "startup/startup_sequence.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/firebird_client.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "startup/digest.h"
#include "startup/event_log.h"
#include "startup/formats.h"
#include "startup/installation.h"
#include "startup/interruption.h"
#include "startup/phase_marks.h"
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

// The bytes of one file into a new one, through the writer that reports a short
// write with the system's reason (a full disk, a file size limit).
void CopyBytes(const std::string& from, const std::string& to) {
    std::ifstream in(FsPath(from), std::ios::binary);
    if (!in)
        throw std::runtime_error("не читается " + from + ": " + std::strerror(errno));
    FileWriters& writers = platform().writers ? *platform().writers : SystemFileWriters();
    std::unique_ptr<ReplacingFile> out = writers.CreateReplacing(to);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        out->Write({reinterpret_cast<const std::uint8_t*>(buffer.data()), n});
    }
    if (in.bad())
        throw std::runtime_error("не читается " + from + ": " + std::strerror(errno));
    out->Commit();
}

// The running program copied to target: written under a temporary name beside it,
// checked against the running image (size and CRC-32), put on disk and only then
// given the target's name, which must be free. A copy cut short (a full disk) or
// damaged never carries the name and is not started. Throws with the reason.
void CopyChecked(const std::string& self, const std::string& target) {
    const std::string temp = Utf8Path(FsPath(target).parent_path()) + kFolderSeparator + "." +
                             FileNameOf(target) + ".copy";
    struct RemoveTemp {
        const std::string& path;
        ~RemoveTemp() {
            std::error_code ec;
            fs::remove(FsPath(path), ec);
        }
    } removeTemp{temp};
    std::error_code ec;
    fs::remove(FsPath(temp), ec); // a leftover of a run killed while it copied
    CopyBytes(self, temp);
    const Digest source = DigestOfFile(self);
    const Digest copy = DigestOfFile(temp);
    if (!(copy == source))
        throw std::runtime_error("копия " + temp + " не совпадает с программой (" +
                                 std::to_string(copy.size) + " из " + std::to_string(source.size) +
                                 " байт)");
    // The copy runs as a program: it takes the running image's permissions.
    fs::permissions(FsPath(temp), fs::status(FsPath(self)).permissions(), ec);
    if (ec)
        throw std::runtime_error(temp + ": " + ec.message());
    PublishFile(temp, target);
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
    try {
        CopyChecked(self, target);
    } catch (const std::exception& e) {
        dialogs().ShowMessage("Ошибка ...\rПрограмма не скопирована в " + target + "\r" + e.what());
        Terminate();
        return false;
    }
    long copy = 0;
    // A headless launcher waits for its copy: the copy must not outlive it.
    const ChildLifetime lifetime =
        CurrentRun().hooks->headless ? ChildLifetime::EndsWithThis : ChildLifetime::Own;
    if (platform().processes)
        copy = platform().processes->Start(target, CurrentRun().hooks->arguments, lifetime);
    if (copy > 0)
        CurrentRun().relocatedCopy = copy;
    else
        dialogs().ShowMessage("Ошибка ...\rКопия программы не запускается: " + target);
    Terminate();
    return false;
}

// The headless launcher while its relocated copy runs: every interruption it hears
// goes on to the copy, which decides how the run ends; the launcher keeps waiting
// and ends with the copy's exit code.
int WaitForRelocatedCopy(long copy) {
    ProcessLauncher& processes = *platform().processes;
    const ScopedInterruptionHook forward(
        [&processes, copy](int signal) { processes.Interrupt(copy, signal); });
    // One that came while the copy was being started (passed on twice at worst).
    if (const int signal = InterruptionSignal())
        processes.Interrupt(copy, signal);
    return processes.Wait(copy);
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

// The installed service pack and build must read before anything is decided on
// them: a registry file that does not parse would read as 0, the downgrade check
// would pass, and the program files would be replaced before the registry write
// failed, on every rerun. Refused before any change, naming the file and line.
bool f_ControlInstalledVersion() {
    const std::string problem = InstalledVersionProblem();
    if (problem.empty())
        return true;
    dialogs().ShowMessage("Нарушена конфигурация: установленная версия не читается из реестра\r" +
                          problem);
    return false;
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
    MarkPhase("start-up: programs, paths, database client");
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
    if (folder == dir.DataRoot + kOwnFolderName + kFolderSeparator)
        return true;
    // The same folders by the names the system gives them: the running program's
    // path is the resolved one (on Linux /proc/self/exe; on Windows a mapped drive
    // or a short name may stand for the registry's folder), so a symbolic link in
    // the data path would otherwise make the copy in the version folder take
    // itself for elsewhere and remove itself.
    const std::string finalFolder = FinalPath(folder);
    const std::string finalVersion = FinalPath(dir.VersionDir);
    return !finalFolder.empty() && !finalVersion.empty() &&
           AnsiUpperCase(finalFolder + kFolderSeparator)
                   .find(AnsiUpperCase(finalVersion + kFolderSeparator)) != std::string::npos;
}

bool IsRunningImage(const std::string& self) {
    const std::string target = vtSetting().Dir.VersionDir + Utf8Path(FsPath(self).filename());
    const std::string finalSelf = FinalPath(self);
    return !finalSelf.empty() && finalSelf == FinalPath(target);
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
    if (!RunsFromVersionFolder(folder) && !IsRunningImage(self))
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
    MarkPhase("start-up: system, profile, installed version");
    ScopedRun scoped(hooks);
    if (!f_ControlSystem(kInstallTypeLetter, !hooks.headless))
        return kExitRefused;
    if (!ReadProfile(hooks))
        return kExitRefused;
    if (!f_ControlInstalledVersion())
        return kExitRefused;
    if (!ZastavkaShow(kSplashMaximum)) {
        long copy = scoped.run().relocatedCopy;
        if (copy == 0)
            return kExitRefused;
        // The copy runs the whole start-up again; a headless caller waits for its result.
        return hooks.headless ? WaitForRelocatedCopy(copy) : kExitDone;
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
