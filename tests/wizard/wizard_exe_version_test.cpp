// GetProgramVersion on real files, and the image reader on damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "wizard/exe_version.h"
#include "wizard/program_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kData = VT_SOURCE_DIR "/tests/wizard/data/";

// The running test program (an ELF file on Linux, a PE file on Windows), which
// carries no version of its own.
std::string ThisTestProgram() {
#ifdef _WIN32
    return VT_BINARY_DIR "/tests/wizard_exe_version_test.exe";
#else
    return fs::read_symlink("/proc/self/exe").string();
#endif
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / "wizard_exe_version_test";
    TempDir() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

struct VersionCase {
    const char* what;
    std::string path;
    vt::ProgramVersion expected;
};

TEST(GetProgramVersion, ReadsTheVersionOfEachKindOfFile) {
    TempDir dir;
    const std::string garbage = (dir.path / "garbage.exe").string();
    {
        std::ofstream out(garbage, std::ios::binary);
        out << "MZ" << std::string(300, '\xFF') << "PE";
    }
    const VersionCase cases[] = {
        {"the built program", VT_PROGRAM_PATH, {7, 0, 6, 5}},
        {"a PE file with a version resource", kData + "versioned.exe", {5, 1, 23, 456}},
        {"a PE file without one", kData + "unversioned.exe", {0, 0, 0, 0}},
        {"this test program, without one", ThisTestProgram(), {0, 0, 0, 0}},
        {"garbage", garbage, {0, 0, 0, 0}},
        {"a missing file", (dir.path / "missing.exe").string(), {0, 0, 0, 0}},
        {"a folder", dir.path.string(), {0, 0, 0, 0}},
    };
    for (const VersionCase& c : cases) {
        vt::ProgramVersion v{9, 9, 9, 9};
        vt::GetProgramVersion(c.path, v);
        EXPECT_EQ((std::vector<int>{v.Major, v.Minor, v.ServicePack, v.Build}),
                  (std::vector<int>{c.expected.Major, c.expected.Minor, c.expected.ServicePack,
                                    c.expected.Build}))
            << c.what;
    }
}

// Counts the bytes that the reader asks of an image.
struct CountingSource : vt::ImageSource {
    vt::ImageSource& inner;
    std::uint64_t bytesRead = 0;
    explicit CountingSource(vt::ImageSource& source) : inner(source) {}
    std::uint64_t Size() const override { return inner.Size(); }
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        bytesRead += out.size();
        return inner.Read(offset, out);
    }
};

