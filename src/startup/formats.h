#pragma once
// The process-wide formats of numbers, dates and times. Fixed once at start-up;
// every date, time and number text that the program writes uses them (the event
// log's "05.03.2024 14:07:09" above all), whatever the user's locale says.
#include <string>

namespace vt {

struct FormatSettings {
    char DecimalSeparator = '.';
    char DateSeparator = '.';
    std::string ShortDateFormat = "dd.MM.yyyy";
    char TimeSeparator = ':';
    std::string LongTimeFormat = "HH:mm:ss";
    bool Fixed = false; // set by FixFormatSettings
};

const FormatSettings& formatSettings();

// A reason (an engine's or the system's text) on one line: line breaks become
// blanks, trailing blanks go.
std::string OneLine(std::string text);

// Records the fixed formats and switches the process to the "C" locale, so that
// no library formats a number with a comma behind our back; only the character
// type stays UTF-8 (UseUtf8CharacterType).
void FixFormatSettings();

// Makes the C library's character type UTF-8, the program's own text. The database
// client converts this program's own path with it when it sends the path itself:
// attachments are given the path (fb::DatabaseParameters), but an attachment to
// the service manager (the backups) is not yet, and under a plain "C" character
// type a Cyrillic folder such as the version folder fails it with "Cannot
// transliterate character between character sets". False when the C library knows
// no UTF-8 locale.
bool UseUtf8CharacterType();

} // namespace vt
