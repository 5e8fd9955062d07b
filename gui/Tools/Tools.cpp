/*
 * Converts between the texts a person reads or types and the numbers, bytes and cycle times behind
 * them, and serves the pages with captions, file dialogs and the list of masters. Typed bytes pass
 * through GetToken and AppendToken; replies listing the masters are taken apart by GetToken and
 * GetNumber, which shorten the text they are given. Parsers that return bool report bad input as
 * false, while GetNumber and MsToCycleTime raise runtime errors. The one shared state is the
 * interface object set by SetGui: the dialogs manage without it, but comparing a combo box that is
 * already filled needs it.
 */
#include "Tools/Tools.h"
#include "ClsGUI/ClsGUI.h"
#include "RuntimeErrors/RuntimeErrors.h"
#include "TextCollection/TextCollection.h"
#include "tessivo_products.h"
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include "commctrl.h"
#include "captioncontrol.h"
#include "combobox.h"
#include "commdlg.h"
#include "messagebox.h"
#include "numberformat.h"
#include "portprobe.h"
#include "treeview.h"
#include "uierror.h"
#include "uitext.h"
#include "wtext.h"

namespace orvandi::Tools {
namespace {

using plat::ui::Trim;
using plat::ui::UiError;

// Accepts ASCII digits only, so c - u'0' stays between 0 and 9 wherever this test comes first.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// True for an empty text as well, so callers that need a digit test for emptiness themselves.
bool AllDigits(std::u16string_view s) { return std::all_of(s.begin(), s.end(), IsDigit); }

// Digits of a decimal text that AllDigits accepted and that is short enough not to overflow.
std::int64_t DigitsValue(std::u16string_view s)
{
    std::int64_t value = 0;
    for (const char16_t c : s) value = value * 10 + (c - u'0');
    return value;
}

// Widens each char by itself, which is right only for ASCII, such as the output of to_string and
// snprintf.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// The number in a token of GetNumber, the way the runtime converts a text to a 32-bit integer.
std::int32_t TokenToLong(std::u16string_view token, bool hex)
{
    const std::u16string_view t = Trim(token);
    const auto mismatch = [] { return UiError::Runtime(UiError::kTypeMismatch, u"Tools.GetNumber"); };
    const auto overflow = [] { return UiError::Runtime(UiError::kOverflow, u"Tools.GetNumber"); };
    // Hexadecimal digits come without a prefix here; an "x" is a type mismatch.
    if (hex) {
        if (t.empty()) throw mismatch();
        std::uint64_t value = 0;
        for (const char16_t c : t) {
            const int digit = plat::HexDigitValue(c);
            if (digit < 0) throw mismatch();
            value = value * 16 + static_cast<unsigned>(digit);
            // Testing after every digit keeps the 64-bit value from overflowing, however long the
            // token is.
            if (value > std::numeric_limits<std::uint32_t>::max()) throw overflow();
        }
        // The 32 bits are taken over as they are, so "FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    const bool negative = !t.empty() && t.front() == u'-';
    const std::u16string_view digits = !t.empty() && (t.front() == u'-' || t.front() == u'+') ? t.substr(1) : t;
    if (digits.empty() || !AllDigits(digits)) throw mismatch();
    std::int64_t value = 0;
    for (const char16_t c : digits) {
        value = value * 10 + (c - u'0');
        // 2147483648 has to pass here because it is valid behind a minus sign; without one, the
        // test after the sign is applied refuses it.
        if (value > std::int64_t{1} << 31) throw overflow();
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<std::int32_t>::max()) throw overflow();
    return static_cast<std::int32_t>(value);
}

// Nearest integer, a half going to the even one, whatever the floating-point rounding mode.
double NearestEven(double x)
{
    // 2.5 has the even floor 2 and stays there; 3.5 has the odd floor 3 and goes up to 4. Floor
    // also serves negative numbers: -2.5 starts from -3 and ends at -2.
    double r = std::floor(x);
    const double fraction = x - r;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return r;
}

// How the runtime writes a double as text: up to 15 significant digits.
std::size_t DoubleTextLength(double value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.15G", value);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Appends the value of one token, or returns false and appends nothing. A token gives one byte,
// except for a decimal pair, which gives two. Characters are no format here; ParseBytes handles
// them before it cuts tokens.
bool AppendToken(std::u16string_view token, int format, bool pair16, std::vector<BYTE>& bytes)
{
    switch (format) {
    case FormatHexadecimal: {
        // "0X" and one or two digits are required, so the value fits a byte: "0X1F" gives 31.
        if (token.size() < 3 || token.size() > 4 || !token.starts_with(u"0X")) return false;
        int value = 0;
        for (const char16_t c : token.substr(2)) {
            // Tokens arrive in upper case; lower-case digits were turned up already.
            if (!IsDigit(c) && !(c >= u'A' && c <= u'F')) return false;
            value = value * 16 + plat::HexDigitValue(c);
        }
        bytes.push_back(static_cast<BYTE>(value));
        return true;
    }
    case FormatBinary: {
        // All eight digits must be written: "00000101" gives 5, while "101" is refused.
        if (token.size() != 8) return false;
        int value = 0;
        for (const char16_t c : token) {
            if (c != u'0' && c != u'1') return false;
            value = value * 2 + (c - u'0');
        }
        bytes.push_back(static_cast<BYTE>(value));
        return true;
    }
    case FormatDecimal: {
        // The digit limit, which counts leading zeros too, keeps DigitsValue far from overflow.
        const std::size_t maxDigits = pair16 ? 5 : 3;
        if (token.empty() || token.size() > maxDigits || !AllDigits(token)) return false;
        const std::int64_t value = DigitsValue(token);
        if (value > (pair16 ? 65535 : 255)) return false;
        // High byte first: 300 becomes 1 and 44, since 1 * 256 + 44 = 300.
        if (pair16) bytes.push_back(static_cast<BYTE>(value / 256));
        bytes.push_back(static_cast<BYTE>(value % 256));
        return true;
    }
    default:
        return false;
    }
}

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Abbreviations that translators write for brand names, and the names a caption shows instead.
struct Brand {
    std::u16string_view abbreviation;
    std::u16string longForm;
};
const std::array kBrands{
    Brand{u"QM 2.0", plat::AnsiToUtf16(tessivo::products::kLineDisplayName)},
};

// Knows ASCII letters and digits only, so punctuation, an underscore or an accented letter counts
// as the edge of a word.
bool IsWordCharacter(char16_t c) { return IsDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Replaces whole-word occurrences only, so an abbreviation inside a longer word stays.
std::u16string ReplaceWord(std::u16string_view text, std::u16string_view word, std::u16string_view replacement)
{
    std::u16string out;
    std::size_t from = 0;
    // The search runs over the original text, so a replacement is never searched again. It moves
    // on by one character; matches that begin inside a word already replaced are dropped by the
    // comparison with from.
    for (std::size_t at = text.find(word); at != std::u16string_view::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        const bool bounded = (at == 0 || !IsWordCharacter(text[at - 1])) &&
                             (end == text.size() || !IsWordCharacter(text[end]));
        if (!bounded || at < from) continue;
        out.append(text.substr(from, at - from)).append(replacement);
        from = end;
    }
    return out.append(text.substr(from));
}

// The dialogs' path buffer: the longest path the file system opens, or the proposed name if longer.
constexpr std::size_t kPathBufferLength = 4096;

// Set by SetGui and shared by the functions below. While it is null, the file dialogs use their
// English texts.
std::shared_ptr<ClsGUI> g_gui;

// Whether the name is the file system's name of the file: the dialog shows a name whose bytes are
// no UTF-8 with "\uFFFD" in their place, and UTF-16 with a lone surrogate half has no UTF-8 form.
bool NameCarried(std::u16string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c == u'\uFFFD' || (c >= 0xDC00 && c <= 0xDFFF)) return false;
        // A high half counts only together with the low half behind it, and both are stepped over.
        // A low half met on its own was refused above.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

// The wide dialogs: a name the 8-bit code page cannot write (a Cyrillic one, say) is still the
// name the user chose, and every road of a file name carries it.
std::u16string ShowFileDialog(BOOL (*dialog)(LPOPENFILENAMEW), std::u16string_view filter, HWND owner,
                              std::u16string_view defaultName)
{
    // The pattern is its own description.
    const std::u16string filters = std::u16string(filter) + u'\0' + std::u16string(filter) + u'\0' + u'\0';
    // The extra element and the zero filling keep the proposed name terminated, even when it is
    // longer than the usual buffer.
    std::vector<char16_t> buffer(std::max(kPathBufferLength, defaultName.size() + 1), u'\0');
    std::copy(defaultName.begin(), defaultName.end(), buffer.begin());

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filters.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    // No choice is an empty path, the same answer as for a name that cannot be used, so callers
    // need to test only for empty.
    if (!dialog(&ofn)) return {};
    std::u16string path(buffer.data(), std::char_traits<char16_t>::length(buffer.data()));
    if (NameCarried(path)) return path;
    // The file system's name of this file is not the one shown: whatever went out under the shown
    // name would reach another file. The person learns why nothing happens.
    const auto text = [](std::u16string_view key, std::u16string_view english) {
        return g_gui ? g_gui->GetUILabel(key, -1) : std::u16string(english);
    };
    plat::ui::MsgBox(text(u"FILENameUnusable", u"This file name cannot be used:") + u"\r\n" + path + u"\r\n" +
                         text(u"FILENameUnreadable", u"Part of the name could not be read (shown as \uFFFD). "
                                                      u"Rename the file or choose another name."),
                     MB_ICONERROR | MB_OK, plat::AnsiToUtf16(tessivo::products::kLineDisplayName), owner);
    return {};
}

} // namespace

// Returns the text before the first separator. With cut, the text keeps what follows: "a ; b ; c"
// gives "a" and leaves "b ; c". Both parts are trimmed, but a last token without a separator comes
// back as it stands. An empty separator takes the whole text.
std::u16string GetToken(std::u16string& text, bool cut, std::u16string_view separator)
{
    const std::size_t at = separator.empty() ? std::u16string::npos : text.find(separator);
    if (at == std::u16string::npos) {
        std::u16string token = text;
        if (cut) text.clear();
        return token;
    }
    // The token is copied before the cut, because the view it comes from points into the text that
    // is replaced next.
    std::u16string token(Trim(std::u16string_view(text).substr(0, at)));
    if (cut) text = std::u16string(Trim(std::u16string_view(text).substr(at + separator.size())));
    return token;
}

// Reads the number before the separator: "12;COM3" gives 12 and, with cut, leaves "COM3". Unlike
// GetToken, it does not trim the remainder.
std::int32_t GetNumber(std::u16string& text, bool cut, bool hex, std::u16string_view separator)
{
    const std::size_t at = separator.empty() ? std::u16string::npos : text.find(separator);
    const std::u16string_view whole(text);
    // Conversion comes before the cut, so a token that raises an error leaves the caller's text
    // unchanged.
    const std::int32_t value = TokenToLong(at == std::u16string::npos ? whole : whole.substr(0, at), hex);
    if (cut) text = at == std::u16string::npos ? std::u16string() : text.substr(at + separator.size());
    return value;
}

std::u16string DecimalText(std::int64_t value) { return Ascii(std::to_string(value)); }

// Negative values appear as their 32-bit pattern, -1 as "FFFFFFFF". The width counts digits
// without the prefix, and it pads but never shortens: 10 with width 4 and prefix "0x" gives
// "0x000A".
std::u16string ToHex(std::int32_t value, int width, std::u16string_view prefix, bool upperCase)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, upperCase ? "%X" : "%x", static_cast<std::uint32_t>(value));
    const std::size_t length = std::strlen(digits);
    std::u16string out(prefix);
    if (width > 0 && static_cast<std::size_t>(width) > length) out.append(static_cast<std::size_t>(width) - length, u'0');
    return out + Ascii(digits);
}

std::u16string BytesToText(std::span<const std::int32_t> data, int format, int count, std::u16string_view prefix,
                           bool pair16)
{
    if (data.empty()) return {};
    // A count of -1 means all elements. Other counts are clamped to what is there, so a negative
    // one takes nothing and one that is too large does not read past the end.
    const std::int64_t counted = count == -1 ? static_cast<std::int64_t>(data.size()) : count;
    const std::size_t taken = static_cast<std::size_t>(std::clamp<std::int64_t>(counted, 0, static_cast<std::int64_t>(data.size())));
    std::u16string out;
    // Two elements are read as one number, high byte first: 1 and 44 give "300". Both tests are
    // needed, as a count of 2 may meet a span that holds only one element.
    if (format == FormatDecimal && pair16 && counted == 2 && taken == 2) {
        out = DecimalText(std::int64_t{data[0]} * 256 + data[1]);
    } else {
        for (const std::int32_t element : data.first(taken)) {
            switch (format) {
            case FormatDecimal: out += DecimalText(element) + u' '; break;
            case FormatHexadecimal: out += ToHex(element, 2, prefix, true) + u' '; break;
            case FormatBinary:
                // Writes the low eight bits, highest first; higher bits of the element are not
                // shown.
                for (int bit = 7; bit >= 0; --bit) out += (element >> bit) & 1 ? u'1' : u'0';
                out += u' ';
                break;
            case FormatCharacters:
                // Control codes and values outside a byte appear as a dot. Characters follow each
                // other without a blank between them.
                if (element < 32 || element > 255)
                    out += u'.';
                else
                    out += plat::AnsiToUtf16(std::string(1, static_cast<char>(element)));
                break;
            default: break;
            }
        }
    }
    return std::u16string(Trim(out));
}

std::u16string BytesToText(std::span<const BYTE> data, int format, int count, std::u16string_view prefix, bool pair16)
{
    // Widens the bytes so that both overloads share one implementation.
    const std::vector<std::int32_t> elements(data.begin(), data.end());
    return BytesToText(std::span<const std::int32_t>(elements), format, count, prefix, pair16);
}

// The counterpart of BytesToText. The result is emptied first and filled only on success, so after
// false it holds no partial bytes. An expectedLen of -1 leaves the length open and is the one
// value that accepts an empty text.
bool ParseBytes(std::u16string_view text, int format, int expectedLen, std::vector<BYTE>& result, int maxLen,
                bool pair16)
{
    result.clear();
    if (text.empty()) return expectedLen == -1;
    std::vector<BYTE> bytes;
    if (format == FormatCharacters) {
        // Each UTF-16 unit is converted on its own and gives one byte, the first of its converted
        // form.
        for (const char16_t c : text) bytes.push_back(static_cast<BYTE>(plat::Utf16ToAnsi(std::u16string_view(&c, 1))[0]));
    } else {
        std::u16string rest(text);
        // Pairs apply only when two bytes are expected, so a single number such as "300" fills
        // both. "1 44" would give four bytes and fail the length test.
        const bool pairs = format == FormatDecimal && expectedLen == 2 && pair16;
        while (!rest.empty()) {
            // Upper case turns "0x1f" into the "0X1F" that AppendToken expects. As GetToken trims
            // the remainder, several blanks between two tokens count as one.
            if (!AppendToken(plat::ToUpperW(GetToken(rest, true, u" ")), format, pairs, bytes)) return false;
            // Too many bytes already: the answer is no, so a pasted novel is not read to its end.
            if (static_cast<std::int64_t>(bytes.size()) > maxLen) return false;
        }
    }
    // Only a positive expectedLen is compared with the number of bytes.
    if (expectedLen > 0 && bytes.size() != static_cast<std::size_t>(expectedLen)) return false;
    if (static_cast<std::int64_t>(bytes.size()) > maxLen) return false;
    result = std::move(bytes);
    return true;
}

// Requires the prefix "0x" or "0X" and leaves result unchanged on false.
bool ParseHexNumber(std::u16string_view text, std::int32_t maxValue, std::int32_t& result)
{
    const std::u16string_view t = Trim(text);
    if (!t.starts_with(u"0x") && !t.starts_with(u"0X")) return false;
    std::int64_t value = 0;
    for (const char16_t c : t.substr(2)) {
        const int digit = plat::HexDigitValue(c);
        if (digit < 0) return false;
        value = value * 16 + digit;
        // Stopping here keeps the 64-bit value from overflowing on long input; the caller's own
        // limit is tested once at the end.
        if (value > std::numeric_limits<std::int32_t>::max()) return false;
    }
    if (value > maxValue) return false;
    result = static_cast<std::int32_t>(value);
    return true;
}

// Accepts hexadecimal with a prefix or plain decimal digits, from 0 to maxValue. A hexadecimal
// number above the limit also fails the decimal branch, because its "x" is no digit.
bool ParseBoundedNumber(std::u16string_view text, std::int32_t maxValue, std::int32_t& result)
{
    if (text.empty()) return false;
    if (ParseHexNumber(text, maxValue, result)) return true;
    // No more digits than the limit itself has: with 255, "0255" is refused although its value
    // would fit. This also keeps DigitsValue within ten digits.
    if (!AllDigits(text) || text.size() > std::to_string(maxValue).size()) return false;
    const std::int64_t value = DigitsValue(text);
    if (value > maxValue) return false;
    result = static_cast<std::int32_t>(value);
    return true;
}

// Accepts unsigned numbers with at most one separator, which may not come first. The user's
// separator becomes a point because from_chars knows no other, whatever the locale.
bool IsValidDecimal(std::u16string_view text, double maxValue)
{
    const char16_t separator = plat::ui::DecimalSeparator();
    if (text.empty() || text.front() == separator) return false;
    std::string number;
    bool separated = false;
    for (const char16_t c : text) {
        if (c == separator && !separated) {
            separated = true;
            number += '.';
        } else if (IsDigit(c)) {
            number += static_cast<char>(c);
        } else {
            return false;
        }
    }
    // Whole numbers may be no longer than the limit's own text: for 6.4 that is three characters.
    // Texts with a separator are bound by their value alone.
    if (!separated && text.size() > DoubleTextLength(maxValue)) return false;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) return false;
    return error == std::errc() && value <= maxValue;
}

// Unlike IsValidDecimal, it takes surrounding blanks and one sign. Fractions are rounded to a
// whole number, and result changes only on success.
bool TextToLong(std::u16string_view text, std::int32_t& result)
{
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
    std::string number;
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
        // Only the minus is passed on, since from_chars does not accept a leading plus.
        if (text.front() == u'-') number += '-';
        text.remove_prefix(1);
    }
    const char16_t separator = plat::ui::DecimalSeparator();
    bool separated = false;
    bool digits = false;
    for (const char16_t c : text) {
        if (c == separator && !separated) {
            separated = true;
            number += '.';
        } else if (IsDigit(c)) {
            digits = true;
            number += static_cast<char>(c);
        } else {
            return false;
        }
    }
    // A sign or a separator alone is no number.
    if (!digits) return false;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc()) return false;
    // In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(value);
    // The range is tested on the double, because casting a value that does not fit is undefined.
    if (rounded < std::numeric_limits<std::int32_t>::min() || rounded > std::numeric_limits<std::int32_t>::max())
        return false;
    result = static_cast<std::int32_t>(rounded);
    return true;
}

