/*
 * Checks the XML helper classes against small literal documents: a test parses text, applies one
 * or more helpers to the DOM, and compares node names, values or the serialized markup with exact
 * strings. Refusals are checked by number, through CodeOf, while failures that arrive as
 * _com_error are caught separately. Steps inside a test often share one document, so a later
 * expectation depends on the edits made before it. The loader's settings and the forced creation
 * failure outlive a single step, and the builder test sets both back itself.
 */
#include "Exceptions/CBaseException.h"
#include "tests/support/TestSupport.h"
#include "Xml/CFdtCommonNamespaceManager.h"
#include "Xml/CXMLComparer.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"
#include "Xml/CXmlBuilder.h"
#include "Xml/CXmlNodeValueEnumerator.h"
#include "comdef.h"

using namespace testsupport;
using namespace plat::xml;

namespace {

// Parsing goes through the shared loader, so whatever was last set on it, such as resolving
// externals, also applies to the document returned here.
IXMLDOMDocumentPtr Load(const std::u16string& text)
{
    return CXMLLoader::Instance().LoadFromString(text, false);
}

// Gives 0 when the body finishes without throwing, so an expected 551 also fails if nothing was
// refused. Only CBaseException is turned into a number; a _com_error passes through, which is why
// the tests catch that type themselves.
WORD CodeOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CBaseException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

// Joins the names in document order with single blanks. Text, comments and CDATA sections count as
// children and show up as #text, #comment and #cdata-section; attributes do not appear.
std::string ChildNames(const IXMLDOMNodePtr& parent)
{
    std::string names;
    for (IXMLDOMNodePtr c = parent->firstChild(); c; c = c->nextSibling())
        names += (names.empty() ? "" : " ") + N(c->nodeName());
    return names;
}

// The list names the elements that must stand before the new one. The node goes in front of the
// first child element whose name is not in the list, or to the end if there is none.
TEST(XmlUtilities, InsertChildOrderedFollowsTheSchemaOrder)
{
    struct Case {
        const char16_t* parent;
        const char* expected;
    };
    // In the row with D before A, the search already stops at D, so N lands first and the later A
    // is not considered. Comments do not stop the search, and the last row shows that prefixed
    // names are matched by their local part: f:A and f:B count as A and B, f:C does not.
    const Case cases[] = {
        {u"<p><!--c--><A/><B/><D/></p>", "#comment A B N D"},
        {u"<p/>", "N"},
        {u"<p><A/><B/></p>", "A B N"},
        {u"<p><D/><A/></p>", "N D A"},
        {u"<p xmlns:f='urn:f'><f:A/><!--c--><f:B/><f:C/></p>", "f:A #comment f:B N f:C"},
    };
    for (const Case& c : cases) {
        IXMLDOMDocumentPtr doc = Load(c.parent);
        IXMLDOMNodePtr parent = doc->documentElement();
        IXMLDOMNodePtr inserted = CXMLUtilities::InsertChildOrdered(parent, doc->createElement(u"N"), {u"A", u"B"});
        EXPECT_EQ(N(inserted->nodeName()), "N");
        EXPECT_EQ(ChildNames(parent), c.expected) << N(c.parent);
    }
}

TEST(XmlUtilities, ReadsValuesAndAttributes)
{
    IXMLDOMDocumentPtr doc = Load(u"<r xmlns:f='urn:f'><a f:id='7' name='x'>text</a><b/></r>");
    IXMLDOMNodePtr root = doc->documentElement();
    EXPECT_EQ(N(CXMLUtilities::GetNodeValue(root, u"a/text()", true)), "text");
    EXPECT_EQ(N(CXMLUtilities::GetNodeValue(root, u"a/@name", true)), "x");
    EXPECT_EQ(N(CXMLUtilities::GetNodeValue(root, u"c", false)), "");
    // Two refusals are told apart: 558 means a required node was not found, 551 means there was no
    // node to start from. The second comes even when the value is optional.
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::GetNodeValue(root, u"c", true); }), 558);
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::GetNodeValue(nullptr, u"c", false); }), 551);
    // The query selects the element itself, whose DOM node value is null rather than its text, so
    // the conversion to a string fails. This is a _com_error, which CodeOf would let through.
    try {
        CXMLUtilities::GetNodeValue(root, u"a", true);
        ADD_FAILURE() << "an element has no text value";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }

    // The name without prefix finds the prefixed attribute; an empty query reads the node itself.
    EXPECT_EQ(N(CXMLUtilities::GetAttributeValue(root, u"a", u"id", true)), "7");
    EXPECT_EQ(N(CXMLUtilities::GetAttributeValue(root, u"a", u"f:id", true)), "7");
    EXPECT_EQ(N(CXMLUtilities::GetAttributeValue(root->firstChild(), u"", u"name", true)), "x");
    // A missing optional attribute reads as an empty string. When it is required, the code tells
    // what was missing: 545 for the attribute on a node that exists, 558 for the node.
    EXPECT_EQ(N(CXMLUtilities::GetAttributeValue(root, u"b", u"id", false)), "");
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::GetAttributeValue(root, u"b", u"id", true); }), 545);
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::GetAttributeValue(root, u"z", u"id", true); }), 558);
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::GetAttributeValue(nullptr, u"", u"id", false); }), 551);
}

