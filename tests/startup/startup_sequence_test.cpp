// The start-up sequence with fake platform services, a recording splash and a
// recording pause, on a real installation folder under /tmp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/registry_file.h"
#include "platform/registry.h"
#include "startup/installation.h"
#include "startup/settings.h"
#include "startup/startup_sequence.h"
#include "support/fake_platform.h"
#include "support/fake_registry.h"
#include "support/scripted_views.h"
#include "support/temp_folder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// A splash that records each call as text in the fixture's calls list, so the expected list mixes
// splash calls with the hooks' title, main window, message loop and terminate entries. It holds a
// reference, so calls must outlive it.
class RecordingSplash : public SplashView {
  public:
    explicit RecordingSplash(Calls& calls) : calls_(calls) {}
    void Show(int maximum) override { calls_.push_back("show " + std::to_string(maximum)); }
    void Step() override { calls_.push_back("step"); }
    void Caption(const std::string& text) override { calls_.push_back("caption " + text); }
    void Close() override { calls_.push_back("close"); }

  private:
    Calls& calls_;
};

// mktime reads the fields as local time and, with tm_isdst at -1, settles daylight saving itself.
// Noon keeps the given date in local time.
std::chrono::system_clock::time_point LocalNoon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Each test starts with a fake registry holding the installation key, fake windows, services and
// processes, and default settings. The data and program folders sit in a temporary folder. The
// running program is already in the version folder, so by default nothing is copied. The clock
// reads a fixed day in 2031, whose year names the log file.
class StartupSequenceTest : public ::testing::Test {
  protected:
    StartupSequenceTest()
        : registryScope_(&registry), platformScope_(&windows, &services, &processes) {
        saved_ = vtSetting();
        // Starting from default settings keeps values left by other tests out; saved_ puts the old
        // ones back.
        vtSetting() = TvtSetting{};
        dataRoot = folder.path() + "/data/";
        programDir = folder.path() + "/program/";
        versionDir = dataRoot + "Версия/700/";
        fs::create_directories(dataRoot);
        fs::create_directories(programDir);
        const std::string key = kInstallationKey;
        registry.WriteValue(RegistryRoot::LocalMachine, key, "DirProgram", programDir);
        registry.WriteValue(RegistryRoot::LocalMachine, key, "DirBase", dataRoot);
        registry.WriteValue(RegistryRoot::LocalMachine, key, "typeInstall", std::string("h"));
        // Stored as a 32-bit number; the same value written as text is refused in a test below.
        registry.WriteValue(RegistryRoot::LocalMachine, key, "EditionNumber", std::uint32_t{12});
        // The program path lies inside versionDir, so the sequence runs in place without copying
        // itself.
        processes.selfPath = versionDir + "upgrade_7_06_h";
        views.env.now = LocalNoon(2031, 6, 1);

        hooks.arguments = {"--status", "--yes"};
        // Each run gets a new RecordingSplash that writes into calls.
        hooks.createSplash = [this] { return std::make_unique<RecordingSplash>(calls); };
        hooks.setApplicationTitle = [this](const std::string& t) { calls.push_back("title " + t); };
        // Throws when mainWindowFails is set, which drives the failure guard.
        hooks.createMainWindow = [this] {
            calls.push_back("main window");
            if (mainWindowFails)
                throw std::runtime_error("the main window could not be created");
        };
        hooks.runMessageLoop = [this] {
            calls.push_back("message loop");
            return 0;
        };
        hooks.terminate = [this] { calls.push_back("terminate"); };
    }
    ~StartupSequenceTest() override { vtSetting() = saved_; }

