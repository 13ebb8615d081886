#pragma once
// <windows.h> as the platform layer includes it: the generic names map to the W
// functions (the A ones lose text outside the ANSI code page), no min/max macros,
// and no FindWindow macro to rename WindowSystem::FindWindow.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef FindWindow
