/*
 * Tests the XML loader through its shared instance: parse error reports, validation against a
 * schema cache, the settings of loaded documents, schema file search, namespace checks and query
 * prefixes. Failed loads throw a CBaseException that carries the report, and the tests catch it
 * with a helper to look at its parts. Schema cache, last error text and the setting for external
 * references belong to the one instance, so they carry over from call to call and from test to
 * test. The fixture clears the cache around each test, while a test that changes another setting
 * has to put it back itself.
 */
#include <algorithm>
#include <filesystem>
#include <thread>
#include "Exceptions/CBaseException.h"
#include "tests/support/TestSupport.h"
#include "Xml/CFdtCommonNamespaceManager.h"
#include "Xml/CNamespaceManager.h"
#include "Xml/CXMLLoaderImpl.h"
#include "comdef.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// A small XDR schema in the form of the FDT schema files: a list of items with a required id.
const char* const kListSchema = R"(<?xml version="1.0"?>
<Schema name="ListSchema" xmlns="urn:xdr-fixture:xml-data" xmlns:dt="urn:xdr-fixture:datatypes">
  <ElementType name="Item" content="empty" model="closed">
    <AttributeType name="id" dt:type="ui1" required="yes"/>
    <attribute type="id"/>
  </ElementType>
  <ElementType name="List" content="eltOnly" model="closed">
    <element type="Item" minOccurs="1" maxOccurs="*"/>
  </ElementType>
</Schema>
)";

// Gives each test an empty schema cache, its own log and its own directory. The cache is cleared
// before and after, because the loader outlives the fixture and tests elsewhere use the same
// instance. TearDown runs before the members are destroyed, so the cache is dropped while the
// schema directory still exists.
class Loader : public ::testing::Test {
protected:
    void SetUp() override { loader.ClearSchemaCache(); }
    void TearDown() override { loader.ClearSchemaCache(); }

    CXMLLoader& loader = CXMLLoader::Instance();
    RecordingLogger log;
    TempDir dir;
};

// Returns a copy of the exception so that several parts of it can be checked. If nothing is
// thrown, the test is marked as failed but goes on with an empty exception. Exceptions of other
// types pass through.
CBaseException CaughtFrom(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CBaseException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return CBaseException();
}

TEST_F(Loader, ParseErrorReportOfAMissingFile)
{
    const std::u16string path = U(dir.Path() + "/missing.xml");
    const CBaseException e = CaughtFrom([&] { loader.LoadFromFile(path, false); });
    // The file was not opened, so line and positions are 0. The report has no source text line
    // because there is no source to quote.
    const std::u16string expected = u"Error #: 800c0006\n Line #: 0\n LinePos #: 0\n Position in File #: 0"
                                    u"\n Reason in File #: The system cannot locate the object specified."
                                    u"\n Document URL #: " + path;
    EXPECT_EQ(e.GetErrorCode(), 526);
    EXPECT_EQ(N(e.GetText()), N(expected));
    // The same report is kept in the loader, for callers that do not have the exception.
    EXPECT_EQ(N(loader.GetLastErrorText()), N(expected));
    EXPECT_NE(N(e.GetLocation()).find("CXMLLoaderImpl::LoadFromFile"), std::string::npos);
}

TEST_F(Loader, ParseErrorReportOfText)
{
    // The fields come from the parser; the report lays them out, and leaves out the empty URL.
    IXMLDOMDocumentPtr probe = NewDOMDocument();
    // Parses the same broken text without the loader, to get the parser's own values. The expected
    // report is built from these, so it does not depend on the parser's wording.
    ASSERT_FALSE(probe->loadXML(u"<a>\n  <b></a>"));
    IXMLDOMParseErrorPtr pe = probe->parseError();
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(pe->errorCode()));

    const CBaseException e = CaughtFrom([&] { loader.LoadFromString(u"<a>\n  <b></a>", false); });
    const std::string expected = std::string("Error #: ") + hex + "\n Line #: " + std::to_string(pe->line()) +
                                 "\n LinePos #: " + std::to_string(pe->linepos()) + "\n Position in File #: " +
                                 std::to_string(pe->filepos()) + "\n Reason in File #: " + N(pe->reason()) +
                                 "\n Source Text #: " + N(pe->srcText());
    EXPECT_EQ(N(e.GetText()), expected);
    EXPECT_EQ(std::string(hex).substr(0, 5), "c00ce");
    EXPECT_EQ(pe->line(), 2);
    EXPECT_EQ(N(e.GetLocation()).find("CXMLLoaderImpl::LoadFromString"), 0u);
    EXPECT_EQ(N(e.GetMessage()), "Invalid XML format");
}

