// The registry files: typed values, case-insensitive names, atomic writes that keep
// the rest of the file, and errors that point at the offending line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/registry_file.h"
#include "platform/registry_text.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace vt {
namespace {

constexpr RegistryRoot LM = RegistryRoot::LocalMachine;
constexpr RegistryRoot CU = RegistryRoot::CurrentUser;
const std::string kInstallKey = "SOFTWARE\\Brel\\Велтара\\7.00\\";

std::unique_ptr<Registry> RegistryIn(const test::TempFolder& dir) {
    return MakeFileRegistry({dir / "etc/machine.reg", dir / "home/user.reg"});
}

TEST(RegistryFile, RoundTripsBothTypesUnderCyrillicKeysWhateverTheLetterCase) {
    test::TempFolder dir;
    auto reg = RegistryIn(dir);
    EXPECT_FALSE(reg->KeyExists(LM, kInstallKey)); // missing file: empty hive
    EXPECT_FALSE(reg->ReadValue(LM, kInstallKey, "DirBase"));

    reg->WriteValue(LM, kInstallKey, "DirBase", std::string(R"(C:\Данные "7")"));
    reg->WriteValue(LM, kInstallKey, "EditionNumber", std::uint32_t{12});
    reg->WriteValue(CU, "SOFTWARE\\Brel\\Velt700", "Build", std::uint32_t{0xFFFFFFFF});

    EXPECT_EQ(dir.Read("etc/machine.reg"), "Windows Registry Editor Version 5.00\n"
                                           "\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\Велтара\\7.00]\n"
                                           "\"DirBase\"=\"C:\\\\Данные \\\"7\\\"\"\n"
                                           "\"EditionNumber\"=dword:0000000c\n");

    auto again = RegistryIn(dir); // a fresh reader sees only what is on disk
    const std::string upper = "software\\BREL\\ВЕЛТАРА\\7.00";
    EXPECT_TRUE(again->KeyExists(LM, upper));
    EXPECT_TRUE(again->KeyExists(LM, "SOFTWARE\\brel")); // a parent of a stored key
    EXPECT_FALSE(again->KeyExists(LM, "SOFTWARE\\Bre"));
    EXPECT_FALSE(again->KeyExists(CU, upper)); // the hives are separate
    EXPECT_EQ(again->ReadValue(LM, upper, "dirbase"),
              RegistryValue(std::string(R"(C:\Данные "7")")));
    EXPECT_EQ(again->ReadValue(LM, upper, "EDITIONNUMBER"), RegistryValue(std::uint32_t{12}));
    EXPECT_EQ(again->ReadValue(CU, "Software\\Brel\\Velt700\\", "build"),
              RegistryValue(std::uint32_t{0xFFFFFFFF}));
}

// Several values of one key go to the disk in one replacement of the file, so that
// a failure or a crash never leaves one written without the other: the folder
// sees exactly one file moved away under its temporary name (one event each, as
// those names differ; the moves to the same name would be merged).
TEST(RegistryFile, SeveralValuesAreWrittenInOneReplacementOfTheFile) {
    test::TempFolder dir;
    auto reg = RegistryIn(dir);
    reg->WriteValue(CU, "SOFTWARE\\Brel\\Velt700", "ServicePack", std::uint32_t{5});
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir / "home").c_str(), IN_MOVED_FROM), 0);

    reg->WriteValues(CU, "SOFTWARE\\Brel\\Velt700",
                     {{"ServicePack", std::uint32_t{6}}, {"Build", std::uint32_t{5}}});

    int moves = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            moves += (event->mask & IN_MOVED_FROM) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(reg->ReadValue(CU, "SOFTWARE\\Brel\\Velt700", "ServicePack"),
              RegistryValue(std::uint32_t{6}));
    EXPECT_EQ(reg->ReadValue(CU, "SOFTWARE\\Brel\\Velt700", "Build"),
              RegistryValue(std::uint32_t{5}));
}

TEST(RegistryFile, FoldsLatinAndCyrillicCapitals) {
    EXPECT_EQ(regtext::FoldName("ВЕЛТАРА Ёж ЇЄІЎҐ DirBase"), "велтара ёж їєіўґ dirbase");
    EXPECT_EQ(regtext::FoldName("\xD0"), "\xD0"); // a cut sequence is kept, not read past
}

