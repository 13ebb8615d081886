#include "platform/win32/win32_files.h"

#include "platform/win32/wide_text.h"

namespace vt {
namespace {

constexpr DWORD kCleared = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// INVALID_FILE_ATTRIBUTES when the file is missing or the path is not text.
DWORD Attributes(const std::string& path) {
    try {
        return GetFileAttributesW(win32::Utf8ToWide(path).c_str());
    } catch (const std::exception&) {
        return INVALID_FILE_ATTRIBUTES;
    }
}

} // namespace

bool Win32FileAttributes::IsReadOnly(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

bool Win32FileAttributes::Clear(const std::string& path) {
    const DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((a & kCleared) == 0)
        return true;
    DWORD kept = a & ~kCleared;
    // FILE_ATTRIBUTE_NORMAL is valid only alone, and stands for "no attributes".
    if (kept == 0)
        kept = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(win32::Utf8ToWide(path).c_str(), kept) != 0;
}

} // namespace vt