// The last error text is a memory and not the state of the latest load. Callers must not take a
// text found there as a sign that their own load failed.
TEST_F(Loader, ASuccessfulLoadKeepsTheLastErrorAndSchemaCacheCreationClearsIt)
{
    EXPECT_THROW(loader.LoadFromString(u"<a>", false), CBaseException);
    EXPECT_FALSE(loader.GetLastErrorText().empty());
    IXMLDOMDocumentPtr doc = loader.LoadFromString(u"<a/>", false);
    EXPECT_EQ(N(doc->documentElement()->nodeName()), "a");
    EXPECT_FALSE(loader.GetLastErrorText().empty());
    // With no file names nothing is added, hence the false result, but the error text is cleared
    // all the same.
    EXPECT_FALSE(loader.CreateSchemaCache(dir.WPath(), {}));
    EXPECT_TRUE(loader.GetLastErrorText().empty());
}

TEST_F(Loader, ValidatingLoadWithoutSchemaCacheLoadsUnvalidatedAndWarns)
{
    // The Wrong element would break the list schema. It loads anyway, since a missing cache turns
    // a validating load into a plain one with a warning rather than an error.
    IXMLDOMDocumentPtr doc = loader.LoadFromString(u"<List xmlns='x-schema:ListSchema.xml'><Wrong/></List>", true);
    ASSERT_TRUE(doc);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].loggerName, "");
    EXPECT_EQ(lines[0].message, "XML validation not possible. Schema cache is not available yet!");
    EXPECT_EQ(lines[0].className.find("CXMLLoaderImpl::LoadFromString ("), 0u);
}

TEST_F(Loader, ValidationWithASchemaCache)
{
    dir.Write("ListSchema.xml", kListSchema);
    // A schema is stored under "x-schema:" followed by its file name, which is why the documents
    // below name x-schema:ListSchema.xml as their namespace.
    ASSERT_TRUE(loader.CreateSchemaCache(dir.WPath(), {u"ListSchema.xml"}));

    const std::u16string good = u"<List xmlns='x-schema:ListSchema.xml'><Item id='1'/><Item id='2'/></List>";
    // Well formed, but the second Item lacks the required id, so only validation can reject it.
    const std::u16string bad = u"<List xmlns='x-schema:ListSchema.xml'><Item id='1'/><Item/></List>";
    EXPECT_TRUE(loader.LoadFromString(good, true));
    EXPECT_TRUE(loader.IsValid(u"Caller (file.cpp:1)", good, true));
    EXPECT_NO_THROW(loader.Validate(u"Caller (file.cpp:1)", good, true));
    // Not validating, the bad text loads.
    EXPECT_TRUE(loader.LoadFromString(bad, false));
    EXPECT_TRUE(log.Lines().empty());

    // LoadFromString throws without logging. That is why the single line counted further down
    // belongs to IsValid.
    const CBaseException loadError = CaughtFrom([&] { loader.LoadFromString(bad, true); });
    EXPECT_EQ(loadError.GetErrorCode(), 526);
    EXPECT_NE(N(loadError.GetText()).find("Reason in File #: "), std::string::npos);
    EXPECT_NE(N(loadError.GetText()).find("'id'"), std::string::npos) << N(loadError.GetText());

    EXPECT_FALSE(loader.IsValid(u"Caller (file.cpp:1)", bad, true));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].message, "Invalid XML format");
    EXPECT_EQ(lines[0].className.find("CXMLLoaderImpl::IsValid ("), 0u);
    // IsValid adds a first line naming the caller and then gives the same report a failed load
    // would carry. Validate throws this same text instead of logging it.
    EXPECT_EQ(lines[0].details, "XML validation at -->Caller (file.cpp:1)<-- failed!\n" + N(loadError.GetText()));

    const CBaseException validateError = CaughtFrom([&] { loader.Validate(u"Caller (file.cpp:1)", bad, true); });
    EXPECT_EQ(validateError.GetErrorCode(), 526);
    EXPECT_EQ(N(validateError.GetText()), "XML validation at -->Caller (file.cpp:1)<-- failed!\n" + N(loadError.GetText()));
}

