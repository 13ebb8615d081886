/*
 * Accumulates a byte count and a zlib CRC-32 piece by piece. Because each Add continues the CRC
 * from its previous value, feeding a file's pieces in order gives the same digest as feeding the
 * whole file at once.
 */
#include "startup/digest.h"

#include <zlib.h>

#include <cstdio>

#include "platform/file_primitives.h"

namespace vt {

void Digest::Add(const std::uint8_t* bytes, std::size_t count) {
    size += count;
    // crc32 continues from the stored value; the initial 0 is zlib's starting value.
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

std::string Digest::CrcText() const {
    char text[16];
    // Eight lowercase hex digits, zero-padded, so every CRC text has the same length.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return std::string("crc32:") + text;
}

Digest DigestOfFile(const std::string& path) {
    Digest digest;
    ReadFileInPieces(path, [&digest](std::span<const std::uint8_t> bytes) {
        digest.Add(bytes.data(), bytes.size());
    });
    return digest;
}

} // namespace vt
