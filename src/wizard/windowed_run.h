#pragma once
// The windowed start: the splash window and the wizard, in the window toolkit of
// the system the program was built for (one implementation per toolkit folder).
#include "startup/startup_sequence.h"

namespace vt {

// Runs the start-up sequence with the splash and the wizard window; returns the
// program's exit code. common holds the command line's part of the hooks.
int RunWindowed(int argc, char** argv, StartupHooks common);

} // namespace vt
