// A view of one fdt:DtmDeviceType element inside some DOM document: its version information,
// bus categories, icons, documents, bitmaps, data-set formats and identifying attributes. The
// object owns no document of its own; it refers to the element and reads and changes it in place.
// Copies share the element (a change through one is seen through the other); only GetNode hands
// out an independent copy.
//
// Every operation other than construction, copying, ReadFromXML, Attach, CopyTo, IsModified,
// ClearModified and IsEqual throws 528 "Class is not initialized" while the object holds no element.
#pragma once
#include <source_location>
#include <string>
#include <string_view>
#include <vector>
#include "Documents/DeviceTypeEnumerations.h"
#include "Utilities/IPersistence.h"
#include "wintypes.h"
#include "xmldom.h"

class IDTMStatus;

class CDeviceType : public IPersistence {
public:
    // No element, no owner; modified.
    CDeviceType();
    // Reads the first fdt:DtmDeviceType of the text (failures as ReadFromXML); modified afterwards.
    CDeviceType(std::u16string_view xml, IDTMStatus* owner);
    CDeviceType(const CDeviceType& other) = default;
    // Shares the other's element and document, and takes its owner and modified flag.
    CDeviceType& operator=(const CDeviceType& other) = default;
    ~CDeviceType() override;

    // Loads the text as a new document and takes its first fdt:DtmDeviceType, wherever it stands;
    // 526 with the text when there is none. A failure leaves the object as it was.
    void ReadFromXML(std::u16string_view xml) override;
    // The element's own serialisation, without the document around it.
    std::u16string WriteToXML() override;
    bool IsModified() const override { return m_modified; }
    void ClearModified() override { m_modified = false; }

    // Refers to the element of the document (shared, unchecked); not modified afterwards.
    virtual void Attach(const plat::xml::IXMLDOMDocumentPtr& document, const plat::xml::IXMLDOMNodePtr& node,
                        IDTMStatus* owner);
    // A deep copy of the element, in the same document but attached nowhere.
    virtual plat::xml::IXMLDOMNodePtr GetNode() const;

    // The version information's date; localized: in the user's short date format.
    virtual std::u16string GetVerInfo_Date(bool localized) const;
    virtual std::u16string GetVerInfo_Version() const;
    // 558 when the element has no version-information name.
    virtual std::u16string GetVerInfo_Name() const;
    virtual std::u16string GetVerInfo_Vendor() const;
    virtual std::u16string GetDeviceTypeInformation() const;
    virtual std::u16string GetSubDeviceType() const;
    virtual void SetSubDeviceType(std::u16string_view subDeviceType);
    // The numeric readers fail with the conversion's error when the attribute is missing or no
    // unsigned decimal number.
    virtual ULONG GetManufacturerId() const;
    virtual ULONG GetDeviceTypeId() const;
    virtual void SetDeviceTypeId(ULONG deviceTypeId);
    // The bus categories as a protocols document; 536 when there is none of the kind.
    virtual std::u16string ExtractSupportedProtocols() const;
    // A bus category without any communication entry counts as required and is given an explicit
    // "required" entry in the element. The text is validated.
    virtual std::u16string ExtractRequiredProtocols();
    // The target refers to this object's element afterwards (target = *this).
    virtual void CopyTo(CDeviceType& target) const;
    // Same attributes below both elements (order, namespace declarations and text do not count).
    // Two objects without an element are equal; one without an element equals nothing else.
    virtual bool IsEqual(const CDeviceType& other) const;
    virtual std::u16string GetDeviceTypeInformationPath() const;
    virtual std::u16string GetDtmDevTypeID() const;
    virtual ULONG GetDtmDevTypeIDVersion() const;
    virtual std::u16string GetDeviceIcon(DeviceGraphicState state) const;
    virtual std::u16string GetDeviceBitmap(DeviceGraphicState state) const;
    // The first document of the classification (and of the language, when any document names
    // one and languageId is not 0); false when there is none or it references nothing. The label
    // is written once a document is found; parameters only for an executable.
    virtual bool GetDtmDocument(DocumentClassification classification, ULONG languageId, DocumentReferenceKind& kind,
                                std::u16string& label, std::u16string& fileOrUrl, std::u16string& parameters) const;
    virtual std::u16string GetCurrentDataSetFormat() const;

    // Stores the file's text (Windows-1252) as device-type information and, under an FDT 1.2.1
    // frame, the path as its location. Failures are logged, not thrown.
    virtual void SetDeviceTypeInformationFromFile(std::u16string_view path);
    virtual void SetDeviceTypeInformationFromString(std::u16string_view information);
    virtual void SetDtmDevTypeID(std::u16string_view id);
    virtual void SetDtmDevTypeIDVersion(LONG version);
    virtual void SetVersionInfo(std::u16string_view name, std::u16string_view vendor, std::u16string_view version,
                                std::u16string_view date);
    // The builders insert their elements in schema order; repeated icons, bitmaps, documents and
    // bus categories come out newest first.
    virtual void AddDeviceIcon(DeviceGraphicState state, std::u16string_view path);
    virtual void AddDeviceBitmap(DeviceGraphicState state, std::u16string_view path);
    virtual void AddDtmDocument(DocumentClassification classification, ULONG languageId, DocumentReferenceKind kind,
                                std::u16string_view label, std::u16string_view fileOrUrl, std::u16string_view parameters);
    virtual void AddBusCategory(std::u16string_view busCategory, std::u16string_view busCategoryName,
                                CommunicationKind kind);
    virtual void AddCurrentDataSetFormat(std::u16string_view dataSetId, std::u16string_view description);
    // Needs the data-set formats of AddCurrentDataSetFormat; without them only a warning is logged.
    virtual void AddSupportedDataSetFormat(std::u16string_view dataSetId, LevelOfSupport level,
                                           std::u16string_view description);

    // Whether a bus category of the element has this id (letter case ignored).
    bool HasProtocol(std::u16string_view busCategory) const;

private:
    // 528 naming "CDeviceType::<operation>" while there is no element.
    void CheckInitialized(std::u16string_view operation,
                          const std::source_location& where = std::source_location::current()) const;
    plat::xml::IXMLDOMElementPtr NewElement(std::u16string_view name) const;
    std::u16string ReadNodeValue(std::u16string_view xpath, bool mustExist) const;
    ULONG ReadNumber(std::u16string_view xpath) const;
    void WriteAttribute(std::u16string_view attribute, std::u16string_view value);
    // The container below the element, created in schema order when it is missing.
    plat::xml::IXMLDOMNodePtr EnsureContainer(std::u16string_view query, std::u16string_view name,
                                              const std::vector<std::u16string>& precedingNames);
    std::u16string BuildProtocolsDocument(const std::u16string& busCategories) const;

    plat::xml::IXMLDOMNodePtr m_node;
    plat::xml::IXMLDOMDocumentPtr m_document;
    bool m_modified = true;
    IDTMStatus* m_owner = nullptr;
};