TEST_F(Loader, DocumentSettingsFollowTheKindOfLoad)
{
    dir.Write("ListSchema.xml", kListSchema);
    const std::string text = "<List xmlns='x-schema:ListSchema.xml'><Item id='1'/><Item id='2'/></List>";
    const std::u16string file = U(dir.Write("list.xml", text));
    struct Case {
        bool withCache;
        bool validate;
        bool resolveFlag;
        bool validateOnParse;
        bool resolveExternals;
    };
    // Two rules give the expected values. Parsing validates only if validation is asked for and a
    // cache exists. External references are resolved only if the flag is set and validation is not
    // asked for, so the third case has them off although its flag is on.
    const Case cases[] = {
        {false, false, false, false, false},
        {false, false, true, false, true},
        {false, true, true, false, false},
        {true, true, true, true, false},
        {true, false, true, false, true},
    };
    for (const Case& c : cases) {
        loader.ClearSchemaCache();
        if (c.withCache) {
            ASSERT_TRUE(loader.CreateSchemaCache(dir.WPath(), {u"ListSchema.xml"}));
        }
        loader.SetResolveExternals(c.resolveFlag);
        const IXMLDOMSchemaCollectionPtr cache = loader.GetSchemaCache();
        // Both ways of loading must give the same settings, so each case is checked for text and
        // for file.
        for (const IXMLDOMDocumentPtr& doc : {loader.LoadFromString(U(text), c.validate), loader.LoadFromFile(file, c.validate)}) {
            SCOPED_TRACE(::testing::Message() << "cache " << c.withCache << " validate " << c.validate << " resolve "
                                              << c.resolveFlag);
            EXPECT_FALSE(doc->async());
            EXPECT_EQ(doc->validateOnParse(), c.validateOnParse);
            EXPECT_EQ(doc->resolveExternals(), c.resolveExternals);
            // Only a validating load hands the document the cache.
            EXPECT_EQ(doc->schemas().get(), c.validate ? cache.get() : nullptr);
            // No selection language is chosen: a position counts from 0.
            EXPECT_EQ(N(doc->getProperty(u"SelectionLanguage")), "XSLPattern");
            // Under XSLPattern Item[0] is the first item, whose id is 1. In XPath positions start
            // at 1, so switching the language would silently move such queries.
            EXPECT_EQ(N(doc->selectSingleNode(u"//Item[0]/@id")->nodeValue().value()), "1");
        }
    }
    // The flag belongs to the shared loader and the fixture does not reset it, so it is turned off
    // again for the tests that follow.
    loader.SetResolveExternals(false);
}

