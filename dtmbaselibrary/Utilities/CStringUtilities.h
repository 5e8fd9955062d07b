// Comparing, searching and editing texts, and the stream-string form in which texts are kept in
// a data-set stream: a 4-byte little-endian byte length, then the UTF-16 text without terminator.
#pragma once
#include <string>
#include <string_view>
#include "objidl.h"

class CStringUtilities {
public:
    static bool Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase);
    static std::u16string ToLower(std::u16string_view text);
    // The text after the last separator; the whole text when it has none.
    static std::u16string GetTextAfterLast(std::u16string_view text, std::u16string_view separator);
    // The first occurrence replaced.
    static std::u16string Replace(std::u16string_view text, std::u16string_view pattern,
                                  std::u16string_view replacement);
    static bool Contains(std::u16string_view text, std::u16string_view pattern);
    static bool StartsWith(std::u16string_view text, std::u16string_view prefix);
    static bool EndsWith(std::u16string_view text, std::u16string_view suffix);

    static void WriteToStream(std::u16string_view text, IStream* stream);
    static std::u16string ReadFromStream(IStream* stream);
};
