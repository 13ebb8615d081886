// Interruptions on POSIX systems: the signal handler only writes the signal's
// number into a pipe (one of the few things a handler may do); a thread of its
// own reads the pipe and calls the callback, which may then do anything.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/interruption_source.h"
#include "platform/process.h"

namespace vt {
namespace {

int g_pipe[2] = {-1, -1};

extern "C" void WriteSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full (the watcher far behind), a signal is dropped
    // rather than the handler stopping the thread it interrupted.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void Watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        DeliverInterruption(byte);
    }
}

bool StartedIgnored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

void InstallInterruptionSource() {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    // Detached: it ends with the process, blocked in its read.
    std::thread(Watch).detach();
    struct sigaction action {};
    action.sa_handler = WriteSignal;
    sigemptyset(&action.sa_mask);
    // Blocking calls that the signal interrupts go on (waitpid for the relocated
    // copy, the database client's reads): the run decides what an interruption means.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (!StartedIgnored(signal))
            ::sigaction(signal, &action, nullptr);
}

void InterruptionHandled() {
    // Nothing ends this process after a hang-up: the run ends it itself.
}

} // namespace vt
