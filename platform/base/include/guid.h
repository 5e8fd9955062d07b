// GUIDs in their binary layout and their text forms.
#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include "wintypes.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];

    friend bool operator==(const GUID& a, const GUID& b);
    friend bool operator<(const GUID& a, const GUID& b);
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr const GUID& IID_NULL = GUID_NULL;
inline constexpr const GUID& CLSID_NULL = GUID_NULL;

BOOL IsEqualGUID(REFGUID a, REFGUID b);
inline BOOL IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

namespace plat {

enum class GuidFormat {
    BracedUpper, // {6563A3BC-9DCE-4D6C-8435-B9C4932192A7}
    Upper,       // 6563A3BC-9DCE-4D6C-8435-B9C4932192A7
    Lower,       // 6563a3bc-9dce-4d6c-8435-b9c4932192a7
};

// Accepts the 36-character form, with or without braces, in either case. Anything else
// (other lengths, a brace on one side only, misplaced hyphens, non-hex digits) is refused.
std::optional<GUID> ParseGuid(std::string_view text);
std::optional<GUID> ParseGuid(std::u16string_view text);
std::string FormatGuid(const GUID& g, GuidFormat format = GuidFormat::BracedUpper);
std::u16string FormatGuidW(const GUID& g, GuidFormat format = GuidFormat::BracedUpper);

// The 16-byte form as it lies in memory (Data1 to Data3 little-endian).
std::array<BYTE, 16> GuidToBytes(const GUID& g);
GUID GuidFromBytes(const BYTE* bytes16);

// A compile-time GUID from its 36-character text; refuses bad text at compile time.
consteval GUID MakeGuid(const char (&text)[37])
{
    auto hex = [](char c) -> unsigned {
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
        throw "not a hexadecimal digit";
    };
    auto field = [&](int from, int digits) -> unsigned long long {
        unsigned long long v = 0;
        for (int i = 0; i < digits; ++i) v = v * 16 + hex(text[from + i]);
        return v;
    };
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') throw "misplaced hyphen";
    GUID g{};
    g.Data1 = static_cast<DWORD>(field(0, 8));
    g.Data2 = static_cast<WORD>(field(9, 4));
    g.Data3 = static_cast<WORD>(field(14, 4));
    g.Data4[0] = static_cast<BYTE>(field(19, 2));
    g.Data4[1] = static_cast<BYTE>(field(21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(field(24 + 2 * i, 2));
    return g;
}

struct GuidHash {
    std::size_t operator()(const GUID& g) const noexcept;
};

} // namespace plat

template <>
struct std::hash<GUID> : plat::GuidHash {};