// Reports no errors: an empty text or a foreign character, a sign included, gives 0. Callers that
// must tell bad input from zero need IsValidDecimal first.
double DecimalValue(std::u16string_view text)
{
    const char16_t separator = plat::ui::DecimalSeparator();
    std::string number;
    for (const char16_t c : text) {
        if (c == separator) number += '.';
        else if (IsDigit(c)) number += static_cast<char>(c);
        else return 0;
    }
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return value;
}

std::u16string TenthsText(double value)
{
    // Rounds to whole tenths first, a half away from zero, so a carry reaches the whole part: 9.96
    // gives 100 tenths and so 10 and 0.
    const long long tenths = std::llround(value * 10);
    const long long whole = std::llabs(tenths) / 10;
    // The sign is written separately because the whole part of -0.5 is 0 and would lose it. It
    // follows the rounded tenths, so -0.04 shows no minus.
    std::u16string text = (tenths < 0 ? u"-" : u"") + DecimalText(whole);
    text += plat::ui::DecimalSeparator();
    text += static_cast<char16_t>(u'0' + std::llabs(tenths) % 10);
    return text;
}

// The two high bits choose offset and step, the six low bits count the steps. 0x4A has high bits 1
// and count 10, which gives (64 + 40) / 10 = 10.4 ms.
double CycleTimeToMs(BYTE code)
{
    // In tenths of a millisecond the time bases are whole numbers, so one division gives the
    // nearest double.
    const int m = code & 0x3F;
    switch (code >> 6) {
    case 0: return m / 10.0;
    case 1: return (64 + 4 * m) / 10.0;
    case 2: return (320 + 16 * m) / 10.0;
    default: return (1344 + 64 * m) / 10.0;
    }
}

