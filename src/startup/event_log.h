#pragma once
// The yearly event log: one coded line per event, Windows-1251, CR LF.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/scoped_setting.h"

namespace vt {

struct TErrorMessage {
    std::int32_t Code;
    const char* Text; // UTF-8; written as Windows-1251
    std::int32_t Kind;
};

std::span<const TErrorMessage> EventTable();

// This program's own events beside the suite's shared table: an install refused
// before any change because a database could not be backed up, or because the
// other users of a database could not be listed; a database that the upgrade
// changed and that then differs from what its service pack defines; a run stopped
// because the server orders database is enabled but cannot be found, or because a
// database is of a newer release; a run whose end state is not this release's;
// a run stopped before any change because the engine found a database damaged.
inline constexpr std::int32_t kEventBackupRefused = 434;
inline constexpr std::int32_t kEventUsersUnchecked = 435;
inline constexpr std::int32_t kEventDatabaseDiffers = 436;
inline constexpr std::int32_t kEventServerOrdersUnknown = 437;
inline constexpr std::int32_t kEventDatabaseNewer = 438;
inline constexpr std::int32_t kEventNotComplete = 439;
inline constexpr std::int32_t kEventDatabaseDamaged = 440;
// The run was interrupted (Ctrl-C, SIGTERM, a closed console): what is done and what is not.
inline constexpr std::int32_t kEventInterrupted = 447;
// A database that the run shut down for itself could not be brought online again.
inline constexpr std::int32_t kEventNotOnline = 448;
// --rollback: its result, and the run it put back.
inline constexpr std::int32_t kEventRollback = 451;

// The message that code gets with the current EventDetail (no side effects). Kind
// 11 asks vt::platform().processes for the running program's path.
std::string EventMessage(std::int32_t code);

// Appends the event's line (two for codes 0 and 4000) to vtSetting().File.LogFile,
// stamped with vt::environment().Now() in local time. For codes 101..104 with
// EventDetail > 0 it first shows the coded-error message through vt::dialogs() and
// resets EventDetail. Never throws: the log never decides the outcome of a run. A
// line that cannot be written (a full disk, a locked or read-only file) is
// reported once per run, naming the file and the system's reason, and the caller
// goes on.
void LogEvent(std::int32_t code);
// The same line with ": " and the detail (on one line) after the message: what
// failed and why, where the code alone would not say it.
void LogEvent(std::int32_t code, const std::string& detail);

// Where the report of a log that cannot be written goes: the window's memo while
// a wizard window is there; without a reporter (headless, start-up) stderr.
using LogFailureReporter = std::function<void(const std::string&)>;
struct LogFailureReporterSetting {
    using Value = LogFailureReporter;
};
using ScopedLogFailureReporter = ScopedSetting<LogFailureReporterSetting>;
// Lets the next failure be reported again (a new run in the same process: tests).
void ResetLogFailureReport();

// The local calendar year of a moment: what start-up stores in vtSetting().Year
// before the installation is read, so the log keeps the name of the run's first year.
std::uint16_t LocalYear(std::chrono::system_clock::time_point t);

} // namespace vt
