/*
 * Converts between text and numbers, Booleans or bytes, and throws on malformed input instead of
 * returning a partial result. The number parsers first run CheckSign, then a 64-bit C conversion,
 * then test for leftover characters and for the target's range. The byte forms narrow the result
 * of to_ulong, so they share its rules.
 */
#include "Utilities/CConversions.h"
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include "wtext.h"

namespace {

const char* const kInputFormat = "Input format is not valid";
const char* const kOutOfRange = "Value is out of range";
const char* const kInputEmpty = "Input is empty";

std::u16string Printed(const char* format, auto value)
{
    // Room enough for the longest 32-bit value, "-2147483648", which takes 11 characters and the
    // terminator.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return plat::AnsiToUtf16(buffer);
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Checks what the C conversions would let through: a sign after leading blanks, or (for the
// unsigned forms) a minus sign at all. Answers the position of the number's first character.
const char* CheckSign(const char* text, bool allowMinus)
{
    if (text == nullptr || *text == '\0') throw std::invalid_argument(kInputEmpty);
    const char* p = text;
    while (IsBlank(*p)) ++p;
    const bool sign = *p == '-' || *p == '+';
    // The C functions would accept blanks before a sign, so " -5" is refused here while "-5" and "
    // 5" pass.
    if (sign && p != text) throw std::runtime_error(kInputFormat);
    // strtoull negates a number with a minus sign modulo 2^64: "-18446744073709551615" would come
    // back as 1, which no later range check could catch.
    if (*p == '-' && !allowMinus) throw std::runtime_error(kInputFormat);
    return p;
}

} // namespace

VARIANT_BOOL CConversions::to_variant_bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

bool CConversions::from_variant_bool(VARIANT_BOOL value) { return value == VARIANT_TRUE; }

std::u16string CConversions::to_string(bool value) { return value ? u"1" : u"0"; }
std::u16string CConversions::to_string(LONG value) { return Printed("%d", value); }
std::u16string CConversions::to_string(ULONG value) { return Printed("%u", value); }
std::u16string CConversions::to_string(BYTE value) { return Printed("%u", static_cast<unsigned>(value)); }

bool CConversions::to_bool(std::u16string_view text)
{
    // The comparison is case-sensitive and takes no blanks, so "True" and " 1" end in the
    // exception.
    if (text == u"1" || text == u"true") return true;
    if (text.empty() || text == u"0" || text == u"false") return false;
    throw std::runtime_error(kInputFormat);
}

LONG CConversions::to_long(const char* text, int base)
{
    const char* start = CheckSign(text, true);
    char* end = nullptr;
    // The C conversion sets errno only on failure, so an old value must be cleared or it would be
    // taken for an error of this call.
    errno = 0;
    const long long value = std::strtoll(start, &end, base);
    // An end equal to the start means no digits were found, as for a text of blanks only. Anything
    // left after the digits, even a trailing blank, fails too.
    if (end == start || *end != '\0' || errno == EINVAL) throw std::runtime_error(kInputFormat);
    // The wider 64-bit result makes the 32-bit limits testable: "2147483648" parses without ERANGE
    // but is one above the maximum. ERANGE covers numbers that exceed 64 bits.
    if (errno == ERANGE || value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max())
        throw std::runtime_error(kOutOfRange);
    return static_cast<LONG>(value);
}

ULONG CConversions::to_ulong(const char* text, int base)
{
    const char* start = CheckSign(text, false);
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(start, &end, base);
    if (end == start || *end != '\0' || errno == EINVAL) throw std::runtime_error(kInputFormat);
    if (errno == ERANGE || value > std::numeric_limits<ULONG>::max()) throw std::runtime_error(kOutOfRange);
    return static_cast<ULONG>(value);
}

BYTE CConversions::to_byte(const char* text, int base)
{
    const ULONG value = to_ulong(text, base);
    if (value > 255) throw std::runtime_error(kOutOfRange);
    return static_cast<BYTE>(value);
}

BYTE CConversions::to_byte(const char16_t* text, int base)
{
    // The cast selects the narrow overload, which reports null as empty input; building the view
    // below from a null pointer would be undefined.
    if (text == nullptr) return to_byte(static_cast<const char*>(nullptr), base);
    const std::u16string_view wide(text);
    // A character outside the 8-bit code page must not become a digit by accident.
    for (char16_t c : wide)
        if (c > 0x7F) throw std::runtime_error(kInputFormat);
    return to_byte(plat::Utf16ToAnsi(wide).c_str(), base);
}

std::unique_ptr<BYTE[]> CConversions::to_byte_array(std::u16string_view text, ULONG& length, bool cutAtZero)
{
    // Cleared first, so the caller sees 0 for empty text and after every exception.
    length = 0;
    std::u16string work = cutAtZero ? truncate_at_null(text) : std::u16string(text);
    if (work.empty()) return nullptr;
    // Each byte needs two digits, so "ABC" is refused rather than padded.
    if (work.size() % 2 != 0) throw std::invalid_argument("Invalid argument at CConversions::to_byte_array");
    const std::size_t count = work.size() / 2;
    std::unique_ptr<BYTE[]> bytes(new BYTE[count]);
    for (std::size_t i = 0; i < count; ++i) {
        const int high = plat::HexDigitValue(work[2 * i]);
        const int low = plat::HexDigitValue(work[2 * i + 1]);
        if (high < 0 || low < 0) throw std::runtime_error(kInputFormat);
        // The first digit is the high half: "1A" gives 1 * 16 + 10 = 26.
        bytes[i] = static_cast<BYTE>(high * 16 + low);
    }
    length = static_cast<ULONG>(count);
    return bytes;
}

std::u16string CConversions::to_hex_string(const BYTE* bytes, ULONG length)
{
    // Null must go with length 0 and a real pointer with a length above 0. A non-null pointer with
    // length 0 is therefore refused as well.
    if ((bytes == nullptr) != (length == 0)) throw std::invalid_argument("Input values are inconsistent");
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(static_cast<std::size_t>(length) * 2);
    for (ULONG i = 0; i < length; ++i) {
        // The high half comes first, matching to_byte_array: 0x3A becomes "3" and then "A".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::u16string CConversions::truncate_at_null(std::u16string_view text)
{
    // Without a zero character find answers npos, and substr then takes the whole text.
    return std::u16string(text.substr(0, text.find(u'\0')));
}
