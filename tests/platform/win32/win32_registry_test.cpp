// The Windows registry backend against the real registry, under a key of the test's
// own (HKEY_CURRENT_USER\Software\vt-test-<pid>) that is deleted afterwards. What
// the backend wrote is checked with the raw API as well: the type and the bytes.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_registry.h"
#include "startup/installation.h"
#include "support/fake_registry.h"

namespace vt {
namespace {

constexpr RegistryRoot CU = RegistryRoot::CurrentUser;

class Win32RegistryTest : public ::testing::Test {
  protected:
    // Runs even after a failed ASSERT, so a test's keys never outlast it. RegDeleteTreeW removes
    // the key with every subkey. Its result is ignored, because a test that wrote nothing leaves
    // no key to delete.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, WideRoot().c_str()); }

    static std::string Root() {
        // The key is named after this process, e.g. id 4242 gives Software\vt-test-4242 under
        // HKEY_CURRENT_USER, so concurrent test processes never share values.
        return "Software\\vt-test-" + std::to_string(GetCurrentProcessId());
    }
    static std::wstring WideRoot() { return win32::Utf8ToWide(Root()); }

    // Stores a value of any type with the raw API, creating the key.
    static void PutRaw(const std::string& key, const std::wstring& name, DWORD type,
                       const void* data, DWORD size) {
        HKEY k = nullptr;
        // Creates every missing key along the path, so a nested key such as key + "\\Sub" can be
        // seeded without its parent. An ASSERT here returns from this helper only, not from the
        // test.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win32::Utf8ToWide(key).c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // Closes the key handle on every way out, the failed ASSERT below included.
        win32::RegKey owner(k);
        // The caller gives the size in bytes, which lets tests store malformed data such as a
        // string without its terminator or a two-byte DWORD.
        ASSERT_EQ(RegSetValueExW(k, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }

    // The value's type and bytes as the registry holds them.
    static std::pair<DWORD, std::vector<BYTE>> GetRaw(const std::string& key,
                                                      const std::wstring& name) {
        DWORD type = 0, size = 0;
        const std::wstring k = win32::Utf8ToWide(key);
        // The first call passes no buffer and only learns the type and size. RRF_RT_ANY accepts
        // every type, and RRF_NOEXPAND keeps REG_EXPAND_SZ text as stored. A missing key or value
        // gives REG_NONE with no bytes, which the tests treat as "not there".
        if (RegGetValueW(HKEY_CURRENT_USER, k.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                         &type, nullptr, &size) != ERROR_SUCCESS)
            return {REG_NONE, {}};
        std::vector<BYTE> data(size);
        RegGetValueW(HKEY_CURRENT_USER, k.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                     data.data(), &size);
        // Trims the buffer to the byte count that the second call reports.
        data.resize(size);
        return {type, data};
    }

    // Expected REG_SZ bytes: UTF-16 with its terminator, e.g. L"default" is 7 characters plus 1,
    // so 16 bytes.
    static std::vector<BYTE> Sz(const std::wstring& text) {
        const auto* p = reinterpret_cast<const BYTE*>(text.c_str());
        return {p, p + (text.size() + 1) * sizeof(wchar_t)}; // with its terminator
    }
    static std::vector<BYTE> Dword(std::uint32_t v) {
        // The DWORD in memory order, which is little-endian on Windows: Dword(12) is {12, 0, 0,
        // 0}.
        const auto* p = reinterpret_cast<const BYTE*>(&v);
        return {p, p + sizeof v};
    }

    std::unique_ptr<Registry> reg_ = MakeWin32Registry();
};

TEST_F(Win32RegistryTest, RoundTripsStringsAndDwordsUnderCyrillicNames) {
    const std::string key = Root() + "\\Brel\\Велтара\\7.00\\"; // trailing backslash ignored
    // Each case pairs the UTF-8 name and value given to the backend with the wide name, type and
    // bytes the raw API must find.
    const struct {
        std::string name;
        std::wstring wideName;
        RegistryValue value;
        DWORD type;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"DirBase", L"DirBase", std::string(R"(C:\Данные "7"\)"), REG_SZ,
         Sz(L"C:\\\x0414\x0430\x043D\x043D\x044B\x0435 \"7\"\\")},
        {"Каталог", L"\x041A\x0430\x0442\x0430\x043B\x043E\x0433",
         std::string("Ёж \xF0\x9F\x98\x80"), REG_SZ, Sz(L"\x0401\x0436 \xD83D\xDE00")},
        {"typeInstall", L"typeInstall", std::string(), REG_SZ, Sz(L"")},
        {"", L"", std::string("default"), REG_SZ, Sz(L"default")},
        {"EditionNumber", L"EditionNumber", std::uint32_t{12}, REG_DWORD, Dword(12)},
        {"Сборка", L"\x0421\x0431\x043E\x0440\x043A\x0430", std::uint32_t{0xFFFFFFFF}, REG_DWORD,
         Dword(0xFFFFFFFF)},
        {"ServicePack", L"ServicePack", std::uint32_t{0}, REG_DWORD, Dword(0)},
    };
    // Written through the key with its trailing backslash. The reads below use it without that
    // backslash.
    for (const auto& c : cases)
        reg_->WriteValue(CU, key, c.name, c.value);

    const std::string trimmed = key.substr(0, key.size() - 1);
    EXPECT_TRUE(reg_->KeyExists(CU, trimmed));
    // The intermediate key exists too, so one write created every level of the path.
    EXPECT_TRUE(reg_->KeyExists(CU, Root() + "\\Brel"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reg_->ReadValue(CU, trimmed, c.name), c.value);
        // This shows the UTF-8 to UTF-16 conversion. For example, the four-byte emoji becomes the
        // surrogate pair D83D DE00, and the empty text is stored as its terminator alone.
        EXPECT_EQ(GetRaw(trimmed, c.wideName), std::make_pair(c.type, c.bytes));
    }
    // Names compare as the registry compares them: without regard to letter case.
    EXPECT_EQ(reg_->ReadValue(CU, Root() + "\\BREL\\ВЕЛТАРА\\7.00", "dirbase"), cases[0].value);
    // cases[5] is the DWORD named Сборка, found here through its upper-case Cyrillic spelling.
    EXPECT_EQ(reg_->ReadValue(CU, trimmed, "СБОРКА"), cases[5].value);

    // A later write replaces the value, type included.
    reg_->WriteValue(CU, key, "EditionNumber", std::string("13"));
    // The DWORD 12 is now the text "13", read back through the key spelled with a trailing
    // backslash.
    EXPECT_EQ(reg_->ReadValue(CU, key, "EditionNumber"), RegistryValue(std::string("13")));
}

TEST_F(Win32RegistryTest, MissingKeysAndValuesReadAsEmpty) {
    const std::string key = Root() + "\\Brel\\Velt700";
    EXPECT_FALSE(reg_->KeyExists(CU, key));
    EXPECT_EQ(reg_->ReadValue(CU, key, "Build"), std::nullopt);

    // Four bytes: 'x' and the terminator in UTF-16. The key exists now, but Build is still absent.
    PutRaw(key, L"Other", REG_SZ, L"x", 4);
    EXPECT_TRUE(reg_->KeyExists(CU, key));
    EXPECT_FALSE(reg_->KeyExists(CU, key + "\\Sub"));
    // Brel exists, and Bre is only a prefix of it.
    EXPECT_FALSE(reg_->KeyExists(CU, Root() + "\\Bre")); // a prefix of a name is no key
    EXPECT_EQ(reg_->ReadValue(CU, key, "Build"), std::nullopt);
}

TEST_F(Win32RegistryTest, ValueTypesAsTheSuiteStoresThemAndOthersRefused) {
    const std::string key = Root() + "\\Типы";
    const std::wstring expand = L"%SystemRoot%\\vt";
    // (size + 1) * 2 bytes store the terminator too.
    PutRaw(key, L"Expand", REG_EXPAND_SZ, expand.c_str(), DWORD((expand.size() + 1) * 2));
    const std::wstring unterminated = L"abc"; // written without its terminator
    // Six bytes hold three UTF-16 units and no terminator, yet the backend reads "abc".
    PutRaw(key, L"Bare", REG_SZ, unterminated.c_str(), 6);
    const BYTE binary[] = {1, 2, 3};
    PutRaw(key, L"Binary", REG_BINARY, binary, sizeof binary);
    // Ten bytes: a, NUL, b, NUL and the final NUL of the list.
    PutRaw(key, L"Multi", REG_MULTI_SZ, L"a\0b\0", 10);
    const std::uint64_t q = 5;
    PutRaw(key, L"Qword", REG_QWORD, &q, sizeof q);
    // A REG_DWORD only two bytes long, so it cannot be read as a number.
    PutRaw(key, L"ShortDword", REG_DWORD, binary, 2);

    // Text comes back as stored: not expanded, and never as a number.
    EXPECT_EQ(reg_->ReadValue(CU, key, "Expand"), RegistryValue(std::string("%SystemRoot%\\vt")));
    EXPECT_EQ(reg_->ReadValue(CU, key, "Bare"), RegistryValue(std::string("abc")));
    // Each read must throw a RegistryError whose message holds the full key path, with its root,
    // and the value name in quotes.
    for (const char* name : {"Binary", "Multi", "Qword", "ShortDword"}) {
        try {
            reg_->ReadValue(CU, key, name);
            ADD_FAILURE() << name << " was read";
        } catch (const RegistryError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("HKEY_CURRENT_USER\\" + key), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("\"") + name + "\""), std::string::npos) << message;
        }
    }
}

TEST_F(Win32RegistryTest, WriteCreatesTheKeyAndKeepsEverythingElse) {
    const std::string key = Root() + "\\Brel\\Velt700";
    // The temporary vector lives until the end of the full expression, so its data stays valid
    // throughout PutRaw.
    PutRaw(key, L"Build", REG_DWORD, Dword(41).data(), 4);
    PutRaw(key, L"Note", REG_SZ, L"keep", 10);
    PutRaw(key + "\\Sub", L"Inner", REG_DWORD, Dword(7).data(), 4);

    reg_->WriteValue(CU, key, "ServicePack", std::uint32_t{6});
    // Two missing levels below key are created by this one write.
    reg_->WriteValue(CU, key + "\\Новый\\Глубже", "Build", std::uint32_t{42});

    EXPECT_EQ(reg_->ReadValue(CU, key, "ServicePack"), RegistryValue(std::uint32_t{6}));
    EXPECT_EQ(reg_->ReadValue(CU, key + "\\Новый\\Глубже", "Build"),
              RegistryValue(std::uint32_t{42}));
    // The values already there and the subkey are left untouched by the writes above.
    EXPECT_EQ(reg_->ReadValue(CU, key, "Build"), RegistryValue(std::uint32_t{41}));
    EXPECT_EQ(reg_->ReadValue(CU, key, "Note"), RegistryValue(std::string("keep")));
    EXPECT_EQ(reg_->ReadValue(CU, key + "\\Sub", "Inner"), RegistryValue(std::uint32_t{7}));
}

TEST_F(Win32RegistryTest, FailuresNameTheKeyAndTheValue) {
    const std::string key = Root() + "\\Brel";
    const struct {
        const char* what;
        std::string key;
        std::string name;
        RegistryValue value;
    } cases[] = {
        {"a NUL inside a string", key, "Text", std::string("a\0b", 3)},
        {"a value name that is not UTF-8", key, "Name\xD0", std::string("x")},
        {"a key name that is not UTF-8", key + "\\\xCF\xF0", "Build", std::uint32_t{1}},
        {"a key component longer than the registry allows", key + "\\" + std::string(300, 'k'),
         "Build", std::uint32_t{1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            reg_->WriteValue(CU, c.key, c.name, c.value);
            ADD_FAILURE() << "written";
        } catch (const RegistryError& e) {
            const std::string message = e.what();
            // Every case must name the Brel key, even the two whose bad key lies below it. Since
            // Brel is a prefix of those paths, find still matches.
            EXPECT_NE(message.find("HKEY_CURRENT_USER\\" + key), std::string::npos) << message;
            EXPECT_NE(message.find("\"" + c.name + "\""), std::string::npos) << message;
        }
    }
    // The NUL case did not store the text up to the NUL.
    EXPECT_FALSE(reg_->ReadValue(CU, key, "Text")); // nothing cut short was stored
}

TEST_F(Win32RegistryTest, DeleteValueRemovesThatValueOnly) {
    const std::string key = Root() + "\\Brel\\Velt700";
    PutRaw(key, L"ServicePack", REG_DWORD, Dword(5).data(), 4);
    PutRaw(key, L"Build", REG_DWORD, Dword(3).data(), 4);

    // Given in lower case, the name still removes ServicePack, because names compare without
    // regard to case.
    reg_->DeleteValue(CU, key, "servicepack");
    EXPECT_EQ(GetRaw(key, L"ServicePack").first, DWORD(REG_NONE));
    EXPECT_EQ(GetRaw(key, L"Build"), std::make_pair(DWORD(REG_DWORD), Dword(3)));
    // Nothing to remove is no error: a value or a key that is not there.
    reg_->DeleteValue(CU, key, "ServicePack");
    reg_->DeleteValue(CU, Root() + "\\Нет", "Build");
    // Deleting from a missing key did not create it.
    EXPECT_FALSE(reg_->KeyExists(CU, Root() + "\\Нет"));
}

// ServicePack and Build over the real registry whose write of the build is
// refused (a key without write permission, which Wine does not enforce, refuses
// it the same way): the value that was there is put back, the one that was not
// is removed, by the backend's own writes and deletions.
TEST_F(Win32RegistryTest, ARefusedBuildLeavesTheInstalledVersionAsItWas) {
    // Drops the last character of kUserVersionKey. This is the user's real version key, not one
    // under the test's root, so it must be put back.
    const std::string key =
        std::string(kUserVersionKey).substr(0, std::string(kUserVersionKey).size() - 1);
    // The prefix's own values of the installed version, put back afterwards.
    struct Kept {
        // key is declared first, so it is set before the two initializers below read the registry
        // with it.
        std::string key;
        std::pair<DWORD, std::vector<BYTE>> servicePack = GetRaw(key, L"ServicePack");
        std::pair<DWORD, std::vector<BYTE>> build = GetRaw(key, L"Build");
        // Restores both values as they were before the test: each is removed, then rewritten with
        // its old type and bytes if it had existed.
        ~Kept() {
            for (const auto& [name, raw] :
                 {std::pair{L"ServicePack", servicePack}, std::pair{L"Build", build}}) {
                RegDeleteKeyValueW(HKEY_CURRENT_USER, win32::Utf8ToWide(key).c_str(), name);
                if (raw.first != REG_NONE)
                    PutRaw(key, name, raw.first, raw.second.data(), DWORD(raw.second.size()));
            }
        }
    } kept{key};
    const std::optional<std::uint32_t> nothing;
    const struct {
        const char* what;
        std::optional<std::uint32_t> servicePack, build;
    } cases[] = {{"both were there", 5u, 3u}, {"neither was there", nothing, nothing}};
    // Maps a seeded value to the raw pair expected afterwards: a REG_DWORD with its bytes, or
    // REG_NONE when it was absent.
    const auto raw = [](const std::optional<std::uint32_t>& v) {
        return v ? std::make_pair(DWORD(REG_DWORD), Dword(*v))
                 : std::make_pair(DWORD(REG_NONE), std::vector<BYTE>{});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, value] :
             {std::pair{L"ServicePack", c.servicePack}, std::pair{L"Build", c.build}}) {
            // Both values are removed first, so that "neither was there" starts without them.
            RegDeleteKeyValueW(HKEY_CURRENT_USER, win32::Utf8ToWide(key).c_str(), name);
            if (value)
                PutRaw(key, name, REG_DWORD, Dword(*value).data(), 4);
        }
        test::RefusingRegistry refusing(*reg_);
        // Returns the access-denied text for Build and empty text for every other name.
        refusing.refuse = [](const std::string& name) {
            return name == "Build" ? win32::SystemErrorText(ERROR_ACCESS_DENIED) : "";
        };
        // Installs the refusing wrapper as the registry for the duration of this case.
        test::ScopedRegistry scope(&refusing);

        try {
            WriteInstalledVersion(6, 5);
            ADD_FAILURE() << "no error";
        } catch (const RegistryError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(win32::SystemErrorText(ERROR_ACCESS_DENIED)), std::string::npos)
                << message;
            // The message must say that the earlier values were restored, alongside the system's
            // reason for the refusal.
            EXPECT_NE(message.find("Прежние значения восстановлены"), std::string::npos) << message;
        }
        // After the refused write, ServicePack is 5 again when it had been, and is absent when it
        // had not been. Build is unchanged as well.
        EXPECT_EQ(GetRaw(key, L"ServicePack"), raw(c.servicePack));
        EXPECT_EQ(GetRaw(key, L"Build"), raw(c.build));
    }
}

} // namespace
} // namespace vt
