/*
 * Fills one table of display texts from an XML document or a compact binary file and answers
 * lookups by key. Each public loader passes its work to a private one, which holds the lock, reads
 * the source, empties the table unless the texts are to be kept, and stores the new texts through
 * SetText. The XML loaders first turn the language's lcid into a code and then pick the locale
 * elements of that code; the binary loader takes its lcid from the file's head. The remembered
 * path lets a repeated request for the same source return without reading again.
 */
#include "Language/CLanguageSupportImpl.h"
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Threading/CAutoLock.h"
#include "Xml/CXMLLoaderImpl.h"
#include "wtext.h"

CLanguageSupportImpl::CLanguageSupportImpl() = default;

CLanguageSupportImpl::~CLanguageSupportImpl() { m_texts.clear(); }

bool CLanguageSupportImpl::HasText(std::u16string_view key)
{
    CAutoLock guard(m_lock);
    return m_texts.find(key) != m_texts.end();
}

// An unknown key is no error: with the initial prefix, a missing "OK" comes back as "##OK", so the
// gap shows in the display. The result is a copy and stays valid when the table is reloaded.
std::u16string CLanguageSupportImpl::GetText(std::u16string_view key)
{
    CAutoLock guard(m_lock);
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

// Forgetting the source file along with the texts matters: otherwise the next load of the same
// path would return early and leave the table empty.
void CLanguageSupportImpl::Clear()
{
    m_texts.clear();
    m_sourceFile.clear();
    m_language.clear();
}

void CLanguageSupportImpl::SetMissingTextPrefix(std::u16string_view prefix) { m_missingTextPrefix = prefix; }

// A key that is already present gets the new text, so when a loader keeps the old texts, the later
// source wins for shared keys and the other entries stay.
void CLanguageSupportImpl::SetText(std::u16string_view key, std::u16string_view text)
{
    m_texts.insert_or_assign(std::u16string(key), std::u16string(text));
}

namespace {

// Both the XML file loader and the binary loader report their errors under this location.
const char16_t* const kSetLanguage = u"CLanguageSupportImpl::SetLanguage";

std::u16string Decimal(unsigned long long value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The code of the language whose lcid is given; error 520 when the document has none.
std::u16string LanguageCode(const plat::xml::IXMLDOMDocumentPtr& document, std::u16string_view lcid,
                            std::u16string_view origin)
{
    // For example, lcid "1031" on a language element with code "de" yields "de", which FillFrom
    // then looks for on the locale elements.
    const plat::xml::IXMLDOMNodePtr code =
        document->selectSingleNode(u"//languages/language[@lcid='" + std::u16string(lcid) + u"']/@code");
    if (!code) throw CBaseException(FormatSourceLocation(origin), ErrorCode::LanguageNotSupported, lcid);
    return code->text();
}

// Little-endian: the bytes 07 04 00 00 give 0x0407, which is 1031. Each byte is widened before its
// shift so that the top one cannot run into a sign bit. The caller ensures that four bytes are
// there.
std::uint32_t ReadUInt32(const std::vector<BYTE>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// UTF-16 units from the bytes, up to the first zero unit.
std::u16string ReadText(const std::vector<BYTE>& bytes, std::size_t at, std::size_t units)
{
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t c = static_cast<char16_t>(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8);
        if (c == 0) break;
        text += c;
    }
    return text;
}

} // namespace

void CLanguageSupportImpl::SetLanguageFromFile(std::u16string_view path, std::u16string_view lcid, bool keep)
{
    GuardRethrow(FormatSourceLocation(u"CLanguageSupportImpl::SetLanguageFromFile"),
                 [&] { SetLanguage(path, lcid, keep); });
}

void CLanguageSupportImpl::SetLanguageFromString(std::u16string_view xml, std::u16string_view lcid, bool keep)
{
    GuardRethrow(FormatSourceLocation(u"CLanguageSupportImpl::SetLanguageFromString"),
                 [&] { SetLanguageText(xml, lcid, keep); });
}

void CLanguageSupportImpl::SetLanguageFromBinaryFile(std::u16string_view path, bool keep)
{
    GuardRethrow(FormatSourceLocation(u"CLanguageSupportImpl::SetLanguageFromBinaryFile"),
                 [&] { SetLanguageBinary(path, keep); });
}

// The key sits on the parent of each locale element, the text in the locale itself. Parents
// without a key attribute share the empty key, where the last one stays.
void CLanguageSupportImpl::FillFrom(const plat::xml::IXMLDOMDocumentPtr& document, std::u16string_view code)
{
    const plat::xml::IXMLDOMNodeListPtr locales =
        document->selectNodes(u"//locale[@code='" + std::u16string(code) + u"']");
    for (const plat::xml::IXMLDOMNodePtr& locale : *locales) {
        const plat::xml::IXMLDOMNodePtr key = locale->selectSingleNode(u"../@key");
        SetText(key ? key->text() : std::u16string(), locale->text());
    }
}

void CLanguageSupportImpl::SetLanguage(std::u16string_view path, std::u16string_view lcid, bool keep)
{
    CAutoLock guard(m_lock);
    // Path and lcid must both match, since one XML file can hold several languages. Texts changed
    // through SetText since that load are left as they are.
    if (path == m_sourceFile && lcid == m_language) return;
    CXMLLoaderImpl loader;
    loader.SetResolveExternals(true);
    const plat::xml::IXMLDOMDocumentPtr document = loader.LoadFromFile(path, false);
    if (!document)
        throw CBaseException(FormatSourceLocation(kSetLanguage), ErrorCode::MissingResource, loader.GetLastErrorText());
    // Looked up before the table is emptied, so an unreadable document or an unsupported language
    // leaves the previous texts in place.
    const std::u16string code = LanguageCode(document, lcid, kSetLanguage);
    if (!keep) Clear();
    FillFrom(document, code);
    m_sourceFile = path;
    m_language = lcid;
}

void CLanguageSupportImpl::SetLanguageText(std::u16string_view xml, std::u16string_view lcid, bool keep)
{
    const char16_t* const origin = u"CLanguageSupportImpl::SetLanguageFromString";
    CAutoLock guard(m_lock);
    CXMLLoaderImpl loader;
    loader.SetResolveExternals(true);
    const plat::xml::IXMLDOMDocumentPtr document = loader.LoadFromString(xml, false);
    if (!document)
        throw CBaseException(FormatSourceLocation(origin), ErrorCode::MissingResource, loader.GetLastErrorText());
    const std::u16string code = LanguageCode(document, lcid, origin);
    if (!keep) Clear();
    FillFrom(document, code);
    // These texts come from no file; with the path emptied, a later request for the file loaded
    // earlier reads it again.
    m_sourceFile.clear();
    m_language = lcid;
}

void CLanguageSupportImpl::SetLanguageBinary(std::u16string_view path, bool keep)
{
    CAutoLock guard(m_lock);
    // The path alone decides here, because a binary file names its own single language.
    if (path == m_sourceFile) return;
    const std::string fileName = plat::Utf16ToUtf8(path);
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) {
        // The file's absence is reported with the table's code and the system's reason.
        const DWORD error = plat::Win32ErrorFromErrno(errno);
        throw CBaseException(FormatSourceLocation(kSetLanguage), ErrorCode::MissingFile, SystemErrorMessage(error));
    }
    // Closes the file on every way out from here, including the throws below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
    struct stat info{};
    if (::fstat(::fileno(file), &info) != 0)
        throw CBaseException(FormatSourceLocation(kSetLanguage), ErrorCode::MissingFile,
                             SystemErrorMessage(plat::Win32ErrorFromErrno(errno)));
    const unsigned long long size = static_cast<unsigned long long>(info.st_size);
    if (size >= 0x100000000ull) throw CBaseException(FormatSourceLocation(kSetLanguage), ErrorCode::OutOfMemory, u"");
    if (!keep) Clear();
    std::vector<BYTE> bytes(static_cast<std::size_t>(size));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        throw CBaseException(FormatSourceLocation(kSetLanguage), ErrorCode::MissingFile,
                             SystemErrorMessage(ERROR_INVALID_DATA));
    // The first four bytes are the lcid. A file with no more than these adds no texts and leaves
    // the language unset, or unchanged when the old texts are kept.
    if (size > 4) {
        m_language = Decimal(ReadUInt32(bytes, 0));
        // Every field of a record must end before the end of the file; a record that does not
        // ends the reading, and the texts read before it stay.
        unsigned long long at = 4;
        // A record is a key length, the key, a zero unit, a text length, the text and a zero unit,
        // with lengths in UTF-16 units. For key "AB" and text "X" at 4: the key is at 8, the text
        // length at 14, the text at 18 and the next record at 22. The 64-bit positions cannot
        // wrap, even with the largest 32-bit length.
        while (at < size) {
            if (at + 4 >= size) break;
            const unsigned long long keyUnits = ReadUInt32(bytes, at);
            const unsigned long long keyAt = at + 4;
            if (keyAt + 2 * keyUnits >= size) break;
            const unsigned long long textLengthAt = keyAt + 2 * keyUnits + 2;
            if (textLengthAt + 4 >= size) break;
            const unsigned long long textUnits = ReadUInt32(bytes, textLengthAt);
            const unsigned long long textAt = textLengthAt + 4;
            if (textAt + 2 * textUnits >= size) break;
            SetText(ReadText(bytes, keyAt, keyUnits), ReadText(bytes, textAt, textUnits));
            // Moves on by the stored length, even where ReadText stopped earlier at a zero unit.
            at = textAt + 2 * textUnits + 2;
        }
    }
    m_sourceFile = path;
}

CLanguageSupport& CLanguageSupport::Instance()
{
    // Built on the first call and shared by all callers until the program ends.
    static CLanguageSupportImpl instance;
    return instance;
}

std::u16string GetLanguageText(std::u16string_view key) { return CLanguageSupport::Instance().GetText(key); }
