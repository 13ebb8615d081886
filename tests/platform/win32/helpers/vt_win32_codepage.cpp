// Prints the ANSI and OEM code pages of the process, "<ansi> <oem>", e.g.
// "1251 866" on a Russian Windows: what a test run under Wine checks its locale by.
#include <cstdio>

#include "platform/win32/win32_api.h"

int wmain() {
    std::printf("%u %u\n", GetACP(), GetOEMCP());
    return 0;
}
