/*
 * Builds the XML answers in three ways. Responses with a template fill in its attributes through
 * the DOM; the unsubscribe and appeared events answers are joined as text, then parsed and written
 * out again; the scan documents are returned as text without parsing. The way decides who escapes:
 * the DOM does it for the values it sets, while text put into a joined document must pass through
 * EscapeAttributeValue first. What stays between calls is a store of parsed templates for each
 * thread, so the builders can be called in any order.
 */
#include "IOLink/CIOLinkXMLBuilder.h"
#include <cstdio>
#include <map>
#include "Utilities/CConversions.h"
#include "Xml/CXMLLoader.h"
#include "wtext.h"

using plat::xml::IXMLDOMDocumentPtr;

namespace {

// The templates are complete documents whose empty attributes are filled later. One that goes
// through LoadTemplate must have communicationReference, errorCode and additionalCode, since a
// query that finds no attribute is an error.
constexpr std::u16string_view kConnectTemplate =
    u"<?xml version='1.0' ?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>    <ConnectResponse communicationReference='' errorCode='' "
    u"additionalCode=''/></FDT>";
constexpr std::u16string_view kDisconnectTemplate =
    u"<?xml version='1.0' ?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>    <DisconnectResponse communicationReference='' errorCode='' "
    u"additionalCode=''/></FDT>";
constexpr std::u16string_view kReadTemplate =
    u"<?xml version='1.0' ?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>    <ReadResponse communicationReference='' errorCode='' "
    u"additionalCode=''>        <fdt:CommunicationData byteArray='' />    </ReadResponse></FDT>";
constexpr std::u16string_view kWriteTemplate =
    u"<?xml version='1.0' ?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>    <WriteResponse communicationReference='' errorCode='' "
    u"additionalCode=''/></FDT>";
// The direction given here is a real default that stays in an input answer; pdValid is overwritten
// for both directions.
constexpr std::u16string_view kReadProcessDataTemplate =
    u"<?xml version='1.0' ?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>    <ReadProcessDataResponse communicationReference='' "
    u"direction='input' pdValid='0' errorCode='' additionalCode='' >        <fdt:CommunicationData byteArray='' />"
    u"    </ReadProcessDataResponse></FDT>";
constexpr std::u16string_view kWriteOutputProcessDataTemplate =
    u"<?xml version='1.0' ?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>    <WriteOutputProcessDataResponse communicationReference='' "
    u"errorCode='' additionalCode=''/></FDT>";
// There is no errorCode or additionalCode here, so this template cannot go through LoadTemplate,
// and BuildSubscribeResponse loads it by itself.
constexpr std::u16string_view kSubscribeTemplate =
    u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>    <SubscribeResponse communicationReference=''/></FDT>";

// Left open after the FDT start tag: whoever appends to it must also add the closing tag.
constexpr std::u16string_view kResponseHead =
    u"<?xml version='1.0'?><FDT xmlns='x-schema:FDTIOLinkCommunicationSchema.xml' "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'>";

// Complete as it stands, unlike kScanHead below, which ends inside ScanIdentification and needs
// three closing tags from BuildScanIdentification.
constexpr std::u16string_view kScanHeadNone =
    u"<?xml version='1.0'?>    <FDT xmlns='x-schema:FDTIOLinkScanIdentSchema.xml'          "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'          xmlns:iolinkident='x-schema:FDTIOLinkIdentSchema.xml'>"
    u"      <ScanIdentifications fdt:busCategory='2C4CD8B8-D509-4ECB-94A7-019F12569C8B' resultState='final' >"
    u"      </ScanIdentifications>    </FDT>";
constexpr std::u16string_view kScanHead =
    u"<?xml version='1.0'?>      <FDT xmlns='x-schema:FDTIOLinkScanIdentSchema.xml'            "
    u"xmlns:fdt='x-schema:FDTDataTypesSchema.xml'            "
    u"xmlns:iolinkident='x-schema:FDTIOLinkIdentSchema.xml'>        "
    u"<ScanIdentifications fdt:busCategory='2C4CD8B8-D509-4ECB-94A7-019F12569C8B' resultState='final' >"
    u"          <ScanIdentification>";

// The whole value, with its sign, where Code keeps 8 bits: 300 gives "300" here and "44" there.
std::u16string Decimal(int value) { return plat::AnsiToUtf16(std::to_string(value)); }

// The low 8 bits, in decimal.
std::u16string Code(int value) { return CConversions::to_string(static_cast<BYTE>(value & 0xFF)); }

// One number of the scan document, formatted as a piece of its own.
std::u16string ScanPiece(const char* format, int value)
{
    // snprintf would cut a longer piece at 199 characters and still end it with a zero. The
    // formats used here are far shorter, even with the 11 characters an int can take.
    char piece[200];
    std::snprintf(piece, sizeof piece, format, value);
    return plat::AnsiToUtf16(piece);
}

} // namespace

