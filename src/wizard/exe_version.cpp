// Written by hand rather than with a general PE/ELF library: four numbers are read
// from at most a dozen fixed structures, and the reader must stay small and pure so
// that it can be fuzzed on its own.
#include "wizard/exe_version.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace vt {

namespace {

using Bytes = std::span<const std::uint8_t>;

// An image held in memory.
class SpanSource final : public ImageSource {
  public:
    explicit SpanSource(Bytes bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
            return false;
        std::ranges::copy(bytes_.subspan(static_cast<std::size_t>(offset), out.size()),
                          out.begin());
        return true;
    }

  private:
    Bytes bytes_;
};

// Little-endian reads of an image's fields that fail instead of reading past its
// end. Fields come from two windows of the image, each refilled from the source on
// a miss: a scan of a table costs one read of the source per window, not one per
// field, and a scan that alternates between two places (the ELF section headers
// and their names) keeps one window on each.
class Reader {
  public:
    explicit Reader(ImageSource& source) : source_(source), size_(source.Size()) {}

    std::uint64_t Size() const { return size_; }
    bool Has(std::uint64_t at, std::uint64_t n) const { return at <= size_ && n <= size_ - at; }

    // The n bytes at `at` (n at most a window), valid until the next read.
    std::optional<Bytes> Field(std::uint64_t at, std::size_t n) {
        if (n > kWindow || !Has(at, n))
            return std::nullopt;
        for (std::size_t i = 0; i < windows_.size(); ++i) {
            const Window& w = windows_[i];
            if (at >= w.at && at - w.at <= w.size && n <= w.size - (at - w.at)) {
                stale_ = 1 - i;
                return Bytes(w.bytes).subspan(static_cast<std::size_t>(at - w.at), n);
            }
        }
        Window& w = windows_[stale_];
        w.at = at;
        w.size = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - at));
        if (!source_.Read(at, std::span(w.bytes).first(w.size))) {
            w.size = 0;
            return std::nullopt;
        }
        stale_ = 1 - stale_;
        return Bytes(w.bytes).first(n);
    }
    std::optional<std::uint16_t> U16(std::uint64_t at) {
        auto b = Field(at, 2);
        if (!b)
            return std::nullopt;
        return static_cast<std::uint16_t>((*b)[0] | ((*b)[1] << 8));
    }
    std::optional<std::uint32_t> U32(std::uint64_t at) {
        auto b = Field(at, 4);
        if (!b)
            return std::nullopt;
        return static_cast<std::uint32_t>((*b)[0]) | (static_cast<std::uint32_t>((*b)[1]) << 8) |
               (static_cast<std::uint32_t>((*b)[2]) << 16) |
               (static_cast<std::uint32_t>((*b)[3]) << 24);
    }
    std::optional<std::uint64_t> U64(std::uint64_t at) {
        auto lo = U32(at), hi = U32(at + 4);
        if (!lo || !hi)
            return std::nullopt;
        return *lo | (static_cast<std::uint64_t>(*hi) << 32);
    }
    // Copies the bytes at `at` into out past the windows: for the version block.
    bool Read(std::uint64_t at, std::span<std::uint8_t> out) {
        return Has(at, out.size()) && source_.Read(at, out);
    }

  private:
    static constexpr std::size_t kWindow = 4096;
    struct Window {
        std::uint64_t at = 0;
        std::size_t size = 0;
        std::array<std::uint8_t, kWindow> bytes{};
    };
    ImageSource& source_;
    std::uint64_t size_;
    std::array<Window, 2> windows_{};
    std::size_t stale_ = 0; // the window a miss refills: the one used less recently
};

constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedInfoSize = 52;

// Does the UTF-16 text at `at` equal the ASCII key, followed by its terminating 0?
bool WideKeyIs(Reader& r, std::uint64_t at, std::string_view key) {
    for (std::size_t i = 0; i <= key.size(); ++i) {
        auto c = r.U16(at + 2 * i);
        std::uint16_t want = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
        if (!c || *c != want)
            return false;
    }
    return true;
}

// PE images: the file offset of a relative virtual address, through the section table.
struct PeSections {
    Reader& r;
    std::uint64_t table = 0;
    std::uint32_t count = 0;

