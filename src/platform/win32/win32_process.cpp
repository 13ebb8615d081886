#include "platform/win32/win32_process.h"

#include <map>
#include <mutex>

#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"

namespace vt {

struct Win32ProcessLauncher::Children {
    std::mutex mutex;
    long next = 1;
    std::map<long, win32::KernelHandle> processes;
};

namespace {

bool NeedsQuotes(const std::string& arg) {
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

// Exit codes with both severity bits set are the exception that ended the process.
bool EndedByException(DWORD code) {
    return (code & 0xC0000000u) == 0xC0000000u;
}

} // namespace

std::string QuoteArgument(const std::string& arg) {
    if (!NeedsQuotes(arg))
        return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: each backslash before it is doubled.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string CommandLine(const std::string& path, const std::vector<std::string>& args) {
    std::string line = "\"" + path + "\"";
    for (const auto& a : args)
        line += " " + QuoteArgument(a);
    return line;
}

Win32ProcessLauncher::Win32ProcessLauncher() : children_(std::make_unique<Children>()) {}

Win32ProcessLauncher::~Win32ProcessLauncher() = default;

std::string Win32ProcessLauncher::SelfPath() {
    // Paths may exceed MAX_PATH; the call truncates silently, so grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            try {
                return win32::WideToUtf8(buffer);
            } catch (const std::exception&) {
                return {}; // a name that is not text names no file the program can use
            }
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

long Win32ProcessLauncher::Start(const std::string& path, const std::vector<std::string>& args) {
    std::wstring application, line;
    try {
        application = win32::Utf8ToWide(path);
        line = win32::Utf8ToWide(CommandLine(path, args));
    } catch (const std::exception&) {
        return 0;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The application name is given as well, so that no search along PATH can pick
    // another program of the same name.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
        return 0;
    win32::KernelHandle process(info.hProcess);
    win32::KernelHandle thread(info.hThread);
    std::lock_guard lock(children_->mutex);
    const long id = children_->next++;
    children_->processes.emplace(id, std::move(process));
    return id;
}

int Win32ProcessLauncher::Wait(long handle) {
    win32::KernelHandle process;
    {
        std::lock_guard lock(children_->mutex);
        auto it = children_->processes.find(handle);
        if (it == children_->processes.end())
            return 1;
        process = std::move(it->second);
        children_->processes.erase(it);
    }
    DWORD code = 1;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.get(), &code) || EndedByException(code))
        return 1;
    return static_cast<int>(code);
}

} // namespace vt