// Loads from several threads at once, while another creates and drops the schema cache: each
// failed load reports its own parse error, whole.
TEST_F(Loader, ConcurrentLoadsEachReportTheirOwnFailure)
{
    dir.Write("ListSchema.xml", kListSchema);
    constexpr int kThreads = 3;
    constexpr int kRounds = 30;
    std::vector<std::u16string> texts;
    std::vector<std::string> reports;
    for (int t = 0; t < kThreads; ++t) {
        texts.push_back(U(std::string(static_cast<std::size_t>(t), '\n') + "<a>\n<t" + std::to_string(t) + "></a>"));
        // The reference reports are taken one after the other before any thread starts.
        reports.push_back(N(CaughtFrom([&] { loader.LoadFromString(texts.back(), false); }).GetText()));
        ASSERT_NE(reports.back().find("<t" + std::to_string(t) + ">"), std::string::npos) << reports.back();
    }

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto i = static_cast<std::size_t>(t);
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_EQ(N(CaughtFrom([&] { loader.LoadFromString(texts[i], false); }).GetText()), reports[i]);
                // Holds whether or not the cache exists at that moment: with it the text is valid,
                // without it the text is loaded unvalidated.
                EXPECT_TRUE(loader.IsValid(u"Caller (file.cpp:1)", u"<List xmlns='x-schema:ListSchema.xml'><Item id='1'/></List>", true));
                EXPECT_FALSE(loader.IsValid(u"Caller (file.cpp:1)", texts[i], false));
            }
        });
    }
    // The only thread that creates or clears the cache. Each round therefore starts without one,
    // so adding the schema succeeds and the cache is still there on the next line.
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_TRUE(loader.CreateSchemaCache(dir.WPath(), {u"ListSchema.xml"}));
            EXPECT_TRUE(loader.GetSchemaCache());
            loader.ClearSchemaCache();
        }
    });
    for (std::thread& thread : threads)
        thread.join();

    // Every IsValid failure was logged once, with the report of its own text.
    std::size_t failures = 0;
    for (const LogLine& line : log.Lines()) {
        // The level alone is not enough, since a validating load that finds no cache also warns at
        // level 2.
        if (line.level != 2 || line.className.find("CXMLLoaderImpl::IsValid (") != 0)
            continue;
        ++failures;
        // Cuts off the first line, which names the caller, so that the rest can be compared with
        // the reference reports.
        const std::string details = line.details.substr(line.details.find('\n') + 1);
        EXPECT_NE(std::find(reports.begin(), reports.end(), details), reports.end()) << details;
    }
    // Three threads with 30 rounds each make 90 failures, none lost and none logged twice.
    EXPECT_EQ(failures, static_cast<std::size_t>(kThreads * kRounds));
}

TEST_F(Loader, DocumentCreationFailureIsError534)
{
    FailCreationForTesting(XmlClass::DOMDocument, E_OUTOFMEMORY);
    const CBaseException e = CaughtFrom([&] { loader.LoadFromString(u"<a/>", false); });
    // The forced failure stays set until it is reset, so it is lifted before the checks and cannot
    // affect later loads.
    FailCreationForTesting(XmlClass::DOMDocument, S_OK);
    EXPECT_EQ(e.GetErrorCode(), 534);
    // The text names the class that could not be created instead of giving a parse report, and the
    // code differs from the 526 of a parse error.
    EXPECT_EQ(N(e.GetText()), "CLSID_DOMDocument30");
}

TEST_F(Loader, SchemaCacheThatCannotBeCreated)
{
    dir.Write("ListSchema.xml", kListSchema);
    FailCreationForTesting(XmlClass::SchemaCollection, E_OUTOFMEMORY);
    // Failing to create the collection is reported by the false result, unlike a failed document,
    // which throws. No half-made cache is left behind.
    EXPECT_FALSE(loader.CreateSchemaCache(dir.WPath(), {u"ListSchema.xml"}));
    EXPECT_FALSE(loader.CreateSchemaCacheFromDirectory(dir.WPath(), true));
    FailCreationForTesting(XmlClass::SchemaCollection, S_OK);
    EXPECT_FALSE(loader.GetSchemaCache());
}

