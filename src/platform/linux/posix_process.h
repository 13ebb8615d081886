#pragma once
// Programs started with posix_spawn; the running program's path from /proc/self/exe.
#include "platform/process.h"

namespace vt {

class PosixProcessLauncher : public ProcessLauncher {
  public:
    std::string SelfPath() override;
    long Start(const std::string& path, const std::vector<std::string>& args) override;
    int Wait(long handle) override;
};

} // namespace vt
