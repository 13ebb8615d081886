#include "platform/win32/desktop.h"

#include "platform/win32/win32_api.h"

namespace vt {

int Win32ScreenWidth() {
    return GetSystemMetrics(SM_CXSCREEN);
}

int Win32ScreenHeight() {
    return GetSystemMetrics(SM_CYSCREEN);
}

bool Win32CtrlHeld() {
    // The high bit is the key's down state; the low bit only its toggle.
    return (static_cast<unsigned short>(GetKeyState(VK_CONTROL)) & 0x8000u) != 0;
}

} // namespace vt
