/*
 * Converts text between Windows-1251 bytes and UTF-8. Decoding maps each byte to a code point
 * (ASCII unchanged, 0xC0..0xFF by arithmetic, 0x80..0xBF through the table) and appends it as
 * UTF-8. Encoding parses UTF-8 sequences, rejects malformed, overlong and out-of-range ones, and
 * maps each code point back by the same rules, searching the table for the middle range. Anything
 * that cannot be represented becomes one '?'.
 */
#include "startup/cp1251.h"

#include <array>
#include <cstdint>

namespace vt {
namespace {

// Code points of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
// 0 marks the undefined byte.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

char32_t Decode(unsigned char b) {
    if (b < 0x80)
        return b;
    if (b >= 0xC0)
        return 0x0410 + (b - 0xC0);
    const char32_t c = kHigh[b - 0x80];
    return c == 0 ? U'?' : c;
}

// Reverse lookup; '?' when the code page has no such character.
char Encode(char32_t c) {
    if (c < 0x80)
        return static_cast<char>(c);
    // The inverse of the arithmetic range: 0x0415 gives 0xC0 + 5 = 0xC5.
    if (c >= 0x0410 && c <= 0x044F)
        return static_cast<char>(0xC0 + (c - 0x0410));
    // A linear search over the 64 table entries gives the byte 0x80 plus the index of the first
    // match.
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] != 0 && kHigh[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

// Three bytes at most suffice, because Decode only yields code points up to 0xFFFF. For example,
// 0x0415 becomes 0xD0 0x95.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    // Cyrillic letters take two UTF-8 bytes, which is why twice the input size is reserved;
    // characters that take three bytes let the string grow past it.
    out.reserve(bytes.size() * 2);
    for (char b : bytes) {
        AppendUtf8(out, Decode(static_cast<unsigned char>(b)));
    }
    return out;
}

std::string Utf8ToCp1251(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t c = 0;
        // Lead bytes not listed here (continuation bytes, 0xC0, 0xC1, 0xF5 and above) leave length
        // at 0 and so count as invalid.
        if (b0 < 0x80) {
            length = 1;
            c = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            c = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            c = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            c = b0 & 0x07;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            valid = (b & 0xC0) == 0x80;
            // Continuation bits are appended six at a time: "\xD0\x95" gives 0x10 << 6 | 0x15 =
            // 0x415, which encodes to 0xC5.
            c = (c << 6) | (b & 0x3F);
        }
        // Overlong forms and surrogates are not characters either.
        if (valid && ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                      (length == 4 && (c < 0x10000 || c > 0x10FFFF))))
            valid = false;
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        // Valid characters the code page lacks, including every four-byte one, come back from
        // Encode as '?'.
        out += Encode(c);
        i += length;
    }
    return out;
}

} // namespace vt
