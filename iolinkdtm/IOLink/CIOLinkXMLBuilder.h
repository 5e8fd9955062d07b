// Writes the FDT IO-Link communication responses that the channel answers the device DTMs with,
// and the scan identification document of a port scan.
//
// The fixed-form responses are stored templates whose attributes are filled; the subscription
// answers are joined as text and then loaded, so that the peer gets the loaded document's
// serialisation. Error and additional codes keep their low 8 bits (callers split a 16-bit ISDU
// result into its two bytes first). Texts that go into joined documents are escaped, so a
// reference or a device text with a quote, "<", "&" or a control character still gives a
// well-formed document.
// Lives on the stack of one job operation.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include "tessivo.h"
#include "xmldom.h"

class CIOLinkXMLBuilder {
public:
    CIOLinkXMLBuilder() = default;
    virtual ~CIOLinkXMLBuilder() = default;

    std::u16string BuildConnectResponse(std::u16string_view reference, int errorCode, int additionalCode);
    std::u16string BuildDisconnectResponse(std::u16string_view reference, int errorCode, int additionalCode);
    // byteArray: two hexadecimal digits per byte, as the response carries it.
    std::u16string BuildReadResponse(std::u16string_view reference, int errorCode, int additionalCode,
                                     std::u16string_view byteArray);
    std::u16string BuildWriteResponse(std::u16string_view reference, int errorCode, int additionalCode);
    // The template answers direction "input"; directionOutput answers "output" in its place.
    std::u16string BuildReadProcessDataResponse(std::u16string_view reference, int errorCode, int additionalCode,
                                                std::u16string_view byteArray, bool pdValid,
                                                bool directionOutput = false);
    std::u16string BuildWriteOutputProcessDataResponse(std::u16string_view reference, int errorCode,
                                                       int additionalCode);

    // ---- The event subscription ---------------------------------------------------------------
    std::u16string BuildSubscribeResponse(std::u16string_view reference);
    std::u16string BuildUnsubscribeResponse(std::u16string_view reference);
    // Who answers with the appeared events: the answer to the device DTM's own request, or the
    // event job of the subscription. Their joined texts differ only in blanks between elements.
    enum class AppearedEventsForm { Answer, EventJob };
    // pdValidInput and pdValidOutput both carry the flag; one EventData element per record, in order.
    std::u16string BuildAppearedEventsResponse(std::u16string_view reference, int processDataValid,
                                               std::span<const EventRecord> events,
                                               AppearedEventsForm form = AppearedEventsForm::Answer);

    // ---- The port scan ------------------------------------------------------------------------
    // What a scan found of the device on the port.
    struct ScanIdentity {
        int ioLinkRevision = 0;
        int vendorId = 0;
        int deviceId = 0;
        int functionId = 0;
        std::u16string hardwareRevision;
        std::u16string firmwareRevision;
        std::u16string productId;
    };
    // The scan identification document as joined (it is not loaded).
    std::u16string BuildScanIdentification(const ScanIdentity& identity);
    std::u16string BuildEmptyScanIdentification();

    // The text for an attribute value in single or double quotes; control characters that XML
    // cannot carry are left out.
    static std::u16string EscapeAttributeValue(std::u16string_view text);

private:
    // The template loaded (without validation or query prefixes), with its reference and codes set.
    static plat::xml::IXMLDOMDocumentPtr LoadTemplate(std::u16string_view xmlTemplate, std::u16string_view reference,
                                                      int errorCode, int additionalCode);
    // Sets the first attribute that the query selects.
    static void SetAttribute(const plat::xml::IXMLDOMDocumentPtr& document, std::u16string_view path,
                             std::u16string_view value);
    // Loads a joined text and answers its serialisation.
    static std::u16string Reserialised(std::u16string_view joined);
};

// One EventData element of an appeared-events response: instance, type and mode as names (type
// and mode only when the byte is one of the named values), then the event code.
std::u16string FormatEventData(const EventRecord& record);
