// A service for the Win32 service tests:
//   vt_win32_service <service-name> <start-event>
// It reports "start pending" until the named event is set, then runs; it can be
// paused, continued and stopped.
#include "platform/win32/handles.h"

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;
wchar_t* serviceName = nullptr;
const wchar_t* startEventName = nullptr;

void Report(DWORD state) {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    if (state != SERVICE_START_PENDING && state != SERVICE_STOPPED)
        s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
    s.dwWaitHint = state == SERVICE_START_PENDING ? 30000 : 0;
    SetServiceStatus(statusHandle, &s);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        Report(SERVICE_STOP_PENDING);
        SetEvent(stopEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
        Report(SERVICE_PAUSED);
        return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
        Report(SERVICE_RUNNING);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
    statusHandle = RegisterServiceCtrlHandlerExW(serviceName, Control, nullptr);
    if (!statusHandle)
        return;
    Report(SERVICE_START_PENDING);
    vt::win32::KernelHandle start(OpenEventW(SYNCHRONIZE, FALSE, startEventName));
    if (!start || WaitForSingleObject(start.get(), 30000) != WAIT_OBJECT_0) {
        Report(SERVICE_STOPPED);
        return;
    }
    Report(SERVICE_RUNNING);
    WaitForSingleObject(stopEvent, INFINITE);
    Report(SERVICE_STOPPED);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 2;
    serviceName = argv[1];
    startEventName = argv[2];
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SERVICE_TABLE_ENTRYW table[] = {{serviceName, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 3;
}
