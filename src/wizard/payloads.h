#pragma once
// The program files that the program carries inside itself, each one zlib stream,
// found by name and type (both strings) as resources of the program's own module.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/scoped_setting.h"

namespace vt {

struct EmbeddedPayload {
    const char* Name;
    const char* Type;
    const std::uint8_t* Data; // one zlib stream, nothing before or after it
    std::size_t Size;
};

// The payloads linked into the running program register themselves here at
// start-up, for the program's life; tests may set their own. The table must
// outlive its owner.
struct CarriedPayloadsSetting {
    using Value = std::span<const EmbeddedPayload>;
};
using ScopedCarriedPayloads = ScopedSetting<CarriedPayloadsSetting>;
std::span<const EmbeddedPayload> CarriedPayloads();

// Lookup by name and type; ASCII letters match regardless of case, as resource names
// do. Null when the payload is not carried.
const EmbeddedPayload* FindPayload(const std::string& name, const std::string& type);

} // namespace vt
