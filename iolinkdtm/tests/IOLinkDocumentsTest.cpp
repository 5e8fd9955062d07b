// The FDT IO-Link communication documents: reading the device DTMs' requests and writing the
// responses and the scan identification. The responses are checked against small schemas of the
// documents (the DTM's schema folder), and read back as a peer reads them.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "Exceptions/CBaseException.h"
#include "IOLink/CIOLinkXMLBuilder.h"
#include "IOLink/CIOLinkXMLExtractor.h"
#include "Xml/CXMLLoader.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using plat::xml::IXMLDOMDocumentPtr;

namespace {

// Checks both directions of the IO-Link document exchange. Hand-written request texts go through
// CIOLinkXMLExtractor, and the tests compare the kind, attribute values or error codes that come
// out. Responses go the other way: CIOLinkXMLBuilder writes a text, Valid loads it back with
// schema validation, and the helpers read attributes from the result. The IOLinkDocuments fixture
// must fill the loader's schema cache from this directory before Valid is used, while the
// IOLinkRequests and IOLinkEventData suites need no schemas. Failures are captured with Caught,
// whose result has its flag unset when nothing was thrown.
const std::u16string kSchemaDirectory = U(VARNEX_SCHEMA_DIRECTORY);

// A request as device DTMs write it: the root in the IO-Link namespace, one request element.
std::u16string Request(const std::string& elements)
{
    // The elements are spliced in unescaped, so callers pass well-formed markup. Unprefixed
    // elements fall under the default namespace declared here; unprefixed attributes belong to no
    // namespace, by the XML rules.
    return U("<?xml version='1.0'?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
             "xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>" + elements + "</FDT>");
}

// Each test gets a new fixture object and so a fresh builder, but the loader is a reference to the
// shared instance. Schemas cached by one test would still be there for the next, which is why they
// are loaded and cleared around every test.
class IOLinkDocuments : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so a missing schema directory
    // shows up as this one failure and not as a series of validation errors.
    void SetUp() override { ASSERT_TRUE(loader.CreateSchemaCacheFromDirectory(kSchemaDirectory, false)); }
    void TearDown() override { loader.ClearSchemaCache(); }

    // The document loaded with validation: a document that breaks its schema fails the test.
    IXMLDOMDocumentPtr Valid(const std::u16string& text)
    {
        // Stays null when the load throws, because the assignment inside the lambda is then not
        // reached. The failure is recorded without ending the function, and Attribute and
        // RootChild accept the null document.
        IXMLDOMDocumentPtr document;
        const CBaseException error = Caught([&] { document = loader.LoadFromString(text, true); });
        EXPECT_FALSE(error.GetFlag()) << N(error.GetText()) << "\n" << N(text);
        return document;
    }
    // The value of the first attribute of that name, "<none>" without one.
    static std::string Attribute(const IXMLDOMDocumentPtr& document, const std::string& name)
    {
        // A marker text in place of a crash: the comparison in the test fails and shows that the
        // document, not the attribute, was missing.
        if (!document) return "<no document>";
        const auto node = document->selectSingleNode(U("//@" + name));
        return node ? N(node->nodeValue().value_or(u"")) : "<none>";
    }
    // "name=value ..." of the element's attributes in written order, declarations left out.
    static std::string Attributes(const plat::xml::IXMLDOMNodePtr& element)
    {
        std::string text;
        const auto attributes = element->attributes();
        for (LONG i = 0; i < attributes->length(); ++i) {
            const plat::xml::IXMLDOMAttributePtr a = attributes->item(i);
            // Namespace declarations are attributes in the DOM too. Skipping them keeps the result
            // to the element's own values, such as "type=message mode=singleshot".
            if (a->IsDeclaration()) continue;
            // The blank goes in front of every pair but the first, so the text has none at either
            // end and can be compared exactly.
            text += (text.empty() ? "" : " ") + N(a->name()) + "=" + N(a->value());
        }
        return text;
    }
    static std::string RootChild(const IXMLDOMDocumentPtr& document)
    {
        // Taking the first child as the response element relies on the load dropping blanks
        // between elements; otherwise this could be a text node.
        return document ? N(document->documentElement()->firstChild()->nodeName()) : "<no document>";
    }

