// A program file in use replaced through its aside name, on real files with
// renames that the system refuses on demand: in every outcome the program is under
// its name, or the error says where it is and how to put it back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/aside_replacement.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

struct AsideCase {
    const char* what;
    int refusedFrom; // the first rename (1: aside, 2: new name, 3: back) the system refuses
    std::set<std::string> names;
    std::string underTheName;         // "" when nothing is there
    std::vector<std::string> inError; // none: no error
};

TEST(AsideReplacement, TheProgramIsUnderItsNameOrTheErrorSaysWhereItIs) {
    const fs::path folder = fs::temp_directory_path() / "aside_replacement_test";
    const std::string target = (folder / "vt700_h.exe").string();
    const std::string aside = target + ".old";
    const AsideCase cases[] = {
        {"every rename works", 0, {"vt700_h.exe", "vt700_h.exe.old"}, "new", {}},
        {"the old file cannot step aside",
         1,
         {".vt700_h.exe.tmp", "vt700_h.exe"},
         "old",
         {"cannot replace " + target + ": in use (32)"}},
        {"the new file cannot take the name: the old one gets it back",
         2,
         {".vt700_h.exe.tmp", "vt700_h.exe"},
         "old",
         {"cannot replace " + target + ": Access is denied (5)"}},
        {"the old file cannot get its name back either",
         2,
         {".vt700_h.exe.tmp", "vt700_h.exe.old"},
         "",
         {"cannot replace " + target + ": Access is denied (5)",
          "Файл " + target + " оставлен как " + aside +
              " (Access is denied (5)): переименуйте его обратно в " + target}},
    };
    for (const AsideCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(target, std::ios::binary) << "old";
        const std::string written = (folder / ".vt700_h.exe.tmp").string();
        std::ofstream(written, std::ios::binary) << "new";
        // The last case refuses the way back too; the others let it through.
        const bool refuseBack = c.underTheName.empty();
        int step = 0;
        const RenameFile rename = [&](const std::string& from, const std::string& to,
                                      bool replace) -> std::string {
            ++step;
            if (c.refusedFrom && step >= c.refusedFrom && (step < 3 || refuseBack))
                return step == 1 ? "in use (32)" : "Access is denied (5)";
            if (!replace && fs::exists(to))
                return "Cannot create a file when that file already exists (183)";
            fs::rename(from, to);
            return {};
        };

        std::string error;
        try {
            ReplaceThroughAside(written, target, "in use (32)", rename);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }

        EXPECT_EQ(Names(folder), c.names);
        if (!c.underTheName.empty()) {
            EXPECT_EQ(Read(target), c.underTheName);
        } else {
            EXPECT_EQ(Read(aside), "old") << "the program is where the error says";
        }
        EXPECT_EQ(error.empty(), c.inError.empty()) << error;
        for (const std::string& part : c.inError)
            EXPECT_NE(error.find(part), std::string::npos) << error;
        if (!c.underTheName.empty()) {
            EXPECT_EQ(error.find(".old"), std::string::npos) << "nothing to rename back: " << error;
        }
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace vt
