#pragma once
// Readers of the two outside text files the upgrade consults: the suite's ini
// file and the database server's alias file. They work on text, not files, so
// that they can be fuzzed; the callers convert from Windows-1251 first.
#include <string>
#include <string_view>

namespace vt {

// The value of `key` in `section`, read as Windows reads a profile string: names
// compare case-insensitively, blanks around names and values are dropped, a value
// in matching quotes loses them, the first occurrence wins, lines may be of any
// length and there are no inline comments. Empty when missing.
std::string IniValue(std::string_view text, std::string_view section, std::string_view key);

// The database path that an alias line "name = path" gives for `alias`. The name
// must equal the alias exactly (case-sensitive, blanks trimmed); "#" starts a
// comment (a whole line, or the rest of a line after a blank or the "="); `{ ... }` blocks of
// per-database settings (databases.conf) are skipped. The first matching line wins;
// empty when none does.
std::string AliasPath(std::string_view text, std::string_view alias);

} // namespace vt
