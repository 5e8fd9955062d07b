// Nodes: lifetime, tree changes, clone and import, namespaces of created nodes, serialisation.
#include "xml_test_util.h"

using namespace xmltest;

namespace {

TEST(Lifetime, RemovedNodeOutlivesItsDocument)
{
    IXMLDOMNodePtr removed;
    IXMLDOMNodePtr attribute;
    {
        IXMLDOMDocumentPtr doc = Parse("<r xmlns:fdt='urn:f'><fdt:a fdt:x='1'><b>t</b></fdt:a><c/></r>");
        // Holds both nodes from the start: item 0 is the fdt:a element and item 1 is c.
        IXMLDOMNodeListPtr list = doc->selectNodes(u"//fdt:a|//c");
        removed = doc->documentElement()->removeChild(list->item(0));
        attribute = removed->selectSingleNode(u"@fdt:x");
        // The list keeps its contents when the tree changes, so c is still item 1 although item 0
        // has already left the document.
        doc->documentElement()->removeChild(list->item(1));
    } // the document handle and the list are gone
    EXPECT_FALSE(removed->parentNode());
    // The prefix was declared on the root, which is no longer an ancestor. The writer adds the
    // declaration to the element so that its text is complete by itself.
    EXPECT_EQ(N(removed->xml()), "<fdt:a xmlns:fdt=\"urn:f\" fdt:x=\"1\"><b>t</b></fdt:a>");
    EXPECT_EQ(N(removed->namespaceURI()), "urn:f");
    EXPECT_EQ(N(attribute->text()), "1");
    EXPECT_EQ(N(removed->firstChild()->text()), "t");
    EXPECT_TRUE(removed->ownerDocument()); // the document lives while its nodes are referenced
}

TEST(Lifetime, OneHandlePerNodeAndTextNodesAreNeverMerged)
{
    IXMLDOMDocumentPtr doc = Parse("<r><a/></r>");
    // Two different routes to one node give handles that compare equal, so handles can be used to
    // test identity.
    EXPECT_EQ(doc->selectSingleNode(u"//a"), doc->documentElement()->firstChild());
    IXMLDOMNodePtr t1 = doc->createTextNode(u"one");
    IXMLDOMNodePtr t2 = doc->createTextNode(u"two");
    auto r = doc->documentElement();
    r->appendChild(t1);
    r->appendChild(t2);
    // The element a and two separate text nodes; neighbouring texts are not joined on insertion,
    // only in the result of text().
    EXPECT_EQ(r->childNodes()->length(), 3);
    EXPECT_EQ(N(t2->nodeValue().value()), "two");
    EXPECT_EQ(N(r->text()), "onetwo");
}

TEST(Lifetime, ReloadDetachesTheOldTree)
{
    IXMLDOMDocumentPtr doc = Parse("<old><kept/></old>");
    // Taken before the second load, so the handle points into a tree that loadXML is about to
    // replace.
    IXMLDOMNodePtr kept = doc->selectSingleNode(u"//kept");
    ASSERT_TRUE(doc->loadXML(u"<new/>"));
    EXPECT_EQ(N(kept->nodeName()), "kept");
    // The node still belongs to this document after the reload and can be put into the new tree
    // without an import.
    doc->documentElement()->appendChild(kept);
    // The text of a whole document ends with a line break, while the text of an element, as in the
    // other tests, does not.
    EXPECT_EQ(N(doc->xml()), "<new><kept/></new>\r\n");
}

TEST(Tree, InsertRemoveReplaceAndTheirRefusals)
{
    IXMLDOMDocumentPtr doc = Parse("<r><a/><c/></r>");
    auto r = doc->documentElement();
    auto c = doc->selectSingleNode(u"//c");
    // The children go from a, c to a, b, c; the comment then takes the place of c, and the last
    // call puts `first` in front. A replaced node is out of the tree, which is why removing c
    // below is refused.
    r->insertBefore(doc->createElement(u"b"), c);
    r->replaceChild(doc->createComment(u"was c"), c);
    r->insertBefore(doc->createElement(u"first"), r->firstChild());
    EXPECT_EQ(N(r->xml()), "<r><first/><a/><b/><!--was c--></r>");
    EXPECT_THROW(r->removeChild(c), XmlError);                  // no longer a child
    EXPECT_THROW(r->firstChild()->appendChild(r), XmlError);    // below itself
    // A document holds one root element, so a second one is refused; putref_documentElement below
    // swaps the root instead of adding to it.
    EXPECT_THROW(doc->appendChild(doc->createElement(u"second")), XmlError);
    // Neither '#text' nor an empty string is a valid element name, and creation itself fails,
    // before any insertion.
    EXPECT_THROW(doc->createElement(u"#text"), XmlError);
    EXPECT_THROW(doc->createElement(u""), XmlError);
    doc->putref_documentElement(doc->createElement(u"other"));
    EXPECT_EQ(N(doc->xml()), "<other/>\r\n");
}

TEST(Tree, AttributesKeepTheirOrderAndDeclarationsAreAttributes)
{
    IXMLDOMDocumentPtr doc = Parse("<r xmlns:p='urn:p' z='1' a='2' p:m='3'/>");
    IXMLDOMElementPtr r = doc->documentElement();
    // A new name goes to the end, while setting the existing z changes its value in place. The
    // order therefore stays xmlns:p, z, a, p:m and then b.
    r->setAttribute(u"b", u"4");
    r->setAttribute(u"z", u"5");
    std::string names;
    auto attributes = r->attributes();
    for (LONG i = 0; i < attributes->length(); ++i)
        names += N(attributes->item(i)->nodeName()) + "=" + N(attributes->item(i)->text()) + " ";
    EXPECT_EQ(names, "xmlns:p=urn:p z=5 a=2 p:m=3 b=4 ");
    EXPECT_EQ(N(r->getAttribute(u"xmlns:p").value()), "urn:p");
    r->removeAttribute(u"a");
    // A missing attribute gives an empty result, which is not the same as an attribute whose value
    // is an empty string.
    EXPECT_FALSE(r->getAttribute(u"a"));
    EXPECT_EQ(N(r->xml()), "<r xmlns:p=\"urn:p\" z=\"5\" p:m=\"3\" b=\"4\"/>");
}

TEST(Namespaces, CreatedPrefixedElementsSerialiseWithTheDeclarationsTheyNeed)
{
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    // As the bus information builder does: a root in a namespace, "xmlns:fdt" set as an
    // attribute, a child in the root's namespace, prefixed attributes.
    IXMLDOMElementPtr root = doc->createNode(NODE_ELEMENT, u"BusInformation", u"x-schema:DTMParameterSchema.xml");
    doc->appendChild(root);
    // This attribute is what gives the prefix fdt its URI. The prefixed attribute set on the slave
    // element further down has no URI of its own and takes it from here, as the slave is already
    // below the root by then.
    root->setAttribute(u"xmlns:fdt", u"x-schema:FDTDataTypesSchema.xml");
    IXMLDOMElementPtr slave = doc->createNode(NODE_ELEMENT, u"SlaveAddress", u"x-schema:DTMParameterSchema.xml");
    root->appendChild(slave);
    slave->setAttribute(u"slaveAddress", u"5");
    slave->setAttribute(u"fdt:writeAccess", u"w");
    // The xmlns declaration of the root was not set by hand: it comes from the URI passed to
    // createNode. The child is in the same namespace and so repeats nothing.
    EXPECT_EQ(N(doc->xml()),
              "<BusInformation xmlns=\"x-schema:DTMParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">"
              "<SlaveAddress slaveAddress=\"5\" fdt:writeAccess=\"w\"/></BusInformation>\r\n");
    EXPECT_EQ(N(slave->selectSingleNode(u"@fdt:writeAccess")->namespaceURI()), "x-schema:FDTDataTypesSchema.xml");
    // Standing alone, a node carries what it uses.
    EXPECT_EQ(N(slave->xml()),
              "<SlaveAddress xmlns=\"x-schema:DTMParameterSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" "
              "slaveAddress=\"5\" fdt:writeAccess=\"w\"/>");
}

TEST(Namespaces, ElementInANamespaceAndPrefixResolvedByTheRoot)
{
    IXMLDOMDocumentPtr doc = Parse("<FDT xmlns='x-schema:DTMFunctionCallSchema.xml' xmlns:appId='x-schema:FDTApplicationIdSchema.xml' "
                                   "xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><FDTFunctionCall/></FDT>");
    IXMLDOMNodePtr call = doc->selectSingleNode(u"//FDTFunctionCall");
    // No URI is passed, so the prefix has to be looked up among the declarations of the root;
    // namespaceURI() below confirms that it was found.
    IXMLDOMElementPtr app = doc->createElement(u"appId:ApplicationId");
    app->setAttribute(u"applicationId", u"fdtIdentify");
    call->appendChild(app);
    auto entry = doc->createNode(NODE_ELEMENT, u"fdt:BusCategory", u"x-schema:FDTDataTypesSchema.xml");
    doc->documentElement()->appendChild(entry);
    // The root does not declare q, so this element is written with a declaration of its own,
    // unlike the fdt element before it.
    auto other = doc->createNode(NODE_ELEMENT, u"q:Thing", u"urn:q");
    doc->documentElement()->appendChild(other);
    EXPECT_EQ(N(doc->documentElement()->xml()),
              "<FDT xmlns=\"x-schema:DTMFunctionCallSchema.xml\" xmlns:appId=\"x-schema:FDTApplicationIdSchema.xml\" "
              "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><FDTFunctionCall><appId:ApplicationId applicationId=\"fdtIdentify\"/>"
              "</FDTFunctionCall><fdt:BusCategory/><q:Thing xmlns:q=\"urn:q\"/></FDT>");
    EXPECT_EQ(N(app->namespaceURI()), "x-schema:FDTApplicationIdSchema.xml");
    EXPECT_EQ(N(app->baseName()), "ApplicationId");
    // Binds only `a`. The first query then finds the element by its URI although the document
    // writes appId, while fdt, still unbound, is matched as the document writes it.
    doc->setProperty(u"SelectionNamespaces", u"xmlns:a='x-schema:FDTApplicationIdSchema.xml'");
    EXPECT_EQ(doc->selectSingleNode(u"//a:ApplicationId"), app);
    EXPECT_EQ(doc->selectSingleNode(u"//fdt:BusCategory"), entry);
}

TEST(Namespaces, ElementWithoutNamespaceInsideADefaultNamespaceIsWrittenAsSuch)
{
    IXMLDOMDocumentPtr doc = Parse("<r xmlns='urn:d'><a/></r>");
    // b and c have no namespace, but d has the URI of the root's default namespace.
    IXMLDOMNodePtr plain = doc->createElement(u"b");
    plain->appendChild(doc->createElement(u"c"));
    plain->appendChild(doc->createNode(NODE_ELEMENT, u"d", u"urn:d"));
    doc->documentElement()->appendChild(plain);
    // Without xmlns="" on b, a reader would put b and c into urn:d. c is covered by the setting on
    // b, and d has to switch the default namespace back on for itself.
    EXPECT_EQ(N(doc->xml()), "<r xmlns=\"urn:d\"><a/><b xmlns=\"\"><c/><d xmlns=\"urn:d\"/></b></r>\r\n");
    // Written alone, b has no default namespace around it to cancel, so the empty declaration is
    // left out.
    EXPECT_EQ(N(plain->xml()), "<b><c/><d xmlns=\"urn:d\"/></b>");
    EXPECT_EQ(plain->attributes()->length(), 0); // written, not a declaration of the tree
    // Reading the written text again must give the same namespaces and then the same text.
    IXMLDOMDocumentPtr again = Parse(N(doc->xml()));
    EXPECT_EQ(N(again->selectSingleNode(u"//c")->namespaceURI()), "");
    EXPECT_EQ(N(again->selectSingleNode(u"//d")->namespaceURI()), "urn:d");
    EXPECT_EQ(N(again->xml()), N(doc->xml()));
}

TEST(Namespaces, AttributeMovedWhereItsPrefixMeansAnotherNamespaceKeepsItsOwn)
{
    IXMLDOMDocumentPtr source = Parse("<r xmlns:f='urn:f' f:x='1' f:y='2'/>");
    IXMLDOMDocumentPtr target = Parse("<o xmlns:f='urn:g'><f:e/></o>");
    IXMLDOMElementPtr e = target->selectSingleNode(u"//f:e");
    IXMLDOMElementPtr r = source->documentElement();
    // In the target the prefix f stands for urn:g, but the attribute belongs to urn:f, so it
    // cannot keep the prefix without changing its meaning. It becomes f1:y with a declaration on
    // the root, and the f:x moved next reuses that f1. Each attribute is taken off its old element
    // before it is set on a new one.
    target->documentElement()->attributes()->setNamedItem(r->removeAttributeNode(r->getAttributeNode(u"f:y")));
    e->setAttributeNode(r->removeAttributeNode(r->getAttributeNode(u"f:x")));
    EXPECT_EQ(N(target->xml()), "<o xmlns:f=\"urn:g\" xmlns:f1=\"urn:f\" f1:y=\"2\"><f:e f1:x=\"1\"/></o>\r\n");
    IXMLDOMDocumentPtr again = Parse(N(target->xml()));
    EXPECT_EQ(N(again->selectSingleNode(u"//f:e")->namespaceURI()), "urn:g");
    EXPECT_EQ(N(again->selectSingleNode(u"//f:e/@*")->namespaceURI()), "urn:f");
    // Where the prefix means nothing yet, the attribute keeps it.
    IXMLDOMDocumentPtr plain = Parse("<p/>");
    // The lookup by f1:x shows that the attribute was renamed in the tree itself, not just in the
    // written text. A clone is inserted, so the original stays on its element.
    plain->documentElement()->attributes()->setNamedItem(IXMLDOMElementPtr(target->selectSingleNode(u"//f:e"))->getAttributeNode(u"f1:x")->cloneNode(false));
    EXPECT_EQ(N(plain->documentElement()->xml()), "<p xmlns:f1=\"urn:f\" f1:x=\"1\"/>");
}

TEST(CloneAndImport, DeepCloneKeepsTextCdataCommentsAndRoundTrips)
{
    const std::string body = "<fdt:e xmlns:fdt=\"urn:f\" a=\"1\">t<![CDATA[<c>]]><!--n--><k fdt:x=\"2\"/></fdt:e>";
    IXMLDOMDocumentPtr doc = Parse("<r xmlns:fdt='urn:f'><fdt:e a='1'>t<![CDATA[<c>]]><!--n--><k fdt:x='2'/></fdt:e></r>");
    IXMLDOMNodePtr e = doc->selectSingleNode(u"//fdt:e");
    IXMLDOMNodePtr deep = e->cloneNode(true);
    IXMLDOMNodePtr shallow = e->cloneNode(false);
    EXPECT_FALSE(deep->parentNode());
    EXPECT_EQ(N(deep->xml()), body);
    EXPECT_EQ(N(shallow->xml()), "<fdt:e xmlns:fdt=\"urn:f\" a=\"1\"/>");
    doc->documentElement()->appendChild(deep);
    // The first 6 characters of body are `<fdt:e` and the next 18 are the fdt declaration, so
    // joining substr(0, 6) and substr(24) gives the element without it. Inside r the declaration
    // of the root already covers both the original and the clone.
    EXPECT_EQ(N(doc->documentElement()->xml()), "<r xmlns:fdt=\"urn:f\">" + body.substr(0, 6) + body.substr(24) + body.substr(0, 6) +
                                                   body.substr(24) + "</r>");

    IXMLDOMDocumentPtr other = Parse("<target/>");
    IXMLDOMNodePtr imported = other->importNode(e, true);
    other->documentElement()->appendChild(imported);
    // Releases the source document and the handles to its nodes, so that the checks below can rely
    // on the imported copy alone.
    doc.Release();
    e.Release();
    deep.Release();
    EXPECT_EQ(N(other->xml()), "<target>" + body + "</target>\r\n");
    IXMLDOMDocumentPtr again = Parse(N(other->xml()));
    EXPECT_EQ(N(again->xml()), N(other->xml()));
}

TEST(CloneAndImport, NodeOfAnotherDocumentIsTakenOverOnInsertion)
{
    IXMLDOMDocumentPtr target = Parse("<t/>");
    IXMLDOMNodePtr moved;
    {
        IXMLDOMDocumentPtr source = Parse("<s xmlns:p='urn:p'><p:m p:v='1'><n/></p:m></s>");
        moved = source->selectSingleNode(u"//p:m");
        // Inserting a node of another document moves it, without an importNode call: the source no
        // longer finds it, and it brings along the declaration of p that its old root held.
        target->documentElement()->appendChild(moved);
        EXPECT_FALSE(source->selectSingleNode(u"//p:m"));
    }
    // The source handle is gone here; the moved node and its child belong to the target.
    EXPECT_EQ(moved->ownerDocument(), target);
    EXPECT_EQ(N(target->xml()), "<t><p:m xmlns:p=\"urn:p\" p:v=\"1\"><n/></p:m></t>\r\n");
    EXPECT_EQ(target->selectSingleNode(u"//p:m/n"), moved->firstChild());
}

TEST(Values, NodeValueTextAndTheirSetters)
{
    IXMLDOMDocumentPtr doc = Parse("<r a='x &amp; y'><e>one<f>two</f></e></r>");
    auto a = doc->selectSingleNode(u"//@a");
    // The value holds the plain characters. Escapes are resolved on loading and put back by xml(),
    // which escapes `>` as well.
    EXPECT_EQ(N(a->nodeValue().value()), "x & y");
    a->put_nodeValue(u"<&>");
    EXPECT_EQ(N(a->xml()), "a=\"&lt;&amp;&gt;\"");
    auto e = doc->selectSingleNode(u"//e");
    // An element has no value of its own: reading gives an empty result and setting throws. Its
    // content is reached through text.
    EXPECT_FALSE(e->nodeValue());
    EXPECT_THROW(e->put_nodeValue(u"x"), XmlError);
    IXMLDOMNodePtr f = doc->selectSingleNode(u"//f");
    // Replaces all the children, here the text `one` and the element f, with a single text node.
    e->put_text(u"new");
    EXPECT_EQ(N(e->xml()), "<e>new</e>");
    EXPECT_EQ(N(f->text()), "two"); // the replaced child lives on, detached
    EXPECT_EQ(doc->nodeType(), NODE_DOCUMENT);
    EXPECT_EQ(N(doc->nodeName()), "#document");
    EXPECT_EQ(N(e->firstChild()->nodeName()), "#text");
}

} // namespace