TEST(XmlUtilities, ChangesValuesAndAttributes)
{
    IXMLDOMDocumentPtr doc = Load(u"<r><a name='x'>text</a><b/></r>");
    IXMLDOMNodePtr root = doc->documentElement();
    CXMLUtilities::SetNodeValue(root, u"a/text()", u"new");
    // A query without a match changes nothing and raises nothing, and SetNodeValue treats a null
    // start node the same way. SetAttributeValue also ignores a missing match, but refuses a null
    // start node with 551.
    CXMLUtilities::SetNodeValue(root, u"zz", u"nothing");
    CXMLUtilities::SetNodeValue(nullptr, u"a", u"nothing");
    CXMLUtilities::SetAttributeValue(root, u"a", u"name", u"y");
    CXMLUtilities::SetAttributeValue(root, u"b", u"added", u"1");
    CXMLUtilities::SetAttributeValue(root, u"", u"top", u"2");
    // The start node may be the document itself; the path then has to begin with the root element.
    CXMLUtilities::SetAttributeValue(doc, u"r/b", u"fromDoc", u"3");
    CXMLUtilities::SetAttributeValue(root, u"zz", u"lost", u"4");
    EXPECT_EQ(N(root->xml()), "<r top=\"2\"><a name=\"y\">new</a><b added=\"1\" fromDoc=\"3\"/></r>");
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::SetAttributeValue(nullptr, u"", u"a", u"b"); }), 551);

    CXMLUtilities::RemoveXMLAttribute(root, u"top");
    // The first child of a is its text node, which cannot carry attributes, so the call is refused
    // with the same code as a null node.
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::RemoveXMLAttribute(root->firstChild()->firstChild(), u"x"); }), 551);
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::RemoveXMLAttribute(nullptr, u"x"); }), 551);

    // The pointer keeps b usable after it has left the tree. The later calls need such a node
    // without a parent: it can be neither removed again nor replaced.
    IXMLDOMNodePtr b = root->selectSingleNode(u"b");
    CXMLUtilities::ReplaceXMLElement(root->firstChild(), doc->createElement(u"c"));
    CXMLUtilities::RemoveXMLElement(b);
    EXPECT_EQ(N(root->xml()), "<r><c/></r>");
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::RemoveXMLElement(b); }), 551);
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::ReplaceXMLElement(b, root->firstChild()); }), 551);
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::ReplaceXMLElement(root->firstChild(), nullptr); }), 551);
}

TEST(XmlUtilities, AddChildAndInsertNodeAt)
{
    IXMLDOMDocumentPtr doc = Load(u"<r><a><x/></a><b/></r>");
    IXMLDOMNodePtr root = doc->documentElement();
    IXMLDOMNodePtr source = Load(u"<n k='v'><m/></n>")->documentElement();

    // With both flags true a copy is placed in front of the existing children, so n stands before
    // x. With both false, as for the element named last, the node goes behind its siblings.
    CXMLUtilities::InsertNodeAt(root, u"a", source, true, true);
    // The same source is inserted a second time, from another document, which leaves two separate
    // n elements in the result.
    CXMLUtilities::InsertNodeAt(root, u"b", source, true, true);
    CXMLUtilities::AddChild(root, doc->createElement(u"last"), false, false);
    EXPECT_EQ(N(root->xml()), "<r><a><n k=\"v\"><m/></n><x/></a><b><n k=\"v\"><m/></n></b><last/></r>");
    // Cloned: the source stays where it was.
    EXPECT_EQ(N(source->ownerDocument()->documentElement()->nodeName()), "n");
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::InsertNodeAt(root, u"missing", source, true, false); }), 558);
}

