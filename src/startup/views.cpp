/*
 * Return the Dialogs and Environment currently installed through their scoped settings, throwing
 * std::logic_error while none is set.
 */
#include "startup/views.h"

#include <stdexcept>

namespace vt {
Dialogs& dialogs() {
    Dialogs* d = ScopedDialogs::Current();
    if (!d)
        throw std::logic_error("no dialogs installed");
    return *d;
}

Environment& environment() {
    Environment* e = ScopedEnvironment::Current();
    if (!e)
        throw std::logic_error("no environment installed");
    return *e;
}

} // namespace vt
