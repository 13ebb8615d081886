// UTF-8 <-> UTF-16 at the Win32 boundary: Cyrillic and characters beyond the
// Basic Multilingual Plane survive both ways; broken input is refused, not
// turned into replacement characters.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/win32/wide_text.h"

namespace vt::win32 {
namespace {

TEST(Win32Text, RoundTripsCyrillicAndSurrogatePairs) {
    const struct {
        std::string utf8;
        std::wstring utf16;
    } cases[] = {
        {"", L""},
        {"DirBase", L"DirBase"},
        {"Велтара 7.00", L"\x0412\x0435\x043B\x0442\x0430\x0440\x0430 7.00"},
        {"Ёё «ёлка» №", L"\x0401\x0451 \x00AB\x0451\x043B\x043A\x0430\x00BB \x2116"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"}, // U+1F600: two UTF-16 units
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(WideToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Win32Text, RefusesBrokenText) {
    const std::string brokenUtf8[] = {
        "\x80",             // a continuation byte alone
        "\xD0",             // a Cyrillic letter cut short
        "\xC0\xAF",         // an overlong '/'
        "\xED\xA0\x80",     // a surrogate encoded in UTF-8
        "ok \xFF",          // a byte that never occurs in UTF-8
        "\xCF\xF0\xE8\xE2", // "Прив" in Windows-1251
    };
    for (const auto& text : brokenUtf8)
        EXPECT_THROW(Utf8ToWide(text), std::runtime_error) << testing::PrintToString(text);

    const std::wstring loneSurrogate = L"a\xD800z";
    EXPECT_THROW(WideToUtf8(loneSurrogate), std::runtime_error);
    EXPECT_EQ(WideToUtf8Lenient(loneSurrogate), "a\xEF\xBF\xBDz"); // U+FFFD
}

TEST(Win32Text, SystemErrorTextIsOneLineWithTheCode) {
    const std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(text.ends_with(" (2)")) << text;
    EXPECT_GT(text.size(), 4u) << "the system's message is missing";
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

} // namespace
} // namespace vt::win32
