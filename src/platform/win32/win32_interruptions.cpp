// Interruptions on Windows: the console's control events. The system calls the
// handler on a thread of its own, so the callback runs there directly.

#include "platform/interruption_source.h"
#include "platform/process.h"
#include "platform/win32/handles.h"
#include "platform/win32/win32_api.h"

namespace vt {
namespace {

constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
// After a close, logoff or shutdown event the system ends the process once the
// handler returns, or after about five seconds in any case: the handler waits for
// the run a little less than that.
constexpr DWORD kCloseGraceMs = 4500;

win32::KernelHandle g_handled; // set by InterruptionHandled

int SignalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return kSigInt;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return kSigHup;
    default:
        return 0;
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const int signal = SignalOf(event);
    if (signal == 0)
        return FALSE;
    DeliverInterruption(signal);
    if (signal == kSigHup)
        WaitForSingleObject(g_handled.get(), kCloseGraceMs);
    // Handled: the default handler would end the process at once.
    return TRUE;
}

} // namespace

void InstallInterruptionSource() {
    g_handled.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A windowed program hears a console's events only while attached to it: to
    // the console of the program that started it (a command prompt, a script, the
    // launcher of a relocated run), if that has one and it is not attached yet.
    AttachConsole(ATTACH_PARENT_PROCESS);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void InterruptionHandled() {
    if (g_handled)
        SetEvent(g_handled.get());
}

} // namespace vt
