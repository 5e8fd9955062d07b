/*
 * Converts GUIDs between text, a fixed 16-byte layout and the struct, and compares and hashes
 * them. Both ParseGuid overloads share one template, and FormatGuidW widens what FormatGuid wrote.
 * Ordering and hashing go through GuidToBytes, so a change to that layout changes them too.
 */
#include "guid.h"
#include "wtext.h"
#include <cstring>

bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
// Follows the byte layout, not the text: Data1 0x00000100 (bytes 00 01 00 00) sorts before
// 0x00000001 (01 00 00 00).
bool operator<(const GUID& a, const GUID& b) { return plat::GuidToBytes(a) < plat::GuidToBytes(b); }
BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

namespace plat {
namespace {

template <class View>
std::optional<GUID> ParseAny(View text)
{
    // Braces are accepted only as a pair around exactly 36 characters; surrounding spaces make the
    // parse fail.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    BYTE digits[16];
    int n = 0;
    // Each group between hyphens has an even length (8, 4, 4, 4, 12), so a pair of digits never
    // straddles a hyphen and i + 1 stays within 35.
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // A negative char widens to a huge char32_t, which HexDigitValue answers with -1.
        const int hi = HexDigitValue(static_cast<char32_t>(text[i]));
        const int lo = HexDigitValue(static_cast<char32_t>(text[i + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        digits[n++] = static_cast<BYTE>(hi * 16 + lo);
        i += 2;
    }
    GUID g{};
    g.Data1 = (DWORD{digits[0]} << 24) | (DWORD{digits[1]} << 16) | (DWORD{digits[2]} << 8) | digits[3];
    g.Data2 = static_cast<WORD>((digits[4] << 8) | digits[5]);
    g.Data3 = static_cast<WORD>((digits[6] << 8) | digits[7]);
    std::memcpy(g.Data4, digits + 8, 8);
    return g;
}

} // namespace

std::optional<GUID> ParseGuid(std::string_view text) { return ParseAny(text); }
std::optional<GUID> ParseGuid(std::u16string_view text) { return ParseAny(text); }

std::string FormatGuid(const GUID& g, GuidFormat format)
{
    const char* digits = format == GuidFormat::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    out.reserve(38);
    if (format == GuidFormat::BracedUpper) out += '{';
    // Writes the highest nibble first and keeps leading zeros: 0x1F with 4 nibbles gives 001F.
    auto put = [&](std::uint64_t v, int nibbles) {
        for (int i = nibbles - 1; i >= 0; --i) out += digits[(v >> (4 * i)) & 0xF];
    };
    put(g.Data1, 8);
    out += '-';
    put(g.Data2, 4);
    out += '-';
    put(g.Data3, 4);
    out += '-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    out += '-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    if (format == GuidFormat::BracedUpper) out += '}';
    return out;
}

std::u16string FormatGuidW(const GUID& g, GuidFormat format)
{
    const std::string narrow = FormatGuid(g, format);
    return std::u16string(narrow.begin(), narrow.end());
}

// The first three fields go low byte first whatever the host's byte order: Data1 0x12345678
// becomes 78 56 34 12. Data4 is copied as it stands.
std::array<BYTE, 16> GuidToBytes(const GUID& g)
{
    std::array<BYTE, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<BYTE>(g.Data1 >> (8 * i));
    b[4] = static_cast<BYTE>(g.Data2);
    b[5] = static_cast<BYTE>(g.Data2 >> 8);
    b[6] = static_cast<BYTE>(g.Data3);
    b[7] = static_cast<BYTE>(g.Data3 >> 8);
    std::memcpy(b.data() + 8, g.Data4, 8);
    return b;
}

// The inverse of GuidToBytes; b must point to at least 16 readable bytes.
GUID GuidFromBytes(const BYTE* b)
{
    GUID g{};
    g.Data1 = DWORD{b[0]} | (DWORD{b[1]} << 8) | (DWORD{b[2]} << 16) | (DWORD{b[3]} << 24);
    g.Data2 = static_cast<WORD>(b[4] | (b[5] << 8));
    g.Data3 = static_cast<WORD>(b[6] | (b[7] << 8));
    std::memcpy(g.Data4, b + 8, 8);
    return g;
}

std::size_t GuidHash::operator()(const GUID& g) const noexcept
{
    const auto b = GuidToBytes(g);
    std::size_t h = 1469598103934665603ull;
    for (BYTE x : b) h = (h ^ x) * 1099511628211ull;
    return h;
}

} // namespace plat
