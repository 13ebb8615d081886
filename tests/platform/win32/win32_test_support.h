#pragma once
// What the Win32 platform tests share: bounded polling, the helper programs (built
// beside the test program, or in VT_WIN32_HELPER_DIR), a started helper that is
// ended with the test, and a temporary folder with a Cyrillic name.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_process.h"

namespace vt::test {

using namespace std::chrono_literals;

// Polls a condition every few milliseconds until it holds or the bound passes.
template <typename F> bool PollUntil(F condition, std::chrono::milliseconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::wstring EnvironmentValue(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

// Full path of a helper program, e.g. HelperPath(L"vt_win32_window").
inline std::filesystem::path HelperPath(const wchar_t* name) {
    std::filesystem::path folder = EnvironmentValue(L"VT_WIN32_HELPER_DIR");
    if (folder.empty())
        folder = std::filesystem::path(win32::Utf8ToWide(Win32ProcessLauncher().SelfPath()))
                     .parent_path();
    return folder / (std::wstring(name) + L".exe");
}

// A helper process started for one test and ended with it.
class Child {
  public:
    Child(const std::filesystem::path& program, const std::vector<std::string>& args) {
        const std::string utf8 = win32::WideToUtf8(program.wstring());
        std::wstring line = win32::Utf8ToWide(CommandLine(utf8, args));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &info)) {
            process_.Reset(info.hProcess);
            CloseHandle(info.hThread);
            pid_ = info.dwProcessId;
        }
    }
    ~Child() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), 99);
            WaitForSingleObject(process_.get(), 5000);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    DWORD pid() const { return pid_; }
    // True when the process has ended within the bound.
    bool ExitsWithin(std::chrono::milliseconds bound) const {
        return WaitForSingleObject(process_.get(), static_cast<DWORD>(bound.count())) ==
               WAIT_OBJECT_0;
    }

  private:
    win32::KernelHandle process_;
    DWORD pid_ = 0;
};

// A new folder under the temporary folder, named in Cyrillic with a blank, removed
// with everything in it (read-only files included).
class TempFolder {
  public:
    TempFolder() {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        static int counter = 0;
        path_ =
            std::filesystem::path(base) / (L"vt-тест " + std::to_wstring(GetCurrentProcessId()) +
                                           L"-" + std::to_wstring(++counter));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A path inside, in UTF-8 as the platform interfaces take it.
    std::string Utf8(const std::wstring& relative = {}) const {
        return win32::WideToUtf8((relative.empty() ? path_ : path_ / relative).wstring());
    }

  private:
    std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::filesystem::path& path) {
    win32::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file)
        return bytes;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.append(buffer, n);
    return bytes;
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    win32::FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD n = 0;
    if (!file ||
        !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
        throw std::runtime_error("cannot write a test file");
}

} // namespace vt::test
