/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1252, and the comparisons that ignore
 * case. Expected values are written as bytes and escapes, so the result does not depend on the
 * encoding of the source.
 */
#include <gtest/gtest.h>
#include "wtext.h"

namespace {

TEST(Text, Utf8AndUtf16RoundTrip)
{
    // Holds characters of one, two, three and four UTF-8 bytes; U+1F600 is a surrogate pair in
    // UTF-16.
    const std::u16string wide = u"Stra\u00DFe \u00A7 \u20AC \U0001F600 end";
    const std::string utf8 = plat::Utf16ToUtf8(wide);
    // The literal is split after \x9F because the following "e" would be read as another hex
    // digit.
    EXPECT_EQ(utf8, "Stra\xC3\x9F" "e \xC2\xA7 \xE2\x82\xAC \xF0\x9F\x98\x80 end");
    EXPECT_EQ(plat::Utf8ToUtf16(utf8), wide);
    for (const char16_t* text : {u"", u"plain ASCII only", u"\u00E9 first", u"last \u00E9"})
        EXPECT_EQ(plat::Utf8ToUtf16(plat::Utf16ToUtf8(text)), text);
    EXPECT_EQ(plat::Utf16ToUtf8(u"\u00E9 first"), "\xC3\xA9 first");
}

TEST(Text, IllFormedInputBecomesReplacementCharacters)
{
    EXPECT_EQ(plat::Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(plat::Utf8ToUtf16("a\xC3"), u"a\uFFFD");              // truncated sequence
    EXPECT_EQ(plat::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");              // overlong
    // The two bytes of the broken sequence give one replacement character together, and the x that
    // ended it is kept.
    EXPECT_EQ(plat::Utf8ToUtf16("\xE2\x82" "x"), u"\uFFFDx");         // broken, restarts at x
    EXPECT_EQ(plat::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD"); // lone surrogate
}

TEST(Text, EveryWindows1252ByteSurvivesBothWays)
{
    std::string all;
    // Starts at 1, so the zero byte is not covered.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::u16string wide = plat::AnsiToUtf16(all);
    // One UTF-16 unit per byte, including the bytes the code page leaves unassigned.
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(plat::Utf16ToAnsi(wide), all);
    EXPECT_EQ(plat::Utf8ToAnsi(plat::AnsiToUtf8(all)), all);
}

TEST(Text, Windows1252MapsTheHighBytesAsTheCodePageDoes)
{
    struct Case {
        // 0x80 to 0x9F is where the code page departs from Latin-1. 0x81 has no character there
        // and maps to the control U+0081, which lets it survive the way back.
        unsigned char byte;
        char16_t ch;
    } cases[] = {{0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x9F, 0x0178}, {0xA7, 0x00A7}, {0xDF, 0x00DF}, {0xFF, 0x00FF}};
    for (const auto& c : cases) {
        EXPECT_EQ(plat::AnsiToUtf16(std::string(1, static_cast<char>(c.byte))), std::u16string(1, c.ch)) << int(c.byte);
        EXPECT_EQ(plat::Utf16ToAnsi(std::u16string(1, c.ch)), std::string(1, static_cast<char>(c.byte))) << int(c.byte);
    }
    EXPECT_EQ(plat::Utf8ToAnsi("\xC2\xA7"), "\xA7");  // "§"
    EXPECT_EQ(plat::AnsiToUtf8("\xA7"), "\xC2\xA7");
    EXPECT_EQ(plat::Utf16ToAnsi(u"\u4E2D"), "?");     // no byte for it
}

TEST(Text, CaseFoldingCoversAsciiAndLatin1)
{
    // U+00D7 and, below, U+00F7 are signs that sit among the Latin-1 letters, so a plain offset
    // over the range would wrongly change them.
    EXPECT_EQ(plat::ToLowerW(u"ABC\u00C4\u00D6\u00DC\u00D7"), u"abc\u00E4\u00F6\u00FC\u00D7");
    // The capital of U+00FF is U+0178, outside Latin-1, so it needs a case of its own.
    EXPECT_EQ(plat::ToUpperW(u"abc\u00E4\u00FF\u00F7"), u"ABC\u00C4\u0178\u00F7");
    EXPECT_TRUE(plat::EqualsIgnoreCaseW(u"{6563a3bc}", u"{6563A3BC}"));
    EXPECT_FALSE(plat::EqualsIgnoreCaseW(u"abc", u"abcd"));
    EXPECT_LT(plat::CompareIgnoreCaseW(u"abc", u"ABD"), 0);
    EXPECT_GT(plat::CompareIgnoreCaseW(u"abcd", u"ABC"), 0);
    EXPECT_EQ(plat::ToUpperA("com5"), "COM5");
    EXPECT_TRUE(plat::EqualsIgnoreCaseA("AmD64", "amd64"));
    // A null pointer counts as empty text.
    EXPECT_EQ(plat::WStrLen(nullptr), 0u);
    EXPECT_EQ(plat::WStrLen(u"four"), 4u);
}

} // namespace
