#pragma once
// Service status from systemd over D-Bus: unit "<name>.service". No system bus
// (no systemd) means no service manager: every query answers Unknown.
#include <string>

#include "platform/services.h"

namespace vt {

// What systemd reports of one unit.
struct UnitStatus {
    std::string loadState;    // loaded, not-found, masked, ...
    std::string activeState;  // active, inactive, failed, activating, ...
    std::string subState;     // running, exited, dead, ...
    std::string freezerState; // running, frozen, freezing, thawing; empty when unknown
};

ServiceState ServiceStateFromUnit(const UnitStatus& unit);

class SystemdServiceManager : public ServiceManager {
  public:
    // machine: empty or this host's name; any other machine is not reachable here.
    ServiceState QueryState(const std::string& machine, const std::string& name) override;
};

} // namespace vt
