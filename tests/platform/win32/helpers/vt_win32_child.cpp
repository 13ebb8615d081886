// A started program for the Win32 process tests:
//   vt_win32_child <record-file> <exit-code> [arguments...]
// Writes its own path (as the launcher reports it) and then every argument after
// the exit code into the record file, each followed by a NUL byte, in UTF-8, and
// exits with the exit code (decimal or 0x hexadecimal, all 32 bits).
#include <cwchar>
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_process.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 2;
    std::string record = vt::Win32ProcessLauncher().SelfPath();
    record += '\0';
    for (int i = 3; i < argc; ++i) {
        record += vt::win32::WideToUtf8(argv[i]);
        record += '\0';
    }
    vt::win32::FileHandle file(CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file ||
        !WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr))
        return 3;
    file.Reset();
    ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0)));
}
