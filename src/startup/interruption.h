#pragma once
// Interruptions of the run (Ctrl-C, a kill, a closed console), as the platform
// reports them: the first one is kept, and the hooks of whoever is waiting for
// something run on each one.
#include <functional>

namespace vt {

// 0 while not interrupted; otherwise the first signal.
int InterruptionSignal();
// Records the first one and runs the hooks (every time).
void NoteInterruption(int signal);
// 143 for SIGTERM (15), 130 for everything else.
int InterruptionExitCode(int signal);

// A hook run on each interruption while it lives (scoped: its destructor removes
// it, waiting for a run of it that is under way).
class ScopedInterruptionHook {
  public:
    explicit ScopedInterruptionHook(std::function<void(int)> hook);
    ~ScopedInterruptionHook();
    ScopedInterruptionHook(const ScopedInterruptionHook&) = delete;
    ScopedInterruptionHook& operator=(const ScopedInterruptionHook&) = delete;

  private:
    friend void NoteInterruption(int signal);
    std::function<void(int)> hook_;
};

} // namespace vt
