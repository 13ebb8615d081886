#include "wizard/payloads.h"

#include <algorithm>

namespace vt {

namespace {

std::span<const EmbeddedPayload>& Registered() {
    static std::span<const EmbeddedPayload> payloads;
    return payloads;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const std::string& a, const char* b) {
    const std::string_view bv(b);
    return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(),
                                               [](char x, char y) { return Upper(x) == Upper(y); });
}

} // namespace

void SetCarriedPayloads(std::span<const EmbeddedPayload> payloads) {
    Registered() = payloads;
}

std::span<const EmbeddedPayload> CarriedPayloads() {
    return Registered();
}

const EmbeddedPayload* FindPayload(const std::string& name, const std::string& type) {
    for (const EmbeddedPayload& p : Registered())
        if (SameName(name, p.Name) && SameName(type, p.Type))
            return &p;
    return nullptr;
}

} // namespace vt
