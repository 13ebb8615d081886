#pragma once
// Reads the four-part file version of an executable image: a Windows PE file's
// version resource (RT_VERSION), or the version block that this program carries in
// its ELF section ".vt_version". Pure: bytes in, version out; every read is
// bounds-checked, so any input is safe. The image is read through random access,
// field by field, so that an image kept in a file is never loaded whole: only its
// headers, tables and the version block (64 KiB at most) are read.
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

// Random access to the bytes of an image, wherever they are kept.
class ImageSource {
  public:
    virtual ~ImageSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Copies the out.size() bytes at `offset` into out; false when they are not all
    // there or cannot be read.
    virtual bool Read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// The fixed part (VS_FIXEDFILEINFO) of a version block that starts at the block's
// first byte (VS_VERSIONINFO); empty when there is none.
std::optional<FileVersionNumbers> ParseVersionBlock(std::span<const std::uint8_t> block);

// The version of a PE or ELF image; empty when the image has none or is not one.
std::optional<FileVersionNumbers> ReadImageVersion(ImageSource& image);
std::optional<FileVersionNumbers> ReadImageVersion(std::span<const std::uint8_t> image);

} // namespace vt
