#pragma once
// The Windows registry. Keys are opened in the 32-bit view, where the suite's
// installer (a 32-bit program) writes them on 64-bit Windows too. REG_SZ and
// REG_EXPAND_SZ (unexpanded) read as text, REG_DWORD as a number; a value of any
// other type is one the suite never writes and raises RegistryError, as a value the
// registry files cannot parse does on Linux. Errors name the key, the value and the
// system's reason.
#include <memory>

#include "platform/registry.h"

namespace vt {

std::unique_ptr<Registry> MakeWin32Registry();

} // namespace vt
