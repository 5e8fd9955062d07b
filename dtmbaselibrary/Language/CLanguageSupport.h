// The table of display texts keyed by text keys, for one language at a time.
#pragma once
#include <string>
#include <string_view>
#include "wintypes.h"

class CLanguageSupport {
public:
    virtual ~CLanguageSupport() = default;
    virtual bool HasText(std::u16string_view key) = 0;
    // Loads the texts of one language (by its LCID as decimal text) from an XML language file.
    virtual void SetLanguageFromFile(std::u16string_view path, std::u16string_view lcid, bool keep) = 0;
    virtual void SetLanguageFromBinaryFile(std::u16string_view path, bool keep) = 0;
    virtual void SetLanguageFromString(std::u16string_view xml, std::u16string_view lcid, bool keep) = 0;
    // The stored text, or the missing-text prefix followed by the key.
    virtual std::u16string GetText(std::u16string_view key) = 0;
    // "ERROR_TEXT_" followed by the code in decimal.
    virtual std::u16string GetErrorTextKey(WORD code) = 0;
    virtual std::u16string GetLanguage() = 0;
    virtual void Clear() = 0;
    virtual void SetMissingTextPrefix(std::u16string_view prefix) = 0;
    virtual void SetText(std::u16string_view key, std::u16string_view text) = 0;

    // The library-wide table.
    static CLanguageSupport& Instance();
};

// The text of a key from the library-wide table.
std::u16string GetLanguageText(std::u16string_view key);
