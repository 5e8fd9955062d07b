// The DTM parameter document as the frame reads and writes it (IDtmParameter), and as a device
// customisation completes it: tag, data-set state, modified-in-device flag, bus information and
// exported variables. The order of the operations is fixed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "xmldom.h"

class CBusInformation;

class CDTMParameterDocument {
public:
    // Refreshes the document from its DTM and answers its text; the text stays empty on failure.
    virtual void GetParameters(std::u16string& xml) = 0;
    virtual ~CDTMParameterDocument() = default;
    // The DTM's data-set state number (0 default, 1 validModified, 2 invalidModified, 3 allDataLoaded).
    virtual void SetDataSetState(std::int32_t dataSetState) = 0;
    // An unknown or missing text reads as 0.
    virtual std::int32_t GetDataSetState() = 0;
    // The DtmDevice tag; empty when it is missing.
    virtual std::u16string GetTag() = 0;
    virtual void SetTag(std::u16string_view tag) = 0;
    // Empty while no document is loaded.
    virtual std::u16string GetXML() = 0;
    // Replaces the document's BusInformation by the one the object builds.
    virtual void SetBusInformation(const CBusInformation& busInformation) = 0;
    // Lets the object read its values out of this document.
    virtual void GetBusInformation(CBusInformation& busInformation) = 0;
    // Replaces the document by the text (or file) and translates its "{key}" attribute values.
    virtual void LoadTemplate(std::u16string_view xml) = 0;
    virtual void LoadTemplateFromFile(std::u16string_view path) = 0;
    // Null while no document is loaded.
    virtual plat::xml::IXMLDOMDocumentPtr GetDocument() = 0;
    virtual bool HasExportedVariables() = 0;
    virtual void SetModifiedInDevice(bool modified) = 0;
    // A missing flag reads false; a value other than 0, 1, false and true fails.
    virtual bool GetModifiedInDevice() = 0;
};
