/*
 * Checks the language text table and the translator that replaces XML attribute values from it. A
 * table is filled by single entries, by XML or by a binary file of length-prefixed records, and a
 * lookup without a match answers the key behind a prefix, so misses show up as plain strings. The
 * loading tests work on tables of their own, while the translator uses the process-wide instance,
 * which has to be left empty for other tests. Failed loads are judged by error code, location
 * chain and an entry that must survive.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <thread>
#include <vector>
#include "tests/support/TestSupport.h"
#include "Exceptions/CBaseException.h"
#include "Language/CLanguageSupportImpl.h"
#include "Language/CTranslator.h"

using testsupport::Caught;
using testsupport::N;
using testsupport::TempDir;
using testsupport::U;

namespace {

// German lists Hello twice and the later entry wins, so the expected text is Grüß Gott and not
// Hallo. Size has no English locale, which makes it the key that goes missing under 1033.
const char* const kLanguages = R"(<?xml version="1.0"?>
<texts>
  <languages>
    <language lcid="1031" code="de"/>
    <language lcid="1033" code="en"/>
  </languages>
  <text key="Hello"><locale code="de">Hallo</locale><locale code="en">Hello</locale></text>
  <text key="Size"><locale code="de">Größe</locale></text>
  <text key="Hello"><locale code="de">Grüß Gott</locale></text>
</texts>
)";

// Builds one binary record: key, then text, each as a 32-bit count of UTF-16 units, the units low
// byte first, and a zero unit that the count leaves out. Key A with text Alpha takes 4+2+2 and
// 4+10+2 bytes, 24 in all.
std::string Record(const std::u16string& key, const std::u16string& text, bool textTerminator = true)
{
    std::string bytes;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    auto putText = [&](const std::u16string& s, bool terminator) {
        put32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        if (terminator) bytes += std::string(2, '\0');
    };
    putText(key, true);
    putText(text, textTerminator);
    return bytes;
}

// The bytes 07 04 00 00, low byte first, are 0x0407 or 1031. The explicit length is needed because
// construction from a plain C string would stop at the first zero byte.
const std::string kLcid1031("\x07\x04\x00\x00", 4);

} // namespace

TEST(CLanguageSupport, EmptyTableAnswersThePrefixedKey)
{
    // The shared instance must still be empty here, so a test that adds text to it has to clear it
    // again.
    CLanguageSupport& global = CLanguageSupport::Instance();
    EXPECT_EQ(global.GetText(u"SignalErrorNoInterface"), u"##SignalErrorNoInterface");
    EXPECT_EQ(GetLanguageText(u"X"), u"##X");
    EXPECT_FALSE(global.HasText(u"ERROR_TEXT_526"));
    EXPECT_EQ(global.GetLanguage(), u"");
    EXPECT_EQ(global.GetErrorTextKey(538), u"ERROR_TEXT_538");

    CLanguageSupportImpl table;
    table.SetMissingTextPrefix(u"?");
    EXPECT_EQ(table.GetText(u"k"), u"?k");
    table.SetText(u"k", u"v");
    EXPECT_TRUE(table.HasText(u"k"));
    EXPECT_FALSE(table.HasText(u"K"));
    EXPECT_EQ(table.GetText(u"k"), u"v");
}

TEST(CLanguageSupport, LoadsALanguageFromXmlFileAndText)
{
    TempDir dir;
    const std::string file = dir.Write("texts.xml", kLanguages);
    CLanguageSupportImpl table;
    table.SetLanguageFromFile(U(file), u"1031", false);
    EXPECT_EQ(table.GetText(u"Hello"), u"Grüß Gott");
    EXPECT_EQ(table.GetText(u"Size"), u"Größe");
    EXPECT_EQ(table.GetLanguage(), u"1031");
    EXPECT_EQ(table.GetSourceFile(), U(file));

    // The same file and language again does nothing, even when the file has changed.
    dir.Write("texts.xml", "not xml");
    table.SetLanguageFromFile(U(file), u"1031", false);
    EXPECT_EQ(table.GetText(u"Size"), u"Größe");

    // Passing false replaces the table: the German Size is gone and no English one takes its
    // place. Loading from a string also resets the source file.
    table.SetLanguageFromString(U(kLanguages), u"1033", false);
    EXPECT_EQ(table.GetText(u"Hello"), u"Hello");
    EXPECT_EQ(table.GetText(u"Size"), u"##Size");
    EXPECT_EQ(table.GetSourceFile(), u"");
    table.SetLanguageFromString(U(kLanguages), u"1031", true);
    EXPECT_EQ(table.GetText(u"Hello"), u"Grüß Gott");
    table.Clear();
    EXPECT_EQ(table.GetLanguage(), u"");
    EXPECT_FALSE(table.HasText(u"Hello"));
}

TEST(CLanguageSupport, LoadingFailuresCarryTheirCodesAndOrigins)
{
    TempDir dir;
    CLanguageSupportImpl table;
    // Witness that a failed load leaves the table alone: the loads below all pass false, which on
    // success would have removed this entry.
    table.SetText(u"kept", u"yes");

    const CBaseException unsupported = Caught([&] { table.SetLanguageFromString(U(kLanguages), u"1040", false); });
    EXPECT_EQ(unsupported.GetErrorCode(), 520);
    EXPECT_EQ(unsupported.GetText(), u"1040");
    EXPECT_EQ(N(unsupported.GetMessage()), "Language is not supported");
    const std::string chain = N(unsupported.GetLocation());
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(chain.rfind("CLanguageSupportImpl::SetLanguageFromString (", 0), 0u) << chain;
    EXPECT_NE(chain.find("\nCLanguageSupportImpl::SetLanguageFromString ("), std::string::npos) << chain;
    EXPECT_TRUE(table.HasText(u"kept"));

    const std::string broken = dir.Write("broken.xml", "<texts>");
    const CBaseException parse = Caught([&] { table.SetLanguageFromFile(U(broken), u"1031", false); });
    EXPECT_EQ(parse.GetErrorCode(), 526);
    EXPECT_EQ(N(parse.GetText()).rfind("Error #: ", 0), 0u);
    EXPECT_EQ(N(parse.GetLocation()).rfind("CLanguageSupportImpl::SetLanguageFromFile (", 0), 0u);

    const CBaseException missing =
        Caught([&] { table.SetLanguageFromBinaryFile(U(dir.Path() + "/missing.bin"), false); });
    EXPECT_EQ(missing.GetErrorCode(), 572);
    EXPECT_EQ(N(missing.GetMessage()), "Missing File");
    EXPECT_EQ(missing.GetText(), u"The system cannot find the file specified.");
    const std::string binChain = N(missing.GetLocation());
    EXPECT_EQ(binChain.rfind("CLanguageSupportImpl::SetLanguageFromBinaryFile (", 0), 0u);
    EXPECT_NE(binChain.find("\nCLanguageSupportImpl::SetLanguage ("), std::string::npos);
    EXPECT_TRUE(table.HasText(u"kept"));
}

TEST(CLanguageSupport, BinaryFilesKeepTheRecordsReadBeforeABrokenOne)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<std::u16string, std::u16string>> present;
        std::vector<std::u16string> absent;
        const char16_t* language;
    };
    // The records take 24 and 22 bytes. Dropping the last 12 leaves 10 of the second: its complete
    // key and half of the text count, so B has no text and must not appear.
    const std::string two = Record(u"A", u"Alpha") + Record(u"B", u"Beta");
    // The count written is 6 and covers the zero and the tail behind it, yet the entry is found
    // under Z because the key ends at its first zero unit.
    const std::string withZero = Record(std::u16string(u"Z\0tail", 6), u"zed");
    // A damaged record ends the load without an error. The count FF FF FF 7F claims 2147483647
    // units where one follows. With only the lcid in the file the language stays empty, although
    // the path is still recorded.
    const Case cases[] = {
        {"whole", kLcid1031 + two, {{u"A", u"Alpha"}, {u"B", u"Beta"}}, {}, u"1031"},
        {"last text without terminator", kLcid1031 + Record(u"A", u"Alpha") + Record(u"B", u"Beta", false),
         {{u"A", u"Alpha"}}, {u"B"}, u"1031"},
        {"cut in a key", kLcid1031 + two.substr(0, two.size() - 12), {{u"A", u"Alpha"}}, {u"B"}, u"1031"},
        {"key length past the end", kLcid1031 + Record(u"A", u"Alpha") + std::string("\xFF\xFF\xFF\x7F\x41\x00", 6),
         {{u"A", u"Alpha"}}, {}, u"1031"},
        {"read up to the terminator", kLcid1031 + withZero, {{u"Z", u"zed"}}, {}, u"1031"},
        {"only the lcid", kLcid1031, {}, {u"A"}, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("t.bin", c.bytes);
        // Each case needs a new table, since they all write to the same path and a table skips a
        // path it has already loaded.
        CLanguageSupportImpl table;
        table.SetLanguageFromBinaryFile(U(path), false);
        for (const auto& [key, text] : c.present) EXPECT_EQ(table.GetText(key), text);
        for (const std::u16string& key : c.absent) EXPECT_FALSE(table.HasText(key));
        EXPECT_EQ(table.GetLanguage(), c.language);
        EXPECT_EQ(table.GetSourceFile(), U(path));
    }
}

TEST(CLanguageSupport, BinaryFileLoadsOnceAndKeepsOrReplacesTheTable)
{
    TempDir dir;
    const std::string first = dir.Write("first.bin", kLcid1031 + Record(u"A", u"Alpha"));
    const std::string second = dir.Write("second.bin", std::string("\x09\x04\x00\x00", 4) + Record(u"B", u"Beta"));
    CLanguageSupportImpl table;
    table.SetText(u"old", u"text");
    table.SetLanguageFromBinaryFile(U(first), true);
    EXPECT_TRUE(table.HasText(u"old"));
    EXPECT_EQ(table.GetText(u"A"), u"Alpha");

    // The same path again reads nothing, even when the file has changed meanwhile.
    dir.Write("first.bin", kLcid1031 + Record(u"A", u"Changed"));
    table.SetLanguageFromBinaryFile(U(first), false);
    EXPECT_EQ(table.GetText(u"A"), u"Alpha");
    EXPECT_TRUE(table.HasText(u"old"));

    table.SetLanguageFromBinaryFile(U(second), false);
    EXPECT_FALSE(table.HasText(u"old"));
    EXPECT_FALSE(table.HasText(u"A"));
    EXPECT_EQ(table.GetText(u"B"), u"Beta");
    EXPECT_EQ(table.GetLanguage(), u"1033");
}

// 0x100000000 is 4294967296, one more than a 32-bit unsigned size can hold; cut to 32 bits it
// would look like an empty file.
TEST(CLanguageSupport, BinaryFileOf4GiBIsRefusedBeforeReading)
{
    TempDir dir;
    const std::string path = dir.Write("huge.bin", kLcid1031);
    // A sparse file: the size is announced without the bytes being there.
    ASSERT_EQ(::truncate(path.c_str(), 0x100000000LL), 0);
    CLanguageSupportImpl table;
    table.SetText(u"kept", u"yes");
    const CBaseException tooLarge = Caught([&] { table.SetLanguageFromBinaryFile(U(path), false); });
    EXPECT_EQ(tooLarge.GetErrorCode(), 515);
    EXPECT_EQ(tooLarge.GetText(), u"");
    EXPECT_EQ(N(tooLarge.GetMessage()), "Out of memory");
    EXPECT_TRUE(table.HasText(u"kept"));
    EXPECT_EQ(table.GetSourceFile(), u"");
}

TEST(CLanguageSupport, ReadersNeverSeeATableHalfLoaded)
{
    CLanguageSupportImpl table;
    // Loaded before the readers start, because a lookup in the empty table would count as a miss.
    table.SetLanguageFromString(U(kLanguages), u"1031", false);
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                // Each load clears the table before it fills it again, under the same hold.
                if (table.GetText(u"Hello") == u"##Hello") ++misses;
            }
        });
    // Both languages have Hello, so a reader can miss it only while the table is cleared. The last
    // round, i = 39, is odd and loads 1031, hence the German text at the end.
    for (int i = 0; i < 40; ++i) table.SetLanguageFromString(U(kLanguages), i % 2 ? u"1031" : u"1033", false);
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(table.GetText(u"Hello"), u"Grüß Gott");
}

TEST(CTranslator, ReplacesKeysInBracesOnly)
{
    auto document = plat::xml::NewDOMDocument();
    ASSERT_TRUE(document->loadXML(u"<a t=\"{SignalErrorNoInterface}\"><b e=\"{}\" o=\"{open\" w=\"word\"/></a>"));
    const plat::xml::IXMLDOMNodePtr b = document->selectSingleNode(u"//b");
    // The node handed in is b, yet the attribute of its parent is replaced too. {} is an empty key
    // and gives the bare prefix; {open lacks its closing brace and word has none, so both stay.
    EXPECT_EQ(CTranslator::TranslateAttributeValues(b), b);
    EXPECT_EQ(N(document->xml()).find("<a t=\"##SignalErrorNoInterface\"><b e=\"##\" o=\"{open\" w=\"word\"/></a>") !=
                  std::string::npos,
              true)
        << N(document->xml());

    CLanguageSupport::Instance().SetText(u"Title", u"Überschrift");
    ASSERT_TRUE(document->loadXML(u"<a t=\"{Title}\"/>"));
    CTranslator::TranslateAttributeValues(document);
    EXPECT_EQ(document->documentElement()->getAttribute(u"t").value_or(u""), u"Überschrift");
    // Removes Title from the shared instance, which outlives this test.
    CLanguageSupport::Instance().Clear();

    const CBaseException none = Caught([] { CTranslator::TranslateAttributeValues(nullptr); });
    EXPECT_EQ(none.GetErrorCode(), 551);
    EXPECT_EQ(N(none.GetLocation()).rfind("CTranslator::TranslateAttributeValues (", 0), 0u);
}
