// The DTM parameter document over a DOM document. With an owner (the DTM's own document) every
// GetParameters refreshes it from the DTM: tag, storage and data-set state, device type, channel
// references and, under an FDT 1.2.1 frame, the modified-in-device flag; then the device
// customisation adds its own parameters. Without owner (a child's or the frame's document) it is
// only loaded and read.
#pragma once
#include <functional>
#include <string_view>
#include "Documents/CDTMParameterDocument.h"
#include "channelcollection.h"

class INamespaceManager;
class IDTMParameterDocumentOwner;

class CDTMParameterDocumentImpl : public CDTMParameterDocument {
public:
    // The empty document a DTM starts with.
    static constexpr std::u16string_view DefaultTemplate =
        u"<?xml version='1.0' ?>\n"
        u"<FDT xmlns='x-schema:DTMParameterSchema.xml' xmlns:fdt='x-schema:FDTDataTypesSchema.xml'\n"
        u" fdt:storageState='persistent' fdt:dataSetState='default' >\n"
        u"<fdt:DtmDeviceType>\n"
        u"</fdt:DtmDeviceType>\n"
        u"<DtmDevice fdt:tag=''>\n"
        u"</DtmDevice>\n"
        u"</FDT>\n";

    CDTMParameterDocumentImpl() = default;
    ~CDTMParameterDocumentImpl() override;
    CDTMParameterDocumentImpl(const CDTMParameterDocumentImpl&) = delete;
    CDTMParameterDocumentImpl& operator=(const CDTMParameterDocumentImpl&) = delete;

    void GetParameters(std::u16string& xml) override;
    void SetDataSetState(std::int32_t dataSetState) override;
    std::int32_t GetDataSetState() override;
    std::u16string GetTag() override;
    void SetTag(std::u16string_view tag) override;
    std::u16string GetXML() override;
    void SetBusInformation(const CBusInformation& busInformation) override;
    void GetBusInformation(CBusInformation& busInformation) override;
    void LoadTemplate(std::u16string_view xml) override;
    void LoadTemplateFromFile(std::u16string_view path) override;
    plat::xml::IXMLDOMDocumentPtr GetDocument() override;
    bool HasExportedVariables() override;
    void SetModifiedInDevice(bool modified) override;
    bool GetModifiedInDevice() override;

    // Keeps the owner (none: the document is never refilled) and loads the text, or the default
    // template when the text is empty.
    void Initialize(IDTMParameterDocumentOwner* owner, std::u16string_view xml);
    // Replaces every attribute value written as "{key}" by the key's language text.
    void Translate();

    // The steps of GetParameters.
    void FillTemplate();
    void FillTag();
    void FillStorageState();
    void FillDataSetState();
    void FillDeviceType();
    void FillChannels();
    void FillChannelInformation(IFdtChannel* channel, const plat::xml::IXMLDOMNodePtr& reference);
    void FillModifiedInDevice();

private:
    // Replaces the document by what the load answers, with the dtmPara prefix bound for queries.
    void Load(std::u16string_view location,
              const std::function<plat::xml::IXMLDOMDocumentPtr(INamespaceManager&)>& load);

    plat::xml::IXMLDOMDocumentPtr m_document;
    IDTMParameterDocumentOwner* m_owner = nullptr;
};