// ---- Templates -------------------------------------------------------------------------------

IXMLDOMDocumentPtr CIOLinkXMLBuilder::LoadTemplate(std::u16string_view xmlTemplate, std::u16string_view reference,
                                                   int errorCode, int additionalCode)
{
    // Each thread keeps the templates it has loaded and answers a copy: copying the small tree
    // costs a fraction of parsing the text again, and no document is shared between threads.
    thread_local std::map<const char16_t*, IXMLDOMDocumentPtr> loaded;
    // The key is the address of the template's text, not its content. Pass only text with static
    // lifetime, such as the constants above: a buffer reused at the same address would be answered
    // with the document loaded from its earlier content.
    IXMLDOMDocumentPtr& original = loaded[xmlTemplate.data()];
    // The reference points into the map, so the assignment fills the store. If loading throws, the
    // entry stays null and the next call tries again.
    if (!original) original = CXMLLoader::Instance().LoadFromString(xmlTemplate, false);
    // The deep copy is what gets changed. Writing to the original would carry one answer's values
    // into the next, for example a byteArray that the following caller does not set.
    IXMLDOMDocumentPtr document(original->cloneNode(true));
    SetAttribute(document, u"//@communicationReference", reference);
    SetAttribute(document, u"//@errorCode", Code(errorCode));
    SetAttribute(document, u"//@additionalCode", Code(additionalCode));
    return document;
}

// The path selects the first match in the document, so it suits attributes that occur once, as in
// the templates here. Values are passed unescaped: the DOM escapes them when it writes the
// document, and escaping them before would do it twice.
void CIOLinkXMLBuilder::SetAttribute(const IXMLDOMDocumentPtr& document, std::u16string_view path,
                                     std::u16string_view value)
{
    // A query that selects nothing is the null node's invalid-pointer error.
    document->selectSingleNode(path)->put_nodeValue(value);
}

std::u16string CIOLinkXMLBuilder::BuildConnectResponse(std::u16string_view reference, int errorCode, int additionalCode)
{
    return LoadTemplate(kConnectTemplate, reference, errorCode, additionalCode)->xml();
}

std::u16string CIOLinkXMLBuilder::BuildDisconnectResponse(std::u16string_view reference, int errorCode,
                                                          int additionalCode)
{
    return LoadTemplate(kDisconnectTemplate, reference, errorCode, additionalCode)->xml();
}

std::u16string CIOLinkXMLBuilder::BuildReadResponse(std::u16string_view reference, int errorCode, int additionalCode,
                                                    std::u16string_view byteArray)
{
    const IXMLDOMDocumentPtr document = LoadTemplate(kReadTemplate, reference, errorCode, additionalCode);
    // An empty byteArray leaves the attribute in place with no content, so an answer without data
    // keeps the same structure as one with data.
    SetAttribute(document, u"//@byteArray", byteArray);
    return document->xml();
}

std::u16string CIOLinkXMLBuilder::BuildWriteResponse(std::u16string_view reference, int errorCode, int additionalCode)
{
    return LoadTemplate(kWriteTemplate, reference, errorCode, additionalCode)->xml();
}

