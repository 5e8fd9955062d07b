/*
 * Checks the conversions between text, numbers, VARIANT_BOOL, byte arrays and hex strings, and the
 * modified flag of CStringObject. The number tests run tables of NumberCase rows through Convert,
 * which turns the result or the exception of a call into an Outcome, so that one loop covers
 * successes and failures alike. Byte arrays and hex strings are checked directly, partly by the
 * exception type alone.
 */
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>
#include "Utilities/CBinaryData.h"
#include "Utilities/CConversions.h"
#include "Utilities/CStringObject.h"

namespace {

enum class Outcome { Value, Format, Range, Empty };

// The kind of failure, and the message it carries, of one conversion.
template <class F>
Outcome Convert(F f, long long* value = nullptr)
{
    try {
        // long long holds the full range of both the signed and the unsigned 32-bit cases, so one
        // table type serves them all.
        const long long v = f();
        if (value != nullptr) *value = v;
        return Outcome::Value;
    } catch (const std::invalid_argument& e) {
        // std::invalid_argument derives from std::logic_error, so the std::runtime_error handler
        // below could not catch it. An unexpected message fails the test here, although Empty is
        // still answered.
        EXPECT_STREQ(e.what(), "Input is empty");
        return Outcome::Empty;
    } catch (const std::runtime_error& e) {
        // Range and format failures share an exception type, so the message decides. Any other
        // text is answered as Format, but the check below then fails the test.
        if (std::string(e.what()) == "Value is out of range") return Outcome::Range;
        EXPECT_STREQ(e.what(), "Input format is not valid");
        return Outcome::Format;
    }
}

struct NumberCase {
    const char* text;
    // Base 0 lets the prefix choose, as in strtol: "0x10" gives 16.
    int base;
    Outcome outcome;
    // Compared only when outcome is Value; the failing rows leave it at 0.
    long long value;
};

} // namespace

