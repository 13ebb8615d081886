#pragma once
#include <functional>
#include <string>
#include <vector>

namespace vt {

// Whether a started program may outlive the process that started it.
enum class ChildLifetime {
    Own,          // it goes on by itself once started (a windowed run hands over to it)
    EndsWithThis, // this process waits for it; ended, it must not leave it running alone
};

class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    // Full path of the running program file.
    virtual std::string SelfPath() = 0;
    // Starts a program; returns a handle (> 0) or 0 when it could not be started.
    // EndsWithThis: on Windows the program runs in a job object that ends it (and
    // whatever it starts) when this process ends for any reason, killed included.
    // Elsewhere nothing ends a child with its parent: its launcher passes each
    // interruption on (Interrupt), and only a kill that no process can catch
    // leaves it to finish on its own.
    virtual long Start(const std::string& path, const std::vector<std::string>& args,
                       ChildLifetime lifetime) = 0;
    // Waits for a started program; returns its exit code. One ended by a signal
    // gives 128 + the signal, as a shell reports it; 1 when it cannot be waited for.
    virtual int Wait(long handle) = 0;
    // Passes an interruption (a signal number as WatchInterruptions reports it) on
    // to a started program. POSIX: the signal is sent to it. Windows: nothing to
    // do; the console's Ctrl-C, Ctrl-Break and close events reach every process
    // attached to that console, the started one as well.
    virtual void Interrupt(long handle, int signal) = 0;
};

// Calls onInterruption(signal) once for each interruption the user or the system
// asks for: SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C and Ctrl-Break as 2
// (SIGINT), closing the console, logging off or shutting down as 1 (SIGHUP).
// Never inside a signal handler: on a thread of its own, so it may take locks,
// call the database client and write. Installed once per process; a later call
// replaces the callback. A signal that the process was started with ignored
// (nohup, a background job of a script) stays ignored.
void WatchInterruptions(std::function<void(int signal)> onInterruption);
// Windows: after a console close, the system ends the process once the handler
// returns; the handler waits (at most the few seconds the system grants) until
// this is called, so the run can bring its databases back first. Elsewhere it
// does nothing.
void InterruptionHandled();

} // namespace vt