TEST(RegistryFile, WriteReplacesOneLineAndKeepsEverythingElse) {
    test::TempFolder dir;
    const std::string before = "Windows Registry Editor Version 5.00\r\n"
                               "\r\n"
                               "; written by the suite's installer\r\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\Велтара\\7.00]\r\n"
                               "\"DirProgram\"=\"/srv/program\"\r\n"
                               "\"typeInstall\" = \"h\"\r\n"
                               "\r\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\corvant]\r\n"
                               "\"BasePath706\"=\"/net/base/\"\r\n";
    dir.Write("etc/machine.reg", before);
    ::chmod((dir / "etc/machine.reg").c_str(), 0640);
    auto reg = RegistryIn(dir);

    reg->WriteValue(LM, "software\\brel\\ВЕЛТАРА\\7.00", "TYPEINSTALL", std::string("dfh"));
    reg->WriteValue(LM, kInstallKey, "EditionNumber", std::uint32_t{7});
    reg->WriteValue(LM, "SOFTWARE\\Brel\\Velt700", "ServicePack", std::uint32_t{3});

    EXPECT_EQ(dir.Read("etc/machine.reg"), "Windows Registry Editor Version 5.00\r\n"
                                           "\r\n"
                                           "; written by the suite's installer\r\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\Велтара\\7.00]\r\n"
                                           "\"DirProgram\"=\"/srv/program\"\r\n"
                                           "\"TYPEINSTALL\"=\"dfh\"\r\n"
                                           "\"EditionNumber\"=dword:00000007\r\n"
                                           "\r\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\corvant]\r\n"
                                           "\"BasePath706\"=\"/net/base/\"\r\n"
                                           "\r\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brel\\Velt700]\r\n"
                                           "\"ServicePack\"=dword:00000003\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "etc/machine.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "etc"))
        ++entries;
    EXPECT_EQ(entries, 1) << "temporary file left behind";
}

TEST(RegistryFile, LaterLinesOverrideEarlierOnesAndTheWriteChangesTheOneRead) {
    test::TempFolder dir;
    dir.Write("home/user.reg", "Windows Registry Editor Version 5.00\n"
                               "[HKEY_CURRENT_USER\\K]\n\"v\"=dword:1\n"
                               "[HKEY_CURRENT_USER\\k]\n\"V\"=dword:2\n");
    auto reg = RegistryIn(dir);
    EXPECT_EQ(reg->ReadValue(CU, "K", "v"), RegistryValue(std::uint32_t{2}));
    reg->WriteValue(CU, "K", "v", std::uint32_t{3});
    EXPECT_EQ(dir.Read("home/user.reg"), "Windows Registry Editor Version 5.00\n"
                                         "[HKEY_CURRENT_USER\\K]\n\"v\"=dword:1\n"
                                         "[HKEY_CURRENT_USER\\k]\n\"v\"=dword:00000003\n");
}

struct MalformedCase {
    const char* text;
    int line;
    const char* reason;
};

TEST(RegistryFile, MalformedFileNamesFileAndLine) {
    const MalformedCase cases[] = {
        {"REGEDIT4\n", 1, "expected \"Windows Registry Editor Version 5.00\""},
        {"Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n", 2, "value outside a key"},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\X]\n", 2,
         "key outside HKEY_LOCAL_MACHINE"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X\n", 2,
         "a key line must end with ']'"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\\\X]\n", 2, "empty key name"},
        {"Windows Registry Editor Version 5.00\n[-HKEY_LOCAL_MACHINE\\X]\n", 2, "deleting a key"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\n\"a\"=\"b\n", 4,
         "unterminated string"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"C:\\dir\"\n", 3,
         "a backslash in a string"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:123456789\n",
         3, "a dword value needs 1 to 8 hexadecimal digits"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:\n", 3,
         "a dword value needs 1 to 8 hexadecimal digits"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:01,02\n", 3,
         "unsupported value type"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\" x\n", 3,
         "unexpected text after the value"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\" \"b\"\n", 3,
         "expected '='"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\nDirBase=x\n", 3,
         "expected a key"},
    };
    test::TempFolder dir;
    auto reg = RegistryIn(dir);
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.text);
        dir.Write("etc/machine.reg", c.text);
        const std::string expected =
            dir / ("etc/machine.reg:" + std::to_string(c.line) + ": " + c.reason);
        try {
            reg->ReadValue(LM, "X", "a");
            ADD_FAILURE() << "no error";
        } catch (const RegistryError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
        }
        // A write never replaces a file it could not understand.
        EXPECT_THROW(reg->WriteValue(LM, "X", "a", std::uint32_t{1}), RegistryError);
        EXPECT_EQ(dir.Read("etc/machine.reg"), c.text);
    }
}

