/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, and folds or compares it without regard to
 * letter case. UTF-16 is the hub: the two conversions between Windows-1252 and UTF-8 pass through
 * it. Malformed input never stops a conversion; it turns into U+FFFD in the Unicode forms and into
 * '?' in Windows-1252. The functions share no mutable state, and case mapping is done by fixed
 * rules here, so the process locale plays no part.
 */
#include "wtext.h"
#include <algorithm>
#include <type_traits>

namespace plat {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; the undefined ones keep their own value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t AnsiChar(unsigned char b) { return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b); }

// Reverses AnsiChar by searching the same table, so each byte survives a trip to UTF-16 and back.
// Characters without a Windows-1252 byte become '?'; this includes U+0080, because byte 0x80
// stands for U+20AC.
char AnsiByte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

// Expects a code point up to 0x10FFFF that is not a surrogate, which Utf16ToUtf8 ensures. For
// example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // The offset leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, which splits
        // into D83D and DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// The length of the text's leading run of ASCII characters.
template <class Char>
std::size_t AsciiPrefix(std::basic_string_view<Char> s)
{
    // The unsigned cast matters where char is signed: byte 0xC3 would be negative there and pass
    // as ASCII.
    std::size_t n = 0;
    while (n < s.size() && static_cast<std::make_unsigned_t<Char>>(s[n]) < 0x80) ++n;
    return n;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view s)
{
    // Most text is ASCII from end to end: its leading ASCII run is widened in one pass.
    const std::size_t ascii = AsciiPrefix(s);
    std::u16string out(ascii, u'\0');
    std::transform(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(ascii), out.begin(),
                   [](char c) { return static_cast<char16_t>(c); });
    if (ascii == s.size()) return out;
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes give two units, a bad byte
    // gives one), so the loop does not reallocate.
    out.reserve(s.size());
    std::size_t i = ascii;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        int extra;
        char32_t cp;
        if (b < 0x80) {
            out += b;
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            // A stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above costs one
            // replacement and one byte.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
        }
        // Smallest value that needs each number of continuation bytes, indexed by extra. It
        // rejects overlong forms: C0 80 decodes to 0, below the 0x80 required of two bytes.
        static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += kReplacement;
            // A broken sequence restarts at the byte that broke it; j is always past i.
            i = j;
            continue;
        }
        AppendUtf16(out, cp);
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s)
{
    const std::size_t ascii = AsciiPrefix(s);
    std::string out(ascii, '\0');
    std::transform(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(ascii), out.begin(),
                   [](char16_t c) { return static_cast<char>(c); });
    if (ascii == s.size()) return out;
    // Only a starting size, since one UTF-16 unit can grow to three bytes.
    out.reserve(s.size());
    for (std::size_t i = ascii; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Joins a pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of
            // i keeps the low half from being read again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string AnsiToUtf16(std::string_view ansi)
{
    std::u16string out;
    out.reserve(ansi.size());
    for (char c : ansi) out += AnsiChar(static_cast<unsigned char>(c));
    return out;
}

std::string Utf16ToAnsi(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        // Skips the low half, so a surrogate pair yields a single '?' rather than two.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
        out += AnsiByte(c);
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) { return Utf16ToUtf8(AnsiToUtf16(ansi)); }
// Lossy: malformed UTF-8 first becomes U+FFFD, which has no Windows-1252 byte and so ends as '?'.
std::string Utf8ToAnsi(std::string_view utf8) { return Utf16ToAnsi(Utf8ToUtf16(utf8)); }

char16_t ToLowerW(char16_t c)
{
    // In Latin-1 the cases lie 0x20 apart, except that 0xD7 is the multiplication sign. The
    // letters outside that block which Windows-1252 holds follow as special cases; anything else
    // comes back unchanged.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 0x20);
    if (c == 0x178) return 0xFF;
    if ((c == 0x160 || c == 0x17D || c == 0x152)) return static_cast<char16_t>(c + 1);
    return c;
}

char16_t ToUpperW(char16_t c)
{
    // Mirrors ToLowerW, leaving out the division sign 0xF7. The sharp s (0xDF) lies below the
    // range and stays as it is.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if ((c == 0x161 || c == 0x17E || c == 0x153)) return static_cast<char16_t>(c - 1);
    return c;
}

std::u16string ToLowerW(std::u16string_view s)
{
    std::u16string out(s);
    for (auto& c : out) c = ToLowerW(c);
    return out;
}

std::u16string ToUpperW(std::u16string_view s)
{
    std::u16string out(s);
    for (auto& c : out) c = ToUpperW(c);
    return out;
}

// Orders by the lowercased code units, not by a language's collation. Folding to lower case
// decides where punctuation falls: '_' (0x5F) sorts before 'Z', which is compared as 'z' (0x7A).
// When one text is a prefix of the other, the shorter comes first.
int CompareIgnoreCaseW(std::u16string_view a, std::u16string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = ToLowerW(a[i]);
        const char16_t y = ToLowerW(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsIgnoreCaseW(std::u16string_view a, std::u16string_view b) { return CompareIgnoreCaseW(a, b) == 0; }

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through intact.
std::string ToUpperA(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string ToLowerA(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// The size test comes first, so texts of different lengths are told apart without building the two
// lowercase copies.
bool EqualsIgnoreCaseA(std::string_view a, std::string_view b) { return a.size() == b.size() && ToLowerA(a) == ToLowerA(b); }

std::size_t WStrLen(const char16_t* s)
{
    // A null pointer counts as empty text. Otherwise the result is in UTF-16 units without the
    // terminator, so a surrogate pair counts as two.
    if (!s) return 0;
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

} // namespace plat
