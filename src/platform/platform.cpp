#include "platform/platform.h"

namespace vt {

Platform& platform() {
    static Platform instance;
    return instance;
}

} // namespace vt
