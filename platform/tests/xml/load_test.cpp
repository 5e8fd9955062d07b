// Loading: parse-error fields, white space, namespaces met, creation failures.
#include "xml_test_util.h"

using namespace xmltest;

namespace {

// One row holds a text that must not load and the parse error it must leave. srcText is the whole
// line on which the error was met, without its line break.
struct BadText {
    const char* text;
    LONG line, linepos, filepos;
    const char* srcText;
    const char* reason;
};

// line and linepos count from 1, filepos from 0. In the first row the second line starts at offset
// 4 and the error is met at offset 13, just past the wrong end tag, so linepos is 13 - 4 + 1 = 10.
// Positions count characters, not bytes: in the fourth row each \xc3\xa4 is one character, which
// gives 11 where bytes would give 13.
const BadText kBadTexts[] = {
    {"<a>\n  <b></c>\n</a>", 2, 10, 13, "  <b></c>", "mismatch"},
    {"<a x='1' x='2'/>", 1, 15, 14, "<a x='1' x='2'/>", "redefined"},
    {"<a><p:b/></a>", 1, 8, 7, "<a><p:b/></a>", "not defined"},
    {"<\xc3\xa4><b>\n</\xc3\xa4>", 2, 5, 11, "</\xc3\xa4>", "mismatch"},
    {"", 1, 1, 0, "", "empty"},
};

TEST(Load, NotWellFormedTextFillsTheParseError)
{
    for (const auto& c : kBadTexts) {
        IXMLDOMDocumentPtr doc = NewDOMDocument();
        EXPECT_FALSE(doc->loadXML(U(c.text))) << c.text;
        auto e = doc->parseError();
        // The mask drops the low 12 bits, so any code from 0xC00CE000 to 0xC00CEFFF passes; what
        // went wrong is told by the word searched for in reason(). The cast makes the comparison
        // unsigned.
        EXPECT_EQ(static_cast<std::uint32_t>(e->errorCode()) & 0xFFFFF000u, 0xC00CE000u) << c.text;
        EXPECT_EQ(e->line(), c.line) << c.text;
        EXPECT_EQ(e->linepos(), c.linepos) << c.text;
        EXPECT_EQ(e->filepos(), c.filepos) << c.text;
        EXPECT_EQ(N(e->srcText()), c.srcText) << c.text;
        EXPECT_NE(N(e->reason()).find(c.reason), std::string::npos) << N(e->reason());
        EXPECT_TRUE(e->url().empty());
        EXPECT_FALSE(doc->documentElement());
    }
}

TEST(Load, MissingFileFillsTheParseError)
{
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    std::u16string path = U(Data("no-such-file.xml"));
    EXPECT_FALSE(doc->load(path));
    auto e = doc->parseError();
    EXPECT_EQ(e->errorCode(), XML_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(e->url(), path);
    EXPECT_EQ(e->line(), 0);
    EXPECT_EQ(e->linepos(), 0);
    EXPECT_EQ(e->filepos(), 0);
    EXPECT_TRUE(e->srcText().empty());
    EXPECT_FALSE(e->reason().empty());
    EXPECT_FALSE(doc->documentElement());
}

TEST(Load, FileLoadsWithItsUrlAndASuccessfulLoadClearsTheError)
{
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    // Leaves an error behind first; without it the S_OK below would not show that loading clears
    // anything.
    EXPECT_FALSE(doc->loadXML(u"<a>"));
    EXPECT_TRUE(doc->load(U(Data("FDTDataTypesSchema.xml"))));
    EXPECT_EQ(doc->parseError()->errorCode(), S_OK);
    EXPECT_EQ(N(doc->documentElement()->nodeName()), "Schema");
}

TEST(Load, WhiteSpaceOnlyTextIsDroppedUnlessPreserved)
{
    // a holds three runs of white space around b and c, so it has 2 children when they are dropped
    // and 5 when they are kept. Inside c the xml:space attribute keeps both blanks around d, which
    // makes 3 even by default.
    const char16_t* text = u"<a>\n  <b> x </b>\n  <c xml:space='preserve'> <d/> </c>\n</a>";
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    ASSERT_TRUE(doc->loadXML(text));
    auto a = doc->documentElement();
    EXPECT_EQ(a->childNodes()->length(), 2);
    EXPECT_EQ(N(a->firstChild()->firstChild()->nodeValue().value()), " x "); // kept inside text
    EXPECT_EQ(N(a->firstChild()->text()), "x");                             // the text property trims
    EXPECT_EQ(doc->selectSingleNode(u"//c")->childNodes()->length(), 3);
    IXMLDOMDocumentPtr keep = NewDOMDocument();
    keep->put_preserveWhiteSpace(true);
    ASSERT_TRUE(keep->loadXML(text));
    EXPECT_EQ(keep->documentElement()->childNodes()->length(), 5);
    EXPECT_EQ(N(keep->selectSingleNode(u"//b")->text()), " x ");
}

TEST(Load, NamespacesMetWhileLoading)
{
    // The URIs are listed in the order met. The empty one comes from xmlns='', and q is used in
    // its tag before the declaration that follows it.
    IXMLDOMDocumentPtr doc = Parse("<a xmlns='urn:one' xmlns:p='urn:two'><p:b/><c xmlns=''/><d q:x='1' xmlns:q='urn:three'/></a>");
    std::vector<std::string> got;
    for (const auto& n : doc->namespaces())
        got.push_back(N(n));
    EXPECT_EQ(got, (std::vector<std::string>{"urn:one", "urn:two", "", "urn:three"}));
}

TEST(Load, TextKeepsItsCharactersWhateverItsDeclarationSays)
{
    // The bytes in this literal are UTF-8 although the declaration names windows-1252. Obeying it
    // would turn the two bytes of the content into two characters instead of one. xml() writes the
    // declaration without the encoding.
    IXMLDOMDocumentPtr doc = Parse("<?xml version='1.0' encoding='windows-1252'?><a t='\xc2\xa7\xe2\x82\xac'>\xc3\xa4</a>");
    EXPECT_EQ(doc->documentElement()->getAttribute(u"t").value(), u"\u00a7\u20ac");
    EXPECT_EQ(doc->documentElement()->text(), u"\u00e4");
    EXPECT_EQ(N(doc->xml()), "<?xml version=\"1.0\"?>\r\n<a t=\"\xc2\xa7\xe2\x82\xac\">\xc3\xa4</a>\r\n");
}

TEST(Load, DocumentCreationCanBeMadeToFail)
{
    // The setting stays until it is changed, as the two failing creations show. It has to be put
    // back to S_OK, or later tests in the same process could not create documents.
    FailCreationForTesting(XmlClass::DOMDocument, REGDB_E_CLASSNOTREG);
    IXMLDOMDocumentPtr doc;
    EXPECT_EQ(CreateDOMDocument(doc), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(doc);
    EXPECT_THROW(NewDOMDocument(), XmlError);
    FailCreationForTesting(XmlClass::DOMDocument, S_OK);
    EXPECT_EQ(CreateDOMDocument(doc), S_OK);
}

TEST(Load, NullHandlesThrowInvalidPointer)
{
    IXMLDOMNodePtr none;
    try {
        none->selectSingleNode(u"//x");
        // Reached only if the call on the empty handle did not throw.
        FAIL();
    } catch (const XmlError& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
}

} // namespace