// The reverse of CycleTimeToMs; 64, 128 and 192 are the two high bits in place. 10.4 ms gives 64 +
// 4.0 / 0.4 = 74, or 0x4A. At a limit both ranges agree: 6.4 ms gives 64 steps of 0.1, which is
// the first code of the next range. The result is not held to a byte: 1000 ms gives 327.
std::int16_t MsToCycleTime(double ms)
{
    double code;
    if (ms <= 6.4)
        code = NearestEven(ms / 0.1);
    else if (ms <= 32)
        code = 64 + NearestEven((ms - 6.4) / 0.4);
    else if (ms <= 134.4)
        code = 128 + NearestEven((ms - 32) / 1.6);
    else
        code = 192 + NearestEven((ms - 134.4) / 6.4);
    // Written as a negated range so that NaN, for which every comparison is false, raises the
    // overflow error too.
    if (!(code >= std::numeric_limits<std::int16_t>::min() && code <= std::numeric_limits<std::int16_t>::max()))
        throw UiError::Runtime(UiError::kOverflow, u"Tools.MsToCycleTime");
    return static_cast<std::int16_t>(code);
}

std::u16string CaptionText(std::u16string_view text)
{
    std::u16string branded(text);
    // Names are replaced before ampersands are doubled, so one inside a long name is doubled as
    // well.
    for (const Brand& brand : kBrands) branded = ReplaceWord(branded, brand.abbreviation, brand.longForm);
    std::u16string out;
    out.reserve(branded.size());
    for (const char16_t c : branded) {
        out += c;
        // Windows captions take a single "&" as the mark of an access key; "R&&D" shows as "R&D".
        if (c == u'&') out += u'&';
    }
    return out;
}

