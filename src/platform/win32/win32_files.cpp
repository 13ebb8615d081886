#include "platform/win32/win32_files.h"

#include <algorithm>

#include "platform/win32/handles.h"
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

// The failure of the call that just failed, in the system's words.
FileResult Failure(DWORD code = GetLastError()) {
    return FileResult::Failed(win32::SystemErrorText(code));
}

} // namespace

void WriteFully(HANDLE file, std::span<const std::uint8_t> bytes, const std::string& path) {
    // One call's count is a DWORD.
    constexpr std::size_t kLargestWrite = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
            throw win32::SystemError("cannot write", path);
        if (written == 0)
            throw win32::SystemError("cannot write", path, ERROR_DISK_FULL);
        bytes = bytes.subspan(written);
    }
}

std::string FinalPath(const std::string& path) {
    try {
        // Backup semantics let a folder be opened too; no access is asked for.
        win32::FileHandle file(CreateFileW(win32::Utf8ToWide(path).c_str(), 0,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr));
        if (!file)
            return {};
        std::wstring buffer(MAX_PATH, L'\0');
        DWORD n = GetFinalPathNameByHandleW(file.get(), buffer.data(),
                                            static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
        if (n >= buffer.size()) {
            buffer.resize(n + 1);
            n = GetFinalPathNameByHandleW(file.get(), buffer.data(),
                                          static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
        }
        if (n == 0 || n >= buffer.size())
            return {};
        buffer.resize(n);
        // "\\?\UNC\server\share" is "\\server\share"; "\\?\C:\" is "C:\".
        if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0)
            buffer = L"\\\\" + buffer.substr(8);
        else if (buffer.rfind(L"\\\\?\\", 0) == 0)
            buffer = buffer.substr(4);
        return win32::WideToUtf8(buffer);
    } catch (const std::exception&) {
        return {};
    }
}

FilePresence PresenceOf(const std::string& path) {
    std::wstring wide;
    try {
        wide = win32::Utf8ToWide(path);
    } catch (const std::exception& e) {
        return {FilePresence::State::Unreachable, e.what()};
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {FilePresence::State::Absent, {}};
        return {FilePresence::State::Unreachable, win32::SystemErrorText(error)};
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {FilePresence::State::Unreachable, "это папка, а не файл базы данных"};
    return {FilePresence::State::File, {}};
}

bool Win32FileAttributes::IsReadOnly(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

FileResult Win32FileAttributes::Clear(const std::string& path) {
    try {
        const std::wstring wide = win32::Utf8ToWide(path);
        const DWORD a = GetFileAttributesW(wide.c_str());
        if (a == INVALID_FILE_ATTRIBUTES)
            return Failure();
        if ((a & kCleared) == 0)
            return {};
        DWORD kept = a & ~kCleared;
        // FILE_ATTRIBUTE_NORMAL is valid only alone, and stands for "no attributes".
        if (kept == 0)
            kept = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileAttributesW(wide.c_str(), kept))
            return Failure();
        return {};
    } catch (const std::exception& e) {
        return FileResult::Failed(e.what()); // a name that is not text
    }
}

FileResult RemoveFile(const std::string& path) {
    try {
        if (DeleteFileW(win32::Utf8ToWide(path).c_str()))
            return {};
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND ? FileResult{} : Failure(code);
    } catch (const std::exception& e) {
        return FileResult::Failed(e.what());
    }
}

} // namespace vt
