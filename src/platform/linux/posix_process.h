#pragma once
// Programs started with posix_spawn; the running program's path from /proc/self/exe.
#include "platform/process.h"

namespace vt {

class PosixProcessLauncher : public ProcessLauncher {
  public:
    std::string SelfPath() override;
    // The lifetime changes nothing here (see ProcessLauncher::Start).
    long Start(const std::string& path, const std::vector<std::string>& args,
               ChildLifetime lifetime) override;
    int Wait(long handle) override;
    void Interrupt(long handle, int signal) override;
};

} // namespace vt
