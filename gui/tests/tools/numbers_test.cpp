/*
 * Checks the number helpers of Tools against tables of worked cases: cycle time codes to
 * milliseconds and back, bounded decimal and hexadecimal input, decimals in the user's notation,
 * and hexadecimal output. The tables pin the edges where a change would otherwise go unnoticed,
 * such as range tops, halves, leading zeros and refused input. The tests share no state, and the
 * decimal separator is set for one case at a time.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Tools/Tools.h"
#include "numberformat.h"
#include "uierror.h"
#include "wtext.h"

namespace {

namespace Tools = orvandi::Tools;
using plat::ui::UiError;

TEST(ToolsCycleTime, CodesAndTimesOfEveryTimeBase)
{
    struct Case {
        BYTE code;
        double ms;
    };
    // The top two bits pick the base and the low six bits the multiplier. 0x49 is base 1 with
    // multiplier 9, so 6.4 + 9 * 0.4 = 10.0 ms.
    const Case cases[] = {{0x00, 0.0},  {0x0A, 1.0},  {0x3F, 6.3},   {0x40, 6.4},   {0x49, 10.0},
                          {0x7F, 31.6}, {0x80, 32.0}, {0xAA, 99.2},  {0xBF, 132.8}, {0xC0, 134.4},
                          {0xFF, 537.6}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Tools::CycleTimeToMs(c.code), c.ms) << int(c.code);

    struct Back {
        double ms;
        int code;
    };
    // 541 ms gives (541 - 134.4) / 6.4 = 63.53, rounded to 64, and 192 + 64 = 256. That is one
    // past a byte, so a caller that stores a byte has to check the range itself.
    const Back back[] = {
        {1, 0x0A}, {10, 0x49}, {100, 0xAA}, {537, 0xFF},
        // The top of a range goes to the next base with multiplier 0.
        {6.4, 64}, {32, 128}, {134.4, 192},
        // Halves go to the even code (100 ms is one too: (100 - 32) / 1.6 is exactly 42.5).
        {0.05, 0}, {0.25, 2}, {0.45, 4}, {1.05, 10}, {0.65, 6},
        // Not limited to a byte.
        {541, 256}, {-1, -10},
    };
    for (const auto& b : back) EXPECT_EQ(Tools::MsToCycleTime(b.ms), b.code) << b.ms;
}

TEST(ToolsCycleTime, ACodeBeyondSixteenBitsIsAnOverflow)
{
    for (const double ms : {1e6, -1e6, std::numeric_limits<double>::quiet_NaN()}) {
        try {
            Tools::MsToCycleTime(ms);
            // Without this line a call that throws nothing would pass the test.
            ADD_FAILURE() << ms;
        } catch (const UiError& error) {
            EXPECT_EQ(error.Number(), UiError::kOverflow);
        }
    }
}

TEST(ToolsNumbers, BoundedAndHexadecimalNumbers)
{
    struct Case {
        const char16_t* text;
        std::int32_t maxValue;
        bool accepted;
        std::int32_t value;
    };
    // Decimal text may be no longer than the limit's own digits: 007 passes against 255, 0255 does
    // not. 0x80000000 is one above the largest int32 and must be refused, not wrap to a negative
    // number.
    const Case cases[] = {
        {u"0x10", 255, true, 16},    {u"0X1f", 255, true, 31},  {u" 0xff ", 255, true, 255},
        {u"0x", 255, true, 0},       {u"0x100", 255, false, 0}, {u"0x1G", 255, false, 0},
        {u"255", 255, true, 255},    {u"256", 255, false, 0},   {u"0255", 255, false, 0},
        {u"007", 255, true, 7},      {u"", 255, false, 0},      {u" 12", 255, false, 0},
        {u"-1", 255, false, 0},      {u"1e2", 255, false, 0},   {u"32767", 32767, true, 32767},
        {u"0xFFFFFFFFF", std::numeric_limits<std::int32_t>::max(), false, 0},
        {u"0x80000000", std::numeric_limits<std::int32_t>::max(), false, 0},
    };
    for (const auto& c : cases) {
        // A refused text must leave the output untouched. No case has -99 as its value, so a stray
        // write shows.
        std::int32_t value = -99;
        EXPECT_EQ(Tools::ParseBoundedNumber(c.text, c.maxValue, value), c.accepted) << plat::Utf16ToUtf8(c.text);
        EXPECT_EQ(value, c.accepted ? c.value : -99) << plat::Utf16ToUtf8(c.text);
    }
    std::int32_t value = 0;
    EXPECT_FALSE(Tools::ParseHexNumber(u"16", 255, value)); // decimal is not hexadecimal
}

TEST(ToolsNumbers, DecimalsInTheUsersNotation)
{
    struct Case {
        char16_t separator;
        const char16_t* text;
        double maxValue;
        bool accepted;
    };
    const Case cases[] = {
        {u',', u"12,5", 132.8, true},  {u',', u"12.5", 132.8, false}, {u',', u",5", 132.8, false},
        {u',', u"132,9", 132.8, false}, {u',', u"132,8", 132.8, true}, {u',', u"12,", 132.8, true},
        {u',', u"1,2,3", 132.8, false}, {u',', u"", 132.8, false},     {u',', u"1 2", 132.8, false},
        // Without a separator the text may be as long as "132.8" is, so leading zeros count.
        {u',', u"00132", 132.8, true},  {u',', u"000132", 132.8, false},
        {u'.', u"12.5", 132.8, true},  {u'.', u"12,5", 132.8, false}, {u'.', u"537", 537.0, true},
        {u'.', u"0537", 537.0, false},  {u'.', u"537.1", 537.0, false}, {u'.', u"0.05", 537.0, true},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so a case runs under its own separator only.
        plat::ui::ScopedDecimalSeparator locale(c.separator);
        EXPECT_EQ(Tools::IsValidDecimal(c.text, c.maxValue), c.accepted)
            << plat::Utf16ToUtf8(c.text) << " with " << char(c.separator);
    }
}

TEST(ToolsNumbers, HexadecimalText)
{
    EXPECT_EQ(Tools::ToHex(10, 2, u"0x", true), u"0x0A");
    EXPECT_EQ(Tools::ToHex(10, 2, u"0x", false), u"0x0a");
    // The digit count is a minimum: 300 is 0x12C and keeps its third digit.
    EXPECT_EQ(Tools::ToHex(300, 2, u"", true), u"12C");
    EXPECT_EQ(Tools::ToHex(0x8011, 4, u"0x", true), u"0x8011");
    EXPECT_EQ(Tools::ToHex(0, 0, u"", true), u"0");
    // A negative number is written as its 32-bit two's complement, here 2^32 - 5, whatever the
    // digit count.
    EXPECT_EQ(Tools::ToHex(-5, 4, u"0x", true), u"0xFFFFFFFB");
}

} // namespace
