#pragma once
// Windows-1251, the Cyrillic code page of the suite's text files (event log, ini
// and alias files). Inside the program all text is UTF-8.
#include <string>
#include <string_view>

namespace vt {

// Every byte maps to one character; the one undefined byte (0x98) becomes '?'.
std::string Cp1251ToUtf8(std::string_view bytes);

// Characters the code page lacks, and bytes that are not valid UTF-8, become '?'.
std::string Utf8ToCp1251(std::string_view text);

} // namespace vt
