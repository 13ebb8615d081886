#pragma once
// The yearly event log: one coded line per event, Windows-1251, CR LF.
#include <cstdint>
#include <span>
#include <string>

namespace vt {

struct TErrorMessage {
    std::int32_t Code;
    const char* Text; // UTF-8; written as Windows-1251
    std::int32_t Kind;
};

std::span<const TErrorMessage> EventTable();

// The message that code gets with the current EventDetail (no side effects).
std::string EventMessage(std::int32_t code);

// Appends the event's line (two for codes 0 and 4000) to vtSetting().File.LogFile.
// Throws when the file cannot be opened or written.
void LogEvent(std::int32_t code);

} // namespace vt
