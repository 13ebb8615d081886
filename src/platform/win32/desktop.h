#pragma once
// What the start-up checks ask of the Windows desktop: the primary screen's size
// and whether Ctrl is held down.
namespace vt {

int Win32ScreenWidth();
int Win32ScreenHeight();
// True while either Ctrl key is down (not when it is merely toggled).
bool Win32CtrlHeld();

} // namespace vt
