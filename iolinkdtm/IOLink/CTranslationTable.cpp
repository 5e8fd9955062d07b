#include "IOLink/CTranslationTable.h"
#include <utility>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include "Utilities/ModulePaths.h"
#include "wtext.h"

namespace {

constexpr std::u16string_view kLanguagesStart = u"<SupportedLanguages>";
constexpr std::u16string_view kLanguagesEnd = u"</SupportedLanguages>";
constexpr std::u16string_view kTranslationEnd = u"</Translation>";
constexpr std::u16string_view kEntry = u"<Entry";
constexpr std::u16string_view kDefaultLanguage = u"en";

// The whole file as UTF-16: little-endian with or without its byte-order mark, or UTF-8 behind
// a UTF-8 mark. The text ends at its first zero character, as a terminated buffer would.
std::optional<std::u16string> ReadUnicodeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    std::u16string text;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = plat::Utf8ToUtf16(std::string_view(bytes).substr(3));
    } else {
        const std::size_t start = bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0 ? 2 : 0;
        text.reserve(bytes.size() / 2);
        for (std::size_t i = start; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    const std::size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos) text.resize(zero);
    return text;
}

// The value of an attribute inside the tag that starts at `tag`: the text after `name` and its
// opening quote up to the next double quote. Searching stops at the tag's end, so an entry that
// lacks the attribute never borrows the next entry's.
std::optional<std::u16string> AttributeValue(const std::u16string& text, std::size_t tag, std::u16string_view name)
{
    const std::size_t tagEnd = text.find(u'>', tag);
    const std::size_t at = text.find(name, tag);
    if (at == std::u16string::npos || at > tagEnd) return std::nullopt;
    const std::size_t start = at + name.size() + 1;
    if (start > text.size()) return std::nullopt;
    const std::size_t end = text.find(u'"', start);
    return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

// A value as the file writes it with its five entities ("&amp;" and so on) read back.
std::u16string Unescaped(std::u16string_view value)
{
    static constexpr std::pair<std::u16string_view, char16_t> kEntities[] = {
        {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
    std::u16string text;
    for (std::size_t i = 0; i < value.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (value.substr(i, entity.size()) != entity) continue;
            text += c;
            i += entity.size();
            replaced = true;
            break;
        }
        if (!replaced) text += value[i++];
    }
    return text;
}

// A number as "%i" reads it: decimal, or hexadecimal after "0x", or octal after "0".
std::optional<int> ScanInteger(std::u16string_view value)
{
    const std::string ansi = plat::Utf16ToAnsi(value);
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(ansi.c_str(), &end, 0);
    if (end == ansi.c_str()) return std::nullopt;
    if (errno == ERANGE || number > INT_MAX || number < INT_MIN) return number < 0 ? INT_MIN : INT_MAX;
    return static_cast<int>(number);
}

// The start positions of the "<Entry" tags after `from` and before the end tag that follows it;
// none when that end tag is missing.
std::vector<std::size_t> EntriesBefore(const std::u16string& text, std::size_t from, std::u16string_view endTag,
                                       std::size_t limit)
{
    std::vector<std::size_t> entries;
    const std::size_t end = text.find(endTag, from);
    if (end == std::u16string::npos) return entries;
    for (std::size_t pos = from; entries.size() < limit;) {
        const std::size_t entry = text.find(kEntry, pos);
        if (entry == std::u16string::npos || entry > end) break;
        entries.push_back(entry);
        pos = entry + 1;
    }
    return entries;
}

} // namespace

int CTranslationTable::Load(const std::string& path)
{
    m_languages.clear();
    m_translations.clear();
    const std::optional<std::u16string> file = ReadUnicodeFile(path);
    if (!file) return 0;
    const std::u16string& text = *file;

    const std::size_t languages = text.find(kLanguagesStart);
    if (languages != std::u16string::npos) {
        for (std::size_t entry : EntriesBefore(text, languages, kLanguagesEnd, kMaxLanguages)) {
            const std::optional<std::u16string> id = AttributeValue(text, entry, u"id=");
            const std::optional<int> identifier = id ? ScanInteger(*id) : std::nullopt;
            if (!identifier) continue;
            m_languages.push_back({*identifier, AttributeValue(text, entry, u"lang=").value_or(u"")});
        }
    }

    for (const std::u16string_view name : kKeys) {
        const std::size_t key = text.find(name);
        if (key == std::u16string::npos) continue;
        for (std::size_t entry : EntriesBefore(text, key, kTranslationEnd, kMaxTranslations)) {
            std::optional<std::u16string> language = AttributeValue(text, entry, u"lang=");
            std::optional<std::u16string> translation = AttributeValue(text, entry, u"translation=");
            if (!language || !translation) continue;
            m_translations.push_back({std::move(*language), std::u16string(name), Unescaped(*translation)});
        }
    }
    return GetLanguageCount();
}

std::string CTranslationTable::FilePathIn(std::string_view directory) { return JoinPath(directory, kFileName); }

std::u16string CTranslationTable::GetLanguageIdText(int index) const
{
    if (index < 0 || index >= GetLanguageCount()) return u"1031";
    return plat::AnsiToUtf16(std::to_string(m_languages[static_cast<std::size_t>(index)].identifier));
}

std::u16string CTranslationTable::GetTranslationOr(int identifier, std::u16string_view key,
                                                   std::u16string_view otherwise) const
{
    // A language's variants (German of Switzerland, English of Britain) share its texts.
    constexpr int kPrimary = 0x3FF;
    for (const Language& language : m_languages) {
        if ((language.identifier & kPrimary) != (identifier & kPrimary)) continue;
        for (const Translation& t : m_translations)
            if (t.key == key && t.language == language.code) return t.text;
    }
    return std::u16string(otherwise);
}

std::u16string CTranslationTable::GetTranslation(int identifier, std::u16string_view key) const
{
    std::u16string_view code = kDefaultLanguage;
    for (const Language& language : m_languages)
        if (language.identifier == identifier) code = language.code;
    for (const Translation& t : m_translations)
        if (t.key == key && t.language == code) return t.text;
    for (const Translation& t : m_translations)
        if (t.key == key && t.language == kDefaultLanguage) return t.text;
    return u"unknown";
}
