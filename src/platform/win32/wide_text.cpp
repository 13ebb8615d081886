#include "platform/win32/wide_text.h"

#include <climits>
#include <stdexcept>

namespace vt::win32 {
namespace {

int Length(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("text too long to convert");
    return static_cast<int>(size);
}

std::string ToUtf8(std::wstring_view text, DWORD flags) {
    if (text.empty())
        return {};
    const int in = Length(text.size());
    const int n =
        WideCharToMultiByte(CP_UTF8, flags, text.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        throw std::runtime_error("text is not valid UTF-16: " + SystemErrorText(GetLastError()));
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), in, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty())
        return {};
    const int in = Length(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
    if (n <= 0)
        throw std::runtime_error("text is not valid UTF-8: " + SystemErrorText(GetLastError()));
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, out.data(), n);
    return out;
}

std::string WideToUtf8(std::wstring_view text) {
    return ToUtf8(text, WC_ERR_INVALID_CHARS);
}

std::string WideToUtf8Lenient(std::wstring_view text) {
    return ToUtf8(text, 0);
}

std::string SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message(buffer ? buffer : L"", n);
    if (buffer)
        LocalFree(buffer);
    for (wchar_t& c : message)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    while (!message.empty() && (message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    std::string text = message.empty() ? "system error" : WideToUtf8Lenient(message);
    return text + " (" + std::to_string(code) + ")";
}

} // namespace vt::win32