    CXMLLoader& loader = CXMLLoader::Instance();
    CIOLinkXMLBuilder builder;
};

// ---- Requests --------------------------------------------------------------------------------

TEST(IOLinkRequests, TheFirstRequestElementOfTheTableDecidesTheKind)
{
    // Covers one document for each kind and then the cases that give None. An element that is not
    // in the table, such as ConnectRequest, yields None and not an error.
    const struct {
        const char* elements;
        IOLinkRequestKind kind;
    } cases[] = {
        {"<ReadRequest communicationReference='c' index='1' subIndex='0'/>", IOLinkRequestKind::Read},
        {"<WriteRequest communicationReference='c' index='1' subIndex='0' byteArray='01'/>", IOLinkRequestKind::Write},
        // Writes are tested before reads, whatever the order in the document.
        {"<ReadRequest communicationReference='c' index='1' subIndex='0'/>"
         "<WriteRequest communicationReference='c' index='2' subIndex='0' byteArray='01'/>",
         IOLinkRequestKind::Write},
        {"<ReadProcessDataRequest communicationReference='c' direction='input'/>", IOLinkRequestKind::ReadProcessData},
        {"<WriteOutputProcessDataRequest communicationReference='c' byteArray='01' pdValid='1'/>",
         IOLinkRequestKind::WriteOutputProcessData},
        {"<SubscribeRequest communicationReference='c'/>", IOLinkRequestKind::Subscribe},
        {"<UnsubscribeRequest communicationReference='c'/>", IOLinkRequestKind::Unsubscribe},
        {"<AppearedEventsRequest communicationReference='c'/>", IOLinkRequestKind::AppearedEvents},
        {"<ConnectRequest/>", IOLinkRequestKind::None},
        // A request element that is not the root's child is no request.
        {"<Other><ReadRequest communicationReference='c' index='1' subIndex='0'/></Other>", IOLinkRequestKind::None},
    };
    for (const auto& c : cases) {
        // A new extractor for each row, so that a result cannot come from the document of the row
        // before.
        CIOLinkXMLExtractor extractor;
        extractor.LoadXML(Request(c.elements));
        EXPECT_EQ(extractor.GetRequestKind(), c.kind) << c.elements;
    }
    // Without the namespace the elements are found all the same.
    CIOLinkXMLExtractor extractor;
    extractor.LoadXML(u"<FDT><SubscribeRequest communicationReference='c'/></FDT>");
    EXPECT_EQ(extractor.GetRequestKind(), IOLinkRequestKind::Subscribe);
}

TEST(IOLinkRequests, AttributesAreReadFromTheFirstElementThatCarriesThem)
{
    CIOLinkXMLExtractor extractor;
    extractor.LoadXML(Request("<WriteRequest communicationReference='{A1-B2}' index='65535' subIndex='255' "
                              "byteArray='0aFF'/><ReadRequest communicationReference='second' index='7' subIndex='1'/>"));
    // Both requests carry a reference, an index and a subindex, and the getters return those of
    // the first element: 65535 and not 7, 255 and not 1. These are also the highest values
    // accepted; 65536 and 256 are refused in a later test.
    EXPECT_EQ(extractor.GetCommunicationReference(), u"{A1-B2}");
    EXPECT_EQ(extractor.GetIndex(), 65535);
    EXPECT_EQ(extractor.GetSubIndex(), 255);
    // The byte text comes back as written, with its mixed case unchanged and no conversion to
    // bytes.
    EXPECT_EQ(extractor.GetByteArray(), u"0aFF");
    // Contains looks at the whole document, so it finds the second request although the getters
    // read from the first.
    EXPECT_TRUE(extractor.Contains(u"//FDT/ReadRequest"));
    EXPECT_FALSE(extractor.Contains(u"//FDT/SubscribeRequest"));
    // With false as the second argument a missing node gives an empty pointer and no exception.
    // The typed getters treat the same situation as error 545.
    EXPECT_FALSE(extractor.GetNode(u"//@direction", false));

    // A new load replaces the document.
    extractor.LoadXML(Request("<ReadRequest communicationReference='r' index='16' subIndex='0'/>"));
    EXPECT_EQ(extractor.GetCommunicationReference(), u"r");
    EXPECT_EQ(extractor.GetIndex(), 16);
    EXPECT_FALSE(extractor.Contains(u"//FDT/WriteRequest"));
}

