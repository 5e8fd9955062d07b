/*
 * Checks the conversion between numbers and their text in both directions, for decimal,
 * hexadecimal, binary and character formats. Two tables fix the exact text or bytes for each
 * input, including input that must be refused. A last test feeds the output of BytesToText into
 * ParseBytes and expects the starting bytes back, so a change to one side's notation must be
 * matched on the other.
 */
#include <gtest/gtest.h>
#include "Tools/Tools.h"
#include "wtext.h"

namespace {

namespace Tools = orvandi::Tools;
using Bytes = std::vector<BYTE>;
using Elements = std::vector<std::int32_t>;

TEST(ToolsBytes, BytesAsText)
{
    // The elements are 32-bit so that rows can hold values no byte can, such as 300 and -1.
    struct Case {
        Elements data;
        int format;
        int count;
        bool pair16;
        const char16_t* text;
    };
    // A pair is joined high byte first, 1 * 256 + 2 = 258, and only when exactly two elements are
    // to be shown; three elements with count -1 stay separate. Binary keeps the low eight bits, so
    // 0x1FF reads 11111111. As characters, 1, 300 and -1 turn into dots and the blanks at both
    // ends are dropped.
    const Case cases[] = {
        {{1, 2}, Tools::FormatDecimal, -1, false, u"1 2"},
        {{1, 2}, Tools::FormatDecimal, -1, true, u"258"},
        {{1, 2}, Tools::FormatDecimal, 2, true, u"258"},
        {{1, 2, 3}, Tools::FormatDecimal, -1, true, u"1 2 3"},
        {{1, 2, 3}, Tools::FormatDecimal, 2, true, u"258"},
        {{1}, Tools::FormatDecimal, 2, true, u"1"}, // asks for a pair that is not there
        {{1, 2}, Tools::FormatBinary, -1, false, u"00000001 00000010"},
        {{0x1FF}, Tools::FormatBinary, -1, false, u"11111111"},
        {{10, 255}, Tools::FormatHexadecimal, -1, false, u"0x0A 0xFF"},
        {{1, 2, 3}, Tools::FormatDecimal, 1, false, u"1"},
        {{1, 2, 3}, Tools::FormatDecimal, 0, false, u""},
        {{1, 2, 3}, Tools::FormatDecimal, 9, false, u"1 2 3"},
        {{' ', 'H', 'i', 1, 0xA7, 0xE9, 300, -1, ' '}, Tools::FormatCharacters, -1, false, u"Hi.\u00A7\u00E9.."},
        {{1, 2}, 4, -1, false, u""},
        {{}, Tools::FormatDecimal, -1, false, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tools::BytesToText(c.data, c.format, c.count, u"0x", c.pair16), c.text)
            << plat::Utf16ToUtf8(c.text);
    }
    EXPECT_EQ(Tools::BytesToText(Bytes{0x1F, 0xA0}, Tools::FormatHexadecimal, -1, u"", false), u"1F A0");
}

TEST(ToolsBytes, TextAsBytes)
{
    struct Case {
        const char16_t* text;
        int format;
        int expectedLen;
        int maxLen;
        bool pair16;
        bool accepted;
        Bytes bytes;
    };
    // An expected length of -1 leaves the length open, which is why empty text passes there but
    // fails against 2. With pair16 one number fills two bytes: 300 gives 1 and 44, as 1 * 256 + 44
    // = 300. Blanks may repeat or trail but not lead.
    const Case cases[] = {
        {u"0x1f 0XA", Tools::FormatHexadecimal, -1, 250, false, true, {31, 10}},
        {u"0x1G", Tools::FormatHexadecimal, -1, 250, false, false, {}},
        {u"0x123", Tools::FormatHexadecimal, -1, 250, false, false, {}},
        {u"1f", Tools::FormatHexadecimal, -1, 250, false, false, {}},
        {u"300", Tools::FormatDecimal, 1, 250, false, false, {}},
        {u"300", Tools::FormatDecimal, 2, 250, true, true, {1, 44}},
        {u"65535", Tools::FormatDecimal, 2, 250, true, true, {255, 255}},
        {u"65536", Tools::FormatDecimal, 2, 250, true, false, {}},
        {u"1 2", Tools::FormatDecimal, 2, 250, true, false, {}}, // each number is a pair here
        {u"1 2", Tools::FormatDecimal, 2, 250, false, true, {1, 2}},
        {u"0255", Tools::FormatDecimal, -1, 250, false, false, {}},
        {u"1  2 ", Tools::FormatDecimal, -1, 250, false, true, {1, 2}},
        {u" 1", Tools::FormatDecimal, -1, 250, false, false, {}},
        {u"1\t2", Tools::FormatDecimal, -1, 250, false, false, {}},
        {u"00000001 11111111", Tools::FormatBinary, -1, 250, false, true, {1, 255}},
        {u"0000001", Tools::FormatBinary, -1, 250, false, false, {}},
        {u"A\u00A7 \u4E2D", Tools::FormatCharacters, -1, 250, false, true, {'A', 0xA7, ' ', '?'}},
        {u"1 2 3", Tools::FormatDecimal, 2, 250, false, false, {}},
        {u"1 2 3", Tools::FormatDecimal, 4, 250, false, false, {}},
        {u"1 2 3", Tools::FormatDecimal, -1, 2, false, false, {}},
        {u"abc", Tools::FormatCharacters, -1, 2, false, false, {}},
        {u"1", 7, -1, 250, false, false, {}},
        {u"", Tools::FormatDecimal, -1, 250, false, true, {}},
        {u"", Tools::FormatDecimal, 2, 250, false, false, {}},
    };
    for (const auto& c : cases) {
        // The leftover 99 proves that the result is replaced even when the text is refused, since
        // those rows expect an empty vector.
        Bytes result{99};
        EXPECT_EQ(Tools::ParseBytes(c.text, c.format, c.expectedLen, result, c.maxLen, c.pair16), c.accepted)
            << plat::Utf16ToUtf8(c.text);
        EXPECT_EQ(result, c.bytes) << plat::Utf16ToUtf8(c.text);
    }
}

TEST(ToolsBytes, TextsOfEveryFormatReadBackAsTheirBytes)
{
    const Bytes bytes{0, 1, 31, 32, 127, 128, 200, 255};
    // Characters are left out here because control codes such as 1 print as a dot and cannot be
    // read back.
    for (const int format : {Tools::FormatDecimal, Tools::FormatHexadecimal, Tools::FormatBinary}) {
        Bytes back;
        const auto text = Tools::BytesToText(bytes, format, -1, u"0x", false);
        ASSERT_TRUE(Tools::ParseBytes(text, format, static_cast<int>(bytes.size()), back, 250, false)) << format;
        EXPECT_EQ(back, bytes) << format;
    }
    Bytes printable;
    for (int b = 32; b < 256; ++b) printable.push_back(static_cast<BYTE>(b));
    Bytes back;
    const auto text = Tools::BytesToText(printable, Tools::FormatCharacters, -1, u"", false);
    // The text has lost its leading blank (32), so the x stands in for it and keeps the positions
    // aligned; the first element is then skipped on both sides. That makes 224 characters, within
    // the limit of 250.
    ASSERT_TRUE(Tools::ParseBytes(u"x" + text, Tools::FormatCharacters, -1, back, 250, false));
    EXPECT_EQ(Bytes(back.begin() + 1, back.end()), Bytes(printable.begin() + 1, printable.end()));
}

} // namespace
