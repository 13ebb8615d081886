// The payloads linked into the program: the set this release carries, the stream
// format, and each stream inflating byte for byte to the file it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wizard/payloads.h"
#include "wizard/zlib_inflater.h"

namespace {

// Returns an empty vector when the file cannot be opened, which the source check catches.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One record of payload_sources.txt: name, type and path, read as three whitespace-separated
// words, so a path with a blank would split.
struct Source {
    std::string name, type, path;
};

std::vector<Source> Sources() {
    std::ifstream in(VT_BINARY_DIR "/resources/payload_sources.txt");
    std::vector<Source> list;
    // Reading stops at the first record that is incomplete.
    for (Source s; in >> s.name >> s.type >> s.path;)
        list.push_back(s);
    return list;
}

// FindPayload matches name and type together: VT7H is found as EXE but not as BPL. Names outside
// the three are not found.
TEST(CarriedPayloads, ThisReleaseCarriesExactlyThreeFilesByNameAndType) {
    std::set<std::string> carried;
    for (const vt::EmbeddedPayload& p : vt::CarriedPayloads())
        carried.insert(std::string(p.Name) + "/" + p.Type);
    EXPECT_EQ(carried, (std::set<std::string>{"BPL5/BPL", "KELBO7/EXE", "VT7H/EXE"}));
    EXPECT_NE(vt::FindPayload("VT7H", "EXE"), nullptr);
    EXPECT_EQ(vt::FindPayload("VT7H", "BPL"), nullptr);
    EXPECT_EQ(vt::FindPayload("VT7D", "EXE"), nullptr);
    EXPECT_EQ(vt::FindPayload("INDY70", "BPL"), nullptr);
}

TEST(CarriedPayloads, EachStreamInflatesToItsSourceAndSitsInTheProgramFile) {
    const std::vector<std::uint8_t> program = ReadAll(VT_PROGRAM_PATH);
    const std::vector<Source> sources = Sources();
    ASSERT_EQ(sources.size(), 3u);
    for (const Source& s : sources) {
        const vt::EmbeddedPayload* p = vt::FindPayload(s.name, s.type);
        ASSERT_NE(p, nullptr) << s.name;
        // Two bytes are needed before the zlib header bytes 0x78 0xDA can be checked.
        ASSERT_GE(p->Size, 2u);
        EXPECT_EQ(p->Data[0], 0x78) << s.name;
        EXPECT_EQ(p->Data[1], 0xDA) << s.name;

        const std::vector<std::uint8_t> original = ReadAll(s.path);
        ASSERT_FALSE(original.empty()) << s.path;
        std::vector<std::uint8_t> inflated;
        // Read fills up to one block and returns the count, 0 once the stream is exhausted.
        vt::ZlibInflater inflater({p->Data, p->Size}, s.name);
        std::array<std::uint8_t, 1024> block;
        while (std::size_t n = inflater.Read(block))
            inflated.insert(inflated.end(), block.begin(), block.begin() + n);
        EXPECT_TRUE(inflated == original) << s.name << " differs from " << s.path;

        // Searching for the compressed bytes verbatim in the built program file shows each payload
        // is linked into the program itself.
        EXPECT_NE(std::search(program.begin(), program.end(), p->Data, p->Data + p->Size),
                  program.end())
            << "the program file does not carry " << s.name;
    }
}

} // namespace
