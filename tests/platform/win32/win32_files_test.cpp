// File attributes and replacing files on Windows, in a folder with a Cyrillic name.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/win32/win32_files.h"
#include "win32_test_support.h"

namespace vt {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

DWORD AttributesOf(const std::filesystem::path& path) {
    return GetFileAttributesW(path.c_str());
}

class Win32FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = temp_.path() / L"\x0412\x0435\x043B\x0442\x0430\x0440\x0430 7"; // Велтара 7
        std::filesystem::create_directories(folder_);
        target_ = folder_ / L"\x0411\x0430\x0437\x0430.fdb"; // База.fdb
        test::WriteFileBytes(target_, "old content");
    }

    std::string Target() const { return win32::WideToUtf8(target_.wstring()); }
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (auto& entry : std::filesystem::directory_iterator(folder_))
            names.push_back(entry.path().filename().wstring());
        return names;
    }

    test::TempFolder temp_;
    std::filesystem::path folder_;
    std::filesystem::path target_;
    Win32FileAttributes attributes_;
};

TEST_F(Win32FilesTest, ReadOnlyHiddenAndSystemAreDetectedAndCleared) {
    ASSERT_TRUE(
        SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_TRUE(attributes_.IsReadOnly(Target()));
    EXPECT_TRUE(attributes_.Clear(Target()));
    EXPECT_EQ(AttributesOf(target_), DWORD(FILE_ATTRIBUTE_ARCHIVE)) << "others are kept";
    EXPECT_FALSE(attributes_.IsReadOnly(Target()));

    ASSERT_TRUE(SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(attributes_.Clear(Target())); // nothing left but "normal"
    EXPECT_FALSE(attributes_.IsReadOnly(Target()));
    EXPECT_TRUE(attributes_.Clear(Target())); // already clear

    const std::string missing = win32::WideToUtf8((folder_ / L"нет.fdb").wstring());
    EXPECT_FALSE(attributes_.IsReadOnly(missing));
    EXPECT_FALSE(attributes_.Clear(missing));
}

TEST_F(Win32FilesTest, CommittedContentReplacesAClearedReadOnlyTarget) {
    ASSERT_TRUE(SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(attributes_.Clear(Target()));

    // Pieces below, across and above the size that is gathered before a write.
    const std::string head = "new ", large(200 * 1024, 'x'), tail = " end";
    {
        auto file = SystemFileWriters().CreateReplacing(Target());
        file->Write(Bytes(head));
        file->Write(Bytes(large));
        file->Write(Bytes(tail));
        // Until the commit the target keeps its old content; the new one is beside it.
        EXPECT_EQ(test::ReadFileBytes(target_), "old content");
        EXPECT_EQ(Names().size(), 2u) << "the new content is not written beside the target";
        file->Commit();
    }
    EXPECT_EQ(test::ReadFileBytes(target_), head + large + tail);
    EXPECT_EQ(Names(), std::vector<std::wstring>{target_.filename().wstring()});
}

TEST_F(Win32FilesTest, AnUncommittedFileLeavesTheTargetAndNoTrace) {
    {
        auto file = SystemFileWriters().CreateReplacing(Target());
        file->Write(Bytes(std::string(100 * 1024, 'y')));
    }
    EXPECT_EQ(test::ReadFileBytes(target_), "old content");
    EXPECT_EQ(Names(), std::vector<std::wstring>{target_.filename().wstring()});
}

TEST_F(Win32FilesTest, FailuresNameTheFileAndLeaveNoTrace) {
    const auto expectNamed = [&](const std::runtime_error& e, const std::string& file) {
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    };

    const std::string inMissingFolder = win32::WideToUtf8((folder_ / L"нет" / L"x.fdb").wstring());
    try {
        SystemFileWriters().CreateReplacing(inMissingFolder);
        ADD_FAILURE() << "created in a missing folder";
    } catch (const std::runtime_error& e) {
        expectNamed(e, inMissingFolder);
    }

    // A target that another program holds open (without letting it be deleted)
    // cannot be replaced: the old content stays.
    {
        win32::FileHandle holder(CreateFileW(target_.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);
        auto file = SystemFileWriters().CreateReplacing(Target());
        file->Write(Bytes("new"));
        try {
            file->Commit();
            ADD_FAILURE() << "replaced a file held open";
        } catch (const std::runtime_error& e) {
            expectNamed(e, Target());
        }
    }
    EXPECT_EQ(test::ReadFileBytes(target_), "old content");
    EXPECT_EQ(Names(), std::vector<std::wstring>{target_.filename().wstring()});
}

// The relocation compares folders by the names the system gives them: a short
// (8.3) name and the long one are the same folder.
TEST_F(Win32FilesTest, FinalPathIsTheSameForTheShortAndTheLongName) {
    std::wstring shortName(MAX_PATH, L'\0');
    shortName.resize(GetShortPathNameW(folder_.c_str(), shortName.data(), MAX_PATH));
    ASSERT_FALSE(shortName.empty());
    ASSERT_NE(shortName, folder_.wstring()) << "no short name to compare";
    const std::string final = FinalPath(win32::WideToUtf8(folder_.wstring()));
    EXPECT_FALSE(final.empty());
    EXPECT_EQ(FinalPath(win32::WideToUtf8(shortName)), final);
    EXPECT_EQ(FinalPath(win32::WideToUtf8((folder_ / L"missing").wstring())), "");
}

// A running program (its file mapped as an image, as the loader maps it, in this or
// another session of a terminal server) cannot be replaced but can be renamed: it
// steps aside as <name>.old, which the next run removes, and the new file takes
// its name. The running image keeps its bytes.
TEST_F(Win32FilesTest, AProgramInUseStepsAsideForItsReplacement) {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
    ASSERT_TRUE(CopyFileW(self.c_str(), target_.c_str(), FALSE));
    const std::string old = test::ReadFileBytes(target_);
    win32::FileHandle image(CreateFileW(target_.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(image);
    win32::KernelHandle section(
        CreateFileMappingW(image.get(), nullptr, PAGE_EXECUTE_READ | SEC_IMAGE, 0, 0, nullptr));
    ASSERT_TRUE(section);
    void* view = MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);

    {
        auto file = SystemFileWriters().CreateReplacing(Target());
        file->Write(Bytes("new program"));
        file->Commit();
    }
    EXPECT_EQ(test::ReadFileBytes(target_), "new program");
    const std::filesystem::path aside = target_.wstring() + L".old";
    ASSERT_TRUE(std::filesystem::exists(aside)) << "the program in use was replaced in place";
    EXPECT_EQ(test::ReadFileBytes(aside), old);
    UnmapViewOfFile(view);
}

} // namespace
} // namespace vt