void PlaceControl(plat::ui::Control& control, int left, int top, int width, int height, std::u16string_view caption,
                  plat::ui::Font font)
{
    control.Move(left, top, width, height);
    control.SetFont(std::move(font));
    // Controls without a caption are placed all the same, and the caption argument is then
    // ignored.
    if (auto* captioned = dynamic_cast<plat::ui::CaptionControl*>(&control)) captioned->SetCaption(caption);
}

void SetTreeColors(plat::ui::TreeView& tree)
{
    for (plat::ui::TreeNode& node : tree.Nodes()) {
        node.SetBackColor(kWhite);
        node.SetForeColor(kBlack);
    }
    // The nodes carry colours of their own; this message colours the area around them.
    SendMessageW(tree.hWnd(), TVM_SETBKCOLOR, 0, static_cast<LPARAM>(kWhite));
    // Taking the lines away and giving them back is what makes the tree paint itself anew.
    const LONG style = GetWindowLongW(tree.hWnd(), GWL_STYLE);
    SetWindowLongW(tree.hWnd(), GWL_STYLE, style & ~static_cast<LONG>(TVS_HASLINES));
    SetWindowLongW(tree.hWnd(), GWL_STYLE, style);
}

std::u16string SaveFileDialog(std::u16string_view filter, HWND owner, std::u16string_view defaultName)
{
    return ShowFileDialog(GetSaveFileNameW, filter, owner, defaultName);
}

