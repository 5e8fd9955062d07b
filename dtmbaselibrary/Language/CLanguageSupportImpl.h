/*
 * Declares the language table behind CLanguageSupport: a sorted map of texts together with the
 * source and language they were loaded from, which the loaders compare to skip a repeated load.
 */
#pragma once
#include <map>
#include <string>
#include "Language/CLanguageSupport.h"
#include "Threading/CCriticalSection.h"
#include "xmldom.h"

class CLanguageSupportImpl : public CLanguageSupport {
public:
    CLanguageSupportImpl();
    ~CLanguageSupportImpl() override;

    bool HasText(std::u16string_view key) override;
    void SetLanguageFromFile(std::u16string_view path, std::u16string_view lcid, bool keep) override;
    void SetLanguageFromBinaryFile(std::u16string_view path, bool keep) override;
    void SetLanguageFromString(std::u16string_view xml, std::u16string_view lcid, bool keep) override;
    std::u16string GetText(std::u16string_view key) override;
    std::u16string GetErrorTextKey(WORD code) override;
    std::u16string GetLanguage() override;
    void Clear() override;
    void SetMissingTextPrefix(std::u16string_view prefix) override;
    void SetText(std::u16string_view key, std::u16string_view text) override;

    std::u16string GetSourceFile();

private:
    // The three private loaders do the work of the public ones of the same parameters and throw
    // CBaseException when the source cannot be read.
    void SetLanguage(std::u16string_view path, std::u16string_view lcid, bool keep);
    void SetLanguageBinary(std::u16string_view path, bool keep);
    void SetLanguageText(std::u16string_view xml, std::u16string_view lcid, bool keep);
    // Enters the texts of every locale of the language code.
    void FillFrom(const plat::xml::IXMLDOMDocumentPtr& document, std::u16string_view code);

    // Path of the last file loaded; empty after Clear or a load from a string.
    std::u16string m_sourceFile;
    // The lcid as decimal text, such as "1031", not the language code used in the XML.
    std::u16string m_language;
    // The transparent comparison lets a string view be looked up without building a string first.
    std::map<std::u16string, std::u16string, std::less<>> m_texts;
    std::u16string m_missingTextPrefix = u"##";
    // Re-entrant: the loaders hold it while they call Clear and SetText.
    Threading::CCriticalSection m_lock;
};
