#include "platform/linux/posix_process.h"

#include <cerrno>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt {

std::string PosixProcessLauncher::SelfPath() {
    std::string buffer(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

long PosixProcessLauncher::Start(const std::string& path, const std::vector<std::string>& args,
                                 ChildLifetime) {
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(path);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return 0;
    return static_cast<long>(pid);
}

int PosixProcessLauncher::Wait(long handle) {
    if (handle <= 0)
        return 1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(handle), &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return 1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void PosixProcessLauncher::Interrupt(long handle, int signal) {
    if (handle > 0)
        ::kill(static_cast<pid_t>(handle), signal);
}

} // namespace vt
