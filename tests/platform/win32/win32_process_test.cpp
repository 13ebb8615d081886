// Programs started through CreateProcessW: the helper vt_win32_child records the
// arguments it received (parsed by its C runtime) and its own path, and exits with
// the code it is given; vt_win32_std_child records the handles it was given.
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

    const long handle = launcher_.Start(Child(), args, ChildLifetime::Own);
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
        const long handle = launcher_.Start(Child(), {Record(), c.code}, ChildLifetime::Own);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(launcher_.Wait(handle), c.expected) << c.code;
    }
}

TEST_F(Win32ProcessTest, WhatCannotBeStartedOrWaitedFor) {
    EXPECT_EQ(launcher_.Start(temp_.Utf8(L"missing.exe"), {}, ChildLifetime::Own), 0);
    EXPECT_EQ(launcher_.Start(Child() + "\xD0", {}, ChildLifetime::Own), 0); // not UTF-8
    EXPECT_EQ(launcher_.Wait(0), 1);
    EXPECT_EQ(launcher_.Wait(12345), 1);

    const long first = launcher_.Start(Child(), {Record(), "7"}, ChildLifetime::Own);
    const long second = launcher_.Start(Child(), {Record() + "2", "8"}, ChildLifetime::Own);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(launcher_.Wait(second), 8);
    EXPECT_EQ(launcher_.Wait(first), 7);
    EXPECT_EQ(launcher_.Wait(first), 1) << "a handle is collected once";
}

// An anonymous pipe; inheritable or not, as the test needs it.
struct Pipe {
    explicit Pipe(bool inheritable) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable ? TRUE : FALSE};
        HANDLE r = nullptr, w = nullptr;
        if (CreatePipe(&r, &w, &sa, 0)) {
            read.Reset(r);
            write.Reset(w);
        }
    }
    // What has been written to it so far.
    std::string Available() const {
        DWORD n = 0;
        if (!PeekNamedPipe(read.get(), nullptr, 0, nullptr, &n, nullptr) || n == 0)
            return {};
        std::string bytes(n, '\0');
        DWORD got = 0;
        ReadFile(read.get(), bytes.data(), n, &got, nullptr);
        bytes.resize(got);
        return bytes;
    }
    win32::KernelHandle read, write;
};

// This process's standard handles replaced for one test.
class StandardHandlesSwap {
  public:
    StandardHandlesSwap(HANDLE in, HANDLE out, HANDLE err) {
        for (int i = 0; i < 3; ++i)
            saved_[i] = GetStdHandle(kWhich[i]);
        const HANDLE given[] = {in, out, err};
        for (int i = 0; i < 3; ++i)
            SetStdHandle(kWhich[i], given[i]);
    }
    ~StandardHandlesSwap() {
        for (int i = 0; i < 3; ++i)
            SetStdHandle(kWhich[i], saved_[i]);
    }
    StandardHandlesSwap(const StandardHandlesSwap&) = delete;
    StandardHandlesSwap& operator=(const StandardHandlesSwap&) = delete;

  private:
    static constexpr DWORD kWhich[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE saved_[3] = {};
};

// The relocated copy of a headless run writes where its parent writes. Windows
// gives a windowed program no standard handles unless they are passed to it
// (STARTF_USESTDHANDLES) as inheritable handles; Wine's server hands a child its
// parent's standard handles in any case, so the output alone cannot show the
// fault here: the child also reports how it got its handles, and whether another
// inheritable handle of the parent reached it (it must not).
TEST_F(Win32ProcessTest, TheStartedProgramGetsTheStandardHandlesAndNoOtherHandle) {
    // The parent's own handles are not inheritable, as a program's handles often
    // are; another pipe is, and holds a word the child would see.
    Pipe in(false), out(false), err(false), other(true);
    ASSERT_TRUE(in.read && out.write && err.write && other.read);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(other.write.get(), "inherited", 9, &n, nullptr));
    const std::string otherValue = std::to_string(reinterpret_cast<ULONG_PTR>(other.read.get()));
    const std::string child = win32::WideToUtf8(test::HelperPath(L"vt_win32_std_child").wstring());

    long handle = 0;
    {
        StandardHandlesSwap swap(in.read.get(), out.write.get(), err.write.get());
        handle = launcher_.Start(child, {Record(), otherValue}, ChildLifetime::Own);
    }
    ASSERT_GT(handle, 0);
    ASSERT_EQ(launcher_.Wait(handle), 0);
    EXPECT_EQ(out.Available(), "out\n");
    EXPECT_EQ(err.Available(), "err\n");
    EXPECT_EQ(test::ReadFileBytes(temp_.path() / L"record.bin"),
              "given=1\ninput=1\noutput=1\nerror=1\nother=0\n");

    // A parent without standard handles (a windowed program started from a
    // console): the child still starts, with none, and attaches to the console
    // itself.
    {
        StandardHandlesSwap swap(nullptr, nullptr, nullptr);
        handle = launcher_.Start(child, {Record(), otherValue}, ChildLifetime::Own);
    }
    ASSERT_GT(handle, 0);
    ASSERT_EQ(launcher_.Wait(handle), 0);
    EXPECT_EQ(test::ReadFileBytes(temp_.path() / L"record.bin"),
              "given=1\ninput=0\noutput=0\nerror=0\nother=0\n");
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