TEST(IOLinkRequests, DirectionAndPdValidReadTheirFixedTexts)
{
    // The two attributes differ in strictness. Any direction other than the exact text 'output'
    // reads as false without an error, even 'Output', whereas pdValid refuses an unknown text with
    // 550. An empty pdValid counts as false, and leaving out either attribute is error 545.
    const struct {
        const char* attribute;
        std::function<bool(CIOLinkXMLExtractor&)> read;
        bool expected;
        WORD error;  // 0: no error
    } cases[] = {
        {"direction='output'", [](CIOLinkXMLExtractor& x) { return x.IsDirectionOutput(); }, true, 0},
        {"direction='Output'", [](CIOLinkXMLExtractor& x) { return x.IsDirectionOutput(); }, false, 0},
        {"direction='input'", [](CIOLinkXMLExtractor& x) { return x.IsDirectionOutput(); }, false, 0},
        {"", [](CIOLinkXMLExtractor& x) { return x.IsDirectionOutput(); }, false, 545},
        {"pdValid='1'", [](CIOLinkXMLExtractor& x) { return x.GetPdValid(); }, true, 0},
        {"pdValid='true'", [](CIOLinkXMLExtractor& x) { return x.GetPdValid(); }, true, 0},
        {"pdValid='0'", [](CIOLinkXMLExtractor& x) { return x.GetPdValid(); }, false, 0},
        {"pdValid='false'", [](CIOLinkXMLExtractor& x) { return x.GetPdValid(); }, false, 0},
        {"pdValid=''", [](CIOLinkXMLExtractor& x) { return x.GetPdValid(); }, false, 0},
        {"pdValid='yes'", [](CIOLinkXMLExtractor& x) { return x.GetPdValid(); }, false, 550},
        {"", [](CIOLinkXMLExtractor& x) { return x.GetPdValid(); }, false, 545},
    };
    for (const auto& c : cases) {
        CIOLinkXMLExtractor extractor;
        extractor.LoadXML(Request(std::string("<ReadProcessDataRequest communicationReference='c' ") + c.attribute + "/>"));
        // Starts as the opposite of the expected value, so a read that assigns nothing cannot pass
        // by accident.
        bool value = !c.expected;
        const CBaseException error = Caught([&] { value = c.read(extractor); });
        // Multiplying by the flag makes the code count only when something was thrown: a missing
        // pdValid gives 545 * 1, a good one gives 0 whatever code the unthrown exception object
        // holds.
        EXPECT_EQ(error.GetErrorCode() * error.GetFlag(), c.error) << c.attribute;
        // A getter that threw has left the start value in place, so there is no result to compare.
        if (c.error == 0) {
            EXPECT_EQ(value, c.expected) << c.attribute;
        }
    }
}

TEST(IOLinkRequests, NumbersOutsideTheirRangeAndMissingAttributesFail)
{
    // Two kinds of failure: 549 for a value that is present but no number or out of range, 545 for
    // an attribute that is absent. The last two rows have a valid index and subindex and ask for
    // something else.
    const struct {
        const char* attributes;
        std::function<void(CIOLinkXMLExtractor&)> read;
        WORD error;
    } cases[] = {
        {"index='65536' subIndex='0'", [](CIOLinkXMLExtractor& x) { x.GetIndex(); }, 549},
        {"index='-1' subIndex='0'", [](CIOLinkXMLExtractor& x) { x.GetIndex(); }, 549},
        {"index='abc' subIndex='0'", [](CIOLinkXMLExtractor& x) { x.GetIndex(); }, 549},
        {"index='1' subIndex='256'", [](CIOLinkXMLExtractor& x) { x.GetSubIndex(); }, 549},
        {"subIndex='0'", [](CIOLinkXMLExtractor& x) { x.GetIndex(); }, 545},
        {"index='1'", [](CIOLinkXMLExtractor& x) { x.GetSubIndex(); }, 545},
        {"index='1' subIndex='0'", [](CIOLinkXMLExtractor& x) { x.GetByteArray(); }, 545},
        {"index='1' subIndex='0'", [](CIOLinkXMLExtractor& x) { x.GetCommunicationReference(); }, 545},
    };
    for (const auto& c : cases) {
        CIOLinkXMLExtractor extractor;
        extractor.LoadXML(Request(std::string("<ReadRequest ") + c.attributes + "/>"));
        const CBaseException error = Caught([&] { c.read(extractor); });
        EXPECT_TRUE(error.GetFlag()) << c.attributes;
        EXPECT_EQ(error.GetErrorCode(), c.error) << c.attributes;
        // The getters share GetNode for the lookup, so a missing attribute is reported with
        // GetNode as its location and not with the getter that was called.
        if (c.error == 545) {
            EXPECT_NE(N(error.GetLocation()).find("CIOLinkXMLExtractor::GetNode"), std::string::npos) << N(error.GetLocation());
        }
    }
}

