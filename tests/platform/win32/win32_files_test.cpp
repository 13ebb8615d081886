// File attributes and replacing files on Windows, in a folder with a Cyrillic name.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_primitives.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/win32/win32_files.h"
#include "win32_test_support.h"

// After <windows.h>, which these need.
#include <aclapi.h>
#include <sddl.h>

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
    const FileResult cleared = attributes_.Clear(missing);
    EXPECT_FALSE(cleared);
    EXPECT_EQ(cleared.reason, win32::SystemErrorText(ERROR_FILE_NOT_FOUND));
}

// A program file is deleted whatever its attributes; one that another program
// holds open is not, and the system's reason says why.
TEST_F(Win32FilesTest, DeletingAProgramFileSaysWhyItFails) {
    Platform withAttributes = platform();
    withAttributes.files = &attributes_;
    const ScopedPlatform backends(withAttributes);
    ASSERT_TRUE(SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::filesystem::path held = folder_ / L"vt700_d.exe";
    test::WriteFileBytes(held, "old program");
    win32::FileHandle holder(CreateFileW(held.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    const struct {
        const char* what;
        std::filesystem::path path;
        bool done;
        std::string reason;
    } cases[] = {
        {"read-only", target_, true, ""},
        {"held open by another program", held, false,
         win32::SystemErrorText(ERROR_SHARING_VIOLATION)},
        {"not there", folder_ / L"нет.exe", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileResult deleted = f_DeleteFile(win32::WideToUtf8(c.path.wstring()));
        EXPECT_EQ(deleted.done, c.done);
        EXPECT_EQ(deleted.reason, c.reason);
        EXPECT_EQ(std::filesystem::exists(c.path), !c.done);
    }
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

// The SIDs of a file's or folder's access list, as text, and whether it is
// protected from what the folder above would pass down.
struct AccessList {
    std::vector<std::wstring> allowed;
    bool protectedFromAbove = false;
    bool onlyAllows = true;
};

AccessList AccessListOf(const std::string& path) {
    AccessList list;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(win32::Utf8ToWide(path).c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS))
        << path;
    if (!descriptor)
        return list;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    list.protectedFromAbove = (control & SE_DACL_PROTECTED) != 0;
    ACL_SIZE_INFORMATION size{};
    if (dacl && GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
        for (DWORD i = 0; i < size.AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace))
                continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            list.onlyAllows = list.onlyAllows && allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE;
            wchar_t* sid = nullptr;
            if (ConvertSidToStringSidW(&allowed->SidStart, &sid)) {
                list.allowed.push_back(sid);
                LocalFree(sid);
            }
        }
    }
    LocalFree(descriptor);
    std::sort(list.allowed.begin(), list.allowed.end());
    return list;
}

std::wstring CurrentUserSidText() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    win32::KernelHandle owned(token);
    std::vector<unsigned char> buffer(256);
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &size));
    wchar_t* sid = nullptr;
    EXPECT_TRUE(
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid));
    std::wstring text = sid ? sid : L"";
    LocalFree(sid);
    return text;
}

// A backup and its folder: the current user, SYSTEM and the Administrators
// group may open them, nobody else, and nothing comes down from the folder above.
TEST_F(Win32FilesTest, PrivateFilesAndFoldersGrantOnlyTheUserSystemAndAdministrators) {
    const std::string folder =
        win32::WideToUtf8((folder_ / L"\x0420\x0435\x0437\x0435\x0440\x0432").wstring()); // Резерв
    MakePrivateFolder(folder);
    const std::string file = folder + "\\Base.fbk.part";
    {
        auto out = CreatePrivateFile(file);
        out->Write(Bytes("backup"));
        out->Finish();
    }
    EXPECT_THROW(CreatePrivateFile(file), std::runtime_error) << "never one that is there";
    std::vector<std::wstring> expected = {CurrentUserSidText(), L"S-1-5-18", L"S-1-5-32-544"};
    std::sort(expected.begin(), expected.end());
    // Wine keeps no access list of its own on its files: it answers with one made
    // from the Unix mode (the user and SYSTEM, not protected). There only what
    // must never be is checked; Windows keeps the list as given, and all of it is.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    for (const std::string& path : {folder, file}) {
        const AccessList list = AccessListOf(path);
        EXPECT_TRUE(list.onlyAllows) << path;
        for (const wchar_t* everybody : {L"S-1-1-0", L"S-1-5-11", L"S-1-5-32-545"})
            EXPECT_EQ(std::count(list.allowed.begin(), list.allowed.end(), everybody), 0) << path;
        EXPECT_EQ(std::count(list.allowed.begin(), list.allowed.end(), CurrentUserSidText()), 1)
            << path;
        if (wine)
            continue;
        EXPECT_EQ(list.allowed, expected) << path;
        EXPECT_TRUE(list.protectedFromAbove) << path;
    }
    EXPECT_EQ(test::ReadFileBytes(win32::Utf8ToWide(file)), "backup");
}

// Publishing never replaces: a taken name is reported and both files stay.
TEST_F(Win32FilesTest, PublishingNeverReplacesAnExistingFile) {
    const std::string written = win32::WideToUtf8((folder_ / L"new.part").wstring());
    test::WriteFileBytes(folder_ / L"new.part", "new");
    EXPECT_FALSE(PublishFile(written, Target()));
    EXPECT_EQ(test::ReadFileBytes(target_), "old content");
    EXPECT_TRUE(PublishFile(written, win32::WideToUtf8((folder_ / L"free.fbk").wstring())));
    EXPECT_EQ(test::ReadFileBytes(folder_ / L"free.fbk"), "new");
}

} // namespace
} // namespace vt