TEST_F(Loader, SchemaDirectorySearch)
{
    dir.Write("a.XML", kListSchema);
    dir.Write(".hidden.xml", kListSchema);
    dir.Write("b.xsd", kListSchema);
    dir.Write("sub/c.xml", kListSchema);
    dir.Write(".git/d.xml", kListSchema);
    std::filesystem::create_directory(dir.Path() + "/dir.xml");
    // A link back up the tree, a link to a file and a dangling link.
    std::filesystem::create_directory_symlink(dir.Path(), dir.Path() + "/sub/loop");
    std::filesystem::create_symlink(dir.Path() + "/sub/c.xml", dir.Path() + "/e.xml");
    std::filesystem::create_symlink(dir.Path() + "/nowhere.xml", dir.Path() + "/f.xml");

    std::vector<std::u16string> flat;
    CXMLLoaderImpl::FindSchemaFiles(dir.WPath(), flat, false);
    // Of all the entries only a.XML and e.xml count: the extension matches in any case, and a link
    // to a file is as good as a file. Left out are hidden files, the other extension, the
    // directory named dir.xml and the dangling link.
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(N(flat[0]), dir.Path() + "/a.XML");
    EXPECT_EQ(N(flat[1]), dir.Path() + "/e.xml");

    std::vector<std::u16string> deep;
    CXMLLoaderImpl::FindSchemaFiles(dir.WPath(), deep, true);
    // Going deeper adds only sub/c.xml, after the files of the top directory. The hidden directory
    // is skipped, and the link back up the tree must not lead to an endless search or to repeated
    // files.
    ASSERT_EQ(deep.size(), 3u);
    EXPECT_EQ(N(deep[2]), dir.Path() + "/sub/c.xml");

    // e.xml and sub/c.xml are different names of one file: both are added, each under its name.
    ASSERT_TRUE(loader.CreateSchemaCacheFromDirectory(dir.WPath() + u"/", true));
    IXMLDOMSchemaCollectionPtr cache = loader.GetSchemaCache();
    ASSERT_EQ(cache->length(), 3);
    EXPECT_TRUE(cache->contains(u"x-schema:a.XML"));
    // The name is formed from the file name alone, without the directory. The case of the file
    // name is kept, so a.XML is not found as a.xml below.
    EXPECT_TRUE(cache->contains(u"x-schema:c.xml"));
    EXPECT_TRUE(cache->contains(u"x-schema:e.xml"));
    EXPECT_FALSE(cache->contains(u"x-schema:a.xml"));

    // Everything is there already.
    EXPECT_FALSE(loader.CreateSchemaCacheFromDirectory(dir.WPath(), true));
    // False means that nothing was added, which is not an error: the schema is already in the
    // cache, and nothing is logged.
    EXPECT_FALSE(loader.CreateSchemaCache(dir.WPath(), {u"a.XML"}));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Loader, SchemaFilesThatCannotBeAddedAreLoggedAndTheOthersAdded)
{
    dir.Write("Bad.xml", "<Schema");
    dir.Write("ListSchema.xml", kListSchema);
    const std::string missing = dir.Path() + "/Missing.xml";
    // True as soon as one file could be added. The two bad files come first, to show that they do
    // not stop the third.
    EXPECT_TRUE(loader.CreateSchemaCache(dir.WPath(), {u"Bad.xml", u"Missing.xml", u"ListSchema.xml"}));
    EXPECT_EQ(loader.GetSchemaCache()->length(), 1);

    const auto lines = log.Lines();
    // Two lines for each bad file: the error itself at level 1, then a line with the path of the
    // file.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_NE(lines[0].className.find("CXMLLoaderImpl::AddSchema"), std::string::npos);
    EXPECT_EQ(lines[1].category, LogCategories::Direct);
    EXPECT_EQ(lines[1].message, dir.Path() + "/Bad.xml");
    EXPECT_EQ(lines[3].message, missing);
}

TEST_F(Loader, AnEmptyDirectoryIsTheCurrentOne)
{
    dir.Write("ListSchema.xml", kListSchema);
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is restored before the checks, one
    // of which could end the test early.
    std::filesystem::current_path(dir.Path());
    const bool added = loader.CreateSchemaCache(u"", {u"ListSchema.xml"});
    std::vector<std::u16string> found;
    CXMLLoaderImpl::FindSchemaFiles(u"", found, true);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(added);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(N(found[0]), "./ListSchema.xml");
}

TEST_F(Loader, SetSchemaCacheSharesOneCollection)
{
    IXMLDOMSchemaCollectionPtr own = NewSchemaCollection();
    loader.SetSchemaCache(own);
    EXPECT_EQ(loader.GetSchemaCache().get(), own.get());
    dir.Write("ListSchema.xml", kListSchema);
    // The schema goes into the collection that was set, not into a new one, so whoever shares the
    // collection sees it as well.
    EXPECT_TRUE(loader.CreateSchemaCache(dir.WPath(), {u"ListSchema.xml"}));
    EXPECT_EQ(own->length(), 1);
    // Drops the loader's hold on the collection. The test still has its own pointer.
    loader.ClearSchemaCache();
    EXPECT_FALSE(loader.GetSchemaCache());
}

