// A file name inside a text command between the user interface and the DTM ("IOL::DsStore",
// "IOL::DsLoad", "IOL::StartLogging"): one word behind "filename=", which ends at the first blank.
//
// Blanks travel as "#", as they always did, so every request with a plain name reads as before.
// The mark escapes itself: "#<" hexadecimal digits ">" stands for the character of that code, so a
// "#" of the name travels as "#<23>". The user interface writes two more that way: a ":" right
// behind another, since a name holding a command's name ("IOL::Read") must not turn the request
// into that command, and every "<", which behind a blank would read as an escape. Only a blank
// followed by "<", hexadecimal digits and ">" reads differently than before ("a <1F>.ds"); no
// Windows name holds a "<".
//
// Both sides use this header, so that what one writes is what the other reads.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace textcommand {

inline constexpr char16_t kBlankMark = u'#';

// The word that carries `name`.
inline std::u16string EncodeFileName(std::u16string_view name)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string word;
    word.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c == u' ') {
            word += kBlankMark;
        } else if (c == kBlankMark || c == u'<' || (c == u':' && i > 0 && name[i - 1] == u':')) {
            word += u"#<";
            word += kDigits[c >> 4];
            word += kDigits[c & 0xF];
            word += u'>';
        } else {
            word += c;
        }
    }
    return word;
}

namespace detail {

// The character an escape at `at` (a "#") stands for and its length; 0 when no escape stands there.
inline std::size_t ReadEscape(std::u16string_view word, std::size_t at, char32_t& code)
{
    constexpr std::size_t kMaxDigits = 6;
    if (at + 1 >= word.size() || word[at + 1] != u'<') return 0;
    char32_t value = 0;
    std::size_t i = at + 2;
    for (; i < word.size() && i - (at + 2) < kMaxDigits; ++i) {
        const char16_t c = word[i];
        const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                   : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    if (i == at + 2 || i >= word.size() || word[i] != u'>') return 0;
    // A code that names no character (none, a surrogate half, beyond Unicode) is no escape.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    code = value;
    return i + 1 - at;
}

} // namespace detail

// The name a word carries: every escape becomes its character, every other "#" a blank.
inline std::u16string DecodeFileName(std::u16string_view word)
{
    std::u16string name;
    name.reserve(word.size());
    for (std::size_t at = 0; at < word.size();) {
        const char16_t c = word[at];
        if (c != kBlankMark) {
            name += c;
            ++at;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = detail::ReadEscape(word, at, code);
        if (length == 0) {
            name += u' ';
            ++at;
            continue;
        }
        if (code < 0x10000) {
            name += static_cast<char16_t>(code);
        } else {
            name += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            name += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
        at += length;
    }
    return name;
}

} // namespace textcommand
