#pragma once
// Interruptions asked for by the user or the system (Ctrl-C, a service manager's
// SIGTERM, a closed terminal or console). The platform hears of them on a thread
// of its own and notes them here; the run asks at its safe points and stops
// there, and the hooks (cancelling the running statement, passing the signal on
// to a relocated copy) act at once.
#include <functional>

namespace vt {

// 0 while the run is not interrupted; otherwise the first signal (POSIX number:
// 2 for Ctrl-C and Ctrl-Break, 15 for SIGTERM, 1 for a closed terminal or console).
int InterruptionSignal();
// Records the first interruption and runs the hooks, on every one; without a
// hook it ends the process with InterruptionExitCode. Safe from any thread (not
// from inside a signal handler).
void NoteInterruption(int signal);
// The exit status of a run that an interruption ended: 143 for SIGTERM, 130 for
// every other.
int InterruptionExitCode(int signal);

// A hook run on each interruption while it lives; its destructor removes it (and
// waits for a run of it on another thread to end).
class ScopedInterruptionHook {
  public:
    explicit ScopedInterruptionHook(std::function<void(int signal)> hook);
    ~ScopedInterruptionHook();
    ScopedInterruptionHook(const ScopedInterruptionHook&) = delete;
    ScopedInterruptionHook& operator=(const ScopedInterruptionHook&) = delete;

  private:
    int id_;
};

} // namespace vt
