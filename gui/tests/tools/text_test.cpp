/*
 * Pins how Tools cuts a reply into tokens and numbers and how it prepares text for a caption. The
 * token functions work on the caller's string: with the cut flag set they remove what they read,
 * so repeated calls walk through a reply. The cases fix which blanks are trimmed, which error a
 * bad number raises, and that a failed read leaves the text whole.
 */
#include <gtest/gtest.h>
#include "Tools/Tools.h"
#include "uierror.h"
#include "wtext.h"

namespace {

namespace Tools = orvandi::Tools;
using plat::ui::UiError;

TEST(ToolsTokens, GetTokenTrimsOnlyWhenTheSeparatorIsFound)
{
    std::u16string text = u"ONLINE+, TRUE";
    EXPECT_EQ(Tools::GetToken(text, true, u","), u"ONLINE+");
    EXPECT_EQ(text, u"TRUE");
    EXPECT_EQ(Tools::GetToken(text, true, u","), u"TRUE");
    EXPECT_EQ(text, u"");

    // With the cut flag off the token is still trimmed, but the text keeps its blanks and its
    // separator.
    text = u" a ; b ";
    EXPECT_EQ(Tools::GetToken(text, false, u";"), u"a");
    EXPECT_EQ(text, u" a ; b ");
    text = u" no separator ";
    EXPECT_EQ(Tools::GetToken(text, true, u";"), u" no separator ");
    EXPECT_EQ(text, u"");
    // An empty separator never occurs, so a caller that loops until the text is used up ends.
    text = u"x";
    EXPECT_EQ(Tools::GetToken(text, true, u""), u"x");
    EXPECT_EQ(text, u"");
}

TEST(ToolsTokens, GetNumberLeavesTheRestUntrimmed)
{
    // The blank at the end shows that the rest is not trimmed, unlike the rest GetToken leaves.
    std::u16string reply = u"3 1 -2 3 ";
    EXPECT_EQ(Tools::GetNumber(reply, true, false, u" "), 3);
    EXPECT_EQ(reply, u"1 -2 3 ");
    EXPECT_EQ(Tools::GetNumber(reply, true, false, u" "), 1);
    EXPECT_EQ(Tools::GetNumber(reply, true, false, u" "), -2);

    std::u16string pair = u"12, 5";
    EXPECT_EQ(Tools::GetNumber(pair, true, false, u","), 12);
    EXPECT_EQ(pair, u" 5");
    EXPECT_EQ(Tools::GetNumber(pair, true, false, u","), 5); // blanks around a number are fine
    EXPECT_EQ(pair, u"");

    // Hexadecimal covers all 32 bits, so FFFFFFFF is the bit pattern of -1 and no overflow.
    std::u16string hex = u"1f;FFFFFFFF";
    EXPECT_EQ(Tools::GetNumber(hex, true, true, u";"), 0x1F);
    EXPECT_EQ(Tools::GetNumber(hex, true, true, u";"), -1);
    std::u16string limits = u"2147483647 -2147483648";
    EXPECT_EQ(Tools::GetNumber(limits, true, false, u" "), 2147483647);
    EXPECT_EQ(Tools::GetNumber(limits, true, false, u" "), -2147483647 - 1);
}

TEST(ToolsTokens, ATokenThatIsNoNumberRaisesAConversionError)
{
    struct Case {
        const char16_t* text;
        bool hex;
        std::int32_t number;
    };
    // Text that is no number is a type mismatch, while a number too large for 32 bits is an
    // overflow. 100000000 in hexadecimal has nine digits and is 2^32. The 0x prefix is not taken
    // here, even with the hexadecimal flag.
    const Case cases[] = {
        {u"Error:Unknown Service", false, UiError::kTypeMismatch},
        {u"", false, UiError::kTypeMismatch},
        {u" ;1", false, UiError::kTypeMismatch},
        {u"1.5", false, UiError::kTypeMismatch},
        {u"0x10", true, UiError::kTypeMismatch},
        {u"2147483648", false, UiError::kOverflow},
        {u"99999999999999999999", false, UiError::kOverflow},
        {u"100000000", true, UiError::kOverflow},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        try {
            Tools::GetNumber(text, true, c.hex, u";");
            ADD_FAILURE() << plat::Utf16ToUtf8(c.text);
        } catch (const UiError& error) {
            EXPECT_EQ(error.Number(), c.number) << plat::Utf16ToUtf8(c.text);
            // The number is converted before the text is cut, so a caller can still show or log
            // the whole reply.
            EXPECT_EQ(text, c.text); // nothing was cut
        }
    }
}

TEST(ToolsCaptions, AmpersandsAreDoubledAndBrandsWrittenOut)
{
    EXPECT_EQ(Tools::CaptionText(u"Vendor & Device"), u"Vendor && Device");
    // A pair that is already doubled is doubled again, so a text may go through the function only
    // once.
    EXPECT_EQ(Tools::CaptionText(u"&&"), u"&&&&");
    EXPECT_EQ(Tools::CaptionText(u"QM 2.0 & more"), u"Quarnel Master 2.0 && more");
    // The short name is replaced only where it stands alone, not inside a longer word.
    EXPECT_EQ(Tools::CaptionText(u"XQM 2.01"), u"XQM 2.01");
    EXPECT_EQ(Tools::CaptionText(u"12 34 255"), u"12 34 255");
    EXPECT_EQ(Tools::CaptionText(u""), u"");
}

} // namespace
