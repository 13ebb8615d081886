// The Linux backends, one instance each for the whole run. The registry comes
// from the registry-file backend and is wired by the program's entry.
#include <csignal>

#include "platform/linux/posix_files.h"
#include "platform/linux/posix_process.h"
#include "platform/linux/registry_file.h"
#include "platform/linux/systemd_services.h"
#include "platform/linux/x11_windows.h"
#include "platform/platform.h"

namespace vt {

Platform LinuxPlatform() {
    static X11WindowSystem windows;
    static SystemdServiceManager services;
    static PosixProcessLauncher processes;
    static PosixFileAttributes files;
    Platform p;
    p.windows = &windows;
    p.services = &services;
    p.processes = &processes;
    p.files = &files;
    return p;
}

Platform SystemPlatform() {
    return LinuxPlatform();
}

std::unique_ptr<Registry> MakeSystemRegistry() {
    return MakeRegistryFromEnvironment();
}

std::string SystemRegistryDescription() {
    return "Registry files: $VT_REGISTRY_DIR/{machine,user}.reg, else /etc/vt700/machine.reg "
           "and\n${XDG_CONFIG_HOME:-~/.config}/vt700/user.reg.";
}

void PrepareConsoleOutput() {
    // Terminals, files and pipes take the program's UTF-8 as it is.
}

void PrepareProcess() {
    // Past the file size limit the kernel sends SIGXFSZ, which would end the
    // process; ignored, the write fails with EFBIG and the caller reports it.
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace vt
