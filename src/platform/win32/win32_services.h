#pragma once
// Service status from the service control manager. A manager that cannot be
// opened, a service that does not exist or may not be queried, and a failed query
// all answer Unknown.
#include "platform/services.h"

namespace vt {

class Win32ServiceManager : public ServiceManager {
  public:
    // machine: empty for this machine, otherwise a computer name as the service
    // control manager takes it ("\\\\server" or "server").
    ServiceState QueryState(const std::string& machine, const std::string& name) override;
};

} // namespace vt
