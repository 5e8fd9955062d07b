/*
 * Converts, copies and clears tagged VARIANT values and turns calendar parts into DATE numbers and
 * back. VariantChangeType checks the tags, strips any by-reference layer and converts the plain
 * value through an intermediate number, through text or through QueryInterface, depending on the
 * two types. The copying and converting calls finish the new value in a local variant before they
 * clear the destination, so a failed conversion leaves the old value alone and source and
 * destination may be the same. A variant owns the string or interface reference it holds directly,
 * but not what a by-reference tag points at.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include "oleauto.h"
#include "wtext.h"

namespace {

// Accepts only tags that stand for one plain value. A bare VT_VARIANT and array tags are left out,
// which is why the public functions refuse them with DISP_E_BADVARTYPE.
bool IsSimpleType(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool IsValidType(VARTYPE vt)
{
    // A reference needs a value to point at, so VT_BYREF with VT_EMPTY or VT_NULL is rejected,
    // while VT_VARIANT is accepted in this form only.
    if ((vt & VT_BYREF) != 0) {
        const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
        return base == VT_VARIANT || (IsSimpleType(base) && base != VT_EMPTY && base != VT_NULL);
    }
    return IsSimpleType(vt);
}

// A number read out of a variant, kept in the widest form that holds it exactly.
struct Number {
    // Selects which one of s, u and d holds the value; the other two stay zero and carry no
    // meaning.
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double d = 0;

    static Number FromSigned(std::int64_t v) { Number n; n.kind = Signed; n.s = v; return n; }
    static Number FromUnsigned(std::uint64_t v) { Number n; n.kind = Unsigned; n.u = v; return n; }
    static Number FromReal(double v) { Number n; n.kind = Real; n.d = v; return n; }
    // Integers above 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992. Integer
    // targets therefore read s or u directly.
    double AsReal() const { return kind == Signed ? static_cast<double>(s) : kind == Unsigned ? static_cast<double>(u) : d; }
    bool IsZero() const { return kind == Signed ? s == 0 : kind == Unsigned ? u == 0 : d == 0; }
};

// Gives nothing for text, VT_NULL, VT_ERROR, interface pointers and by-reference tags; the callers
// turn that into an error code.
std::optional<Number> NumberOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I1: return Number::FromSigned(static_cast<signed char>(v.cVal));
    case VT_I2: return Number::FromSigned(v.iVal);
    case VT_I4: return Number::FromSigned(v.lVal);
    case VT_INT: return Number::FromSigned(v.intVal);
    case VT_I8: return Number::FromSigned(v.llVal);
    case VT_UI1: return Number::FromUnsigned(v.bVal);
    case VT_UI2: return Number::FromUnsigned(v.uiVal);
    case VT_UI4: return Number::FromUnsigned(v.ulVal);
    case VT_UINT: return Number::FromUnsigned(v.uintVal);
    case VT_UI8: return Number::FromUnsigned(v.ullVal);
    case VT_R4: return Number::FromReal(v.fltVal);
    case VT_R8: return Number::FromReal(v.dblVal);
    case VT_DATE: return Number::FromReal(v.date);
    // VT_CY counts ten-thousandths in a 64-bit integer, so a stored 12345 reads as 1.2345.
    case VT_CY: return Number::FromReal(static_cast<double>(v.cyVal.int64) / 10000.0);
    case VT_BOOL: return Number::FromSigned(v.boolVal != 0 ? -1 : 0);
    // An empty variant acts as zero, so it converts to 0, to false or to the DATE 0, which is
    // 1899-12-30.
    case VT_EMPTY: return Number::FromSigned(0);
    default: return std::nullopt;
    }
}

// Fits a number into [lo, hi]; reals round half to even as the platform does.
HRESULT ToSigned(const Number& n, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    switch (n.kind) {
    case Number::Signed:
        if (n.s < lo || n.s > hi) return DISP_E_OVERFLOW;
        *out = n.s;
        return S_OK;
    case Number::Unsigned:
        // The callers pass a negative lo and a positive hi, so the cast keeps the value of hi and
        // an unsigned source needs no lower check.
        if (n.u > static_cast<std::uint64_t>(hi)) return DISP_E_OVERFLOW;
        *out = static_cast<std::int64_t>(n.u);
        return S_OK;
    case Number::Real: {
        if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
        // In the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives
        // 4. For VT_I1, 127.5 gives 128 and overflows.
        const double r = std::nearbyint(n.d);
        // The largest 64-bit integer has no exact double and rounds up to 2^63, so comparing with
        // hi alone would let 2^63 reach the cast, where the result is undefined. Negating the
        // minimum gives exactly 2^63 for the test that stops it.
        if (r < static_cast<double>(lo) || r >= -static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
            r > static_cast<double>(hi))
            return DISP_E_OVERFLOW;
        const auto v = static_cast<std::int64_t>(r);
        if (v < lo || v > hi) return DISP_E_OVERFLOW;
        *out = v;
        return S_OK;
    }
    }
    return E_UNEXPECTED;
}

HRESULT ToUnsigned(const Number& n, std::uint64_t hi, std::uint64_t* out)
{
    switch (n.kind) {
    case Number::Signed:
        if (n.s < 0 || static_cast<std::uint64_t>(n.s) > hi) return DISP_E_OVERFLOW;
        *out = static_cast<std::uint64_t>(n.s);
        return S_OK;
    case Number::Unsigned:
        if (n.u > hi) return DISP_E_OVERFLOW;
        *out = n.u;
        return S_OK;
    case Number::Real: {
        if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
        const double r = std::nearbyint(n.d);
        // The literal is 2^64, which is also what the largest 64-bit hi becomes as a double, so it
        // needs its own test before the cast. A value such as -0.4 rounds to -0.0, is not below
        // zero and gives 0.
        if (r < 0 || r >= 18446744073709551616.0 || r > static_cast<double>(hi)) return DISP_E_OVERFLOW;
        const auto v = static_cast<std::uint64_t>(r);
        if (v > hi) return DISP_E_OVERFLOW;
        *out = v;
        return S_OK;
    }
    }
    return E_UNEXPECTED;
}

// The range of dates the platform accepts: 1 January 100 to 31 December 9999.
constexpr double kMinDate = -657434.0;
// 23:59:59 is about 0.999988 of a day, so the fraction .99999 still admits the last second of the
// last day.
constexpr double kMaxDate = 2958465.99999;

// The tag is written before the range is checked, so after a failure *out may carry vt without a
// usable value. The types stored here own no memory, so such a leftover needs no clearing.
HRESULT NumberToVariant(const Number& n, VARTYPE vt, VARIANT* out)
{
    std::int64_t s = 0;
    std::uint64_t u = 0;
    HRESULT hr = S_OK;
    out->vt = vt;
    switch (vt) {
    case VT_I1: hr = ToSigned(n, -128, 127, &s); out->cVal = static_cast<CHAR>(s); break;
    case VT_I2: hr = ToSigned(n, -32768, 32767, &s); out->iVal = static_cast<SHORT>(s); break;
    case VT_I4: hr = ToSigned(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), &s); out->lVal = static_cast<LONG>(s); break;
    case VT_INT: hr = ToSigned(n, std::numeric_limits<INT>::min(), std::numeric_limits<INT>::max(), &s); out->intVal = static_cast<INT>(s); break;
    case VT_I8: hr = ToSigned(n, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), &s); out->llVal = s; break;
    case VT_UI1: hr = ToUnsigned(n, 0xFF, &u); out->bVal = static_cast<BYTE>(u); break;
    case VT_UI2: hr = ToUnsigned(n, 0xFFFF, &u); out->uiVal = static_cast<USHORT>(u); break;
    case VT_UI4: hr = ToUnsigned(n, 0xFFFFFFFFu, &u); out->ulVal = static_cast<ULONG>(u); break;
    case VT_UINT: hr = ToUnsigned(n, 0xFFFFFFFFu, &u); out->uintVal = static_cast<UINT>(u); break;
    case VT_UI8: hr = ToUnsigned(n, std::numeric_limits<std::uint64_t>::max(), &u); out->ullVal = u; break;
    case VT_R4: {
        const double d = n.AsReal();
        // Infinity and NaN pass through to the float; only a finite value beyond its range, such
        // as 1e39, counts as overflow.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(d);
        break;
    }
    case VT_R8: out->dblVal = n.AsReal(); break;
    case VT_DATE: {
        const double d = n.AsReal();
        // The negated range test also rejects NaN, for which both comparisons are false.
        if (!(d >= kMinDate && d <= kMaxDate)) return DISP_E_OVERFLOW;
        out->date = d;
        break;
    }
    case VT_CY: {
        // Scaling comes before rounding, so 1.23456 becomes 12346 and reads back as 1.2346.
        const double scaled = std::nearbyint(n.AsReal() * 10000.0);
        // Both limits are 2^63 in size. The negative one fits a LONGLONG and the positive one does
        // not, hence >= on one side and < on the other.
        if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18)) return DISP_E_OVERFLOW;
        out->cyVal.int64 = static_cast<LONGLONG>(scaled);
        break;
    }
    // Tests the unrounded number, so 0.4 is true although an integer target would round it to 0.
    case VT_BOOL: out->boolVal = n.IsZero() ? VARIANT_FALSE : VARIANT_TRUE; break;
    default: return DISP_E_TYPEMISMATCH;
    }
    return hr;
}

// Strips spaces and tabs only; other white space, such as a line break, stays in the text.
std::u16string Trim(std::u16string_view t)
{
    std::size_t b = 0, e = t.size();
    while (b < e && (t[b] == u' ' || t[b] == u'\t')) ++b;
    while (e > b && (t[e - 1] == u' ' || t[e - 1] == u'\t')) --e;
    return std::u16string(t.substr(b, e - b));
}

// Prefers an exact integer over a double: "12" becomes Unsigned and "-12" Signed, so 64-bit values
// keep their last digits. Text with a point or an exponent becomes Real.
std::optional<Number> ParseNumber(std::u16string_view text)
{
    const std::u16string t = Trim(text);
    if (t.empty()) return std::nullopt;
    std::string a;
    for (char16_t c : t) {
        // Refusing characters beyond ASCII keeps the narrowing cast below lossless.
        if (c > 0x7F) return std::nullopt;
        a.push_back(static_cast<char>(c));
    }
    const char* p = a.data();
    const char* end = a.data() + a.size();
    bool negative = false;
    // std::from_chars takes no leading plus sign, and no minus sign for an unsigned target, so the
    // sign is removed here and applied to the result.
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (p == end) return std::nullopt;
    const bool integral = a.find_first_of(".eE") == std::string::npos;
    if (integral) {
        std::uint64_t mag = 0;
        auto [q, ec] = std::from_chars(p, end, mag);
        // The whole text must be used, so "12abc" is rejected rather than read as 12. When the
        // digits overflow, q still ends up behind them, so oversized integers pass this test and
        // go on to the real form.
        if (q != end) return std::nullopt;
        if (ec == std::errc()) {
            if (!negative) return Number::FromUnsigned(mag);
            // A negative magnitude may be one larger than the positive maximum. For
            // 9223372036854775808 the unsigned subtraction wraps to the bit pattern of the
            // smallest std::int64_t, with no signed overflow.
            if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1u)
                return Number::FromSigned(static_cast<std::int64_t>(0 - mag));
        }
        // Too large for 64 bits: let the real form carry it to an overflow or a real target.
    }
    double d = 0;
    auto [q, ec] = std::from_chars(p, end, d);
    if (q != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) return std::nullopt;
    if (ec == std::errc::result_out_of_range) d = std::numeric_limits<double>::infinity();
    return Number::FromReal(negative ? -d : d);
}

// Tries year-month-day, day.month.year and month/day/year in turn, so 2024-03-05, 05.03.2024 and
// 03/05/2024 all mean 5 March 2024. Only the fields are picked apart here; DateFromParts checks
// their ranges, which also turns down two-digit years.
std::optional<DATE> ParseDate(std::u16string_view text)
{
    const std::string t = plat::Utf16ToUtf8(Trim(text));
    int a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0, n = 0;
    int y = 0, mo = 0, d = 0;
    // Reads what follows the date. Nothing left means midnight; otherwise hours and minutes are
    // required, seconds are optional and no further text may follow.
    auto timePart = [&](const char* rest) -> bool {
        while (*rest == ' ' || *rest == 'T') ++rest;
        if (*rest == 0) return true;
        int used = 0;
        if (std::sscanf(rest, "%d:%d:%d%n", &h, &mi, &s, &used) == 3 && rest[used] == 0) return true;
        s = 0;
        used = 0;
        return std::sscanf(rest, "%d:%d%n", &h, &mi, &used) == 2 && rest[used] == 0;
    };
    // n records where the time part begins. The test on a keeps 5-3-2024 from being read with 5 as
    // the year, and neither of the other layouts matches it.
    if (std::sscanf(t.c_str(), "%d-%d-%d%n", &a, &b, &c, &n) == 3 && a >= 100) {
        y = a; mo = b; d = c;
    } else if (std::sscanf(t.c_str(), "%d.%d.%d%n", &a, &b, &c, &n) == 3) {
        d = a; mo = b; y = c;
    } else if (std::sscanf(t.c_str(), "%d/%d/%d%n", &a, &b, &c, &n) == 3) {
        mo = a; d = b; y = c;
    } else {
        return std::nullopt;
    }
    if (!timePart(t.c_str() + n)) return std::nullopt;
    DATE out = 0;
    if (!plat::DateFromParts(y, mo, d, h, mi, s, &out)) return std::nullopt;
    return out;
}

// precision counts significant digits. The general style drops trailing zeros and uses an exponent
// for large values, so 1e20 at 15 digits gives "1E+20". std::to_chars ignores the locale, so the
// decimal separator is a point, as ParseNumber expects.
std::u16string FormatReal(double d, int precision)
{
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, precision);
    if (ec != std::errc()) return u"";
    std::u16string out;
    for (char* c = buf; c != p; ++c) out.push_back(*c == 'e' ? u'E' : static_cast<char16_t>(*c));
    return out;
}

std::u16string FormatDate(DATE date)
{
    int y, mo, d, h, mi, s;
    if (!plat::PartsFromDate(date, &y, &mo, &d, &h, &mi, &s)) return u"";
    char buf[40];
    // Midnight is left out of the text: 1.0 gives "1899-12-31" and 1.25 gives "1899-12-31
    // 06:00:00". ParseDate reads both forms.
    if (h == 0 && mi == 0 && s == 0) std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    else std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return plat::Utf8ToUtf16(buf);
}

HRESULT TextOf(const VARIANT& v, USHORT flags, std::u16string* out)
{
    switch (v.vt) {
    case VT_EMPTY: out->clear(); return S_OK;
    case VT_BSTR: out->assign(v.bstrVal == nullptr ? u"" : v.bstrVal, SysStringLen(v.bstrVal)); return S_OK;
    case VT_BOOL:
        if ((flags & VARIANT_ALPHABOOL) != 0) *out = v.boolVal != 0 ? u"True" : u"False";
        else *out = v.boolVal != 0 ? u"-1" : u"0";
        return S_OK;
    // A float holds about seven digits: 0.1f widened to double would show as 0.100000001490116 at
    // 15 digits, but as 0.1 at seven.
    case VT_R4: *out = FormatReal(v.fltVal, 7); return S_OK;
    case VT_R8: *out = FormatReal(v.dblVal, 15); return S_OK;
    case VT_CY: *out = FormatReal(static_cast<double>(v.cyVal.int64) / 10000.0, 19); return S_OK;
    case VT_DATE: *out = FormatDate(v.date); return S_OK;
    default: break;
    }
    // The types that NumberOf reads as Real have returned above, so only an exact integer is left
    // to print.
    const std::optional<Number> n = NumberOf(v);
    if (!n) return DISP_E_TYPEMISMATCH;
    *out = plat::Utf8ToUtf16(n->kind == Number::Signed ? std::to_string(n->s) : std::to_string(n->u));
    return S_OK;
}

HRESULT FromText(std::u16string_view text, VARTYPE vt, VARIANT* out)
{
    // Date text never takes the number path, so "1.5" is a mismatch here and not the DATE 1.5.
    if (vt == VT_DATE) {
        const std::optional<DATE> d = ParseDate(text);
        if (!d) return DISP_E_TYPEMISMATCH;
        out->vt = VT_DATE;
        out->date = *d;
        return S_OK;
    }
    if (vt == VT_BOOL) {
        const std::u16string t = Trim(text);
        // Other text falls through to the number path, where "0" gives false and "-1" or "5" gives
        // true.
        if (plat::EqualsIgnoreCaseW(t, u"true") || plat::EqualsIgnoreCaseW(t, u"false")) {
            out->vt = VT_BOOL;
            out->boolVal = plat::EqualsIgnoreCaseW(t, u"true") ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    const std::optional<Number> n = ParseNumber(text);
    if (!n) return DISP_E_TYPEMISMATCH;
    return NumberToVariant(*n, vt, out);
}

// Converts into *out, which starts empty; on failure *out holds nothing that needs clearing.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out)
{
    // *out is already empty, so this succeeds for any source, and VariantChangeType then simply
    // clears its destination.
    if (vt == VT_EMPTY) return S_OK;
    // Comes before the VT_NULL test so that VT_NULL can convert to itself. VariantCopy gives *out
    // its own string or reference, as src is only borrowed.
    if (src.vt == vt) return VariantCopy(out, &src);
    if (src.vt == VT_NULL || vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    switch (vt) {
    case VT_BSTR: {
        std::u16string text;
        const HRESULT hr = TextOf(src, flags, &text);
        if (FAILED(hr)) return hr;
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (b == nullptr) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        out->bstrVal = b;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        // punkVal serves both tags because IDispatch derives from IUnknown. QueryInterface returns
        // a counted reference, which *out takes over without another AddRef. A null pointer stays
        // null.
        IUnknown* from = src.punkVal;
        void* result = nullptr;
        if (from != nullptr) {
            const HRESULT hr = from->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &result);
            if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
        }
        out->vt = vt;
        out->byref = result;
        return S_OK;
    }
    case VT_ERROR:
        return DISP_E_TYPEMISMATCH;
    default:
        break;
    }
    if (!IsSimpleType(vt)) return DISP_E_BADVARTYPE;
    if (src.vt == VT_BSTR)
        return FromText(std::u16string_view(src.bstrVal == nullptr ? u"" : src.bstrVal, SysStringLen(src.bstrVal)), vt, out);
    if (src.vt == VT_ERROR || src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    const std::optional<Number> n = NumberOf(src);
    // VariantChangeType checks only the outer tag, so an unlisted type inside a VT_BYREF |
    // VT_VARIANT source is caught here.
    if (!n) return DISP_E_BADVARTYPE;
    const HRESULT hr = NumberToVariant(*n, vt, out);
    if (FAILED(hr)) out->vt = VT_EMPTY;
    return hr;
}

// The value a by-reference variant points at, as a plain variant that borrows it.
bool Dereference(const VARIANT& v, VARIANT* plain)
{
    // The bits are copied without a new string or reference, so callers must not clear *plain:
    // that would release what v still owns.
    if ((v.vt & VT_BYREF) == 0) {
        *plain = v;
        return true;
    }
    if (v.byref == nullptr) return false;
    const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
    // The inner variant may itself be by reference. Following it to the end means *plain never
    // carries VT_BYREF.
    if (base == VT_VARIANT) return Dereference(*v.pvarVal, plain);
    VariantInit(plain);
    plain->vt = base;
    // Values are copied as raw bits, grouped by size: a VT_R4 travels through lVal without numeric
    // conversion, and the default branch moves eight-byte types such as VT_R8, VT_CY and VT_DATE.
    switch (base) {
    case VT_I1: case VT_UI1: plain->bVal = *v.pbVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: plain->iVal = *v.piVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: plain->lVal = *v.plVal; break;
    case VT_BSTR: plain->bstrVal = *v.pbstrVal; break;
    case VT_UNKNOWN: case VT_DISPATCH: plain->punkVal = *v.ppunkVal; break;
    default: plain->llVal = *static_cast<LONGLONG*>(v.byref); break;
    }
    return true;
}

// Clears the destination and moves the finished value into it; a destination that cannot be
// cleared keeps its value and the new one is dropped.
HRESULT ReplaceValue(VARIANT* destination, VARIANT* value)
{
    // Callers have ruled out a null destination, so this fails only for a tag that IsValidType
    // rejects.
    const HRESULT cleared = VariantClear(destination);
    if (FAILED(cleared)) {
        VariantClear(value);
        return cleared;
    }
    *destination = *value;
    return S_OK;
}

} // namespace

// Releases nothing and ignores the old contents, so it suits raw memory or a variant whose
// contents have moved elsewhere. It has to run before a first VariantClear, which acts on the tag
// it finds.
void VariantInit(VARIANTARG* pvarg)
{
    if (pvarg == nullptr) return;
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (pvarg == nullptr) return E_INVALIDARG;
    if (!IsValidType(pvarg->vt)) return DISP_E_BADVARTYPE;
    // A by-reference variant does not own its target, so only the pointer is dropped.
    if ((pvarg->vt & VT_BYREF) == 0) {
        if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
        else if ((pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) && pvarg->punkVal != nullptr)
            pvarg->punkVal->Release();
    }
    // Zeroing removes the stale pointer, so a second clear finds VT_EMPTY and releases nothing.
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    if (!IsValidType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    // The copy is completed first, so a failed allocation leaves the destination untouched. If
    // both variants hold the same object, AddRef also comes before the Release in VariantClear.
    // By-reference tags match neither branch below and share their pointer, so the target must
    // outlive the copy.
    VARIANT copy = *pvargSrc;
    if (copy.vt == VT_BSTR && copy.bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal != nullptr) {
        copy.punkVal->AddRef();
    }
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    if (pvarDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    if (!IsValidType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT plain;
    if (!Dereference(*pvargSrc, &plain)) return E_INVALIDARG;
    // The earlier check saw only the outer tag; a VT_BYREF | VT_VARIANT source can lead to an
    // inner variant with an unlisted one.
    if (!IsValidType(plain.vt)) return DISP_E_BADVARTYPE;
    // The source may be the destination itself, or point into it: copy before the old value goes.
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT hr = VariantCopy(&copy, &plain);
    if (FAILED(hr)) return hr;
    return ReplaceValue(pvarDest, &copy);
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
    if (!IsValidType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
    if ((vt & (VT_BYREF | VT_ARRAY)) != 0 || !IsSimpleType(vt)) return DISP_E_BADVARTYPE;
    // plain borrows from the source and is never cleared, while result owns its value until
    // ReplaceValue takes it.
    VARIANT plain;
    if (!Dereference(*pvarSrc, &plain)) return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Convert(plain, wFlags, vt, &result);
    if (FAILED(hr)) return hr;
    // Source and destination may be the same variant: the result is complete before the old value goes.
    return ReplaceValue(pvargDest, &result);
}

// The locale argument is ignored, so number and date text follow the same rules for every LCID.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeType(pvargDest, pvarSrc, wFlags, vt);
}

namespace plat {

namespace {
// Days from 1970-01-01 to the given proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Gives the day within the March-based year. For 30 December the month index is 9, and (153 *
    // 9 + 2) / 5 + 29 = 304.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01.
    // For 1899-12-30 this is 4 * 146097 + 109511 - 719468 = -25569.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reverses DaysFromCivil: -25569 becomes 693899 after the shift, then era 4, year 299 of the era
// and day 304, which is 30 December 1899.
void CivilFromDays(long long z, int* y, int* m, int* d)
{
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative day counts, so doe stays
    // within 0 to 146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yy + (*m <= 2));
}

// Day 0 of a DATE is 30 December 1899. This is its distance from 1970-01-01, -25569, and it links
// the two day counts in both directions.
const long long kEpochOffset = DaysFromCivil(1899, 12, 30);
} // namespace

bool DateFromParts(int year, int month, int day, int hour, int minute, int second, DATE* out)
{
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap years only when divisible by 400: 29 February is valid in 2000 but
    // not in 1900.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    const long long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffset;
    // 06:00:00 gives 21600 / 86400.0 = 0.25, so at that hour 1899-12-31 becomes 1.25 and
    // 1899-12-29 becomes -1.25.
    const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
    // Before the epoch the integral part counts backwards while the time of day still adds.
    *out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return true;
}

bool PartsFromDate(DATE date, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    if (!(date >= kMinDate && date <= kMaxDate + 1)) return false;
    const double whole = std::trunc(date);
    // The fraction is rarely exact in binary, so rounding to the nearest second keeps a time from
    // slipping back by one.
    long long seconds = std::llround(std::fabs(date - whole) * 86400.0);
    long long days = static_cast<long long>(whole);
    // Rounding can fill up the day: 1.999999 gives 86399.9 seconds, which rounds to 86400 and
    // moves on to day 2 at 00:00:00.
    if (seconds >= 86400) {
        seconds -= 86400;
        days += date >= 0 ? 1 : -1;
    }
    CivilFromDays(days + kEpochOffset, year, month, day);
    *hour = static_cast<int>(seconds / 3600);
    *minute = static_cast<int>(seconds / 60 % 60);
    *second = static_cast<int>(seconds % 60);
    return true;
}

} // namespace plat