    // Writes a program file that stands for the running program.
    void WriteSelf(const std::string& path, const std::string& bytes = "program 7.0.6.5") {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        processes.selfPath = path;
    }
    // Reads the whole file in binary; a missing file gives an empty string.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Has(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    test::TempFolder folder;
    test::FakeRegistry registry;
    test::FakeWindowSystem windows;
    test::FakeServiceManager services;
    test::FakeProcessLauncher processes;
    test::ScopedViews views;
    StartupHooks hooks;
    Calls calls;
    bool mainWindowFails = false;
    std::string dataRoot, programDir, versionDir;

  private:
    test::ScopedRegistry registryScope_;
    test::ScopedBackends platformScope_;
    TvtSetting saved_;
};

// Runs the sequence twice on one fixture, first without Ctrl and then with it. The splash is shown
// with maximum 30. Each of the three steps records step, a blank caption and the step's caption.
// The pauses come in pairs, one pair per step: 100 ms (3000 ms with Ctrl), then 50 ms, six pauses
// in all.
TEST_F(StartupSequenceTest, RunsEveryStepInOrderAndPausesLongerWhileCtrlIsHeld) {
    for (bool ctrl : {false, true}) {
        SCOPED_TRACE(ctrl ? "Ctrl held" : "Ctrl not held");
        calls.clear();
        views.env.pauses.clear();
        views.env.processed = 0;
        views.env.ctrl = ctrl;
        EXPECT_EQ(RunStartupSequence(hooks), kExitDone);
        const Calls expected = {"show 30",
                                "title vizevuz 7.06 o",
                                "step",
                                "caption ",
                                "caption проверка программ",
                                "step",
                                "caption ",
                                "caption проверка установок",
                                "step",
                                "caption ",
                                "caption загрузка ...",
                                "main window",
                                "close",
                                "message loop"};
        EXPECT_EQ(calls, expected);
        const int step = ctrl ? 3000 : 100;
        EXPECT_EQ(views.env.pauses, (std::vector<int>{step, 50, step, 50, step, 50}));
        EXPECT_EQ(views.env.processed, 3) << "messages are processed once per caption";
    }
    EXPECT_TRUE(views.dialogs.messages.empty());
    // After the runs, the log is versionDir + 'Info/Register 2031.log', the year coming from the
    // fake clock and edition 12 from the registry.
    EXPECT_TRUE(fs::is_directory(versionDir + "Info/")) << "ZastavkaShow creates InfoDir";
    EXPECT_EQ(vtSetting().Year, 2031);
    EXPECT_EQ(vtSetting().File.LogFile, versionDir + "Info/Register 2031.log");
    EXPECT_EQ(vtSetting().Profile.EditionNumber, 12) << "profile read before the paths";
    EXPECT_FALSE(vtSetting().File.Db.Base.empty()) << "paths built";
    EXPECT_TRUE(processes.started.empty());
}

// Service mode and keep-registry from the command line reach the profile before the paths are
// built. The settings file name then takes edition 12: programDir + 'vt_12.ini'.
TEST_F(StartupSequenceTest, CommandLineFlagsCompleteTheProfileBeforeThePaths) {
    hooks.serviceMode = true;
    hooks.keepRegistry = true;
    ASSERT_EQ(RunStartupSequence(hooks), kExitDone);
    EXPECT_TRUE(vtSetting().Profile.ServiceMode);
    EXPECT_TRUE(vtSetting().Profile.KeepRegistry);
    EXPECT_EQ(vtSetting().File.SettingsIni, programDir + "vt_12.ini");
}

