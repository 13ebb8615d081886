#pragma once
// The operating-system services the logic uses, behind one interface each. The
// program's entry installs the real backends; tests install fakes.
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/windows.h"

namespace vt {

struct Platform {
    Registry* registry = nullptr;
    WindowSystem* windows = nullptr;
    ServiceManager* services = nullptr;
    ProcessLauncher* processes = nullptr;
    FileAttributes* files = nullptr;
    FileWriters* writers = nullptr; // null: SystemFileWriters()
};

Platform& platform();

// The Linux backends, created once (see platform/linux).
Platform LinuxPlatform();
Platform Win32Platform(); // the Win32 backends (see platform/win32)

} // namespace vt
