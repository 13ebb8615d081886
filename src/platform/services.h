#pragma once
#include <string>

namespace vt {

// State of a system service as the service manager reports it.
enum class ServiceState {
    Unknown, // no service manager, no such service, or the query failed
    Running,
    Paused,
    Stopped,
    Pending, // start, stop, pause or continue pending
};

class ServiceManager {
  public:
    virtual ~ServiceManager() = default;
    virtual ServiceState QueryState(const std::string& machine, const std::string& name) = 0;
};

} // namespace vt
