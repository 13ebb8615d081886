// A started program for the standard-handle tests of the Win32 launcher:
//   vt_win32_std_child <record-file> <handle>
// Writes "out" to its standard output and "err" to its standard error as the
// program's own console output does (WriteFile on the handle it was given), then
// records in the record file, one "name=value" line each: whether it was given
// its standard handles explicitly (STARTF_USESTDHANDLES), whether each of the
// three is a handle it holds, and whether <handle> (a number: the read end of a
// pipe of the parent, inheritable, holding "inherited") is one it inherited.
#include <cwchar>
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/win32_api.h"

namespace {

bool Holds(HANDLE h) {
    DWORD flags = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetHandleInformation(h, &flags) != 0;
}

// True when h is the parent's pipe: peeking at it shows the parent's word.
bool IsParentsPipe(HANDLE h) {
    char buffer[16] = {};
    DWORD read = 0;
    return PeekNamedPipe(h, buffer, sizeof buffer - 1, &read, nullptr, nullptr) &&
           std::string(buffer, read) == "inherited";
}

void Write(DWORD which, const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text, static_cast<DWORD>(std::char_traits<char>::length(text)),
              &written, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 2;
    Write(STD_OUTPUT_HANDLE, "out\n");
    Write(STD_ERROR_HANDLE, "err\n");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const auto other =
        reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(argv[2], nullptr, 0)));
    std::string record;
    record += "given=" + std::to_string((startup.dwFlags & STARTF_USESTDHANDLES) != 0) + "\n";
    record += "input=" + std::to_string(Holds(GetStdHandle(STD_INPUT_HANDLE))) + "\n";
    record += "output=" + std::to_string(Holds(GetStdHandle(STD_OUTPUT_HANDLE))) + "\n";
    record += "error=" + std::to_string(Holds(GetStdHandle(STD_ERROR_HANDLE))) + "\n";
    record += "other=" + std::to_string(IsParentsPipe(other)) + "\n";
    vt::win32::FileHandle file(CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file ||
        !WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr))
        return 3;
    return 0;
}
