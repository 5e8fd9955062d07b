// The DTM information document as a device customisation completes it: the FDT version the DTM
// declares, the DTM's version information, protocol schema paths and the device types it serves.
#pragma once
#include <string>
#include <string_view>
#include "wintypes.h"
#include "xmldom.h"

class CDeviceType;

class CDTMInformationDocument {
public:
    virtual ~CDTMInformationDocument() = default;

    // Release and build are written only under an FDT 1.2.1 frame.
    virtual void SetFdtVersion(ULONG major, ULONG minor, ULONG release, ULONG build) = 0;
    // Under an FDT 1.2 frame release and build read 0 whatever the document holds.
    virtual void GetFdtVersion(ULONG& major, ULONG& minor, ULONG& release, ULONG& build) = 0;
    virtual void SetDtmVersionInformation(std::u16string_view name, std::u16string_view vendor,
                                          std::u16string_view version, std::u16string_view date) = 0;
    // Each new schema path goes first: they read in the reverse order of the calls.
    virtual void AddSchemaPath(std::u16string_view busCategory, std::u16string_view path) = 0;
    // Appends a copy of the device type's element; a null device type changes nothing.
    virtual void AddDeviceType(const CDeviceType* deviceType) = 0;
    // 528 while no template is loaded.
    virtual std::u16string GetXML() = 0;
    // Replace the document by the template and translate its "{key}" attribute values.
    virtual void LoadTemplate(std::u16string_view xml) = 0;
    virtual void LoadTemplateFromFile(std::u16string_view path) = 0;
    // Null while no template is loaded.
    virtual plat::xml::IXMLDOMDocumentPtr GetDocument() = 0;
    virtual LONG GetDeviceTypeCount() = 0;
    // Attaches the target to the index-th device type (counted from 0); false when there is none.
    virtual bool GetDeviceType(LONG index, CDeviceType& target) = 0;
    // Whether a listed device type has the same dtmDevTypeID and version-information name.
    virtual bool ContainsDeviceType(const CDeviceType& deviceType) = 0;
};
