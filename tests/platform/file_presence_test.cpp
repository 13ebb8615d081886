// Only "does not exist" makes a database absent; every other answer of the system
// means it is there but cannot be reached. Built for Linux and for Windows (run
// under Wine), against each system's own file calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using State = FilePresence::State;

class FilePresenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               (std::string("vt-presence-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Base");
        std::ofstream(root / "Base" / "Base.fdb") << "database";
        fs::create_directories(root / "Razivade" / "Price.fdb");
    }
    void TearDown() override { fs::remove_all(root); }
    std::string Path(const char* relative) const { return (root / relative).string(); }
    fs::path root;
};

TEST_F(FilePresenceTest, OnlyWhatDoesNotExistIsAbsent) {
    const struct {
        const char* path;
        State state;
        const char* reason; // part of it; "" for none
    } cases[] = {
        {"Base/Base.fdb", State::File, ""},
        {"Base/Config.fdb", State::Absent, ""},
        {"DedudEde/DedudEde.fdb", State::Absent, ""}, // a module whose folder is not there
        {"Razivade/Price.fdb", State::Unreachable, "это папка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FilePresence presence = PresenceOf(Path(c.path));
        EXPECT_EQ(presence.state, c.state);
        EXPECT_NE(presence.reason.find(c.reason), std::string::npos) << presence.reason;
        EXPECT_EQ(presence.reason.empty(), c.state != State::Unreachable) << presence.reason;
    }
}

#ifndef _WIN32
// A link whose target is gone, or that points at itself: someone meant a file to
// be there. (As root, a folder without permission cannot be shown here: the
// end-to-end tests run the program as another account for that.)
TEST_F(FilePresenceTest, BrokenLinksAreUnreachable) {
    fs::create_symlink(root / "Base" / "gone.fdb", root / "Base" / "Ruvoda.fdb");
    fs::create_symlink(root / "Base" / "System.fdb", root / "Base" / "System.fdb");
    for (const char* path : {"Base/Ruvoda.fdb", "Base/System.fdb"}) {
        SCOPED_TRACE(path);
        const FilePresence presence = PresenceOf(Path(path));
        EXPECT_EQ(presence.state, State::Unreachable);
        EXPECT_FALSE(presence.reason.empty());
    }
}
#endif

} // namespace
} // namespace vt
