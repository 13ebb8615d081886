#pragma once
// The wizard without a window, for administrators: the same pages printed on a
// stream, the licence accepted on the command line.
#include <ostream>

namespace vt {

struct HeadlessOptions {
    bool statusOnly = false;    // --status: the start page only
    bool acceptLicence = false; // --accept-license
};

// Runs the pages on a console view (out: page lines; err: refusals) and
// returns the program's exit status: 0 done, 1 not completed, 2 licence not
// accepted, 4 installing not possible. Logs event 9 as the window's closing does.
int RunHeadlessWizard(std::ostream& out, std::ostream& err, const HeadlessOptions& options);

} // namespace vt