// Each case is decided before the splash. The screen limit is inclusive, so 1024 by 600 passes and
// one pixel less either way is refused; headless runs skip the screen check. A refusal returns
// kExitRefused with one message, makes no call and creates no folder.
TEST_F(StartupSequenceTest, EnvironmentCheckRefusesWithItsMessageAndNoSplash) {
    struct Case {
        const char* name;
        int width, height;
        bool headless;
        std::function<void()> breakInstallation;
        const char* message; // nullptr: the check passes
    };
    const char* screen = "Параметры экрана должны быть не менее 1024*600";
    const Case cases[] = {
        {"1024x599", 1024, 599, false, [] {}, screen},
        {"1023x600", 1023, 600, false, [] {}, screen},
        {"1024x600", 1024, 600, false, [] {}, nullptr},
        {"headless skips the screen", 0, 0, true, [] {}, nullptr},
        {"typeInstall d", 1280, 1024, false,
         [this] {
             registry.WriteValue(RegistryRoot::LocalMachine, kInstallationKey, "typeInstall",
                                 std::string("d"));
         },
         "Не установлена программа Rodaz0"},
        {"edition stored as text", 1280, 1024, false,
         [this] {
             registry.WriteValue(RegistryRoot::LocalMachine, kInstallationKey, "EditionNumber",
                                 std::string("12"));
         },
         "Не установлена программа Rodaz0"},
        {"program folder missing", 1280, 1024, false, [this] { fs::remove_all(programDir); },
         "Нарушена конфигурация. Установите Rodaz0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        views.dialogs.messages.clear();
        views.env.width = c.width;
        views.env.height = c.height;
        hooks.headless = c.headless;
        // Each case first undoes what the one before broke: versionDir is removed so the no-folder
        // check means something, and typeInstall and EditionNumber are rewritten. programDir is
        // not recreated, so the case that removes it must stay last.
        fs::remove_all(versionDir);
        registry.WriteValue(RegistryRoot::LocalMachine, kInstallationKey, "typeInstall",
                            std::string("h"));
        registry.WriteValue(RegistryRoot::LocalMachine, kInstallationKey, "EditionNumber",
                            std::uint32_t{12});
        c.breakInstallation();
        int code = RunStartupSequence(hooks);
        if (c.message) {
            EXPECT_EQ(code, kExitRefused);
            EXPECT_EQ(views.dialogs.messages, Calls{c.message});
            EXPECT_TRUE(calls.empty()) << "no splash, nothing else";
            EXPECT_FALSE(fs::exists(versionDir)) << "no log line, no folder";
        } else {
            EXPECT_EQ(code, kExitDone);
            EXPECT_TRUE(views.dialogs.messages.empty());
            EXPECT_TRUE(Has("message loop"));
        }
    }
}

TEST_F(StartupSequenceTest, MalformedRegistryFileIsNamedInTheRefusal) {
    // A key line with no value makes the registry file unreadable. The refusal starts with the
    // install message and a CR, and it names machine.reg.
    folder.Write("registry/machine.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel]\r\n"
                                         "this is no value\r\n");
    auto files = MakeFileRegistry(
        {folder.path() + "/registry/machine.reg", folder.path() + "/registry/user.reg"});
    // This replaces the fixture's fake registry for this test only.
    test::ScopedRegistry scope(files.get());
    EXPECT_EQ(RunStartupSequence(hooks), kExitRefused);
    ASSERT_EQ(views.dialogs.messages.size(), 1u);
    const std::string& message = views.dialogs.messages[0];
    EXPECT_EQ(message.rfind("Не установлена программа Rodaz0\r", 0), 0u) << message;
    EXPECT_NE(message.find("machine.reg"), std::string::npos) << message;
    EXPECT_TRUE(calls.empty());
}

TEST_F(StartupSequenceTest, ProgramAlreadyInTheVersionFolderIsNotCopied) {
    // Every path here counts as already in the version folder, so no copy is started. The paths
    // are the exact one, the same path upper-cased, a path that merely contains the version
    // folder, and a _Velt706 folder under the data root.
    const std::string cases[] = {
        versionDir + "upgrade_7_06_h",
        AnsiUpperCase(versionDir) + "upgrade_7_06_h",   // any letter case, Cyrillic too
        "/mnt" + versionDir + "bin/x86/upgrade_7_06_h", // anywhere in the folder
        dataRoot + "_Velt706/upgrade_7_06_h",
    };
    for (const auto& self : cases) {
        SCOPED_TRACE(self);
        calls.clear();
        processes.selfPath = self;
        EXPECT_EQ(RunStartupSequence(hooks), kExitDone);
        EXPECT_TRUE(Has("show 30"));
        EXPECT_TRUE(processes.started.empty());
    }
    // AnsiUpperCase, used for the second case, upper-cases Cyrillic letters as well as Latin ones.
    EXPECT_EQ(AnsiUpperCase("/tmp/data/Версия/700/ёж"), "/TMP/DATA/ВЕРСИЯ/700/ЁЖ");
}

// A program outside the version folder copies itself over any older copy there and starts the copy
// with the same arguments, showing no splash itself. _VELT706 under the data root counts as
// outside, unlike _Velt706 in the test above.
TEST_F(StartupSequenceTest, ProgramElsewhereCopiesItselfIntoTheVersionFolderAndStartsTheCopy) {
    struct Case {
        std::string folder;
        bool olderCopy;
        bool headless;
    };
    const Case cases[] = {
        {dataRoot + "_VELT706/", false, false}, // the own folder in another case does not count
        {folder.path() + "/elsewhere/", true, false},
        {folder.path() + "/headless/", true, true},
    };
    const std::string target = versionDir + "upgrade_7_06_h";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        calls.clear();
        processes.started.clear();
        processes.waited.clear();
        // 4 differs from kExitDone, so the headless case shows that the copy's exit code is passed
        // through.
        processes.exitCode = 4;
        hooks.headless = c.headless;
        fs::remove_all(versionDir);
        WriteSelf(c.folder + "upgrade_7_06_h", "new program " + c.folder);
        if (c.olderCopy) {
            fs::create_directories(versionDir);
            std::ofstream(target) << "older program";
            // The older copy is read-only, and it must be replaced all the same.
            fs::permissions(target, fs::perms::owner_read | fs::perms::group_read);
        }

        int code = RunStartupSequence(hooks);
        EXPECT_EQ(ReadFile(target), "new program " + c.folder);
        ASSERT_EQ(processes.started.size(), 1u);
        EXPECT_EQ(processes.started[0].path, target);
        EXPECT_EQ(processes.started[0].args, hooks.arguments);
        EXPECT_TRUE(views.dialogs.messages.empty());
        EXPECT_EQ(calls, Calls{"terminate"}) << "no splash in this instance";
        if (c.headless) {
            EXPECT_EQ(code, 4) << "the copy's exit code";
            EXPECT_EQ(processes.waited.size(), 1u);
            EXPECT_EQ(processes.started[0].lifetime, ChildLifetime::EndsWithThis)
                << "the launcher waits: its copy must end with it";
        } else {
            EXPECT_EQ(code, kExitDone);
            EXPECT_TRUE(processes.waited.empty());
            EXPECT_EQ(processes.started[0].lifetime, ChildLifetime::Own)
                << "the windowed launcher ends at once: its copy must go on";
        }
    }
}

