// The DTM information document over a DOM document loaded from a template the caller gives.
// Use: construct, SetOwner, LoadTemplate or LoadTemplateFromFile, edit, GetXML.
#pragma once
#include "Documents/CDTMInformationDocument.h"

class IDTMStatus;

class CDTMInformationDocumentImpl : public CDTMInformationDocument {
public:
    CDTMInformationDocumentImpl() = default;
    ~CDTMInformationDocumentImpl() override;
    CDTMInformationDocumentImpl(const CDTMInformationDocumentImpl&) = delete;
    CDTMInformationDocumentImpl& operator=(const CDTMInformationDocumentImpl&) = delete;

    void SetFdtVersion(ULONG major, ULONG minor, ULONG release, ULONG build) override;
    void GetFdtVersion(ULONG& major, ULONG& minor, ULONG& release, ULONG& build) override;
    void SetDtmVersionInformation(std::u16string_view name, std::u16string_view vendor, std::u16string_view version,
                                  std::u16string_view date) override;
    void AddSchemaPath(std::u16string_view busCategory, std::u16string_view path) override;
    void AddDeviceType(const CDeviceType* deviceType) override;
    std::u16string GetXML() override;
    void LoadTemplate(std::u16string_view xml) override;
    void LoadTemplateFromFile(std::u16string_view path) override;
    plat::xml::IXMLDOMDocumentPtr GetDocument() override;
    LONG GetDeviceTypeCount() override;
    bool GetDeviceType(LONG index, CDeviceType& target) override;
    bool ContainsDeviceType(const CDeviceType& deviceType) override;

    // The DTM whose frame's FDT version decides about release and build; not owned.
    void SetOwner(IDTMStatus* owner) { m_owner = owner; }
    // Replaces every attribute value written as "{key}" by the key's language text.
    void Translate();

private:
    // The frame's FDT version code (1 or more: FDT 1.2.1).
    int FrameFdtVersion(std::u16string_view operation) const;

    plat::xml::IXMLDOMDocumentPtr m_document;
    IDTMStatus* m_owner = nullptr;
};
