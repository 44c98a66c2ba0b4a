/*
 * Checks the text functions byte by byte: UTF-8 validity, CP932 decoding and encoding, truncation,
 * trimming, path and case helpers, and printf-style and positional formatting. Most tests call one
 * function with fixed inputs, while the CP932 round trip feeds the encoder's bytes back to the
 * decoder. Many inputs are written as hex escapes, so malformed sequences and bytes that look like
 * a backslash reach the functions exactly as given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>

#include "platform/text/text.h"

namespace vlm::text {
namespace {

// Without the printf attribute: the Windows texts use %I64u, which the
// compiler's format check does not know.
std::string WindowsFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = FormatV(fmt, args);
    va_end(args);
    return out;
}

TEST(Utf8, ValidityTable) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"日本語\\setup.exe", true},
        {"\xF0\x9F\x98\x80", true},           // 4-byte form
        {"\xC0\xAF", false},                  // overlong '/'
        {"\xED\xA0\x80", false},              // surrogate
        {"\xF4\x90\x80\x80", false},          // above U+10FFFF
        {"\xE6\x97", false},                  // cut sequence
        {"\x83\x5C\x83\x74\x83\x67", false},  // Shift_JIS "ソフト"
    };
    for (const Case& c : cases) {
        // PrintToString escapes the raw bytes, so a failing malformed case stays readable in the
        // log.
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(DecodeListString, KeepsUtf8AndDecodesCp932) {
    struct Case {
        std::string bytes;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"data\\日本語.cab", true, "data\\日本語.cab"},
        // Second byte 0x5C of "ソ" and "表" is not a separator.
        {"data\\\x83\x5C\x83\x74\x83\x67\\\x95\x5C.txt", true, "data\\ソフト\\表.txt"},
        {"\xC0\xAF", true, "ﾀｯ"},                   // not UTF-8, so half-width katakana in CP932
        {std::string("abc\0def", 7), true, "abc"},  // a NUL ends the text
        {"abc\x83", false, ""},                     // lead byte without its second byte
    };
    for (const Case& c : cases) {
        // The text is compared only on success; on failure the table's empty string is a filler,
        // not a demand on out.
        std::string out = "unchanged";
        EXPECT_EQ(DecodeListString(c.bytes, out), c.ok) << testing::PrintToString(c.bytes);
        if (c.ok) {
            EXPECT_EQ(out, c.text);
        }
    }
}

TEST(DecodeListString, DecodedCp932HasOnlyRealSeparators) {
    std::string out;
    // The input holds three 0x5C bytes, but the middle one is the second half of "ソ" (83 5C).
    // Decoding must leave two backslashes, or a path split would cut the name in half.
    ASSERT_TRUE(DecodeListString("a\\\x83\x5C\\b", out));
    EXPECT_EQ(out, "a\\ソ\\b");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\\'), 2);
}

TEST(EncodeCp932, RoundTripsAndRefusesWhatCp932Lacks) {
    std::string bytes;
    ASSERT_TRUE(EncodeCp932("ソフト\\表.txt", bytes));
    EXPECT_EQ(bytes, "\x83\x5C\x83\x74\x83\x67\\\x95\x5C.txt");
    std::string back;
    ASSERT_TRUE(DecodeListString(bytes, back));
    EXPECT_EQ(back, "ソフト\\表.txt");
    EXPECT_FALSE(EncodeCp932("\xF0\x9F\x98\x80", bytes));  // emoji: no CP932 form
}

TEST(TruncateUtf8, CutsAtCharacterBoundary) {
    // Both characters take three bytes. A limit of 5 would leave two bytes of the second one, so
    // the cut falls back to 3; a limit of 2 has no room for even the first.
    EXPECT_EQ(TruncateUtf8("日本", 6), "日本");
    EXPECT_EQ(TruncateUtf8("日本", 5), "日");
    EXPECT_EQ(TruncateUtf8("日本", 3), "日");
    EXPECT_EQ(TruncateUtf8("日本", 2), "");
    EXPECT_EQ(TruncateUtf8("abc", 0), "");
    EXPECT_EQ(TruncateUtf8(std::string(5000, 'x'), 4095).size(), 4095u);
}

TEST(Trim, AsciiAndIdeographicSpace) {
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
    // The ideographic space is E3 80 80 and "あ" also begins with E3, so trimming must match the
    // whole sequence; stripping single bytes would damage the letter.
    EXPECT_EQ(Trim("\xE3\x80\x80あ\xE3\x80\x80 "), "あ");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
}

TEST(Paths, TrailingSlashAndCaseFolding) {
    // An empty path stays empty: turning it into "/" would make an unset folder mean the root.
    EXPECT_EQ(WithTrailingSlash(""), "");
    EXPECT_EQ(WithTrailingSlash("/"), "/");
    EXPECT_EQ(WithTrailingSlash("/img"), "/img/");
    EXPECT_EQ(WithTrailingSlash("/img//"), "/img/");
    EXPECT_TRUE(EqualsIgnoreCase("Main", "mAIN"));
    // A shared prefix is not equality, so the lengths must agree too.
    EXPECT_FALSE(EqualsIgnoreCase("Main", "Mains"));
    EXPECT_TRUE(StartsWithIgnoreCase("/Home/User", "/home"));
    EXPECT_FALSE(StartsWithIgnoreCase("/ho", "/home"));
}

TEST(Format, PrintfAndWindowsSixtyFourBit) {
    EXPECT_EQ(Format("%s:%u", "proxy", 3128u), "proxy:3128");
    EXPECT_EQ(Format("%08x%08x", 0x1234u, 0xABCDEFu), "0000123400abcdef");
    EXPECT_EQ(Format("100%%"), "100%");
    // 5000000000 does not fit in 32 bits, so a conversion that dropped the 64-bit size would print
    // another number.
    EXPECT_EQ(WindowsFormat("%I64u バイト", 5000000000ULL), "5000000000 バイト");
    // The width survives the translation of I64: 7 is padded with nine spaces to ten columns.
    EXPECT_EQ(WindowsFormat("%I64d/%10I64u", -5LL, 7ULL), "-5/         7");
    EXPECT_EQ(WindowsFormat("%%I64u"), "%I64u");  // a literal, not a conversion
    // A long result must come back whole, not cut at the size of some fixed buffer.
    EXPECT_EQ(Format("%s", std::string(10000, 'y').c_str()).size(), 10000u);
}

TEST(Format, Positional) {
    EXPECT_EQ(FormatPositional("%1 から %2 へ", "A", "B"), "A から B へ");
    // The number picks the argument, not its place in the text: %2 comes first and gives "y".
    EXPECT_EQ(FormatPositional("%2%1%%", "x", "y"), "yx%");
    EXPECT_EQ(FormatPositional("%1 only", "z"), "z only");
}

}  // namespace
}  // namespace vlm::text
