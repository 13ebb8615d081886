#pragma once
#include <string>
#include <vector>

namespace vt {

class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    // Full path of the running program file.
    virtual std::string SelfPath() = 0;
    // Starts a program; returns a handle (> 0) or 0 when it could not be started.
    virtual long Start(const std::string& path, const std::vector<std::string>& args) = 0;
    // Waits for a started program; returns its exit code (or 1 when it did not exit normally).
    virtual int Wait(long handle) = 0;
};

} // namespace vt
