/*
 * Hands out a copy of the backends held by the current ScopedPlatform setting.
 */
#include "platform/platform.h"

namespace vt {

Platform platform() {
    return ScopedPlatform::Current();
}

} // namespace vt
