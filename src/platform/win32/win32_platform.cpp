// The Win32 backends, one instance each for the whole run. The registry comes
// from MakeWin32Registry and is wired by the program's entry.
#include "platform/platform.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/win32_windows.h"

namespace vt {

Platform Win32Platform() {
    static Win32WindowSystem windows;
    static Win32ServiceManager services;
    static Win32ProcessLauncher processes;
    static Win32FileAttributes files;
    Platform p;
    p.windows = &windows;
    p.services = &services;
    p.processes = &processes;
    p.files = &files;
    return p;
}

} // namespace vt
