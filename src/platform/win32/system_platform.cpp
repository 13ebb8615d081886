// The Windows program's entry points into its backends, and its console output.
#include <cstdio>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_registry.h"

namespace vt {
namespace {

// UTF-8 text to a Windows console as UTF-16 (the console shows it whatever its
// code page); to a file or pipe as the UTF-8 bytes themselves.
class ConsoleBuffer : public std::streambuf {
  public:
    explicit ConsoleBuffer(HANDLE handle) : handle_(handle) {
        DWORD mode = 0;
        console_ = GetConsoleMode(handle_, &mode) != 0;
    }

  protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        pending_.push_back(traits_type::to_char_type(c));
        // A whole line at a time, so that no UTF-8 sequence is cut in two.
        if (c == '\n')
            Flush();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        if (pending_.find('\n') != std::string::npos)
            Flush();
        return n;
    }
    int sync() override {
        Flush();
        return 0;
    }

  private:
    void Flush() {
        if (pending_.empty())
            return;
        DWORD written = 0;
        if (console_) {
            const int n = MultiByteToWideChar(CP_UTF8, 0, pending_.data(),
                                              static_cast<int>(pending_.size()), nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(n), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(pending_.size()),
                                wide.data(), n);
            WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        } else {
            WriteFile(handle_, pending_.data(), static_cast<DWORD>(pending_.size()), &written,
                      nullptr);
        }
        pending_.clear();
    }

    HANDLE handle_;
    bool console_ = false;
    std::string pending_;
};

// A handle this process was given and can write to: not missing, and naming a
// file, pipe or device (a stale value names nothing).
bool Usable(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(NO_ERROR);
    return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

} // namespace

Platform SystemPlatform() {
    return Win32Platform();
}

std::unique_ptr<Registry> MakeSystemRegistry() {
    return MakeWin32Registry();
}

std::string SystemRegistryDescription() {
    return "Registry: the suite's keys under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, as a "
           "32-bit\nprogram sees them.";
}

void PrepareConsoleOutput() {
    // A windowed program has no console of its own. The handles it was given (the
    // files and pipes of a redirected run, or those its relocating parent passed
    // on) are used as they are; only for a handle it lacks does it write to the
    // console of the program that started it, if that has one.
    if (!Usable(GetStdHandle(STD_OUTPUT_HANDLE)) || !Usable(GetStdHandle(STD_ERROR_HANDLE))) {
        if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
                if (Usable(GetStdHandle(which)))
                    continue;
                HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
                if (Usable(console))
                    SetStdHandle(which, console);
            }
        }
    }
    static ConsoleBuffer out(GetStdHandle(STD_OUTPUT_HANDLE));
    static ConsoleBuffer err(GetStdHandle(STD_ERROR_HANDLE));
    std::cout.rdbuf(&out);
    std::cerr.rdbuf(&err);
}

void PrepareProcess() {
    // Windows has no file size limit that ends a process: writes fail with an error.
}

} // namespace vt
