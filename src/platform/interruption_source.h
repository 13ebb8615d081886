#pragma once
// Between WatchInterruptions, which every system has alike, and each system's
// source of interruptions (signals, console events).
namespace vt {

// The system's own part: starts hearing of interruptions, each handed to
// DeliverInterruption on a thread that is not a signal handler. Called once.
void InstallInterruptionSource();
// Calls the callback that WatchInterruptions was given, if any.
void DeliverInterruption(int signal);

} // namespace vt
