/*
 * Checks the string and variant parts of the COM layer: how a BSTR is laid out and shared, how a
 * value converts from one variant type to another, and who owns what after a copy. Conversions run
 * from a table whose rows hold an input, a target type and the expected outcome, and SameValue
 * judges the results. Failing calls are checked twice, for their error code and for a destination
 * left as it was. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "comdef.h"

namespace {

TEST(Bstr, LengthPrefixTerminatorAndNullAsEmpty)
{
    // The length is passed because the text holds a zero: a copy that stopped at the first zero
    // would keep only "ab".
    BSTR b = SysAllocStringLen(u"ab\0cd", 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 10u);
    UINT prefix = 0;
    // The length stands in the four bytes before the first character and counts bytes, not
    // characters: five UTF-16 units of two bytes give 10. The terminator is not counted.
    std::memcpy(&prefix, reinterpret_cast<const char*>(b) - sizeof(UINT), sizeof(UINT));
    EXPECT_EQ(prefix, 10u);
    EXPECT_EQ(b[5], u'\0');
    EXPECT_EQ(b[2], u'\0') << "embedded zeros survive";
    // b + 3 points at "cd" inside the string being replaced, so the new string must be made before
    // the old one is freed. The call also changes b, and the old pointer is invalid afterwards.
    ASSERT_TRUE(SysReAllocString(&b, b + 3)) << "the source may lie inside the old string";
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"cd");
    SysFreeString(b);

    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    EXPECT_EQ(_bstr_t(static_cast<const char16_t*>(nullptr)), _bstr_t(u""));
    EXPECT_STREQ(static_cast<const char*>(_bstr_t()), "");
}

TEST(Bstr, WrapperSharesCopiesAndCanBeThrown)
{
    _bstr_t a(u"Grüße §");
    _bstr_t b = a;
    EXPECT_EQ(a.GetBSTR(), b.GetBSTR()) << "copies share one string";
    b += _bstr_t(u"!");
    EXPECT_NE(a.GetBSTR(), b.GetBSTR());
    EXPECT_EQ(a, _bstr_t(u"Grüße §"));
    // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
    // and the letter e is one.
    EXPECT_STREQ(static_cast<const char*>(a), "Gr\xFC\xDF" "e \xA7") << "8-bit form is Windows-1252";
    try {
        throw _bstr_t("plain text failure");
    } catch (const _bstr_t& caught) {
        EXPECT_EQ(caught, _bstr_t(u"plain text failure"));
    }
}

// One row of the conversion table. A row that expects a failure leaves result empty, since the
// loop then checks only that the destination is still VT_EMPTY.
struct Conversion {
    const char* name;
    _variant_t from;
    VARTYPE to;
    USHORT flags;
    HRESULT expected;
    _variant_t result; // compared when expected succeeds
};

// The types must match before the values are compared, so a right number under a wrong type fails.
// Strings are compared by stored length, which makes embedded zeros count.
bool SameValue(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_BSTR: return std::u16string_view(a.bstrVal, SysStringLen(a.bstrVal)) == std::u16string_view(b.bstrVal, SysStringLen(b.bstrVal));
    case VT_R8: case VT_DATE: return a.dblVal == b.dblVal;
    case VT_R4: return a.fltVal == b.fltVal;
    // A true VT_BOOL is stored as the 16-bit value -1 in the same bytes as iVal, so both types
    // compare alike.
    case VT_I2: case VT_BOOL: return a.iVal == b.iVal;
    case VT_UI1: return a.bVal == b.bVal;
    case VT_EMPTY: case VT_NULL: return true;
    default: return a.llVal == b.llVal || a.lVal == b.lVal;
    }
}

_variant_t Null()
{
    _variant_t v;
    v.vt = VT_NULL;
    return v;
}

// Counts days from 1899-12-30, so 39904 is 2009-04-01 and 1.5 is noon on 1899-12-31. Below zero
// the fraction still runs forward within the day: -1.25 is day -1 at 06:00, not 18:00 two days
// before. The explicit VT_DATE keeps the double from becoming a VT_R8.
_variant_t Date(double d) { return _variant_t(d, VT_DATE); }

TEST(Variant, ChangeTypeTable)
{
    // The C++ type of each literal picks the variant type, hence the casts: 255 must be a BYTE to
    // match VT_UI1. The lowest LONG is written as a subtraction because 2147483648 does not fit an
    // int before the minus sign applies.
    const Conversion cases[] = {
        {"text to I4", u" 42 ", VT_I4, 0, S_OK, 42},
        {"negative text to I4", u"-2147483648", VT_I4, 0, S_OK, static_cast<LONG>(-2147483647 - 1)},
        {"text beyond I4", u"2147483648", VT_I4, 0, DISP_E_OVERFLOW, {}},
        {"text to UI1 beyond", u"256", VT_UI1, 0, DISP_E_OVERFLOW, {}},
        {"text to UI1", u"255", VT_UI1, 0, S_OK, static_cast<BYTE>(255)},
        {"letters to I4", u"12a", VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"empty text to I4", u"", VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"real text rounds half to even", u"2.5", VT_I4, 0, S_OK, 2},
        {"text to R8", u"1.25E2", VT_R8, 0, S_OK, 125.0},
        {"I4 to text", -17, VT_BSTR, 0, S_OK, u"-17"},
        {"R8 to text", 0.1, VT_BSTR, 0, S_OK, u"0.1"},
        {"large R8 to text", 1e20, VT_BSTR, 0, S_OK, u"1E+20"},
        {"true to text", true, VT_BSTR, 0, S_OK, u"-1"},
        {"true to alpha text", true, VT_BSTR, VARIANT_ALPHABOOL, S_OK, u"True"},
        {"text True to bool", u"true", VT_BOOL, 0, S_OK, true},
        {"text 0 to bool", u"0", VT_BOOL, 0, S_OK, false},
        {"I4 to bool is -1", 5, VT_BOOL, 0, S_OK, true},
        {"bool to I2", true, VT_I2, 0, S_OK, static_cast<SHORT>(-1)},
        {"I4 beyond I2", 40000, VT_I2, 0, DISP_E_OVERFLOW, {}},
        {"negative to UI4", -1, VT_UI4, 0, DISP_E_OVERFLOW, {}},
        {"null to text", Null(), VT_BSTR, 0, DISP_E_TYPEMISMATCH, {}},
        {"null to I4", Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"empty to text", _variant_t(), VT_BSTR, 0, S_OK, u""},
        {"empty to I4", _variant_t(), VT_I4, 0, S_OK, 0},
        {"FDT date text", u"2009-04-01", VT_DATE, 0, S_OK, Date(39904.0)},
        {"German short date", u"01.04.2009", VT_DATE, 0, S_OK, Date(39904.0)},
        {"English short date", u"4/1/2009", VT_DATE, 0, S_OK, Date(39904.0)},
        {"date with time", u"1899-12-31 12:00", VT_DATE, 0, S_OK, Date(1.5)},
        {"impossible date", u"2009-02-30", VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
        {"date to text", Date(39904.0), VT_BSTR, 0, S_OK, u"2009-04-01"},
        {"date and time to text", Date(1.5), VT_BSTR, 0, S_OK, u"1899-12-31 12:00:00"},
        {"date before the epoch", Date(-1.25), VT_BSTR, 0, S_OK, u"1899-12-29 06:00:00"},
        {"number to object", 3, VT_UNKNOWN, 0, DISP_E_TYPEMISMATCH, {}},
        {"to an unknown type", 3, static_cast<VARTYPE>(99), 0, DISP_E_BADVARTYPE, {}},
    };
    for (const auto& c : cases) {
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &c.from, c.flags, c.to), c.expected) << c.name;
        if (SUCCEEDED(c.expected)) {
            EXPECT_TRUE(SameValue(out, c.result)) << c.name;
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY) << c.name << ": a failed change leaves the destination alone";
        }
        // A conversion to text leaves a newly allocated string in out, a plain VARIANT with no
        // destructor to free it.
        VariantClear(&out);
    }
}

TEST(Variant, InPlaceChangeCopyAndWrapperErrors)
{
    _variant_t v(u"123");
    // Source and destination are the same variant, so the text must be read before it is cleared
    // to make room for the number.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);

    _variant_t text(u"abc");
    _variant_t copy(text);
    EXPECT_NE(copy.bstrVal, text.bstrVal) << "a copy owns its own string";
    text.Clear();
    EXPECT_EQ(_bstr_t(copy), _bstr_t(u"abc"));

    try {
        // Reaching the next line means that the conversion did not throw, which is the failure
        // reported there.
        const LONG n = _variant_t(u"x");
        ADD_FAILURE() << n;
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }
    const _variant_t null = Null();
    // The braces matter: with parentheses the statement would declare a variable called null
    // instead of converting the variant.
    EXPECT_THROW(_bstr_t{null}, _com_error);
}

TEST(Variant, CopyIndTakesTheValueABorrowedReferencePointsAt)
{
    LONG number = 7;
    VARIANT byRef;
    VariantInit(&byRef);
    // VT_BYREF marks a pointer to someone else's value. byRef owns nothing, so it needs no
    // VariantClear.
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &number;
    _variant_t copy;
    ASSERT_EQ(VariantCopyInd(&copy, &byRef), S_OK);
    number = 8;
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(copy.lVal, 7) << "the copy does not follow the pointee";

    _variant_t text(u"abc");
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.pvarVal = &text;
    ASSERT_EQ(VariantCopyInd(&copy, &outer), S_OK) << "the old value of the destination is cleared";
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, text.bstrVal) << "a copy owns its own string";
    EXPECT_EQ(_bstr_t(copy), _bstr_t(u"abc"));

    // copy holds a string of its own here; clearing the destination first would destroy the source
    // too.
    ASSERT_EQ(VariantCopyInd(&copy, &copy), S_OK) << "copying a value onto itself keeps it";
    EXPECT_EQ(_bstr_t(copy), _bstr_t(u"abc"));

    VARIANT dangling;
    VariantInit(&dangling);
    dangling.vt = VT_BYREF | VT_I4;
    EXPECT_EQ(VariantCopyInd(&copy, &dangling), E_INVALIDARG);
    VARIANT unknownType;
    VariantInit(&unknownType);
    unknownType.vt = VT_DECIMAL;
    EXPECT_EQ(VariantCopyInd(&copy, &unknownType), DISP_E_BADVARTYPE);
    EXPECT_EQ(copy.vt, VT_BSTR) << "a failed copy leaves the destination as it was";
}

} // namespace
