/*
 * Answers a service's state from the service control manager: connect to the manager (this machine
 * when the name is empty), open the service with only the right to query its status, read that
 * status and map its current state onto ServiceState, so that each failure along the way answers
 * Unknown.
 */
#include "platform/win32/win32_services.h"

#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"

namespace vt {
namespace {

ServiceState FromCurrentState(DWORD state) {
    switch (state) {
    case SERVICE_RUNNING:
        return ServiceState::Running;
    case SERVICE_PAUSED:
        return ServiceState::Paused;
    case SERVICE_STOPPED:
        return ServiceState::Stopped;
    // Any of the four transitions in progress reads as Pending, whichever direction it goes.
    case SERVICE_START_PENDING:
    case SERVICE_STOP_PENDING:
    case SERVICE_PAUSE_PENDING:
    case SERVICE_CONTINUE_PENDING:
        return ServiceState::Pending;
    default:
        return ServiceState::Unknown;
    }
}

} // namespace

ServiceState Win32ServiceManager::QueryState(const std::string& machine, const std::string& name) {
    // An empty name answers Unknown without contacting any manager.
    if (name.empty())
        return ServiceState::Unknown;
    std::wstring wideMachine, wideName;
    try {
        wideMachine = win32::Utf8ToWide(machine);
        wideName = win32::Utf8ToWide(name);
    } catch (const std::exception&) {
        return ServiceState::Unknown; // no service has a name that is not text
    }
    const win32::ServiceHandle manager(OpenSCManagerW(
        wideMachine.empty() ? nullptr : wideMachine.c_str(), nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return ServiceState::Unknown;
    const win32::ServiceHandle service(
        OpenServiceW(manager.get(), wideName.c_str(), SERVICE_QUERY_STATUS));
    if (!service)
        return ServiceState::Unknown;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status))
        return ServiceState::Unknown;
    return FromCurrentState(status.dwCurrentState);
}

} // namespace vt
