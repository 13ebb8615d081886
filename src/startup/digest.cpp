#include "startup/digest.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/paths.h"

namespace vt {

void Digest::Add(const std::uint8_t* bytes, std::size_t count) {
    size += count;
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

std::string Digest::CrcText() const {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return std::string("crc32:") + text;
}

Digest DigestOfFile(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("не читается " + path + ": " + std::strerror(errno));
    std::array<char, 64 * 1024> block{};
    Digest digest;
    while (in) {
        in.read(block.data(), block.size());
        digest.Add(reinterpret_cast<const std::uint8_t*>(block.data()),
                   static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        throw std::runtime_error("не читается " + path + ": " + std::strerror(errno));
    return digest;
}

} // namespace vt
