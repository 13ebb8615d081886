#pragma once
// The program guard: the upgrade must not run while the suite's maintenance
// service, its main program, its maintenance program or its installer runs.
#include <string>

#include "platform/services.h"

namespace vt {

// The bounded waits of the guard.
struct GuardLimits {
    int serviceQueries = 30;        // queries of the maintenance service, ...
    int servicePauseMs = 100;       // ... each followed by this pause while it runs
    int closeLookups = 100001;      // lookups of the maintenance window after the close
    int closeLookupBudgetMs = 1000; // request, within this time at most
};

// True when the upgrade may go on; otherwise it has shown its message.
bool f_ControlPrograms(const GuardLimits& limits = {});

// 0 no service manager / no such service / query failed, 1 running, 8 paused,
// 9 stopped, -1 pending. machine empty = this machine.
int f_ServiceStatus(const std::string& machine, const std::string& name);
int ServiceStatusCode(ServiceState state);

// True when a top-level window without owner, not this program's, has exactly
// this caption (compared on at most 127 characters, as the caption buffer holds).
bool f_FindWindowCaption(const std::string& caption);

} // namespace vt
