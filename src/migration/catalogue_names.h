// How the catalogue's names are compared: system tables hold unquoted names in
// upper case, padded with blanks.
#pragma once

#include <string>

namespace vt {

// Only ASCII letters change: the suite's names are ASCII, and a locale must not
// decide how a name is spelt.
inline std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

inline std::string Trim(const std::string& s) {
    auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace vt