TEST(IOLinkRequests, NothingIsReadWithoutALoadedDocument)
{
    CIOLinkXMLExtractor extractor;
    // Without a document even a plain question is an error: Contains throws 528 and does not
    // answer false, so "nothing loaded" cannot be mistaken for "not in the document".
    const CBaseException contains = Caught([&] { extractor.Contains(u"//FDT"); });
    EXPECT_EQ(contains.GetErrorCode(), 528);
    EXPECT_NE(N(contains.GetLocation()).find("CIOLinkXMLExtractor::Contains"), std::string::npos);
    // The false that tolerates a missing node does not tolerate a missing document.
    const CBaseException node = Caught([&] { extractor.GetNode(u"//@index", false); });
    EXPECT_EQ(node.GetErrorCode(), 528);
    EXPECT_NE(N(node.GetLocation()).find("CIOLinkXMLExtractor::GetNode"), std::string::npos);

    // A text that is no XML fails to load, and leaves no earlier document behind to be read.
    extractor.LoadXML(Request("<ReadRequest communicationReference='old' index='1' subIndex='0'/>"));
    // ReadRequest is opened but not closed, so the end tag of FDT does not match and the text is
    // not well-formed.
    const CBaseException load = Caught([&] { extractor.LoadXML(u"<FDT><ReadRequest index='1'></FDT>"); });
    EXPECT_EQ(load.GetErrorCode(), 526);
    EXPECT_NE(N(load.GetLocation()).find("CIOLinkXMLExtractor::LoadXML"), std::string::npos);
    // The result is 528, as before any load, and not the reference 'old'. A caller that ignores
    // the failed load therefore cannot act on the previous request.
    EXPECT_EQ(Caught([&] { extractor.GetCommunicationReference(); }).GetErrorCode(), 528);
}

// ---- Fixed-form responses --------------------------------------------------------------------

