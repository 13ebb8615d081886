// The Windows-1251 table, checked byte by byte against the C library's converter.
#include <gtest/gtest.h>

#include <iconv.h>

#include "startup/cp1251.h"

namespace vt {
namespace {

// One byte through iconv; empty when iconv has no character for it.
std::string IconvDecode(unsigned char byte) {
    iconv_t cd = ::iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "iconv unavailable";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    const std::size_t r = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        return {};
    return std::string(out, outp);
}

TEST(Cp1251, EveryByteDecodesAsTheCLibraryDoesAndEncodesBack) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = Cp1251ToUtf8(byte);
        if (b == 0x98) { // the one byte the code page leaves undefined
            EXPECT_EQ(utf8, "?");
            continue;
        }
        EXPECT_EQ(utf8, IconvDecode(static_cast<unsigned char>(b)));
        EXPECT_EQ(Utf8ToCp1251(utf8), byte);
    }
}

TEST(Cp1251, TextAndCharactersOutsideTheCodePage) {
    EXPECT_EQ(Utf8ToCp1251("Закрытие №1 «ё»"),
              "\xC7\xE0\xEA\xF0\xFB\xF2\xE8\xE5 \xB9\x31 \xAB\xB8\xBB");
    // Not in the code page: a Chinese character, an emoji, a Latin-1 letter.
    EXPECT_EQ(Utf8ToCp1251("a中b😀cé"), "a?b?c?");
    // Not UTF-8: a lone continuation byte, a cut sequence, an overlong slash, a surrogate.
    EXPECT_EQ(Utf8ToCp1251("x\x80y\xD0"), "x?y?");
    EXPECT_EQ(Utf8ToCp1251("\xC0\xAF\xED\xA0\x80"), "?????");
}

} // namespace
} // namespace vt
