#include "platform/win32/win32_windows.h"

#include <thread>

#include "platform/win32/wide_text.h"

namespace vt {
namespace {

// Window class names are at most 256 characters.
constexpr int kClassChars = 257;

HWND ToHwnd(WindowId id) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
}

WindowId ToId(HWND w) {
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(w));
}

std::string ClassName(HWND w) {
    wchar_t buffer[kClassChars] = {};
    const int n = GetClassNameW(w, buffer, kClassChars);
    return n > 0 ? win32::WideToUtf8Lenient({buffer, static_cast<std::size_t>(n)}) : std::string();
}

// GetWindowTextW reads another process's caption without sending it a message, so
// a hung program cannot stall the lookup.
std::string Caption(HWND w) {
    const int length = GetWindowTextLengthW(w);
    if (length <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = GetWindowTextW(w, text.data(), length + 1);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return win32::WideToUtf8Lenient(text);
}

TopLevelWindow Describe(HWND w) {
    TopLevelWindow t;
    t.id = ToId(w);
    t.className = ClassName(w);
    t.caption = Caption(w);
    t.hasOwner = GetWindow(w, GW_OWNER) != nullptr;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    t.ownWindow = pid == GetCurrentProcessId();
    return t;
}

BOOL CALLBACK Collect(HWND w, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
    return TRUE;
}

} // namespace

Win32WindowSystem::Win32WindowSystem(std::chrono::milliseconds closeWait) : closeWait_(closeWait) {}

std::vector<TopLevelWindow> Win32WindowSystem::TopLevelWindows() {
    // The handles first, the texts after: a window procedure that runs while a
    // caption is read cannot disturb the enumeration.
    std::vector<HWND> handles;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&handles));
    std::vector<TopLevelWindow> result;
    result.reserve(handles.size());
    for (HWND w : handles)
        if (IsWindow(w))
            result.push_back(Describe(w));
    return result;
}

std::optional<WindowId> Win32WindowSystem::FindWindow(const std::string& className,
                                                      const std::string& caption) {
    for (const auto& w : TopLevelWindows()) {
        if (w.ownWindow)
            continue;
        if (w.className == className && (caption.empty() || w.caption == caption))
            return w.id;
    }
    return std::nullopt;
}

void Win32WindowSystem::RequestCloseAndWait(WindowId window) {
    const HWND w = ToHwnd(window);
    const auto deadline = std::chrono::steady_clock::now() + closeWait_;
    DWORD_PTR result = 0;
    // Returns once the window procedure has handled the request, or when the
    // program does not answer in time.
    SendMessageTimeoutW(w, WM_CLOSE, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                        static_cast<UINT>(closeWait_.count()), &result);
    // A program may close its window later than it handles WM_CLOSE (a form that
    // posts its own release): wait until it is gone, within the same bound.
    while (IsWindow(w) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace vt
