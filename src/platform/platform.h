#pragma once
// The operating-system services the logic uses, behind one interface each. The
// program's entry installs the real backends; tests install fakes.
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/scoped_setting.h"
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

// The backends in use: the program's entry sets the system's for the run, a test
// its fakes for its own life. A copy: set a changed one with ScopedPlatform.
Platform platform();
struct PlatformSetting {
    using Value = Platform;
};
using ScopedPlatform = ScopedSetting<PlatformSetting>;
// The backends in use with one of them changed, for a ScopedPlatform:
//   const ScopedPlatform fakes(PlatformWith(&Platform::registry, &registry));
template <typename Backend>
Platform PlatformWith(Backend* Platform::*backend, Backend* replacement) {
    Platform changed = platform();
    changed.*backend = replacement;
    return changed;
}

// The Linux backends, created once (see platform/linux).
Platform LinuxPlatform();
Platform Win32Platform(); // the Win32 backends (see platform/win32)

// The backends of the system the program was built for (linux/ or win32/),
// without the registry, which the program's entry owns.
Platform SystemPlatform();
// The registry of that system. Throws RegistryError when it cannot be reached.
std::unique_ptr<Registry> MakeSystemRegistry();
// Where that registry lives, for the usage text.
std::string SystemRegistryDescription();
// Readies the standard output and error streams for UTF-8 text: on Windows a
// program started from a console writes to that console in readable Russian,
// and to files and pipes in UTF-8; elsewhere nothing needs doing.
void PrepareConsoleOutput();
// Readies the process for large writes: a write that would pass the system's file
// size limit fails with an error that names the file, instead of ending the
// program in the middle of a backup without a word.
void PrepareProcess();

} // namespace vt