TEST_F(IOLinkDocuments, TheFixedResponsesCarryTheReferenceAndTheLowBytesOfTheCodes)
{
    using Build = std::function<std::u16string(CIOLinkXMLBuilder&, int, int)>;
    // The lambdas give all the builder methods one signature, so the same code pairs run through
    // every response. Methods that also take data get an empty text here, as their data are tested
    // separately.
    const struct {
        const char* element;
        Build build;
    } responses[] = {
        {"ConnectResponse", [](CIOLinkXMLBuilder& b, int e, int a) { return b.BuildConnectResponse(u"ref-1", e, a); }},
        {"DisconnectResponse", [](CIOLinkXMLBuilder& b, int e, int a) { return b.BuildDisconnectResponse(u"ref-1", e, a); }},
        {"ReadResponse", [](CIOLinkXMLBuilder& b, int e, int a) { return b.BuildReadResponse(u"ref-1", e, a, u""); }},
        {"WriteResponse", [](CIOLinkXMLBuilder& b, int e, int a) { return b.BuildWriteResponse(u"ref-1", e, a); }},
        {"ReadProcessDataResponse",
         [](CIOLinkXMLBuilder& b, int e, int a) { return b.BuildReadProcessDataResponse(u"ref-1", e, a, u"", false); }},
        {"WriteOutputProcessDataResponse",
         [](CIOLinkXMLBuilder& b, int e, int a) { return b.BuildWriteOutputProcessDataResponse(u"ref-1", e, a); }},
    };
    // The codes are written in decimal after being cut to one byte: 300 is 0x12C, whose low byte
    // 0x2C is 44, and -1 has all bits set, which leaves 255.
    const struct {
        int errorCode, additionalCode;
        const char *errorText, *additionalText;
    } codes[] = {{0, 0, "0", "0"}, {0x80, 0x11, "128", "17"}, {300, 255, "44", "255"}, {-1, -1, "255", "255"}};
    for (const auto& r : responses) {
        for (const auto& c : codes) {
            SCOPED_TRACE(std::string(r.element) + " " + c.errorText);
            const IXMLDOMDocumentPtr document = Valid(r.build(builder, c.errorCode, c.additionalCode));
            EXPECT_EQ(RootChild(document), r.element);
            EXPECT_EQ(Attribute(document, "communicationReference"), "ref-1");
            EXPECT_EQ(Attribute(document, "errorCode"), c.errorText);
            EXPECT_EQ(Attribute(document, "additionalCode"), c.additionalText);
        }
    }
}

TEST_F(IOLinkDocuments, DataResponsesCarryTheirBytesValidityAndDirection)
{
    IXMLDOMDocumentPtr read = Valid(builder.BuildReadResponse(u"r", 0, 0, u"01AB"));
    EXPECT_EQ(Attribute(read, "byteArray"), "01AB");
    // The check by name would accept the attribute on any element. This path pins it to the
    // CommunicationData element inside the response.
    EXPECT_TRUE(read->selectSingleNode(u"//ReadResponse/fdt:CommunicationData/@byteArray"));

    const IXMLDOMDocumentPtr input = Valid(builder.BuildReadProcessDataResponse(u"r", 0, 0, u"0102", true));
    EXPECT_EQ(Attribute(input, "byteArray"), "0102");
    EXPECT_EQ(Attribute(input, "pdValid"), "1");
    EXPECT_EQ(Attribute(input, "direction"), "input");
    // The last argument selects the output direction; the call above leaves it out and gets input.
    const IXMLDOMDocumentPtr output = Valid(builder.BuildReadProcessDataResponse(u"r", 0, 0, u"", false, true));
    EXPECT_EQ(Attribute(output, "byteArray"), "");
    EXPECT_EQ(Attribute(output, "pdValid"), "0");
    EXPECT_EQ(Attribute(output, "direction"), "output");

    // A reference with the characters of the markup reaches the peer as it was given.
    const std::u16string odd = u"a'b\"c<d>&e";
    EXPECT_EQ(U(Attribute(Valid(builder.BuildConnectResponse(odd, 0, 0)), "communicationReference")), odd);
}

TEST_F(IOLinkDocuments, EachResponseCarriesOnlyItsOwnValuesOnEveryThread)
{
    // What one response set never shows in the next of its kind, here or on another thread.
    const std::u16string output = builder.BuildReadProcessDataResponse(u"r1", 1, 2, u"AA", true, true);
    const std::u16string input = builder.BuildReadProcessDataResponse(u"r2", 0, 0, u"", false);
    EXPECT_EQ(Attribute(Valid(input), "direction"), "input");
    EXPECT_EQ(Attribute(Valid(input), "communicationReference"), "r2");
    EXPECT_EQ(input.find(u"AA"), std::u16string::npos) << N(input);

    // Made before the second thread starts, so it is a reference text produced without any
    // concurrency.
    const std::u16string expected = builder.BuildReadResponse(u"ref", 0, 0, u"0102");
    std::vector<std::u16string> elsewhere;
    std::thread other([&] {
        // The thread has its own builder, so any mix-up would have to come from state shared
        // between builders.
        CIOLinkXMLBuilder own;
        for (int i = 0; i < 50; ++i) elsewhere.push_back(own.BuildReadResponse(u"ref", 0, 0, u"0102"));
    });
    // Runs while the other thread builds, with different codes and data, so that shared state
    // would be disturbed in both directions. Building the same response twice must give the same
    // text.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(builder.BuildReadResponse(u"ref", i, 0, u"FF"), builder.BuildReadResponse(u"ref", i, 0, u"FF"));
    // The vector is written by the other thread alone until this join and read here only
    // afterwards, so it needs no lock. The comparisons also stay on the main thread.
    other.join();
    for (const std::u16string& text : elsewhere) EXPECT_EQ(text, expected);
}