std::u16string OpenFileDialog(std::u16string_view filter, HWND owner, std::u16string_view defaultName)
{
    return ShowFileDialog(GetOpenFileNameW, filter, owner, defaultName);
}


// Takes the port from the brackets of the friendly name: "Adapter (COM5)" gives "COM5". Without
// "(COM" the identifier supplies it, and without a closing bracket the rest of the name is used.
std::u16string ListedMaster::Port() const
{
    const std::size_t com = friendlyName.find(u"(COM");
    if (com == std::u16string::npos) return IdentifierPort();
    const std::size_t from = com + 1;
    const std::size_t close = friendlyName.find(u')', from);
    const std::u16string_view name(friendlyName);
    return std::u16string(Trim(name.substr(from, close == std::u16string::npos ? std::u16string::npos : close - from)));
}

// Everything before "(COM", including a blank in front of the bracket, or the whole name if there
// is no such part.
std::u16string ListedMaster::Caption() const { return friendlyName.substr(0, friendlyName.find(u"(COM")); }

// The port begins after the first nine characters of the identifier; a shorter identifier gives an
// empty port.
std::u16string ListedMaster::IdentifierPort() const { return identifier.size() > 9 ? identifier.substr(9) : std::u16string(); }

// Expects a count and then pairs of identifier and friendly name: "2;A;B;C;D" gives A with B and C
// with D. The reply is taken by value because reading uses it up. A reply that does not begin with
// a number, an empty one included, raises GetNumber's error.
std::vector<ListedMaster> ReadComPorts(std::u16string reply)
{
    const std::int32_t count = GetNumber(reply, true, false, u";");
    std::vector<ListedMaster> masters;
    for (std::int32_t i = 0; i < count; ++i) {
        ListedMaster master;
        master.identifier = GetToken(reply, true, u";");
        master.friendlyName = GetToken(reply, true, u";");
        // A count beyond the entries there are must not keep the interface busy with empty ones.
        if (reply.empty() && master.identifier.empty() && master.friendlyName.empty()) break;
        masters.push_back(std::move(master));
    }
    return masters;
}

