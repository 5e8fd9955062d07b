// The DTM's translation table: the languages and the no-master message out of a UTF-16 file.
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include "IOLink/CTranslationTable.h"
#include "tests/support/TestSupport.h"
#include "wtext.h"

namespace {

// Builds small translation files from string fragments, writes them to a temporary directory and
// checks what CTranslationTable makes of them. FileText wraps the fragments of Lang and Text into
// a document, Encode turns that into bytes, and the fixture's Load hands back a table read from
// them. Two tests do without the fixture: one loads the file named by VARNEX_TRANSLATION_FILE, the
// other a path that does not exist. Lookups are expected to go from an identifier to its language
// code, then to that code's text, with English and "unknown" behind it.
enum class Encoding { Utf16WithMark, Utf16, Utf8WithMark };

// A translation file with these entries of SupportedLanguages and of the no-master message.
std::string FileText(const std::string& languages, const std::string& translations)
{
    // The translation "Later" follows the wanted one on purpose: a reader that ran past the end of
    // its own element would take the English "not this" where a case expects "unknown".
    return "<?xml version=\"1.0\"?>\r\n<DTMTranslation>\r\n<SupportedLanguages>" + languages +
           "</SupportedLanguages>\r\n<TranslationList>\r\n<Translation id=\"SignalErrorNoInterface\">" + translations +
           "</Translation>\r\n<Translation id=\"Later\"><Entry lang=\"en\" translation=\"not this\"/></Translation>\r\n"
           "</TranslationList>\r\n</DTMTranslation>\r\n";
}

std::string Encode(const std::string& utf8, Encoding encoding)
{
    // The input is UTF-8 already, so it passes through unchanged behind its mark.
    if (encoding == Encoding::Utf8WithMark) return "\xEF\xBB\xBF" + utf8;
    std::string bytes = encoding == Encoding::Utf16WithMark ? "\xFF\xFE" : "";
    // Little endian, low byte first: U+00FC becomes FC 00 and '<' becomes 3C 00. The explicit
    // split keeps the bytes independent of the host's byte order.
    for (char16_t c : plat::Utf8ToUtf16(utf8)) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The code ties a language to its texts, the number to the identifier asked for. Neither this nor
// Text escapes its arguments, so they must hold no markup characters.
std::string Lang(const std::string& code, int id) { return "<Entry lang=\"" + code + "\" id=\"" + std::to_string(id) + "\"/>"; }
std::string Text(const std::string& code, const std::string& text)
{
    return "<Entry lang=\"" + code + "\" translation=\"" + text + "\"/>";
}

class TranslationTableTest : public ::testing::Test {
protected:
    CTranslationTable Load(const std::string& languages, const std::string& translations,
                           Encoding encoding = Encoding::Utf16WithMark)
    {
        CTranslationTable table;
        // The counter gives each load a name of its own (t1.xml, t2.xml), so that a test may load
        // repeatedly without overwriting an earlier file.
        table.Load(dir.Write("t" + std::to_string(++files) + ".xml", Encode(FileText(languages, translations), encoding)));
        return table;
    }
    testsupport::TempDir dir;
    int files = 0;
};

TEST(TranslationTable, ReadsTheLanguagesAndTheNoMasterMessageOfTheShippedFile)
{
    CTranslationTable table;
    // Load answers the number of languages read.
    EXPECT_EQ(table.Load(VARNEX_TRANSLATION_FILE), 2);
    EXPECT_EQ(table.GetLanguageIdText(0), u"1031");
    EXPECT_EQ(table.GetLanguageIdText(1), u"1033");
    // An index past the end or below zero answers 1031, as an empty table does, instead of
    // failing.
    EXPECT_EQ(table.GetLanguageIdText(2), u"1031");
    EXPECT_EQ(table.GetLanguageIdText(-1), u"1031");
    // Only the entries of the DTM's own keys are kept: one text per language, the German one in German.
    EXPECT_EQ(table.GetTranslationCount(), 2 * static_cast<int>(std::size(CTranslationTable::kKeys)));
    const std::u16string key(CTranslationTable::kNoInterfaceKey);
    const std::u16string german = table.GetTranslation(1031, key);
    const std::u16string english = table.GetTranslation(1033, key);
    // Checked before the two are compared and searched, so that a missing text shows up as such.
    EXPECT_NE(german, u"unknown");
    EXPECT_NE(english, u"unknown");
    EXPECT_NE(german, english);
    EXPECT_NE(german.find(u"\u00FC"), std::u16string::npos) << "the file's umlauts read as such";
    // The file has no entry for 1036, and GetTranslation then answers the English text;
    // GetTranslationOr below keeps the caller's fallback for the same identifier.
    EXPECT_EQ(table.GetTranslation(1036, key), english);
    EXPECT_EQ(table.GetTranslation(1031, u"FRMGeneral"), u"unknown") << "the DTM keeps its own texts only";

    // The functions' names: the German ones as the functions document has always named them.
    const struct {
        std::u16string_view key;
        const char16_t* german;
        const char16_t* english;
    } names[] = {{CTranslationTable::kConfigurationKey, u"Konfiguration", u"Configuration"},
                 {CTranslationTable::kExpertModeKey, u"Experten Modus", u"Expert Mode"},
                 {CTranslationTable::kAboutKey, u"Info \u00FCber", u"About"}};
    for (const auto& n : names) {
        EXPECT_EQ(table.GetTranslationOr(1031, n.key, u"-"), n.german);
        EXPECT_EQ(table.GetTranslationOr(1033, n.key, u"-"), n.english);
        // 2057 is 0x809 and 1033 is 0x409: Windows identifiers with the same primary language, 9,
        // in their low ten bits. 1036 is 0x40C, whose primary language is another, so it gets "-".
        EXPECT_EQ(table.GetTranslationOr(2057, n.key, u"-"), n.english) << "English of Britain";
        EXPECT_EQ(table.GetTranslationOr(1036, n.key, u"-"), u"-") << "a language the file lacks keeps the fallback";
    }
}

TEST(TranslationTable, AFileThatCannotBeReadLeavesTheTableEmpty)
{
    CTranslationTable table;
    // A failed load throws nothing: it answers 0, and the lookups after it give their defaults.
    EXPECT_EQ(table.Load("/nonexistent/DTMTranslation.xml"), 0);
    EXPECT_EQ(table.GetLanguageIdText(0), u"1031");
    EXPECT_EQ(table.GetTranslation(1033, CTranslationTable::kNoInterfaceKey), u"unknown");
    // The directory ends in a slash already, and no second one is added.
    EXPECT_EQ(CTranslationTable::FilePathIn("/opt/varnex/"), "/opt/varnex/DTMTranslation.xml");
}

TEST_F(TranslationTableTest, TheFileIsUtf16WithOrWithoutItsMark)
{
    for (Encoding encoding : {Encoding::Utf16WithMark, Encoding::Utf16, Encoding::Utf8WithMark}) {
        // The umlaut shows whether the encoding was recognised, as plain ASCII alone might not.
        // Its literal is split before "fen" because a hexadecimal escape takes all hex digits that
        // follow, and 'f' and 'e' are such digits.
        const CTranslationTable table = Load(Lang("de", 1031) + Lang("en", 1033),
                                             Text("de", "pr\xC3\xBC" "fen") + Text("en", "check"), encoding);
        EXPECT_EQ(table.GetLanguageCount(), 2) << int(encoding);
        EXPECT_EQ(table.GetTranslation(1031, CTranslationTable::kNoInterfaceKey), u"pr\u00FCfen") << int(encoding);
    }
}

TEST_F(TranslationTableTest, TheLanguageOfTheIdentifierIsLookedUpThenEnglishThenUnknown)
{
    const std::u16string key(CTranslationTable::kNoInterfaceKey);
    struct Case {
        const char* name;
        std::string languages, translations;
        int identifier;
        std::u16string expected;
    };
    // Two rules run in opposite directions. Among languages the later entry counts: 1031 is listed
    // for "de" and then "at", so the answer is "A". Among texts of one language the first counts.
    // English is found by its code, even where the language list does not name it.
    const Case cases[] = {
        {"the later of two entries with one identifier counts", Lang("de", 1031) + Lang("at", 1031) + Lang("en", 1033),
         Text("de", "D") + Text("at", "A") + Text("en", "E"), 1031, u"A"},
        {"a language without its text falls back to English", Lang("de", 1031) + Lang("fr", 1036),
         Text("de", "D") + Text("en", "E"), 1036, u"E"},
        {"an identifier that is not listed means English", Lang("de", 1031), Text("de", "D") + Text("en", "E"), 2057, u"E"},
        {"three languages and one translation: only that one", Lang("de", 1031) + Lang("en", 1033) + Lang("fr", 1036),
         Text("de", "D"), 1031, u"D"},
        {"three languages and one translation: no English", Lang("de", 1031) + Lang("en", 1033) + Lang("fr", 1036),
         Text("de", "D"), 1033, u"unknown"},
        {"no translation at all", Lang("de", 1031) + Lang("en", 1033), "", 1033, u"unknown"},
        {"the first text of a language wins", Lang("en", 1033), Text("en", "first") + Text("en", "second"), 1033, u"first"},
    };
    for (const Case& c : cases) EXPECT_EQ(Load(c.languages, c.translations).GetTranslation(c.identifier, key), c.expected) << c.name;
}

TEST_F(TranslationTableTest, ListsStopAtTheirLimitsAndTextsAreKeptWhole)
{
    std::string languages;
    // One language and one text more than the limits allow: l0 to l500 carry 2000 to 2500, so
    // index 499 must hold 2499. None of the codes is "en", so the dropped text10 shows as
    // "unknown" and no English text hides the loss.
    for (int i = 0; i < 501; ++i) languages += Lang("l" + std::to_string(i), 2000 + i);
    std::string translations;
    for (int i = 0; i < 11; ++i) translations += Text("l" + std::to_string(i), "text" + std::to_string(i));
    const std::string longCode(150, 'x');
    const std::string longText(300, 'y');
    languages += Lang(longCode, 9999);

    CTranslationTable table = Load(languages, translations);
    EXPECT_EQ(table.GetLanguageCount(), CTranslationTable::kMaxLanguages);
    EXPECT_EQ(table.GetLanguageIdText(499), u"2499");
    EXPECT_EQ(table.GetTranslationCount(), CTranslationTable::kMaxTranslations);
    EXPECT_EQ(table.GetTranslation(2009, CTranslationTable::kNoInterfaceKey), u"text9");
    EXPECT_EQ(table.GetTranslation(2010, CTranslationTable::kNoInterfaceKey), u"unknown");

    // Loaded alone this time, since the long code stood behind the full list before. Code and text
    // must match in full length, or the lookup by identifier would miss.
    table = Load(Lang(longCode, 1031), Text(longCode, longText));
    EXPECT_EQ(table.GetLanguages().at(0).code, plat::Utf8ToUtf16(longCode));
    EXPECT_EQ(table.GetTranslation(1031, CTranslationTable::kNoInterfaceKey), plat::Utf8ToUtf16(longText));
}

TEST_F(TranslationTableTest, EntriesThatBreakTheFormatAreSkippedWithoutTakingTheirNeighboursValues)
{
    // An entry without its identifier does not borrow the next entry's.
    CTranslationTable table = Load("<Entry lang=\"xx\"/>" + Lang("de", 1031), Text("de", "D"));
    // Had "xx" taken the 1031 of its neighbour, it would stand in the list; the entry must go and
    // "de" stay.
    ASSERT_EQ(table.GetLanguageCount(), 1);
    EXPECT_EQ(table.GetLanguages()[0].code, u"de");

    // Without the end of the language list, no language is read.
    CTranslationTable open;
    // The closing tag of SupportedLanguages is missing, though the entry itself is well formed.
    open.Load(dir.Write("open.xml", Encode("<X><SupportedLanguages>" + Lang("de", 1031) + "</X>", Encoding::Utf16)));
    EXPECT_EQ(open.GetLanguageCount(), 0);

    // Identifiers read as the C library reads "%i".
    table = Load("<Entry lang=\"hex\" id=\"0x409\"/>", "");
    ASSERT_EQ(table.GetLanguageCount(), 1);
    EXPECT_EQ(table.GetLanguageIdText(0), u"1033");
}

} // namespace