TEST_F(Loader, CheckNamespace)
{
    // Three namespaces in one document: one on the root, one on a child, and an empty one on
    // another child. Each of them is accepted, so the check looks beyond the root element.
    IXMLDOMDocumentPtr doc =
        loader.LoadFromString(u"<a xmlns='x-schema:A.xml'><b xmlns='urn:b'/><c xmlns=''/></a>", false);
    EXPECT_NO_THROW(loader.CheckNamespace(doc, u"x-schema:A.xml"));
    EXPECT_NO_THROW(loader.CheckNamespace(doc, u"urn:b"));
    EXPECT_NO_THROW(loader.CheckNamespace(doc, u""));
    // Differs from the root's namespace only in the case of one letter and is rejected. The
    // exception text is the namespace that was asked for.
    const CBaseException e = CaughtFrom([&] { loader.CheckNamespace(doc, u"x-schema:a.xml"); });
    EXPECT_EQ(e.GetErrorCode(), 526);
    EXPECT_EQ(N(e.GetText()), "x-schema:a.xml");

    IXMLDOMDocumentPtr plain = loader.LoadFromString(u"<a xmlns='urn:a'/>", false);
    // The empty namespace is not a wildcard: it needs an element without a namespace, and this
    // document has none.
    EXPECT_THROW(loader.CheckNamespace(plain, u""), CBaseException);
    try {
        // A null document raises a _com_error with E_POINTER and not a CBaseException, so a
        // handler for the loader's own errors does not catch it.
        loader.CheckNamespace(nullptr, u"urn:a");
        ADD_FAILURE();
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_POINTER);
    }
}

TEST_F(Loader, NamespaceManagersGiveTheQueriesTheirPrefixes)
{
    const std::u16string text = u"<r xmlns:x='x-schema:FDTDataTypesSchema.xml'><x:Tag v='1'/></r>";
    IXMLDOMDocumentPtr plain = loader.LoadFromString(text, false);
    EXPECT_EQ(plain->getProperty(u"SelectionNamespaces"), u"");

    IXMLDOMDocumentPtr fdt = loader.LoadFromString(text, false, CFdtCommonNamespaceManager::Instance());
    EXPECT_EQ(N(fdt->getProperty(u"SelectionNamespaces")),
              "xmlns:fdt='x-schema:FDTDataTypesSchema.xml' xmlns:dtmInfo='x-schema:DTMInformationSchema.xml' "
              "xmlns:appId='x-schema:FDTApplicationIdSchema.xml' xmlns:func='x-schema:DTMFunctionsSchema.xml' "
              "xmlns:ops='x-schema:FDTOperationPhaseSchema.xml' ");
    // The document uses the prefix x and the query uses fdt. They meet because both stand for the
    // same namespace, so queries need not know the prefixes a document has chosen.
    EXPECT_TRUE(fdt->selectSingleNode(u"//fdt:Tag"));
    // Adding to the shared manager has no effect, as the next line shows. Extra prefixes need a
    // manager of one's own, as below.
    CFdtCommonNamespaceManager::Instance().AddNamespace(u"y", u"urn:y");
    EXPECT_EQ(CFdtCommonNamespaceManager::Instance().GetDeclarations().find(u"urn:y"), std::u16string::npos);

    CNamespaceManager own;
    own.AddNamespace(u"d", u"x-schema:FDTDataTypesSchema.xml");
    EXPECT_EQ(N(own.GetDeclarations()), "xmlns:d='x-schema:FDTDataTypesSchema.xml' ");
    // Loading from a file takes a namespace manager in the same way as loading from text.
    IXMLDOMDocumentPtr withOwn = loader.LoadFromFile(U(dir.Write("t.xml", N(text))), false, own);
    EXPECT_TRUE(withOwn->selectSingleNode(u"//d:Tag"));
}

} // namespace
