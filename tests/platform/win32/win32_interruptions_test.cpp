// A program's end and interruptions on Windows: a program started to end with its
// launcher is ended when the launcher is killed (its job object), and the
// console's control events reach the program's interruption watcher. The helper
// vt_win32_interrupt plays launcher, held program and watcher.
#include <gtest/gtest.h>

#include "win32_test_support.h"

namespace vt {
namespace {

// A named event that a helper sets when it is ready.
class ReadyEvent {
  public:
    ReadyEvent() {
        static int counter = 0;
        name_ = L"vt-test-ready-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter);
        event_.Reset(CreateEventW(nullptr, TRUE, FALSE, name_.c_str()));
    }
    std::string Name() const { return win32::WideToUtf8(name_); }
    bool SetWithin(DWORD ms) const {
        return WaitForSingleObject(event_.get(), ms) == WAIT_OBJECT_0;
    }

  private:
    std::wstring name_;
    win32::KernelHandle event_;
};

// A helper started with the given creation flags (a process group of its own, or
// not) and ended with the test.
class Started {
  public:
    Started(const std::vector<std::string>& args, DWORD flags) {
        const std::filesystem::path program = test::HelperPath(L"vt_win32_interrupt");
        std::wstring line =
            win32::Utf8ToWide(CommandLine(win32::WideToUtf8(program.wstring()), args));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                           nullptr, &startup, &info)) {
            process_.Reset(info.hProcess);
            CloseHandle(info.hThread);
            pid_ = info.dwProcessId;
        }
    }
    ~Started() { End(); }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    void End() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), 99);
            WaitForSingleObject(process_.get(), 5000);
        }
    }
    bool started() const { return static_cast<bool>(process_); }
    DWORD pid() const { return pid_; }
    HANDLE handle() const { return process_.get(); }

  private:
    win32::KernelHandle process_;
    DWORD pid_ = 0;
};

TEST(Win32Interruptions, AProgramThatEndsWithItsLauncherEndsWhenTheLauncherIsKilled) {
    test::TempFolder temp;
    ReadyEvent ready;
    Started launcher({"launch", temp.Utf8(L"held.txt"), ready.Name()}, 0);
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(ready.SetWithin(60000)) << "the held program did not start";
    const auto pid = static_cast<DWORD>(std::stoul(test::ReadFileBytes(temp.path() / L"held.txt")));
    win32::KernelHandle held(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    ASSERT_TRUE(held) << "the held program is gone already";

    launcher.End(); // TerminateProcess: no chance for the launcher to do anything
    const bool ended = WaitForSingleObject(held.get(), 30000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(held.get(), 99);
    EXPECT_TRUE(ended) << "the started program outlived its killed launcher";
}

// A console of this test's own, shared with the programs it starts; the test
// itself ignores Ctrl-C while it lives. (A program run by Wine without a
// terminal is attached to no console that takes control events.)
class OwnConsole {
  public:
    OwnConsole() {
        FreeConsole();
        made_ = AllocConsole() != 0;
    }
    ~OwnConsole() {
        SetConsoleCtrlHandler(nullptr, FALSE);
        FreeConsole();
    }
    OwnConsole(const OwnConsole&) = delete;
    OwnConsole& operator=(const OwnConsole&) = delete;

    bool made() const { return made_; }
    // Ctrl-C, as pressed in the console: every process attached to it gets it.
    bool PressCtrlC() {
        SetConsoleCtrlHandler(nullptr, TRUE); // not inherited: the watcher is started
        return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    }

  private:
    bool made_ = false;
};

// Ctrl-C reaches the watcher's callback as SIGINT, and the process goes on (the
// default handler would end it at once). Ctrl-Break takes the same path in the
// handler but cannot be shown here: Wine's GenerateConsoleCtrlEvent refuses
// every event but Ctrl-C.
TEST(Win32Interruptions, CtrlCReachesTheWatcherAsSigintAndDoesNotEndTheProcess) {
    test::TempFolder temp;
    OwnConsole console;
    ASSERT_TRUE(console.made()) << GetLastError();
    ReadyEvent ready;
    Started watcher({"watch", temp.Utf8(L"watch.txt"), ready.Name()}, 0);
    ASSERT_TRUE(watcher.started());
    ASSERT_TRUE(ready.SetWithin(60000)) << "the watcher did not start";
    ASSERT_TRUE(console.PressCtrlC()) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(watcher.handle(), 30000), WAIT_OBJECT_0)
        << "the watcher heard nothing";
    DWORD code = 1;
    GetExitCodeProcess(watcher.handle(), &code);
    EXPECT_EQ(code, 0u) << "ended by the default handler, not after the watcher's callback";
    EXPECT_EQ(test::ReadFileBytes(temp.path() / L"watch.txt"), "interrupted 2");
}

} // namespace
} // namespace vt
