#pragma once
// Where a run's phases begin, for the whole-run benchmark and for anyone who
// wants to know where a slow run's time went. With the environment variable
// VT_PHASE_MARKS naming a file, each mark appends one line to it:
//   <steady clock in microseconds>\t<phase>
// The steady clock is the system's monotonic one, so a program that started this
// one can put the marks on its own time line. Without the variable a mark does
// nothing, and a mark never fails the run.
#include <string_view>

namespace vt {

void MarkPhase(std::string_view phase);

} // namespace vt
