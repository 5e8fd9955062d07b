// What the DTM itself needs of its translation file: the languages it lists (for the information
// document) and the translations of the texts the DTM reports on its own: the message for a
// master that cannot be opened, for one another program holds, and the names of its functions. Filled once from the file and read
// only afterwards.
//
// The file is UTF-16 little-endian XML (a byte-order mark is allowed). It is scanned as text, not
// parsed, with the rules its writers keep: attribute values in double quotes right after "=",
// elements named exactly "Entry", "SupportedLanguages" and "Translation".
#pragma once
#include <string>
#include <string_view>
#include <vector>

class CTranslationTable {
public:
    static constexpr int kMaxLanguages = 500;
    static constexpr int kMaxTranslations = 10;
    static constexpr std::string_view kFileName = "DTMTranslation.xml";
    // The keys whose translations are kept.
    static constexpr std::u16string_view kNoInterfaceKey = u"SignalErrorNoInterface";
    // A master that is plugged in, but whose port another program holds.
    static constexpr std::u16string_view kMasterInUseKey = u"SignalErrorMasterInUse";
    static constexpr std::u16string_view kConfigurationKey = u"FunctionNameConfiguration";
    static constexpr std::u16string_view kExpertModeKey = u"FunctionNameExpertMode";
    static constexpr std::u16string_view kAboutKey = u"FunctionNameAbout";
    // A master that has stopped answering (the controls' status bar says the same).
    static constexpr std::u16string_view kNoAnswerKey = u"STATNoAnswer";
    static constexpr std::u16string_view kKeys[] = {kNoInterfaceKey, kMasterInUseKey, kConfigurationKey, kExpertModeKey,
                                                       kAboutKey, kNoAnswerKey};

    struct Language {
        int identifier = 0;  // Windows language identifier, e.g. 1031
        std::u16string code; // e.g. "de"
    };
    struct Translation {
        std::u16string language;
        std::u16string key;
        std::u16string text;
    };

    // Reads the file; a file that cannot be read leaves the table empty. Answers languageCount.
    int Load(const std::string& path);
    // The translation file in a directory (the module's own).
    static std::string FilePathIn(std::string_view directory);

    // The identifier of language `index` in decimal; "1031" for an index outside the list.
    std::u16string GetLanguageIdText(int index) const;
    // The key's text in the language of that identifier, else in English, else "unknown".
    std::u16string GetTranslation(int identifier, std::u16string_view key) const;
    // The key's text in the language of that identifier (any variant of it) only; `otherwise` when
    // the file holds none.
    std::u16string GetTranslationOr(int identifier, std::u16string_view key, std::u16string_view otherwise) const;

    int GetLanguageCount() const { return static_cast<int>(m_languages.size()); }
    int GetTranslationCount() const { return static_cast<int>(m_translations.size()); }
    const std::vector<Language>& GetLanguages() const { return m_languages; }
    const std::vector<Translation>& GetTranslations() const { return m_translations; }

private:
    std::vector<Language> m_languages;
    std::vector<Translation> m_translations;
};
