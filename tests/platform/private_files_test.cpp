// Files that only this account may read, names given without replacing anything,
// and which file system holds a folder: what the backups are made with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace vt {
namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whatever the umask lets through, the file is 0600 and the folder 0700; a
// folder that was there (an older release made it 0755) is narrowed too.
TEST(PrivateFiles, AreTheOwnersOnlyWhateverTheUmask) {
    test::TempFolder temp;
    for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(umask);
        const mode_t old = ::umask(umask);
        const std::string folder = temp / ("backups" + std::to_string(umask) + "/nested");
        MakePrivateFolder(folder);
        const std::string file = folder + "/Base.fbk.part";
        {
            auto out = CreatePrivateFile(file);
            out->Write(Bytes("backup "));
            out->Write(Bytes(std::string(3 << 20, 'x'))); // more than the buffer
            out->Finish();
        }
        ::umask(old);
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(ModeOf(file), 0600u);
        EXPECT_EQ(Content(file), "backup " + std::string(3 << 20, 'x'));
    }
    const std::string older = temp / "older";
    ASSERT_EQ(::mkdir(older.c_str(), 0755), 0);
    MakePrivateFolder(older);
    EXPECT_EQ(ModeOf(older), 0700u);
}

// A private file is always a new one: never a file, nor a link to one, that
// someone put there first.
TEST(PrivateFiles, AreNeverOneThatWasThere) {
    test::TempFolder temp;
    temp.Write("there.fbk", "someone's");
    EXPECT_THROW(CreatePrivateFile(temp / "there.fbk"), std::runtime_error);
    ASSERT_EQ(::symlink((temp / "elsewhere").c_str(), (temp / "link.fbk").c_str()), 0);
    EXPECT_THROW(CreatePrivateFile(temp / "link.fbk"), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere"));
    EXPECT_EQ(Content(temp / "there.fbk"), "someone's");
}

// Publishing renames; a name that is taken is reported, and both files stay.
TEST(PublishFile, NeverReplacesAndSaysSo) {
    test::TempFolder temp;
    temp.Write("new.part", "new");
    temp.Write("taken.fbk", "older backup");
    EXPECT_FALSE(PublishFile(temp / "new.part", temp / "taken.fbk"));
    EXPECT_EQ(Content(temp / "taken.fbk"), "older backup");
    EXPECT_EQ(Content(temp / "new.part"), "new");
    EXPECT_TRUE(PublishFile(temp / "new.part", temp / "free.fbk"));
    EXPECT_EQ(Content(temp / "free.fbk"), "new");
    EXPECT_FALSE(std::filesystem::exists(temp / "new.part"));
}

TEST(FileSystemOf, FoldersOfOneFileSystemShareTheAnswer) {
    test::TempFolder temp;
    MakePrivateFolder(temp / "a");
    MakePrivateFolder(temp / "b");
    EXPECT_EQ(FileSystemOf(temp / "a"), FileSystemOf(temp / "b"));
    EXPECT_NE(FileSystemOf(temp.path()), FileSystemOf("/proc"));
    EXPECT_THROW(FileSystemOf(temp / "absent"), std::runtime_error);
}

} // namespace
} // namespace vt