TEST(RegistryFile, AcceptsWhatRegeditWritesAndIsBlankTolerant) {
    test::TempFolder dir;
    dir.Write("etc/machine.reg", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_LOCAL_MACHINE\\X\\]\r\n@=\"default\"\r\n"
                                 "  \"a\"=DWORD:ABCDEF01  \r\n");
    dir.Write("home/user.reg", " \n\n");
    auto reg = RegistryIn(dir);
    EXPECT_EQ(reg->ReadValue(LM, "X", ""), RegistryValue(std::string("default")));
    EXPECT_EQ(reg->ReadValue(LM, "X", "A"), RegistryValue(std::uint32_t{0xABCDEF01}));
    EXPECT_FALSE(reg->KeyExists(CU, "X"));
    reg->WriteValue(CU, "X", "a", std::string("b"));
    EXPECT_EQ(dir.Read("home/user.reg"),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X]\n\"a\"=\"b\"\n");
}

TEST(RegistryFile, StoreErrorsNameTheFile) {
    test::TempFolder dir;
    std::filesystem::create_directories(dir / "etc/machine.reg"); // a folder, not a file
    dir.Write("home", "a file where the folder should be");
    auto reg = RegistryIn(dir);
    EXPECT_THROW(
        try { reg->KeyExists(LM, "X"); } catch (const RegistryError& e) {
            EXPECT_NE(std::string(e.what()).find(dir / "etc/machine.reg"), std::string::npos);
            throw;
        },
        RegistryError);
    EXPECT_THROW(
        try { reg->WriteValue(CU, "X", "a", std::uint32_t{1}); } catch (const RegistryError& e) {
            EXPECT_NE(std::string(e.what()).find(dir / "home/user.reg"), std::string::npos);
            throw;
        },
        RegistryError);
    auto fine = MakeFileRegistry({dir / "ok/machine.reg", dir / "ok/user.reg"});
    EXPECT_THROW(fine->WriteValue(CU, "X", "a\nb", std::uint32_t{1}), RegistryError);
    EXPECT_THROW(fine->WriteValue(CU, "X\\\\Y", "a", std::uint32_t{1}), RegistryError);
    EXPECT_FALSE(std::filesystem::exists(dir / "ok/user.reg"));
}

using test::ScopedEnv;

TEST(RegistryFile, FileLocationsFromTheEnvironment) {
    struct Case {
        const char* registryDir;
        const char* xdgConfig;
        const char* home;
        const char* machine;
        const char* user;
    };
    const Case cases[] = {
        {"/r", "/x", "/h", "/r/machine.reg", "/r/user.reg"},
        {nullptr, "/x", "/h", "/etc/vt700/machine.reg", "/x/vt700/user.reg"},
        {"", "", "/h", "/etc/vt700/machine.reg", "/h/.config/vt700/user.reg"},
        {nullptr, "relative", "/h", "/etc/vt700/machine.reg", "/h/.config/vt700/user.reg"},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.Set("VT_REGISTRY_DIR", c.registryDir);
        env.Set("XDG_CONFIG_HOME", c.xdgConfig);
        env.Set("HOME", c.home);
        const RegistryFiles files = RegistryFilesFromEnvironment();
        EXPECT_EQ(files.machine, c.machine);
        EXPECT_EQ(files.user, c.user);
    }
}

} // namespace
} // namespace vt