// Each failure in moving the program is refused with one message, which is checked by its start.
// Neither the splash nor the copy starts.
TEST_F(StartupSequenceTest, RelocationThatCannotBeDoneIsRefused) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message; // the start of the one message
        bool started;
    };
    const std::string elsewhere = folder.path() + "/elsewhere/upgrade_7_06_h";
    const Case cases[] = {
        {"target cannot be deleted",
         [&] {
             WriteSelf(elsewhere);
             // A non-empty directory sits under the target's name, so the target cannot be
             // deleted.
             fs::create_directories(versionDir + "upgrade_7_06_h/locked");
         },
         "Удалите файл: " + versionDir + "upgrade_7_06_h", false},
        {"copy fails", [&] { processes.selfPath = folder.path() + "/missing/upgrade_7_06_h"; },
         "Ошибка ...\rПрограмма не скопирована в " + versionDir + "upgrade_7_06_h\rне читается " +
             folder.path() + "/missing/upgrade_7_06_h: No such file or directory",
         false},
        {"copy cannot be started",
         [&] {
             WriteSelf(elsewhere);
             // The file copies, but the fake launcher reports that starting it failed.
             processes.startSucceeds = false;
         },
         "Ошибка ...\rКопия программы не запускается: " + versionDir + "upgrade_7_06_h", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(versionDir);
        calls.clear();
        views.dialogs.messages.clear();
        // This is reset before arrange, so only the last case sees a failing launcher.
        processes.startSucceeds = true;
        c.arrange();
        EXPECT_EQ(RunStartupSequence(hooks), kExitRefused);
        ASSERT_EQ(views.dialogs.messages.size(), 1u);
        EXPECT_EQ(views.dialogs.messages[0].rfind(c.message, 0), 0u) << views.dialogs.messages[0];
        EXPECT_FALSE(Has("show 30"));
        EXPECT_TRUE(processes.started.empty());
    }
}