// ---- The event subscription ------------------------------------------------------------------

EventRecord Event(std::uint16_t code, std::uint8_t instance, std::uint8_t mode, std::uint8_t type)
{
    // Zeroing the record first gives the fields not set below a defined value. The mode goes into
    // the field named qualifier.
    EventRecord record{};
    record.code = code;
    record.instance = instance;
    record.qualifier = mode;
    record.type = type;
    return record;
}

TEST(IOLinkEventData, NamesTheKnownValuesAndLeavesOutUnknownTypesAndModes)
{
    // The code is written in decimal: 0x8CA0 is 36000. The double blanks are part of the exact
    // text expected.
    EXPECT_EQ(N(FormatEventData(Event(0x8CA0, 4, 0xC0, 0x30))),
              "<EventData  instance='application' type='error' mode='appears' eventErrorCode='36000'  />");
    // Instances 0 to 4 have names of their own, and the higher values tried here become
    // 'reserved'. An unknown type or mode is treated differently: its attribute is left out
    // altogether. 0xC1 is 'appears' with one extra bit and so has no name.
    const struct {
        std::uint8_t instance, mode, type;
        std::uint16_t code;
        const char* pieces;
    } cases[] = {
        {0, 0x00, 0x00, 0, "instance='unknown' type='reserved' mode='reserved' eventErrorCode='0' "},
        {1, 0x40, 0x10, 1, "instance='physicalLayer' type='message' mode='singleshot' eventErrorCode='1' "},
        {2, 0x80, 0x20, 0x10, "instance='dataLinkLayer' type='warning' mode='disappears' eventErrorCode='16' "},
        {3, 0xC0, 0x30, 0xFFFF, "instance='applicationLayer' type='error' mode='appears' eventErrorCode='65535' "},
        // Bytes are compared whole: a type or mode with other bits is no known value.
        {7, 0xC1, 0x18, 36, "instance='reserved' eventErrorCode='36' "},
        {255, 0x20, 0x40, 36, "instance='reserved' eventErrorCode='36' "},
    };
    // Each piece ends in a blank and another is added before the slash, which gives the two blanks
    // of the full text.
    for (const auto& c : cases)
        EXPECT_EQ(N(FormatEventData(Event(c.code, c.instance, c.mode, c.type))), std::string("<EventData  ") + c.pieces + " />");
}

