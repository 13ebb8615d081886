/*
 * Looks up the payloads registered through ScopedCarriedPayloads by name and type, matching ASCII
 * letters regardless of case; the first match in table order wins, and null means it is not
 * carried.
 */
#include "wizard/payloads.h"

#include <algorithm>

namespace vt {

namespace {

// Only 'a' to 'z' are folded, so any other byte, including those of UTF-8 text, must match
// exactly.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const std::string& a, const char* b) {
    const std::string_view bv(b);
    // Sizes are compared first so std::equal never reads past the end of b; for example "Exe"
    // matches "EXE", but "exe" does not match "exe1".
    return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(),
                                               [](char x, char y) { return Upper(x) == Upper(y); });
}

} // namespace

std::span<const EmbeddedPayload> CarriedPayloads() {
    return ScopedCarriedPayloads::Current();
}

const EmbeddedPayload* FindPayload(const std::string& name, const std::string& type) {
    for (const EmbeddedPayload& p : CarriedPayloads())
        if (SameName(name, p.Name) && SameName(type, p.Type))
            return &p;
    return nullptr;
}

} // namespace vt