TEST(XmlUtilities, CloneNodeCopiesElementsWithTheirTextAndComments)
{
    IXMLDOMDocumentPtr doc = Load(
        u"<r xmlns:f='urn:f'><f:Fn id='1' f:k='2'>lead<!-- note --><f:Sub a='b'>inner</f:Sub><![CDATA[<raw>]]></f:Fn></r>");
    IXMLDOMNodePtr source = doc->documentElement()->firstChild();

    // An empty name keeps the source's own name, prefix and namespace. The copy belongs to the
    // same document but has no parent until someone inserts it.
    IXMLDOMNodePtr same = CXMLUtilities::CloneNode(source, u"");
    EXPECT_FALSE(same->parentNode());
    EXPECT_TRUE(same->ownerDocument() == doc);
    EXPECT_EQ(N(same->namespaceURI()), "urn:f");
    EXPECT_EQ(N(same->xml()), N(source->xml()));

    IXMLDOMNodePtr renamed = CXMLUtilities::CloneNode(source, u"f:Other");
    EXPECT_EQ(N(renamed->nodeName()), "f:Other");
    EXPECT_EQ(ChildNames(renamed), "#text #comment f:Sub #cdata-section");
    // Items count from 0, so 3 is the CDATA section; its content must come over as plain
    // characters and not be parsed as markup.
    EXPECT_EQ(N(renamed->childNodes()->item(3)->nodeValue().value()), "<raw>");
    EXPECT_EQ(N(CXMLUtilities::GetAttributeValue(renamed, u"", u"k", true)), "2");
    // The copy is independent of the source.
    CXMLUtilities::SetNodeValue(renamed, u"f:Sub/text()", u"changed");
    EXPECT_EQ(N(CXMLUtilities::GetNodeValue(source, u"f:Sub/text()", true)), "inner");

    // Namespaces declared on the source or above it, and other kinds of children, survive the copy.
    const char16_t* sources[] = {
        u"<r><Fn xmlns='urn:d' a='1'><Sub b='2'/></Fn></r>",
        u"<r><f:Fn xmlns:f='urn:f' xmlns:g='urn:g' g:a='1'><g:Sub/><?pi data?></f:Fn></r>",
        u"<r xmlns='urn:top'><Fn a='1'><Sub xmlns='urn:other'/></Fn></r>",
        u"<r><Fn>a &amp; b</Fn></r>",
    };
    // Each copy is compared twice, first detached and then as a sibling of the original, because
    // the ancestors that supply inherited namespaces differ between the two positions.
    for (const char16_t* text : sources) {
        IXMLDOMNodePtr original = Load(text)->documentElement()->firstChild();
        IXMLDOMNodePtr copy = CXMLUtilities::CloneNode(original, u"");
        EXPECT_EQ(N(copy->xml()), N(original->xml())) << N(text);
        EXPECT_EQ(N(copy->namespaceURI()), N(original->namespaceURI()));
        original->parentNode()->appendChild(copy);
        EXPECT_EQ(N(copy->xml()), N(original->xml())) << N(text);
    }

    EXPECT_EQ(CodeOf([&] { CXMLUtilities::CloneNode(nullptr, u""); }), 551);
    // An XML name cannot begin with a digit, so the new name is refused with its own code.
    EXPECT_EQ(CodeOf([&] { CXMLUtilities::CloneNode(source, u"1bad"); }), 516);
}

