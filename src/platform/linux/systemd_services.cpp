/*
 * Reports a service's state by reading its systemd unit's properties over the system bus and
 * mapping them to a ServiceState. QueryState opens a new bus connection for each call and encodes
 * the unit's object path. It reads LoadState first, and the other properties only when that read
 * succeeds, then passes the collected strings to ServiceStateFromUnit. A failure at any step
 * yields Unknown.
 */
#include "platform/linux/systemd_services.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <unistd.h>

namespace vt {
namespace {

// Owns the bus connection for one query, so that every return in QueryState, the early ones
// included, flushes and releases it.
struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

// Reads one string property; empty when it cannot be read (older systemd has no
// FreezerState, for example).
std::string UnitProperty(sd_bus* bus, const char* path, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    int r = sd_bus_get_property_string(bus, "org.freedesktop.systemd1", path,
                                       "org.freedesktop.systemd1.Unit", name, &error, &value);
    // The error is freed whether or not the read succeeded.
    sd_bus_error_free(&error);
    if (r < 0 || !value)
        return {};
    std::string result = value;
    // sd-bus hands the string back allocated with malloc; it is copied into result first so it can
    // be freed here.
    std::free(value);
    return result;
}

bool IsLocal(const std::string& machine) {
    if (machine.empty() || machine == "localhost" || machine == ".")
        return true;
    char host[256] = {};
    // One byte is held back so the zeroed buffer stays terminated even when the host name is
    // truncated.
    return gethostname(host, sizeof host - 1) == 0 && machine == host;
}

} // namespace

ServiceState ServiceStateFromUnit(const UnitStatus& u) {
    // Freezer state is checked before active state, so a frozen unit that systemd still reports as
    // active maps to Paused rather than Running.
    if (u.loadState.empty() || u.loadState == "not-found")
        return ServiceState::Unknown;
    if (u.freezerState == "frozen")
        return ServiceState::Paused;
    if (u.freezerState == "freezing" || u.freezerState == "thawing")
        return ServiceState::Pending;
    if (u.activeState == "active")
        return ServiceState::Running;
    if (u.activeState == "inactive" || u.activeState == "failed")
        return ServiceState::Stopped;
    if (u.activeState == "activating" || u.activeState == "deactivating" ||
        u.activeState == "reloading" || u.activeState == "maintenance" ||
        u.activeState == "refreshing")
        return ServiceState::Pending;
    // An active state not listed here, an empty one included, gives Unknown.
    return ServiceState::Unknown;
}

ServiceState SystemdServiceManager::QueryState(const std::string& machine,
                                               const std::string& name) {
    if (!IsLocal(machine) || name.empty())
        return ServiceState::Unknown;
    Bus b;
    if (sd_bus_open_system(&b.bus) < 0)
        return ServiceState::Unknown;
    std::string unit = name + ".service";
    char* path = nullptr;
    // The unit name is escaped into an object path element; for example "db.service" becomes
    // ".../unit/db_2eservice". The string comes back allocated with malloc.
    if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path) < 0)
        return ServiceState::Unknown;
    UnitStatus status;
    status.loadState = UnitProperty(b.bus, path, "LoadState");
    // An empty LoadState means the unit could not be read at all; skipping the other reads saves
    // three round trips and still ends in Unknown.
    if (!status.loadState.empty()) {
        status.activeState = UnitProperty(b.bus, path, "ActiveState");
        status.subState = UnitProperty(b.bus, path, "SubState");
        status.freezerState = UnitProperty(b.bus, path, "FreezerState");
    }
    std::free(path);
    return ServiceStateFromUnit(status);
}

} // namespace vt