std::u16string CIOLinkXMLBuilder::BuildReadProcessDataResponse(std::u16string_view reference, int errorCode,
                                                               int additionalCode, std::u16string_view byteArray,
                                                               bool pdValid, bool directionOutput)
{
    const IXMLDOMDocumentPtr document = LoadTemplate(kReadProcessDataTemplate, reference, errorCode, additionalCode);
    SetAttribute(document, u"//@byteArray", byteArray);
    SetAttribute(document, u"//@pdValid", CConversions::to_string(pdValid));
    // Only the output case writes the attribute, because the template already says input.
    if (directionOutput) SetAttribute(document, u"//@direction", u"output");
    return document->xml();
}

std::u16string CIOLinkXMLBuilder::BuildWriteOutputProcessDataResponse(std::u16string_view reference, int errorCode,
                                                                      int additionalCode)
{
    return LoadTemplate(kWriteOutputProcessDataTemplate, reference, errorCode, additionalCode)->xml();
}

std::u16string CIOLinkXMLBuilder::BuildSubscribeResponse(std::u16string_view reference)
{
    // Parsed anew on each call, so the document can be changed directly without a copy.
    const IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(kSubscribeTemplate, false);
    SetAttribute(document, u"//@communicationReference", reference);
    return document->xml();
}

// ---- Joined documents ------------------------------------------------------------------------

std::u16string CIOLinkXMLBuilder::Reserialised(std::u16string_view joined)
{
    // Parsing and writing out again gives the joined answers the serialised form of the template
    // ones. It needs well-formed input, so a bare ampersand or quote in a value must have been
    // escaped before the joining.
    return CXMLLoader::Instance().LoadFromString(joined, false)->xml();
}

// Reads from the source and appends to a separate string, so the ampersand of an entity just
// written is not escaped again. Both kinds of quote are covered, which lets the result stand in an
// attribute delimited by either.
std::u16string CIOLinkXMLBuilder::EscapeAttributeValue(std::u16string_view text)
{
    std::u16string escaped;
    // A lower bound only: each escaped character takes several places, and the string grows when
    // needed.
    escaped.reserve(text.size());
    for (const char16_t c : text) {
        switch (c) {
        case u'&': escaped += u"&amp;"; break;
        case u'<': escaped += u"&lt;"; break;
        case u'>': escaped += u"&gt;"; break;
        case u'\'': escaped += u"&apos;"; break;
        case u'"': escaped += u"&quot;"; break;
        // Kept as references: a parser would turn them into blanks.
        case u'\t': escaped += u"&#9;"; break;
        case u'\n': escaped += u"&#10;"; break;
        case u'\r': escaped += u"&#13;"; break;
        // A text "ab", 0x01, "c" comes out as "abc". Both halves of a surrogate pair pass the
        // test, so characters beyond 16 bits are kept.
        default:
            // Characters that XML cannot carry at all (device texts may hold them) are left out.
            if (c >= 0x20 && c != 0xFFFE && c != 0xFFFF) escaped += c;
        }
    }
    return escaped;
}

std::u16string CIOLinkXMLBuilder::BuildUnsubscribeResponse(std::u16string_view reference)
{
    // The reference is the only value that varies, and it stands in single quotes, so it must be
    // escaped like any other joined text.
    return Reserialised(std::u16string(kResponseHead) + u"<UnsubscribeResponse communicationReference='" +
                        EscapeAttributeValue(reference) + u"'/></FDT>");
}