// Equality rests on attributes, their values and the path of elements that carries them. Order,
// text content and namespace declarations do not count.
TEST(XmlComparer, ComparesAttributesWhereverTheyStand)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    };
    // Names are case sensitive, and an attribute one level deeper makes a difference. An element
    // without attributes adds nothing to the comparison, so c and d in the last row are equal.
    const Case cases[] = {
        {u"<e x='1' y='2'/>", u"<e y='2' x='1'/>", true},
        {u"<e x='1'/>", u"<e xmlns:p='urn:p' x='1'/>", true},
        {u"<e><c>one</c></e>", u"<e><c>two</c></e>", true},
        {u"<e><c a='1'/><d b='2'/></e>", u"<e><d b='2'/><c a='1'/></e>", true},
        {u"<e x='1'/>", u"<e x='2'/>", false},
        {u"<e x='1'/>", u"<e X='1'/>", false},
        {u"<e x='1'/>", u"<e x='1' y='2'/>", false},
        {u"<e><c a='1'/></e>", u"<e><d a='1'/></e>", false},
        {u"<e><c a='1'/></e>", u"<e><c><c a='1'/></c></e>", false},
        {u"<e><c/></e>", u"<e><d/></e>", true},
    };
    CXMLComparer comparer;
    for (const Case& c : cases) {
        EXPECT_EQ(comparer.Compare(Load(c.a)->documentElement(), Load(c.b)->documentElement()), c.equal)
            << N(c.a) << " vs " << N(c.b);
    }
}

TEST(XmlBuilder, BuildsBelowTheCurrentNode)
{
    CXmlBuilder builder;
    builder.AddElement(u"root");
    builder.SetAttribute(u"v", u"1");
    builder.AddElementNS(u"fdt:Item", u"x-schema:FDTDataTypesSchema.xml");
    builder.AddElement(u"inner");
    // Each added element becomes the current node. The first step leads from inner to the item,
    // the second to root, so that second becomes a child of root.
    builder.MoveToParent();
    builder.MoveToParent();
    builder.AddElement(u"second");
    EXPECT_EQ(N(builder.GetXml()),
              "<root v=\"1\"><fdt:Item xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><inner/></fdt:Item><second/></root>\r\n");

    // A document that resolves externals stops doing so once a builder continues it.
    CXMLLoader::Instance().SetResolveExternals(true);
    IXMLDOMDocumentPtr doc = Load(u"<a><b/></a>");
    // Set back before the assertion, which would leave the test at once on failure and let the
    // setting leak into later tests.
    CXMLLoader::Instance().SetResolveExternals(false);
    ASSERT_TRUE(doc->resolveExternals());
    CXmlBuilder more(doc, doc->documentElement()->firstChild());
    EXPECT_FALSE(doc->resolveExternals());
    more.AddElement(u"c");
    EXPECT_EQ(N(doc->documentElement()->xml()), "<a><b><c/></b></a>");

    // The forced failure is E_OUTOFMEMORY, yet the builder's constructor is expected to report
    // E_POINTER, so the original code does not reach the caller.
    FailCreationForTesting(XmlClass::DOMDocument, E_OUTOFMEMORY);
    try {
        CXmlBuilder failing;
        ADD_FAILURE();
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
    // Ends the forced failure; without this, tests that run later could not create documents.
    FailCreationForTesting(XmlClass::DOMDocument, S_OK);
}

TEST(XmlNodeValueEnumerator, WalksTheSelectedValues)
{
    CXmlNodeValueEnumerator values;
    values.Open(u"<r><i v='1'/><i v='2'/><j v='3'/></r>", u"//i/@v", false);
    std::vector<std::string> seen;
    // Open leaves the enumerator before the first match, so MoveNext has to come before the first
    // GetValue. Behind the last match there is no value, and reading one throws.
    while (values.MoveNext())
        seen.push_back(N(_bstr_t(values.GetValue()).str()));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(values.MoveNext());
    EXPECT_THROW(values.GetValue(), _com_error);

    // Runs the query again on the document already loaded and starts over before the first match.
    values.Select();
    ASSERT_TRUE(values.MoveNext());
    EXPECT_EQ(N(_bstr_t(values.GetValue()).str()), "1");

    // The namespace manager gives the query its prefixes.
    values.Open(u"<r xmlns:x='x-schema:FDTDataTypesSchema.xml'><x:i v='4'/><i v='5'/></r>", u"//fdt:i/@v", false,
                CFdtCommonNamespaceManager::Instance());
    ASSERT_TRUE(values.MoveNext());
    EXPECT_EQ(N(_bstr_t(values.GetValue()).str()), "4");
    EXPECT_FALSE(values.MoveNext());

    // Selecting elements instead of attributes is no error: there is a match, but its value is a
    // null variant.
    values.Open(u"<r><i/></r>", u"//i", false);
    ASSERT_TRUE(values.MoveNext());
    EXPECT_EQ(values.GetValue().vt, VT_NULL);
    EXPECT_THROW(values.Open(u"<r>", u"//i", false), CBaseException);
}

} // namespace
