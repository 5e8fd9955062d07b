// Validation against XDR schemas: one valid and one invalid document per construct.
#include "xml_test_util.h"

using namespace xmltest;

namespace {

// One row of the construct table. ValidatesOnLoad wraps the body in a Root element and loads it,
// and the suite's name generator turns the name into the test name.
struct Case {
    const char* name;
    // May hold several sibling elements. The ID rows need this, since a reference and its target
    // sit on two separate Attrs elements.
    const char* body;     // children of Root
    bool valid;
    // A fragment is enough, because the test searches for it inside the full message. It is not
    // looked at when valid is true.
    const char* reason;   // part of the reason when invalid
};

// Accepting and refusing rows for a construct together pin down its limits. For Occurs, one A with
// three B loads, A without B is incomplete, and a second A is unexpected. For the i2 text, -300
// loads even with blanks around it, while 40000 lies above the i2 maximum of 32767. The element
// names and the quoted message parts must match the schema and the validator's wording, so a
// change to either needs a change here.
const Case kConstructs[] = {
    {"seq in order", "<Seq><A/><B/></Seq>", true, ""},
    {"seq with optional last", "<Seq><A/><B/><C/></Seq>", true, ""},
    {"seq out of order", "<Seq><B/><A/></Seq>", false, "'B' is unexpected according to the content model of parent element 'Seq'"},
    {"seq incomplete", "<Seq><A/></Seq>", false, "incomplete according to the content model of element 'Seq'"},
    {"one of two", "<One><B/></One>", true, ""},
    {"one gets two", "<One><A/><B/></One>", false, "'B' is unexpected"},
    {"many any order", "<Many><A/><B/><A/><A/></Many>", true, ""},
    {"many explicit maximum", "<Many><B/><A/><B/></Many>", false, "'B' occurs more often"},
    {"closed refuses unknown element", "<Seq><A/><B/><Other xmlns='urn:elsewhere'/></Seq>", false, "'Other' is unexpected"},
    {"open lets unknown element through", "<Open><A/><Other xmlns='urn:elsewhere'/></Open>", true, ""},
    {"open still checks its own model", "<Open><Other xmlns='urn:elsewhere'/></Open>", false, "incomplete"},
    {"occurrence within limits", "<Occurs><A/><B/><B/><B/></Occurs>", true, ""},
    {"occurrence minimum", "<Occurs><A/></Occurs>", false, "incomplete"},
    {"occurrence maximum", "<Occurs><A/><A/><B/></Occurs>", false, "'A' is unexpected"},
    {"group repeated", "<Grouped><B/><A/><B/><C/></Grouped>", true, ""},
    {"group minimum", "<Grouped><C/></Grouped>", false, "'C' is unexpected"},
    {"text only", "<Text>words</Text>", true, ""},
    {"text only refuses elements", "<Text>words<A/></Text>", false, "not allowed in the text-only element 'Text'"},
    {"typed text", "<Number> -300 </Number>", true, ""},
    {"typed text out of range", "<Number>40000</Number>", false, "not a valid i2"},
    {"empty refuses text", "<Seq><A>x</A><B/></Seq>", false, "'A' must be empty"},
    {"element-only refuses text", "<Seq>x<A/><B/></Seq>", false, "Text is not allowed in element 'Seq'"},
    {"mixed", "<Mixed>one<A/>two<A/></Mixed>", true, ""},
    {"mixed refuses what its closed model does not name", "<Mixed>one<B/></Mixed>", false, "'B' is unexpected"},
    {"undeclared element of a known namespace", "<Nothing/>", false, "'Nothing' is not declared"},
    {"required attribute present", "<Attrs need='x'/>", true, ""},
    {"required attribute missing", "<Attrs size='3'/>", false, "Required attribute 'need' is missing on element 'Attrs'"},
    {"enumeration value", "<Attrs need='x' kind='beta'/>", true, ""},
    {"enumeration wrong value", "<Attrs need='x' kind='gamma'/>", false, "one of the allowed values (alpha, beta)"},
    {"typed attribute", "<Attrs need='x' when='2024-02-29T10:20:30'/>", true, ""},
    {"typed attribute wrong", "<Attrs need='x' size='256'/>", false, "'size' of element 'Attrs' has the value '256'"},
    {"closed refuses unknown attribute", "<Attrs need='x' extra='1'/>", false, "Attribute 'extra' is not declared"},
    {"open lets unknown attribute through", "<Loose extra='1' kind='alpha'/>", true, ""},
    {"open still checks declared attribute", "<Loose kind='delta'/>", false, "'kind'"},
    {"id and reference", "<Attrs need='x' key='k1'/><Attrs need='y' ref='k1'/>", true, ""},
    {"duplicate id", "<Attrs need='x' key='k1'/><Attrs need='y' key='k1'/>", false, "ID 'k1' is used more than once"},
    {"dangling reference", "<Attrs need='y' ref='k9'/>", false, "ID 'k9' is referenced but not defined"},
};

// Holds no state of its own; it only gives TEST_P its parameter type.
class Constructs : public ::testing::TestWithParam<Case> {};

TEST_P(Constructs, ValidatesOnLoad)
{
    const Case& c = GetParam();
    // Built when the first case runs and then shared by the later cases in the same process, so no
    // case may change the collection.
    static IXMLDOMSchemaCollectionPtr schemas = FdtSchemas();
    // A fresh document for each case keeps the content and parse error of one row from showing up
    // in another.
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    // Must come before loadXML, because the check happens during the load.
    doc->putref_schemas(schemas);
    // Unprefixed elements in the body inherit this default namespace, so the rows need no
    // declaration of their own. The Other element sets its own xmlns to step out of it. The text
    // is built without a line break, which the line and source text checks below rely on.
    std::string text = std::string("<Root xmlns='x-schema:ConstructsSchema.xml'>") + c.body + "</Root>";
    bool loaded = doc->loadXML(U(text));
    auto error = doc->parseError();
    // The reason is printed on a mismatch, so a valid row that gets refused shows why.
    EXPECT_EQ(loaded, c.valid) << N(error->reason());
    if (!c.valid) {
        EXPECT_NE(N(error->reason()).find(c.reason), std::string::npos) << N(error->reason());
        // Failing HRESULT values have the top bit set and so are negative as signed numbers.
        EXPECT_LT(error->errorCode(), 0);
        // Lines count from 1, and the whole document is on one line, so the error position cannot
        // be on another.
        EXPECT_EQ(error->line(), 1);
        // With a single-line document, the reported source is the complete text handed to loadXML.
        EXPECT_EQ(N(error->srcText()), text);
        EXPECT_FALSE(doc->documentElement()); // a document that breaks its schema does not load
    }
}

// Tests get names such as Xdr/Constructs.ValidatesOnLoad/seq_in_order. The names in the table must
// stay distinct after the replacement below, since googletest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Xdr, Constructs, ::testing::ValuesIn(kConstructs),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // Googletest allows only letters, digits and underscores in parameter
                             // names. The cast matters because isalnum is undefined for negative
                             // char values.
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// The source text gives Attrs no size, so the value 7 read back can only have been added from the
// schema during the load.
TEST(Xdr, DefaultAttributeIsAddedAtLoad)
{
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    doc->putref_schemas(FdtSchemas());
    // ASSERT stops the test here, because the query below needs a loaded tree to find the
    // attribute in.
    ASSERT_TRUE(doc->loadXML(u"<Root xmlns='x-schema:ConstructsSchema.xml'><Attrs need='n'/></Root>")) << N(doc->parseError()->reason());
    EXPECT_EQ(N(doc->selectSingleNode(u"//Attrs/@size")->text()), "7");
}

// Checking is decided per namespace: an element without a schema passes, but that does not exempt
// descendants whose namespace has one.
TEST(Xdr, NamespaceWithoutSchemaLoadsUncheckedButItsKnownChildrenAreChecked)
{
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    doc->putref_schemas(FdtSchemas());
    EXPECT_TRUE(doc->loadXML(u"<Any xmlns='x-schema:Unknown.xml'><Free anything='1'/></Any>"));
    // The same document is loaded again, with c:Attrs lacking the required need attribute under an
    // unchecked parent. The parse error read next belongs to this second load.
    EXPECT_FALSE(doc->loadXML(u"<Any xmlns='x-schema:Unknown.xml' xmlns:c='x-schema:ConstructsSchema.xml'><c:Attrs/></Any>"));
    EXPECT_NE(N(doc->parseError()->reason()).find("Required attribute 'need'"), std::string::npos);
}

TEST(Xdr, ValidationOffOrWithoutSchemasAcceptsAnything)
{
    // B comes without the A that must precede it, so this text would be refused if validation were
    // active.
    const char16_t* broken = u"<Root xmlns='x-schema:ConstructsSchema.xml'><Seq><B/></Seq></Root>";
    IXMLDOMDocumentPtr withSchemas = NewDOMDocument();
    withSchemas->putref_schemas(FdtSchemas());
    // Has to be switched off before loadXML; the schemas stay attached, which shows that the flag
    // alone decides.
    withSchemas->put_validateOnParse(false);
    EXPECT_TRUE(withSchemas->loadXML(broken));
    // Here the flag keeps its default and no collection is attached, so there is nothing to
    // validate against.
    IXMLDOMDocumentPtr none = NewDOMDocument();
    EXPECT_TRUE(none->loadXML(broken));
}

// The FDT fixtures accept the documents the system builds and refuse broken ones.
struct FdtCase {
    const char* name;
    // The complete document, unlike Case::body, which gets a Root element around it.
    const char* text;
    // The sole expectation for a row. No reason is compared, so a refused document must be
    // well-formed and broken in just the intended place, or it would fail for the wrong cause.
    bool valid;
};

// Adjacent literals join into one string. The blank at the end of a piece that stops between two
// attributes is needed, since XML requires white space there. Refused rows stay close to an
// accepted one: the bad data-set state row, for example, matches the parameter template except for
// the value 'unknown'. The last row loads because the namespace of its root has no schema.
const FdtCase kFdtDocuments[] = {
    {"parameter template",
     "<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' fdt:storageState='persistent' "
     "fdt:dataSetState='default'><fdt:DtmDeviceType/><DtmDevice fdt:tag=''/></FDT>",
     true},
    {"parameter with bus information",
     "<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' fdt:storageState='transient' "
     "fdt:dataSetState='validModified' fdt:modifiedInDevice='1'><fdt:DtmDeviceType/><DtmDevice fdt:tag='T'>"
     "<fdt:ChannelReferences><fdt:ChannelReference idref='Channel_Id_IOLink'><fdt:ChannelInformation><fdt:ChannelModes>"
     "<fdt:ChannelMode channelMode='communication'/></fdt:ChannelModes></fdt:ChannelInformation></fdt:ChannelReference>"
     "</fdt:ChannelReferences><BusInformation><SlaveAddress slaveAddress='3' fdt:readAccess='read'/></BusInformation>"
     "</DtmDevice></FDT>",
     true},
    {"parameter with bad data-set state",
     "<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' fdt:storageState='persistent' "
     "fdt:dataSetState='unknown'><fdt:DtmDeviceType/><DtmDevice fdt:tag=''/></FDT>",
     false},
    {"two bus information children",
     "<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' fdt:storageState='persistent' "
     "fdt:dataSetState='default'><fdt:DtmDeviceType/><DtmDevice fdt:tag=''><BusInformation><SlaveAddress slaveAddress='1'/>"
     "<MasterSlaveBus busAddress='2' busMasterConfigurationPart='00'/></BusInformation></DtmDevice></FDT>",
     false},
    {"information document",
     "<FDT xmlns='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><DtmInfo>"
     "<FDTVersion major='1' minor='2' release='1' build='0'/><fdt:VersionInformation name='M' vendor='V' version='1' "
     "date='2020-01-31'/><DtmSchemaPaths><DtmSchemaPath fdt:busCategory='2C4CD8B8-D509-4ECB-94A7-019F12569C8B' fdt:path='p'/>"
     "</DtmSchemaPaths></DtmInfo><DtmDeviceTypes><fdt:DtmDeviceType manufacturerId='1'><fdt:VersionInformation name='D'/>"
     "<fdt:BusCategories><fdt:BusCategory busCategory='2C4CD8B8-D509-4ECB-94A7-019F12569C8B'><fdt:CommunicationTypeEntry "
     "communicationType='supported'/></fdt:BusCategory></fdt:BusCategories></fdt:DtmDeviceType></DtmDeviceTypes></FDT>",
     true},
    {"information document with release that is no number",
     "<FDT xmlns='x-schema:DTMInformationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><DtmInfo>"
     "<FDTVersion major='1' minor='2' release='x'/><fdt:VersionInformation name='M'/></DtmInfo><DtmDeviceTypes/></FDT>",
     false},
    {"functions document",
     "<FDT xmlns='x-schema:DTMFunctionsSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml' "
     "xmlns:appId='x-schema:FDTApplicationIdSchema.xml'><Functions label='L' fdt:name='' help=''><StandardFunction "
     "fdt:name='C' functionId='1'><Status toggle='1'/><appId:ApplicationId applicationId='fdtConfiguration'/>"
     "</StandardFunction><Function functionId='2'/></Functions></FDT>",
     true},
    {"functions document with unknown application id",
     "<FDT xmlns='x-schema:DTMFunctionsSchema.xml' xmlns:appId='x-schema:FDTApplicationIdSchema.xml'><Functions>"
     "<StandardFunction functionId='1'><appId:ApplicationId applicationId='fdtcalibration'/></StandardFunction></Functions></FDT>",
     false},
    {"IO-Link read request",
     "<FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
     "<ReadRequest communicationReference='c1' index='16' subIndex='0'/></FDT>",
     true},
    {"IO-Link read response",
     "<FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>"
     "<ReadResponse communicationReference='c1' errorCode='' additionalCode=''><fdt:CommunicationData byteArray='0A1b'/>"
     "</ReadResponse></FDT>",
     true},
    {"IO-Link write request without byte array",
     "<FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml'><WriteRequest communicationReference='c1' index='1' subIndex='0'/></FDT>",
     false},
    {"protocols document (no schema in the cache)",
     "<FDT xmlns='x-schema:DTMProtocolsSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'><fdt:BusCategories>"
     "<fdt:BusCategory busCategory='036D1498-387B-11D4-86E1-00E0987270B9'/></fdt:BusCategories></FDT>",
     true},
};

class FdtFixtures : public ::testing::TestWithParam<FdtCase> {};

TEST_P(FdtFixtures, Validate)
{
    // Separate from the collection in ValidatesOnLoad, but likewise built once and reused by the
    // later rows.
    static IXMLDOMSchemaCollectionPtr schemas = FdtSchemas();
    IXMLDOMDocumentPtr doc = NewDOMDocument();
    doc->putref_schemas(schemas);
    // The message is evaluated only after a failed comparison, so parseError already describes
    // this load.
    EXPECT_EQ(doc->loadXML(U(GetParam().text)), GetParam().valid) << N(doc->parseError()->reason());
}

// The prefix Xdr can be used again because the fixture name is part of the full test name. Here
// "IO-Link read request" becomes IO_Link_read_request.
INSTANTIATE_TEST_SUITE_P(Xdr, FdtFixtures, ::testing::ValuesIn(kFdtDocuments), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

TEST(SchemaCollection, KeysByNamespaceAndRefusesWhatIsNoSchema)
{
    IXMLDOMSchemaCollectionPtr c = NewSchemaCollection();
    // The first argument is the key under which the schema is stored and found again; the second
    // says where to read it from.
    c->add(u"x-schema:FDTDataTypesSchema.xml", U(Data("FDTDataTypesSchema.xml")));
    EXPECT_EQ(c->length(), 1);
    EXPECT_EQ(N(c->namespaceURI(0)), "x-schema:FDTDataTypesSchema.xml");
    EXPECT_TRUE(c->contains(u"x-schema:FDTDataTypesSchema.xml"));
    // Written as try and catch because the error code is checked too, which EXPECT_THROW does not
    // do. If add returns normally, FAIL ends the test.
    try {
        c->add(u"x-schema:missing.xml", U(Data("missing.xml")));
        FAIL() << "a missing file was added";
    } catch (const XmlError& e) {
        EXPECT_EQ(e.Error(), XML_E_OBJECT_NOT_FOUND);
    }
    // Well-formed XML, but its root is not a Schema element.
    IXMLDOMDocumentPtr notSchema = Parse("<root/>");
    EXPECT_THROW(c->addDocument(u"x-schema:root.xml", notSchema), XmlError);
    // The content model of E names the type 'Missing', which no ElementType in this schema
    // declares.
    IXMLDOMDocumentPtr badRef = Parse("<Schema xmlns='urn:s'><ElementType name='E'><element type='Missing'/></ElementType></Schema>");
    EXPECT_THROW(c->addDocument(u"x-schema:bad.xml", badRef), XmlError);
    // The three refused additions left no entry behind, so just the first schema is counted.
    EXPECT_EQ(c->length(), 1);
    c->remove(u"x-schema:FDTDataTypesSchema.xml");
    EXPECT_EQ(c->length(), 0);
}

// The forced result is kept outside the test and applies to later creations, so the test has to
// put it back. The checks use EXPECT rather than ASSERT, so a failed one does not skip that step.
TEST(SchemaCollection, CreationCanBeMadeToFail)
{
    FailCreationForTesting(XmlClass::SchemaCollection, REGDB_E_CLASSNOTREG);
    IXMLDOMSchemaCollectionPtr c;
    EXPECT_EQ(CreateSchemaCollection(c), REGDB_E_CLASSNOTREG);
    // A failed creation must leave the pointer empty, so callers can test it as well as the result
    // code.
    EXPECT_FALSE(c);
    // S_OK lifts the forced failure. Without this, later tests in the same process could not
    // create their schema collections.
    FailCreationForTesting(XmlClass::SchemaCollection, S_OK);
    EXPECT_EQ(CreateSchemaCollection(c), S_OK);
    EXPECT_TRUE(c);
}

} // namespace
