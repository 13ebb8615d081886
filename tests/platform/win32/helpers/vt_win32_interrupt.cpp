// A started program for the interruption tests of the Win32 platform:
//   vt_win32_interrupt launch <record-file> <event>
//       starts "hold" with the same arguments as a program that ends with this
//       one, and waits for it (for ever: it holds).
//   vt_win32_interrupt hold <record-file> <event>
//       writes its process id into the record file, sets the named event, and
//       waits until something ends it.
//   vt_win32_interrupt watch <record-file> <event>
//       watches interruptions, sets the named event, and on the first one writes
//       "interrupted <signal>" into the record file and exits with 0.
#include <string>

#include "platform/process.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_process.h"

namespace {

bool Record(const wchar_t* path, const std::string& text) {
    vt::win32::FileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file &&
           WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool Signal(const wchar_t* event) {
    vt::win32::KernelHandle e(OpenEventW(EVENT_MODIFY_STATE, FALSE, event));
    return e && SetEvent(e.get());
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4)
        return 2;
    const std::wstring mode = argv[1];
    if (mode == L"launch") {
        vt::Win32ProcessLauncher launcher;
        const long child =
            launcher.Start(launcher.SelfPath(),
                           {"hold", vt::win32::WideToUtf8(argv[2]), vt::win32::WideToUtf8(argv[3])},
                           vt::ChildLifetime::EndsWithThis);
        return child > 0 ? launcher.Wait(child) : 3;
    }
    if (mode == L"hold") {
        if (!Record(argv[2], std::to_string(GetCurrentProcessId())) || !Signal(argv[3]))
            return 3;
        WaitForSingleObject(GetCurrentProcess(), INFINITE);
        return 0;
    }
    if (mode == L"watch") {
        vt::win32::KernelHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        const wchar_t* record = argv[2];
        vt::WatchInterruptions([record, &done](int signal) {
            Record(record, "interrupted " + std::to_string(signal));
            SetEvent(done.get());
        });
        if (!Signal(argv[3]))
            return 3;
        WaitForSingleObject(done.get(), INFINITE);
        return 0;
    }
    return 2;
}