void SetGui(std::shared_ptr<ClsGUI> gui) { g_gui = std::move(gui); }

// Compares the masters reported now with the combo box and refills it only on a difference. The
// flag changed is set but never reset here, so a caller passing true forces the refill. Returns
// whether there is any port, not whether the list changed.
bool FillInterfaceCombo(ClsGUI& gui, plat::ui::ComboBox& combo, TextCollection& captions, bool& changed,
                        bool refresh, std::int32_t /*language*/)
{
    TextCollection newCaptions;
    std::vector<std::u16string> ports;
    for (const ListedMaster& master : ReadComPorts(gui.GetItem(u"GetComPorts"))) {
        std::u16string port = master.Port();
        // A port that is listed twice keeps its first caption. Adding to both lists only on
        // success keeps them equal in length and order, which the comparison by position relies
        // on.
        if (newCaptions.TryAdd(port, master.Caption())) ports.push_back(std::move(port));
    }

    bool marker = false;
    int known = 0;
    if (captions.Count() > 0) {
        if (!g_gui) throw RuntimeErrors::Error(RuntimeErrors::kObjectNotSet, u"Tools.FillInterfaceCombo");
        // The last row may be a "not found" marker instead of a present port. It may have been
        // written in another language, so both label languages are tried.
        const std::u16string last = combo.List(captions.Count() - 1);
        marker = last.find(g_gui->GetUILabel(u"StrNotFoundShort", 1031)) != std::u16string::npos ||
                 last.find(g_gui->GetUILabel(u"StrNotFoundShort", 1035)) != std::u16string::npos;
        // The marker has an entry in captions too, so it is left out of the number of known ports.
        known = marker ? captions.Count() - 1 : captions.Count();
    }
    if (known == static_cast<int>(ports.size())) {
        for (int e = 1; e <= known; ++e) {
            // Rows of the combo box count from 0, positions in the collections from 1.
            if (ports[static_cast<std::size_t>(e) - 1] != combo.List(e - 1) ||
                captions.Item(e) != newCaptions.Item(e)) {
                changed = true;
                break;
            }
        }
    } else {
        changed = true;
    }
    // A marker alone does not count as a difference; only a refresh removes it, by refilling the
    // list with real ports.
    if (refresh && marker) changed = true;
    if (changed) {
        combo.Clear();
        for (const std::u16string& port : ports) combo.AddItem(port);
        // Replaced together with the rows, because the next call takes the number of captions as
        // the number of rows.
        captions = std::move(newCaptions);
    }
    return !ports.empty();
}