    std::optional<std::uint64_t> Offset(std::uint32_t rva, std::uint32_t size) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t h = table + 40ull * i;
            auto vsize = r.U32(h + 8), va = r.U32(h + 12), rawSize = r.U32(h + 16),
                 rawPtr = r.U32(h + 20);
            if (!vsize || !va || !rawSize || !rawPtr)
                return std::nullopt;
            std::uint64_t span = *vsize ? *vsize : *rawSize;
            if (rva >= *va && std::uint64_t{rva} - *va < span) {
                std::uint64_t delta = std::uint64_t{rva} - *va;
                if (delta + size > *rawSize)
                    return std::nullopt;
                return std::uint64_t{*rawPtr} + delta;
            }
        }
        return std::nullopt;
    }
};

// The first entry of a resource directory whose ID is `id` (or the first entry at
// all when id is empty): its raw OffsetToData field.
std::optional<std::uint32_t> DirectoryEntry(Reader& r, std::uint64_t dir,
                                            std::optional<std::uint32_t> id) {
    auto named = r.U16(dir + 12), ids = r.U16(dir + 14);
    if (!named || !ids)
        return std::nullopt;
    const std::uint32_t entries = std::uint32_t{*named} + *ids;
    for (std::uint32_t i = 0; i < entries; ++i) {
        auto name = r.U32(dir + 16 + 8ull * i), target = r.U32(dir + 20 + 8ull * i);
        if (!name || !target)
            return std::nullopt;
        if (!id || *name == *id)
            return *target;
    }
    return std::nullopt;
}

// The version block of `size` bytes at `at`. Its length is a 16-bit field, so no more
// than 64 KiB of it is read, whatever the headers claim it spans.
std::optional<FileVersionNumbers> VersionBlockAt(Reader& r, std::uint64_t at, std::uint64_t size) {
    if (!r.Has(at, size))
        return std::nullopt;
    std::vector<std::uint8_t> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, 0xFFFF)));
    if (!r.Read(at, block))
        return std::nullopt;
    return ParseVersionBlock(block);
}

std::optional<FileVersionNumbers> ReadPe(Reader& r) {
    auto lfanew = r.U32(0x3C);
    if (!lfanew)
        return std::nullopt;
    const std::uint64_t pe = *lfanew;
    auto sig = r.U32(pe);
    if (!sig || *sig != 0x00004550) // "PE\0\0"
        return std::nullopt;
    auto sections = r.U16(pe + 6), optSize = r.U16(pe + 20);
    const std::uint64_t opt = pe + 24;
    auto magic = r.U16(opt);
    if (!sections || !optSize || !magic)
        return std::nullopt;
    std::uint64_t dirs; // offset of the data directories inside the optional header
    if (*magic == 0x10B)
        dirs = 96;
    else if (*magic == 0x20B)
        dirs = 112;
    else
        return std::nullopt;
    auto dirCount = r.U32(opt + dirs - 4);
    if (!dirCount || *dirCount < 3 || dirs + 3 * 8 > *optSize)
        return std::nullopt;
    auto rsrcRva = r.U32(opt + dirs + 16), rsrcSize = r.U32(opt + dirs + 20);
    if (!rsrcRva || !rsrcSize || *rsrcRva == 0 || *rsrcSize < 16)
        return std::nullopt;
    PeSections map{r, opt + *optSize, *sections};
    auto rsrc = map.Offset(*rsrcRva, 16);
    if (!rsrc)
        return std::nullopt;

    // Three levels: type (RT_VERSION = 16), name (the first), language (the first).
    std::uint64_t dir = *rsrc;
    std::optional<std::uint32_t> wanted = 16;
    for (int level = 0; level < 3; ++level) {
        auto entry = DirectoryEntry(r, dir, wanted);
        if (!entry)
            return std::nullopt;
        const bool subdirectory = (*entry & 0x80000000u) != 0;
        if (subdirectory != (level < 2))
            return std::nullopt;
        dir = *rsrc + (*entry & 0x7FFFFFFFu);
        wanted.reset();
    }
    auto dataRva = r.U32(dir), dataSize = r.U32(dir + 4);
    if (!dataRva || !dataSize)
        return std::nullopt;
    auto data = map.Offset(*dataRva, *dataSize);
    if (!data)
        return std::nullopt;
    return VersionBlockAt(r, *data, *dataSize);
}