// The data folder reached through a symbolic link: the running program's own path
// is the resolved one, which does not contain the registry's version folder. It is
// the copy in the version folder all the same, and must not remove itself.
TEST_F(StartupSequenceTest, ACopyReachedThroughASymbolicLinkKnowsItIsInTheVersionFolder) {
    const std::string real = folder.path() + "/real/";
    fs::create_directories(real);
    fs::create_directory_symlink(real, folder.path() + "/link");
    const std::string linkedRoot = folder.path() + "/link/";
    registry.WriteValue(RegistryRoot::LocalMachine, kInstallationKey, "DirBase", linkedRoot);
    WriteSelf(real + "Версия/700/upgrade_7_06_h", "the running copy");

    EXPECT_EQ(RunStartupSequence(hooks), kExitDone);
    EXPECT_TRUE(Has("show 30"));
    EXPECT_TRUE(processes.started.empty());
    EXPECT_TRUE(views.dialogs.messages.empty());
    // The running copy's content is unchanged: it was neither removed nor overwritten.
    EXPECT_EQ(ReadFile(real + "Версия/700/upgrade_7_06_h"), "the running copy");
}

// The disk fills up in the middle of the copy (a file size limit, in a child
// process which alone gets it): nothing is started, nothing is left under the
// target's name or beside it, and the message gives the system's reason.
TEST_F(StartupSequenceTest, ACopyThatFailsHalfwayIsNotStarted) {
    // 200 KiB of source against a 100 KiB file size limit in the child, so the copy breaks halfway
    // through.
    WriteSelf(folder.path() + "/elsewhere/upgrade_7_06_h", std::string(200 * 1024, 'x'));
    // The limit goes on a forked child so this process keeps writing normally. The child reports
    // through its exit status, because its own expectations would not reach this process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, an oversized write fails with EFBIG ('File too large') instead of
        // killing the child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100 * 1024, 100 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int code = RunStartupSequence(hooks);
        const bool said = views.dialogs.messages.size() == 1 &&
                          views.dialogs.messages[0].find("File too large") != std::string::npos;
        // _exit ends the child at once, without returning into the test framework or running the
        // destructors of the child's copy of the fixture.
        _exit(code == kExitRefused && said && processes.started.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "refused, with the reason, nothing started";
    std::vector<std::string> left;
    // Info is the only entry left: no partial target and no other file beside it.
    for (const auto& e : fs::directory_iterator(versionDir))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Info"});
}

// A user.reg line that does not parse (regedit's hex: values are not read here)
// stops the start-up before the installed service pack could be read as 0: the
// file, the line and what is wrong. So does a service pack stored as a string.
TEST_F(StartupSequenceTest, AnUnreadableInstalledVersionStopsTheStartUp) {
    // The case line is the fifth line of user.reg, after the header, the blank line, the key and
    // Build; hence ':5: '.
    const std::string user = folder.path() + "/registry/user.reg";
    struct Case {
        const char* name;
        const char* line;
        std::string named;
    };
    const Case cases[] = {
        {"hex line", "\"Layout\"=hex:01,02\r\n", user + ":5: "},
        {"string", "\"ServicePack\"=\"9\"\r\n", "ServicePack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        views.dialogs.messages.clear();
        folder.Write("registry/user.reg",
                     std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\SOFTWARE\\Brel\\Velt700]\r\n"
                                 "\"Build\"=dword:00000001\r\n") +
                         c.line);
        auto files = MakeFileRegistry({folder.path() + "/registry/machine.reg", user});
        // The installation key as the fake holds it, in the machine file.
        std::string machine = "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\Велтара\\7.00]\r\n"
                              "\"DirProgram\"=\"" +
                              programDir +
                              "\"\r\n"
                              "\"DirBase\"=\"" +
                              dataRoot +
                              "\"\r\n"
                              "\"typeInstall\"=\"h\"\r\n";
        folder.Write("registry/machine.reg", machine);
        test::ScopedRegistry scope(files.get());
        EXPECT_EQ(RunStartupSequence(hooks), kExitRefused);
        ASSERT_EQ(views.dialogs.messages.size(), 1u);
        const std::string& message = views.dialogs.messages[0];
        EXPECT_EQ(message.rfind("Нарушена конфигурация: установленная версия не читается из "
                                "реестра\r",
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        EXPECT_TRUE(calls.empty()) << "no splash, no copy";
    }
}

// Three failures at three points after the splash: a running suite program, a numeric BasePath706
// that keeps the paths from being built, and a main window that throws. Each run ends with the
// step that failed, then terminate, then the splash's close. There is no message loop, and the
// last pause is 2000 ms.
TEST_F(StartupSequenceTest, FailureGuardPausesClosesTheSplashAndSkipsTheMessageLoop) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Calls messages;
        const char* lastStep;
    };
    const Case cases[] = {
        {"suite program runs",
         [&] { windows.Add("X", "vt700_h"); },
         {"Закройте программу: 'ВЕЛТАРА'"},
         "caption проверка программ"},
        {"paths cannot be built",
         [&] {
             registry.WriteValue(RegistryRoot::LocalMachine, kInstallationKey, "NetworkedInstall",
                                 std::uint32_t{1});
             registry.WriteValue(RegistryRoot::LocalMachine, kNetworkKey, "BasePath706",
                                 std::uint32_t{7});
         },
         {},
         "caption проверка установок"},
        {"main window raises", [&] { mainWindowFails = true; }, {}, "main window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeRegistry fresh;
        // Assigning a fresh fake keeps the same object, so the registry scope still points at it
        // while the previous case's values are gone. The installation values are then written
        // again.
        registry = fresh;
        registry.WriteValue(RegistryRoot::LocalMachine, kInstallationKey, "DirProgram", programDir);
        registry.WriteValue(RegistryRoot::LocalMachine, kInstallationKey, "DirBase", dataRoot);
        registry.WriteValue(RegistryRoot::LocalMachine, kInstallationKey, "typeInstall",
                            std::string("h"));
        // Windows added by an earlier case are removed.
        windows.windows.clear();
        mainWindowFails = false;
        calls.clear();
        views.dialogs.messages.clear();
        views.env.pauses.clear();
        c.arrange();

        EXPECT_EQ(RunStartupSequence(hooks), kExitRefused);
        EXPECT_EQ(views.dialogs.messages, c.messages) << "the guard itself shows nothing";
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[calls.size() - 3], c.lastStep);
        EXPECT_EQ(calls[calls.size() - 2], "terminate");
        EXPECT_EQ(calls.back(), "close");
        EXPECT_FALSE(Has("message loop"));
        EXPECT_EQ(views.env.pauses.back(), 2000);
    }
}

} // namespace
} // namespace vt
