#include "startup/views.h"

#include <stdexcept>

namespace vt {
namespace {
Dialogs* g_dialogs = nullptr;
Environment* g_environment = nullptr;
} // namespace

Dialogs& dialogs() {
    if (!g_dialogs)
        throw std::logic_error("no dialogs installed");
    return *g_dialogs;
}

Environment& environment() {
    if (!g_environment)
        throw std::logic_error("no environment installed");
    return *g_environment;
}

void SetDialogs(Dialogs* d) {
    g_dialogs = d;
}
void SetEnvironment(Environment* e) {
    g_environment = e;
}

} // namespace vt
