/*
 * Keeps the process-wide format settings in one function-local static and hands them out
 * read-only. FixFormatSettings resets them to their defaults and marks them fixed. It then
 * switches the global C++ locale to classic and asks the C library for a UTF-8 character type.
 */
#include "startup/formats.h"

#include <algorithm>

#include <clocale>
#include <locale>

namespace vt {
namespace {
FormatSettings& Settings() {
    static FormatSettings settings;
    return settings;
}
} // namespace

const FormatSettings& formatSettings() {
    return Settings();
}

void FixFormatSettings() {
    Settings() = FormatSettings{};
    Settings().Fixed = true;
    std::locale::global(std::locale::classic());
    UseUtf8CharacterType();
}

// Tries the names in order and stops at the first one the C library accepts. Only LC_CTYPE
// changes, so numbers and dates keep the "C" formatting.
bool UseUtf8CharacterType() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
        if (std::setlocale(LC_CTYPE, name))
            return true;
    return false;
}

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace vt
