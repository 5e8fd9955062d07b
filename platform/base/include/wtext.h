// UTF-16 text on char16_t and its conversions. The 8-bit "system code page" is Windows-1252,
// one byte per character, so that byte values and "§" survive a round trip.
#pragma once
#include <string>
#include <string_view>
#include "wintypes.h"

namespace plat {

// Ill-formed input (a lone surrogate, a bad UTF-8 sequence) becomes U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Windows-1252: the five bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// control characters of the same value, as the platform's conversion does, so every byte survives.
std::u16string AnsiToUtf16(std::string_view ansi);
// Characters without a Windows-1252 byte become '?'.
std::string Utf16ToAnsi(std::u16string_view utf16);
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

// Case folding of UTF-16 code units for ASCII and Latin-1 (what the system compares ignoring case).
char16_t ToLowerW(char16_t c);
char16_t ToUpperW(char16_t c);
std::u16string ToLowerW(std::u16string_view s);
std::u16string ToUpperW(std::u16string_view s);
bool EqualsIgnoreCaseW(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 as wcsicmp would answer.
int CompareIgnoreCaseW(std::u16string_view a, std::u16string_view b);

// ASCII-only helpers for 8-bit text.
std::string ToUpperA(std::string_view s);
std::string ToLowerA(std::string_view s);
bool EqualsIgnoreCaseA(std::string_view a, std::string_view b);

// The value of a hexadecimal digit in either case; -1 for any other character.
constexpr int HexDigitValue(char32_t c)
{
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// Length of a zero-terminated UTF-16 text (0 for null).
std::size_t WStrLen(const char16_t* s);

} // namespace plat

// Literal helper for tests and constants: u"text" already is char16_t; this names the type.
using wstring16 = std::u16string;
