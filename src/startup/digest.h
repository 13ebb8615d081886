#pragma once
// Size and CRC-32 of a byte sequence: enough to tell a file that is whole from
// one cut short, changed or damaged on the way.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vt {

struct Digest {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    void Add(const std::uint8_t* bytes, std::size_t count);
    // "crc32:0123abcd", as records keep it.
    std::string CrcText() const;
    bool operator==(const Digest&) const = default;
};

// The digest of a file's bytes; throws naming the file and the system's reason
// when it cannot be read to its end.
Digest DigestOfFile(const std::string& path);

} // namespace vt
