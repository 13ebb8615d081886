#pragma once
// Programs started with CreateProcessW; the running program's path from
// GetModuleFileNameW. A started program's handle is kept until Wait collects it.
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vt {

class Win32ProcessLauncher : public ProcessLauncher {
  public:
    Win32ProcessLauncher();
    ~Win32ProcessLauncher() override;
    Win32ProcessLauncher(const Win32ProcessLauncher&) = delete;
    Win32ProcessLauncher& operator=(const Win32ProcessLauncher&) = delete;

    std::string SelfPath() override;
    // The handle is this launcher's number for the process (1, 2, ...), not a
    // system handle or process id. The program gets this one's standard input,
    // output and error (files and pipes; for a console it attaches to its
    // parent's) and inherits no other handle. EndsWithThis: it is started
    // suspended, put into this launcher's job object (which ends every process in
    // it when its last handle closes: at the latest when this process ends) and
    // then resumed, so that it never runs a moment outside the job. Where the job
    // cannot take it (a system that does not nest jobs), it runs as before, alone.
    long Start(const std::string& path, const std::vector<std::string>& args,
               ChildLifetime lifetime) override;
    // The exit code; 1 when the process ended by an exception (an NTSTATUS error
    // code such as 0xC0000005) or cannot be waited for.
    int Wait(long handle) override;
    // Nothing: console events reach every process of the console by themselves.
    void Interrupt(long handle, int signal) override;

  private:
    struct Children;
    std::unique_ptr<Children> children_;
};

// One argument quoted so that the C runtime's argv parsing gives it back unchanged:
// blanks and quotes are enclosed in quotes, quotes escaped with a backslash and
// backslashes doubled where they precede a quote. UTF-8 in and out.
std::string QuoteArgument(const std::string& arg);

// The command line of a program and its arguments: the program in quotes (argv[0]
// is read up to the next quote, without escapes), then each argument quoted.
std::string CommandLine(const std::string& path, const std::vector<std::string>& args);

} // namespace vt