TEST_F(IOLinkDocuments, SubscriptionResponsesCarryTheReferenceAndTheEventsInOrder)
{
    // Holds all five characters that XML has predefined entities for, so a missing escape would
    // break the document or change the reference.
    const std::u16string odd = u"s'1&<2>\"";
    const IXMLDOMDocumentPtr subscribe = Valid(builder.BuildSubscribeResponse(odd));
    EXPECT_EQ(RootChild(subscribe), "SubscribeResponse");
    EXPECT_EQ(U(Attribute(subscribe, "communicationReference")), odd);
    const IXMLDOMDocumentPtr unsubscribe = Valid(builder.BuildUnsubscribeResponse(odd));
    EXPECT_EQ(RootChild(unsubscribe), "UnsubscribeResponse");
    EXPECT_EQ(U(Attribute(unsubscribe, "communicationReference")), odd);

    // The first event is fully known. The second has the unknown type 0x18, so it loses its type
    // but keeps its mode, and the third has an instance without a name.
    const std::vector<EventRecord> events = {Event(0x8CA0, 4, 0xC0, 0x30), Event(0x18, 2, 0x80, 0x18),
                                             Event(0x5100, 7, 0x40, 0x10)};
    const std::u16string answer = builder.BuildAppearedEventsResponse(odd, 0, events);
    // The event job's text differs only in blanks between elements, which the load drops.
    EXPECT_EQ(builder.BuildAppearedEventsResponse(odd, 0, events, CIOLinkXMLBuilder::AppearedEventsForm::EventJob), answer);
    const IXMLDOMDocumentPtr document = Valid(answer);
    EXPECT_EQ(RootChild(document), "AppearedEventsResponse");
    EXPECT_EQ(U(Attribute(document, "communicationReference")), odd);
    // The single validity argument fills both attributes: 0 here, 1 in the response without events
    // below.
    EXPECT_EQ(Attribute(document, "pdValidInput"), "0");
    EXPECT_EQ(Attribute(document, "pdValidOutput"), "0");
    const auto elements = document->selectNodes(u"//EventData");
    ASSERT_EQ(elements->length(), 3);
    EXPECT_EQ(Attributes(elements->item(0)), "instance=application type=error mode=appears eventErrorCode=36000");
    EXPECT_EQ(Attributes(elements->item(1)), "instance=dataLinkLayer mode=disappears eventErrorCode=24");
    EXPECT_EQ(Attributes(elements->item(2)), "instance=reserved type=message mode=singleshot eventErrorCode=20736");

    // An empty event list still gives a valid response that reports the validity of the process
    // data.
    const IXMLDOMDocumentPtr none = Valid(builder.BuildAppearedEventsResponse(u"r", 1, {}));
    EXPECT_EQ(Attribute(none, "pdValidInput"), "1");
    EXPECT_EQ(Attribute(none, "pdValidOutput"), "1");
    EXPECT_EQ(none->selectNodes(u"//EventData")->length(), 0);
}

// ---- The port scan ---------------------------------------------------------------------------

TEST_F(IOLinkDocuments, TheScanIdentificationNamesTheDeviceFound)
{
    // A scan that finds no device is still a complete, final result; it just contains no
    // ScanIdentification element.
    const IXMLDOMDocumentPtr none = Valid(builder.BuildEmptyScanIdentification());
    EXPECT_EQ(Attribute(none, "resultState"), "final");
    EXPECT_EQ(Attribute(none, "fdt:busCategory"), "2C4CD8B8-D509-4ECB-94A7-019F12569C8B");
    EXPECT_EQ(none->selectNodes(u"//ScanIdentification")->length(), 0);

    // The numbers are given in hexadecimal and expected in decimal: 0x11 is 17, 0x0123 is 291,
    // 0xABCDEF is 11259375 and 0x8000 is 32768.
    CIOLinkXMLBuilder::ScanIdentity identity;
    identity.ioLinkRevision = 0x11;
    identity.vendorId = 0x0123;
    identity.deviceId = 0xABCDEF;
    identity.functionId = 0x8000;
    // Device texts are the device's own: the markup characters in them must not break the document.
    identity.hardwareRevision = u"HW 'A' & <B>";
    identity.firmwareRevision = u"FW \"1.0\"";
    // XML 1.0 does not allow the character 0x01, not even as a reference, so it has to be dropped.
    // A tab is allowed, but a conforming parser turns a literal one in an attribute into a blank,
    // so it must be written as a character reference to survive.
    identity.productId = u"SD\t100\x01";
    const IXMLDOMDocumentPtr found = Valid(builder.BuildScanIdentification(identity));
    ASSERT_EQ(found->selectNodes(u"//ScanIdentification")->length(), 1);
    EXPECT_EQ(Attribute(found, "iolinkident:iolinkRevision"), "17");
    EXPECT_EQ(Attribute(found, "fdt:manufacturerId"), "291");
    EXPECT_EQ(Attribute(found, "fdt:deviceTypeId"), "11259375");
    EXPECT_EQ(Attribute(found, "iolinkident:functionId"), "32768");
    EXPECT_EQ(U(Attribute(found, "iolinkident:hardwareRevision")), identity.hardwareRevision);
    EXPECT_EQ(U(Attribute(found, "iolinkident:firmwareRevision")), identity.firmwareRevision);
    // The tab is still there and the control character is gone, while the text around them is
    // unchanged.
    EXPECT_EQ(U(Attribute(found, "iolinkident:productId")), u"SD\t100");
}

} // namespace
