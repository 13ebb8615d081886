/*
 * Reads single values out of ini text and database-server alias text; both readers return an empty
 * string when nothing matches. Lines splits the text, and each line is trimmed of bytes up to and
 * including the space character before it is examined. IniValue drops a UTF-8 byte-order mark and
 * remembers across lines whether the current section is the one asked for. AliasPath skips
 * whole-line comments and brace blocks, and cuts a trailing comment off the value. Name matching
 * is ASCII case-insensitive for ini text and exact for aliases.
 */
#include "startup/config_text.h"

#include <vector>

namespace vt {
namespace {

// Blanks and control characters, as the server and Windows both skip them.
bool IsSpace(char c) {
    // The unsigned cast keeps bytes of 0x80 and above, such as UTF-8 or Windows-1251 letters, from
    // counting as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) {
    // Only A to Z are folded, so names with non-ASCII letters must match byte for byte.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Lines split at each of `breaks`; a CR before an LF is dropped.
std::vector<std::string_view> Lines(std::string_view text, const char* breaks) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The test is <= rather than <, so text that ends in a break yields a final empty line and
    // empty text yields one empty line: "a\nb" gives "a","b" and "a\n" gives "a","". The loop ends
    // because start becomes size + 1.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(breaks, start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // This only matters when CR is not itself a break: for "x\r\n" split at "\n" it gives "x".
        // Split at "\r\n", the same text gives "x", "" and "", and the empty lines are ignored.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace

std::string IniValue(std::string_view text, std::string_view section, std::string_view key) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    bool inSection = false;
    // Windows ends a profile line at a CR as well as at an LF.
    for (std::string_view line : Lines(text, "\r\n")) {
        line = Trim(line);
        // A header with no closing bracket uses the rest of the line as its name, so "[Main" names
        // Main.
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            const std::string_view name = line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            // Any other header clears inSection, so a matching key after a later section is not
            // taken.
            inSection = EqualNoCase(Trim(name), section);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inSection || eq == std::string_view::npos ||
            !EqualNoCase(Trim(line.substr(0, eq)), key))
            continue;
        std::string_view value = Trim(line.substr(eq + 1));
        // Quotes are removed only when both ends carry the same quote character: "'abc'" gives
        // abc, while "\"abc'" and a lone quote stay as they are.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Returning at the first match is what makes the first occurrence win.
        return std::string(value);
    }
    return {};
}

std::string AliasPath(std::string_view text, std::string_view alias) {
    bool inBlock = false;
    for (std::string_view line : Lines(text, "\n")) {
        if (inBlock) {
            // Lines inside a block are tested untrimmed, and only for the closing brace that ends
            // the block.
            inBlock = line.find('}') == std::string_view::npos;
            continue;
        }
        line = Trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '{') {
            // A block opened and closed on the same line leaves inBlock false.
            inBlock = line.find('}') == std::string_view::npos;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != alias)
            continue;
        std::string_view path = line.substr(eq + 1);
        // "#" starts a comment only right after "=" or after a blank, so "db = C:\a#b.fdb # main"
        // gives C:\a#b.fdb.
        for (std::size_t hash = path.find('#'); hash != std::string_view::npos;
             hash = path.find('#', hash + 1)) {
            if (hash == 0 || IsSpace(path[hash - 1])) {
                path = path.substr(0, hash);
                break;
            }
        }
        return std::string(Trim(path));
    }
    return {};
}

} // namespace vt
