#include "Language/CLanguageSupportImpl.h"
#include <string>

CLanguageSupportImpl::CLanguageSupportImpl() = default;

CLanguageSupportImpl::~CLanguageSupportImpl() { m_texts.clear(); }

bool CLanguageSupportImpl::HasText(std::u16string_view key)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_texts.find(key) != m_texts.end();
}

std::u16string CLanguageSupportImpl::GetText(std::u16string_view key)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto it = m_texts.find(key);
    if (it != m_texts.end()) return it->second;
    return m_missingTextPrefix + std::u16string(key);
}

std::u16string CLanguageSupportImpl::GetErrorTextKey(WORD code)
{
    const std::string digits = std::to_string(code);
    return u"ERROR_TEXT_" + std::u16string(digits.begin(), digits.end());
}

std::u16string CLanguageSupportImpl::GetLanguage() { return m_language; }

std::u16string CLanguageSupportImpl::GetSourceFile() { return m_sourceFile; }

void CLanguageSupportImpl::Clear()
{
    m_texts.clear();
    m_sourceFile.clear();
    m_language.clear();
}

void CLanguageSupportImpl::SetMissingTextPrefix(std::u16string_view prefix) { m_missingTextPrefix = prefix; }

void CLanguageSupportImpl::SetText(std::u16string_view key, std::u16string_view text)
{
    m_texts.insert_or_assign(std::u16string(key), std::u16string(text));
}

void CLanguageSupportImpl::SetLanguageFromFile(std::u16string_view, std::u16string_view, bool) {}
void CLanguageSupportImpl::SetLanguageFromBinaryFile(std::u16string_view, bool) {}
void CLanguageSupportImpl::SetLanguageFromString(std::u16string_view, std::u16string_view, bool) {}
void CLanguageSupportImpl::SetLanguage(std::u16string_view, std::u16string_view, bool) {}
void CLanguageSupportImpl::SetLanguageBinary(std::u16string_view, bool) {}
void CLanguageSupportImpl::SetLanguageText(std::u16string_view, std::u16string_view, bool) {}

CLanguageSupport& CLanguageSupport::Instance()
{
    static CLanguageSupportImpl instance;
    return instance;
}

std::u16string GetLanguageText(std::u16string_view key) { return CLanguageSupport::Instance().GetText(key); }
