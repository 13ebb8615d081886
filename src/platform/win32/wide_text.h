#pragma once
// Text crosses into Win32 as UTF-16 and comes back as UTF-8. Only the W functions
// are called: the A ones go through the ANSI code page, which on a workstation set
// to another language than Russian loses the Cyrillic of keys, captions and paths.
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/win32/win32_api.h"

namespace vt::win32 {

// Throw std::runtime_error for text that is not valid UTF-8 (or UTF-16), so that a
// broken name never reaches the system as replacement characters.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// Like WideToUtf8, but an unpaired surrogate becomes U+FFFD: for text that other
// programs put on the screen, which must not stop a lookup.
std::string WideToUtf8Lenient(std::wstring_view text);

// The system's message for an error code, in one line, with the code:
// "Access is denied (5)".
std::string SystemErrorText(DWORD code);

// "<what> <path>: <the system's message>" as an exception; without a code, the
// thread's last error, taken before anything else can change it.
inline std::runtime_error SystemError(const char* what, const std::string& path, DWORD code) {
    return std::runtime_error(what + (" " + path) + ": " + SystemErrorText(code));
}
inline std::runtime_error SystemError(const char* what, const std::string& path) {
    const DWORD code = GetLastError();
    return SystemError(what, path, code);
}

} // namespace vt::win32