std::optional<FileVersionNumbers> ReadElf(Reader& r) {
    // Little-endian ELF only (EI_DATA 1); 32- or 64-bit.
    auto ident = r.Field(0, 16);
    if (!ident || (*ident)[5] != 1)
        return std::nullopt;
    const bool wide = (*ident)[4] == 2;
    if (!wide && (*ident)[4] != 1)
        return std::nullopt;
    // An address-sized field: 8 bytes in 64-bit files, 4 in 32-bit ones.
    auto word = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
        if (wide)
            return r.U64(at);
        auto v = r.U32(at);
        return v ? std::optional<std::uint64_t>(*v) : std::nullopt;
    };
    auto shoff = word(wide ? 0x28 : 0x20);
    auto shentsize = r.U16(wide ? 0x3A : 0x2E), shnum = r.U16(wide ? 0x3C : 0x30),
         shstrndx = r.U16(wide ? 0x3E : 0x32);
    if (!shoff || !shentsize || !shnum || !shstrndx || *shentsize < (wide ? 64u : 40u))
        return std::nullopt;
    auto header = [&](std::uint32_t i) { return *shoff + std::uint64_t{*shentsize} * i; };
    auto offsetOf = [&](std::uint64_t h) { return word(h + (wide ? 24 : 16)); };
    auto sizeOf = [&](std::uint64_t h) { return word(h + (wide ? 32 : 20)); };
    if (*shstrndx >= *shnum)
        return std::nullopt;
    auto names = offsetOf(header(*shstrndx)), namesSize = sizeOf(header(*shstrndx));
    if (!names || !namesSize || !r.Has(*names, *namesSize))
        return std::nullopt;
    constexpr std::string_view kSection = ".vt_version";
    for (std::uint32_t i = 0; i < *shnum; ++i) {
        auto nameAt = r.U32(header(i));
        if (!nameAt || *nameAt >= *namesSize || *namesSize - *nameAt < kSection.size() + 1)
            continue;
        auto name = r.Field(*names + *nameAt, kSection.size() + 1);
        if (!name)
            return std::nullopt;
        if (std::string_view(reinterpret_cast<const char*>(name->data()), kSection.size()) !=
                kSection ||
            (*name)[kSection.size()] != 0)
            continue;
        auto at = offsetOf(header(i)), size = sizeOf(header(i));
        if (!at || !size)
            return std::nullopt;
        return VersionBlockAt(r, *at, *size);
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersionNumbers> ParseVersionBlock(std::span<const std::uint8_t> block) {
    // VS_VERSIONINFO: wLength, wValueLength, wType, "VS_VERSION_INFO", padding to
    // 32 bits, then the fixed part when wValueLength says there is one.
    SpanSource whole(block);
    Reader r{whole};
    auto length = r.U16(0), valueLength = r.U16(2);
    if (!length || !valueLength || *length > block.size() || *valueLength < kFixedInfoSize)
        return std::nullopt;
    SpanSource nodeBytes(block.first(*length));
    Reader node{nodeBytes};
    constexpr std::string_view kKey = "VS_VERSION_INFO";
    if (!WideKeyIs(node, 6, kKey))
        return std::nullopt;
    const std::uint64_t fixed = (6 + 2 * (kKey.size() + 1) + 3) & ~std::uint64_t{3};
    auto signature = node.U32(fixed), ms = node.U32(fixed + 8), ls = node.U32(fixed + 12);
    if (!node.Has(fixed, kFixedInfoSize) || !signature || *signature != kFixedInfoSignature)
        return std::nullopt;
    return FileVersionNumbers{
        static_cast<std::uint16_t>(*ms >> 16), static_cast<std::uint16_t>(*ms & 0xFFFF),
        static_cast<std::uint16_t>(*ls >> 16), static_cast<std::uint16_t>(*ls & 0xFFFF)};
}

std::optional<FileVersionNumbers> ReadImageVersion(ImageSource& image) {
    Reader r{image};
    constexpr std::array<std::uint8_t, 4> kElf{0x7F, 'E', 'L', 'F'};
    if (auto magic = r.Field(0, kElf.size()); magic && std::ranges::equal(*magic, kElf))
        return ReadElf(r);
    if (auto magic = r.Field(0, 2); magic && (*magic)[0] == 'M' && (*magic)[1] == 'Z')
        return ReadPe(r);
    return std::nullopt;
}

std::optional<FileVersionNumbers> ReadImageVersion(std::span<const std::uint8_t> image) {
    SpanSource source(image);
    return ReadImageVersion(source);
}

} // namespace vt
