// Programs started through CreateProcessW: the helper vt_win32_child records the
// arguments it received (parsed by its C runtime) and its own path, and exits with
// the code it is given.
#include <gtest/gtest.h>

#include "platform/win32/win32_process.h"
#include "win32_test_support.h"

namespace vt {
namespace {

// The record the child wrote: its own path, then its arguments.
std::vector<std::string> Fields(const std::string& record) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t nul = record.find('\0'); nul != std::string::npos;
         start = nul + 1, nul = record.find('\0', start))
        fields.push_back(record.substr(start, nul - start));
    return fields;
}

class Win32ProcessTest : public ::testing::Test {
  protected:
    // The child copied into a folder whose path holds blanks and Cyrillic.
    void SetUp() override {
        const auto folder = temp_.path() / L"\x0412\x0435\x0440\x0441\x0438\x044F 7"; // Версия 7
        std::filesystem::create_directories(folder);
        child_ = folder / L"\x043F\x043E\x043C\x043E\x0449\x043D\x0438\x043A 1.exe"; // помощник 1
        ASSERT_TRUE(CopyFileW(test::HelperPath(L"vt_win32_child").c_str(), child_.c_str(), TRUE))
            << "cannot copy the helper: " << GetLastError();
    }

    std::string Record() const { return temp_.Utf8(L"record.bin"); }
    std::string Child() const { return win32::WideToUtf8(child_.wstring()); }

    test::TempFolder temp_;
    std::filesystem::path child_;
    Win32ProcessLauncher launcher_;
};

TEST_F(Win32ProcessTest, ArgumentsArriveAsGivenAndTheChildKnowsItsPath) {
    const std::vector<std::string> given = {
        "plain",
        "",
        "two words",
        "tab\there",
        "say \"hi\"",
        "\"",
        "back\\slash",
        "C:\\Program Files\\Велтара\\", // a folder whose backslash meets the closing quote
        "ends with two\\\\",
        "\\\"",
        "a\\\\\"b",
        "\\\\server\\share",
        "Кириллица «ёлка» №7",
        "--service-mode",
    };
    std::vector<std::string> args = {Record(), "0"};
    args.insert(args.end(), given.begin(), given.end());

    const long handle = launcher_.Start(Child(), args);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(launcher_.Wait(handle), 0);

    std::vector<std::string> fields = Fields(test::ReadFileBytes(temp_.path() / L"record.bin"));
    ASSERT_FALSE(fields.empty()) << "the child wrote nothing";
    EXPECT_EQ(fields.front(), Child());
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()), given);
}

TEST_F(Win32ProcessTest, ExitCodesComeBackAndExceptionsCountAsFailure) {
    const struct {
        const char* code;
        int expected;
    } cases[] = {
        {"0", 0},         {"3", 3},          {"255", 255},
        {"70000", 70000}, {"0xC0000005", 1}, // ended by an access violation
    };
    for (const auto& c : cases) {
        const long handle = launcher_.Start(Child(), {Record(), c.code});
        ASSERT_GT(handle, 0);
        EXPECT_EQ(launcher_.Wait(handle), c.expected) << c.code;
    }
}

TEST_F(Win32ProcessTest, WhatCannotBeStartedOrWaitedFor) {
    EXPECT_EQ(launcher_.Start(temp_.Utf8(L"missing.exe"), {}), 0);
    EXPECT_EQ(launcher_.Start(Child() + "\xD0", {}), 0); // not UTF-8
    EXPECT_EQ(launcher_.Wait(0), 1);
    EXPECT_EQ(launcher_.Wait(12345), 1);

    const long first = launcher_.Start(Child(), {Record(), "7"});
    const long second = launcher_.Start(Child(), {Record() + "2", "8"});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(launcher_.Wait(second), 8);
    EXPECT_EQ(launcher_.Wait(first), 7);
    EXPECT_EQ(launcher_.Wait(first), 1) << "a handle is collected once";
}

TEST(Win32SelfPath, IsTheFullPathOfTheRunningProgram) {
    const std::string self = Win32ProcessLauncher().SelfPath();
    const std::filesystem::path path = win32::Utf8ToWide(self);
    EXPECT_TRUE(path.is_absolute()) << self;
    EXPECT_EQ(path.filename(), L"win32_process_test.exe") << self;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << self;
}

} // namespace
} // namespace vt
