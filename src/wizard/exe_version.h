#pragma once
// Reads the four-part file version of an executable image held in memory: a Windows
// PE file's version resource (RT_VERSION), or the version block that this program
// carries in its ELF section ".vt_version". Pure: bytes in, version out; every read
// is bounds-checked, so any input is safe.
#include <cstdint>
#include <optional>
#include <span>

namespace vt {

struct FileVersionNumbers {
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
    std::uint16_t ServicePack = 0;
    std::uint16_t Build = 0;
};

// The fixed part (VS_FIXEDFILEINFO) of a version block that starts at the block's
// first byte (VS_VERSIONINFO); empty when there is none.
std::optional<FileVersionNumbers> ParseVersionBlock(std::span<const std::uint8_t> block);

// The version of a PE or ELF image; empty when the image has none or is not one.
std::optional<FileVersionNumbers> ReadImageVersion(std::span<const std::uint8_t> image);

} // namespace vt