// Blanks may come before a digit ("  42") but not before a sign (" -5"), while a sign in first
// place is accepted. The 23-digit row exceeds even 64 bits and still has to be reported as Range,
// not as a format error.
TEST(CConversions, ToLongAcceptsSignedDecimalsWithin32Bits)
{
    const NumberCase cases[] = {
        {"0", 10, Outcome::Value, 0},
        {"-2147483648", 10, Outcome::Value, -2147483648LL},
        {"2147483647", 10, Outcome::Value, 2147483647},
        {"+17", 10, Outcome::Value, 17},
        {"  42", 10, Outcome::Value, 42},
        {"7fffffff", 16, Outcome::Value, 0x7fffffff},
        {"0x10", 0, Outcome::Value, 16},
        {"2147483648", 10, Outcome::Range, 0},
        {"-2147483649", 10, Outcome::Range, 0},
        {"99999999999999999999999", 10, Outcome::Range, 0},
        {" -5", 10, Outcome::Format, 0},
        {" +5", 10, Outcome::Format, 0},
        {"5 ", 10, Outcome::Format, 0},
        {"12a", 10, Outcome::Format, 0},
        {"-", 10, Outcome::Format, 0},
        {"   ", 10, Outcome::Format, 0},
        {"", 10, Outcome::Empty, 0},
    };
    for (const NumberCase& c : cases) {
        long long value = 0;
        // The quotes make leading and trailing blanks visible in a failure message.
        EXPECT_EQ(Convert([&] { return CConversions::to_long(c.text, c.base); }, &value), c.outcome) << '"' << c.text << '"';
        if (c.outcome == Outcome::Value) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // A null text is expected to be reported just like an empty one.
    EXPECT_EQ(Convert([] { return CConversions::to_long(nullptr, 10); }), Outcome::Empty);
}

// strtoul on its own accepts a minus sign and wraps the value, so "-1" would come out as a huge
// number. The rows therefore demand Format for a sign in front, after a blank or tab, and behind
// the digits.
TEST(CConversions, ToUlongAndToByteRefuseSignsAndCheckTheirLimits)
{
    const NumberCase ulongCases[] = {
        {"4294967295", 10, Outcome::Value, 4294967295LL},
        {"ffffffff", 16, Outcome::Value, 0xffffffffLL},
        {" 12", 10, Outcome::Value, 12},
        {"4294967296", 10, Outcome::Range, 0},
        {"-1", 10, Outcome::Format, 0},
        {" -1", 10, Outcome::Format, 0},
        {"\t-1", 10, Outcome::Format, 0},
        {" +1", 10, Outcome::Format, 0},
        {"1-", 10, Outcome::Format, 0},
        {"", 10, Outcome::Empty, 0},
    };
    for (const NumberCase& c : ulongCases) {
        long long value = 0;
        EXPECT_EQ(Convert([&] { return CConversions::to_ulong(c.text, c.base); }, &value), c.outcome) << '"' << c.text << '"';
        if (c.outcome == Outcome::Value) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    const NumberCase byteCases[] = {
        {"255", 10, Outcome::Value, 255},
        {"FF", 16, Outcome::Value, 255},
        {"256", 10, Outcome::Range, 0},
        {"-1", 10, Outcome::Format, 0},
        {" -0", 10, Outcome::Format, 0},
        {"", 10, Outcome::Empty, 0},
    };
    for (const NumberCase& c : byteCases) {
        long long narrow = 0;
        long long wide = 0;
        // Copying each char into a char16_t lets the same rows drive the wide overload, which has
        // to agree with the narrow one.
        const std::u16string w(c.text, c.text + std::char_traits<char>::length(c.text));
        EXPECT_EQ(Convert([&] { return CConversions::to_byte(c.text, c.base); }, &narrow), c.outcome) << c.text;
        EXPECT_EQ(Convert([&] { return CConversions::to_byte(w.c_str(), c.base); }, &wide), c.outcome) << c.text;
        if (c.outcome == Outcome::Value) {
            EXPECT_EQ(narrow, c.value);
            EXPECT_EQ(wide, c.value);
        }
    }
    // A wide character outside the 8-bit range is no digit, whatever it turns into.
    EXPECT_EQ(Convert([] { return CConversions::to_byte(u"1\u0663", 10); }), Outcome::Format);
}

TEST(CConversions, BooleansAndNumbersToText)
{
    EXPECT_EQ(CConversions::to_variant_bool(true), VARIANT_TRUE);
    EXPECT_EQ(CConversions::to_variant_bool(false), VARIANT_FALSE);
    EXPECT_TRUE(CConversions::from_variant_bool(-1));
    // VARIANT_TRUE is -1. The value 1 is expected to be false although it is not zero.
    EXPECT_FALSE(CConversions::from_variant_bool(1));
    EXPECT_FALSE(CConversions::from_variant_bool(0));
    EXPECT_EQ(CConversions::to_string(true), u"1");
    EXPECT_EQ(CConversions::to_string(false), u"0");
    // 2147483648 does not fit a 32-bit int literal, so the minimum is formed by a subtraction.
    EXPECT_EQ(CConversions::to_string(LONG{-2147483647 - 1}), u"-2147483648");
    EXPECT_EQ(CConversions::to_string(ULONG{4294967295u}), u"4294967295");
    // A BYTE has to come out as its number, three digits here, and not as a single character.
    EXPECT_EQ(CConversions::to_string(BYTE{200}), u"200");

    // The words are case-sensitive and no blank is skipped, while empty text is valid input.
    // Outcome only shows that some value came back; the two checks after the loop pin down what
    // "true" and empty text yield.
    const std::pair<const char16_t*, Outcome> bools[] = {
        {u"1", Outcome::Value}, {u"true", Outcome::Value}, {u"0", Outcome::Value},   {u"false", Outcome::Value},
        {u"", Outcome::Value},  {u"TRUE", Outcome::Format}, {u"yes", Outcome::Format}, {u" 1", Outcome::Format},
    };
    // The init-capture copies the structured binding, which a lambda cannot capture by name before
    // C++20.
    for (const auto& [text, outcome] : bools)
        EXPECT_EQ(Convert([t = text] { return static_cast<long long>(CConversions::to_bool(t)); }), outcome);
    EXPECT_TRUE(CConversions::to_bool(u"true"));
    EXPECT_FALSE(CConversions::to_bool(u""));
}

TEST(CConversions, ByteArraysTakeExactlyTwoHexDigitsPerByte)
{
    // The odd starting value shows that the call itself sets the length.
    ULONG length = 99;
    auto bytes = CConversions::to_byte_array(u"0a1B", length, false);
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0x1B);

    // Each text has an even number of characters, so its length cannot be the reason for the
    // refusal. A strtoul-style parser would take "-F", " A" and "+1" as numbers.
    for (const char16_t* bad : {u"0G", u"-F", u" A", u"+1", u"0x", u"1 ", u"00-1"}) {
        ULONG n = 7;
        EXPECT_EQ(Convert([&] { return static_cast<long long>(CConversions::to_byte_array(bad, n, false) != nullptr); }),
                  Outcome::Format)
            << static_cast<int>(bad[0]);
    }
    ULONG n = 5;
    // Three digits leave half a byte, which is refused as an invalid argument rather than as a
    // format error.
    EXPECT_THROW(CConversions::to_byte_array(u"abc", n, false), std::invalid_argument);
    // Empty text is no failure: it gives a null array and sets the length to 0.
    EXPECT_EQ(CConversions::to_byte_array(u"", n, false), nullptr);
    EXPECT_EQ(n, 0u);

    // The explicit count of 5 keeps the embedded null and the text behind it. With true as the
    // last argument the text is cut to "AB", which makes one byte; with false the whole text is
    // refused.
    const std::u16string withZero(u"AB\0CD", 5);
    auto cut = CConversions::to_byte_array(withZero, n, true);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(cut[0], 0xAB);
    EXPECT_THROW(CConversions::to_byte_array(withZero, n, false), std::invalid_argument);
    EXPECT_EQ(CConversions::truncate_at_null(withZero), u"AB");
}

TEST(CConversions, HexStringsAndBinaryData)
{
    const BYTE bytes[] = {0x00, 0x0A, 0xFF, 0x5c};
    EXPECT_EQ(CConversions::to_hex_string(bytes, 4), u"000AFF5C");
    EXPECT_EQ(CConversions::to_hex_string(nullptr, 0), u"");
    // Pointer and length have to agree: null is accepted only with length 0, and a real pointer
    // with length 0 is refused too.
    EXPECT_THROW(CConversions::to_hex_string(nullptr, 1), std::invalid_argument);
    EXPECT_THROW(CConversions::to_hex_string(bytes, 0), std::invalid_argument);

    CBinaryData data(bytes, 4);
    CBinaryData copy = data;
    EXPECT_EQ(copy.ToHexString(), u"000AFF5C");
    // The copy has to hold a buffer of its own, not the pointer of its source.
    EXPECT_NE(copy.GetData(), data.GetData());
    EXPECT_EQ(CBinaryData(nullptr, 0).ToHexString(), u"");
}

// A new object counts as modified. ReadFromXML and ClearModified reset the flag, and Update sets
// it only when the text differs, which its return value also tells.
TEST(CStringObject, ModifiedFlagFollowsChanges)
{
    CStringObject value;
    EXPECT_TRUE(value.IsModified());
    value.ReadFromXML(u"<a/>");
    EXPECT_FALSE(value.IsModified());
    EXPECT_FALSE(value.Update(u"<a/>"));
    EXPECT_FALSE(value.IsModified());
    EXPECT_TRUE(value.Update(u"<b/>"));
    EXPECT_TRUE(value.IsModified());
    EXPECT_EQ(value.WriteToXML(), u"<b/>");
    value.ClearModified();
    EXPECT_FALSE(value.IsModified());
}