// The program carries the suite's program files, tens of MB, inside itself; reading
// its version must not read them. A 64 MB ELF file that is a hole but for its first
// bytes (header, the version block of versioned.exe, the section names) and its
// section table at the end; the .vt_version section claims all the file up to that
// table, far more than a version block can hold.
TEST(GetProgramVersion, ReadsOfALargeFileOnlyTheHeadersAndTheVersionBlock) {
    const std::vector<std::uint8_t> pe = ReadAll(kData + "versioned.exe");
    auto u32 = [&](std::size_t at) {
        return pe[at] | pe[at + 1] << 8 | pe[at + 2] << 16 | pe[at + 3] << 24;
    };
    const std::size_t blockAt = u32(0x448) - 0x2000 + 0x400, blockSize = u32(0x44C);
    const std::string names("\0.vt_version\0.shstrtab\0", 24);

    constexpr std::uint64_t kFileSize = 64ull << 20, kTable = kFileSize - 3 * 64;
    const std::uint64_t namesAt = 0x40 + blockSize;
    std::vector<std::uint8_t> head(namesAt + names.size()), table(3 * 64);
    auto put = [](std::vector<std::uint8_t>& to, std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            to[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), head.begin());
    put(head, 0x28, kTable, 8); // e_shoff
    put(head, 0x3A, 64, 2);     // e_shentsize
    put(head, 0x3C, 3, 2);      // e_shnum
    put(head, 0x3E, 2, 2);      // e_shstrndx
    std::copy_n(pe.begin() + static_cast<std::ptrdiff_t>(blockAt), blockSize, head.begin() + 0x40);
    std::copy(names.begin(), names.end(), head.begin() + static_cast<std::ptrdiff_t>(namesAt));
    // Section 1: .vt_version from the block to the table; section 2: the names.
    put(table, 64 + 0, 1, 4);
    put(table, 64 + 24, 0x40, 8);
    put(table, 64 + 32, kTable - 0x40, 8);
    put(table, 128 + 0, 13, 4);
    put(table, 128 + 24, namesAt, 8);
    put(table, 128 + 32, names.size(), 8);

    TempDir dir;
    const std::string path = (dir.path / "large").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()),
                  static_cast<std::streamsize>(head.size()));
        out.seekp(static_cast<std::streamoff>(kTable));
        out.write(reinterpret_cast<const char*>(table.data()),
                  static_cast<std::streamsize>(table.size()));
    }
    ASSERT_EQ(fs::file_size(path), kFileSize);

    auto file = vt::OpenImageFile(path);
    ASSERT_TRUE(file);
    CountingSource counting(*file);
    auto v = vt::ReadImageVersion(counting);
    ASSERT_TRUE(v);
    EXPECT_EQ((std::vector<int>{v->Major, v->Minor, v->ServicePack, v->Build}),
              (std::vector<int>{5, 1, 23, 456}));
    EXPECT_LT(counting.bytesRead, 128u * 1024) << "a few KiB of headers, 64 KiB of block at most";

    vt::ProgramVersion version;
    vt::GetProgramVersion(path, version);
    EXPECT_EQ((std::vector<int>{version.Major, version.Minor, version.ServicePack, version.Build}),
              (std::vector<int>{5, 1, 23, 456}));
}

// Every prefix of a valid image is a damaged one: the reader must stay inside the
// bytes it is given and only answer once the whole fixed part is there.
TEST(ImageVersionReader, EveryTruncationOfAValidImageIsRejectedSafely) {
    for (const char* file : {"versioned.exe"}) {
        const std::vector<std::uint8_t> image = ReadAll(kData + file);
        ASSERT_TRUE(vt::ReadImageVersion(image).has_value()) << file;
        std::size_t firstComplete = image.size();
        for (std::size_t n = 0; n < image.size(); ++n) {
            // An exact-size copy, so that a read past the end is a read past the heap block.
            std::vector<std::uint8_t> prefix(image.begin(), image.begin() + n);
            if (vt::ReadImageVersion(prefix) && firstComplete == image.size())
                firstComplete = n;
        }
        // The answer needs the whole version resource: its data entry at 0x448 gives
        // the RVA (in the section at RVA 0x2000, file offset 0x400) and the size.
        auto u32 = [&](std::size_t at) {
            return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | image[at + 3] << 24;
        };
        const std::size_t end = u32(0x448) - 0x2000 + 0x400 + u32(0x44C);
        EXPECT_EQ(firstComplete, end) << file;
    }
}

TEST(ImageVersionReader, RejectsAWrongSignatureAndBlocksThatLie) {
    std::vector<std::uint8_t> image = ReadAll(kData + "versioned.exe");
    ASSERT_EQ(image[0x480], 0xBD); // dwSignature of the fixed part
    auto damaged = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> copy = image;
        copy[at] = value;
        return vt::ReadImageVersion(copy);
    };
    EXPECT_FALSE(damaged(0x480, 0xBC)) << "signature";
    EXPECT_FALSE(damaged(0x458, 0xFF)) << "block length beyond the resource data";
    EXPECT_FALSE(damaged(0x45A, 10)) << "no fixed part";
    EXPECT_FALSE(damaged(0x410, 3)) << "no RT_VERSION directory entry";
    EXPECT_FALSE(damaged(0x44D, 0xF0)) << "resource data past the end of the file";
    EXPECT_FALSE(damaged(0x3E, 0xF0)) << "PE header past the end of the file";
}

} // namespace