bool InterfaceExists(ClsGUI& gui, std::u16string_view identifier)
{
    const auto masters = ReadComPorts(gui.GetItem(u"GetComPorts"));
    return std::any_of(masters.begin(), masters.end(),
                       [identifier](const ListedMaster& m) { return m.identifier == identifier; });
}

// Takes the first master, in reply order, whose port the system confirms. The port comes from the
// identifier, not from the friendly name; without a match the result is empty.
std::u16string FindFirstInterface(ClsGUI& gui)
{
    for (const ListedMaster& master : ReadComPorts(gui.GetItem(u"GetComPorts"))) {
        std::u16string port = master.IdentifierPort();
        if (PortExists(port)) return port;
    }
    return {};
}

bool AdoptFoundMaster(ClsGUI& gui, std::u16string_view id)
{
    gui.LogEvent(u"Neues Device gefunden: " + std::u16string(id));
    // While the DTM is connected the current device is kept, and false tells the caller that the
    // found one was not taken over.
    if (gui.IsDTMConnected) return false;
    gui.LogEvent(u"IsDtmConnected=FALSE");
    // The identifier is set before the revision is requested; the revision goes only into the log.
    gui.SetActualDeviceIdentifier(id);
    const std::u16string rev = gui.GetItem(u"USBRevision");
    gui.LogEvent(u"USB-Revision:" + rev);
    return true;
}

bool PortExists(std::u16string_view portName) { return plat::ui::CurrentPortProbe()->Exists(std::u16string(portName)); }

} // namespace orvandi::Tools