std::u16string CIOLinkXMLBuilder::BuildAppearedEventsResponse(std::u16string_view reference, int processDataValid,
                                                              std::span<const EventRecord> events,
                                                              AppearedEventsForm form)
{
    // The form changes only the blanks before the element's start and end tags; the attributes,
    // the events and their order are the same in both.
    const bool eventJob = form == AppearedEventsForm::EventJob;
    // One flag serves both directions: pdValidInput and pdValidOutput are always equal in this
    // answer.
    const std::u16string flag = Decimal(processDataValid);
    std::u16string joined(kResponseHead);
    joined += eventJob ? u"    <AppearedEventsResponse communicationReference='" : u"<AppearedEventsResponse communicationReference='";
    joined += EscapeAttributeValue(reference) + u"' pdValidInput='" + flag + u"' pdValidOutput='" + flag + u"'>";
    // The events keep the order of the span. An empty span gives a response element without
    // events, which is still a valid document to parse.
    for (const EventRecord& event : events) joined += FormatEventData(event);
    joined += eventJob ? u"    </AppearedEventsResponse></FDT>" : u"</AppearedEventsResponse></FDT>";
    return Reserialised(joined);
}

// Each field is compared as a whole value, so type and qualifier must arrive as separate masked
// bits: a combined 0xF0 would match neither. Instance 4, type 0x30, qualifier 0xC0 and code 20480
// give application, error, appears and 20480. An unlisted instance is written as reserved, while
// an unlisted type or qualifier leaves its attribute out. Nothing needs escaping, since the text
// is made of fixed words and one number.
std::u16string FormatEventData(const EventRecord& record)
{
    std::u16string text = u"<EventData  ";
    switch (record.instance) {
    case 0: text += u"instance='unknown' "; break;
    case 1: text += u"instance='physicalLayer' "; break;
    case 2: text += u"instance='dataLinkLayer' "; break;
    case 3: text += u"instance='applicationLayer' "; break;
    case 4: text += u"instance='application' "; break;
    default: text += u"instance='reserved' "; break;
    }
    switch (record.type) {
    case 0x00: text += u"type='reserved' "; break;
    case 0x10: text += u"type='message' "; break;
    case 0x20: text += u"type='warning' "; break;
    case 0x30: text += u"type='error' "; break;
    default: break;
    }
    switch (record.qualifier) {
    case 0x00: text += u"mode='reserved' "; break;
    case 0x40: text += u"mode='singleshot' "; break;
    case 0x80: text += u"mode='disappears' "; break;
    case 0xC0: text += u"mode='appears' "; break;
    default: break;
    }
    text += u"eventErrorCode='" + Decimal(record.code) + u"' ";
    return text + u" />";
}

// ---- The port scan ---------------------------------------------------------------------------

std::u16string CIOLinkXMLBuilder::BuildScanIdentification(const ScanIdentity& identity)
{
    // This text is not parsed again, so nothing here would notice a missing escape or closing tag.
    // The pieces must follow in this order, because each one after the numbers also closes the
    // element before it.
    std::u16string text(kScanHead);
    text += ScanPiece("<IdBusProtocolVersion iolinkident:iolinkRevision='%i' />", identity.ioLinkRevision);
    text += ScanPiece(" <IdManufacturer fdt:manufacturerId='%i' />", identity.vendorId);
    text += ScanPiece(" <IdTypeID fdt:deviceTypeId='%i' />", identity.deviceId);
    text += ScanPiece(" <FunctionId iolinkident:functionId='%i' />", identity.functionId);
    // The three texts come from the device and may hold quotes or control characters, so they are
    // escaped; the numbers above cannot contain any. An empty text, as after a failed read, gives
    // an empty attribute and keeps the element.
    text += u"            <IdHardwareRevision iolinkident:hardwareRevision='" +
            EscapeAttributeValue(identity.hardwareRevision);
    text += u"' />            <IdSoftwareRevision iolinkident:firmwareRevision='" +
            EscapeAttributeValue(identity.firmwareRevision);
    text += u"' />            <ProductId iolinkident:productId='" + EscapeAttributeValue(identity.productId);
    text += u"' />          </ScanIdentification>        </ScanIdentifications>      </FDT>";
    return text;
}

// Nothing is filled in: a ScanIdentifications element without a child stands for no device, and
// its resultState is final as in the other scan answer.
std::u16string CIOLinkXMLBuilder::BuildEmptyScanIdentification() { return std::u16string(kScanHeadNone); }
