// A DTM device list document (the children of a channel with their addresses) together with
// one entry per "Device" element, in document order.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "DTMCore/CDtmDevice.h"
#include "xmldom.h"

class CDtmDeviceList {
public:
    CDtmDeviceList() = default;
    virtual ~CDtmDeviceList();
    CDtmDeviceList(const CDtmDeviceList&) = delete;
    CDtmDeviceList& operator=(const CDtmDeviceList&) = delete;

    // Replaces the document and the entries: the text is validated against the schema cache
    // (error 526 when it is not valid), then every Device, with or without the device-list
    // namespace, becomes an entry.
    void LoadFromXML(std::u16string_view xml);
    // The list owns the entry from now on; a null entry: error 551.
    void AddDtmDevice(std::unique_ptr<CDtmDevice> device);
    // The document as the DOM writes it, with every change made to the entries' elements;
    // error 528 before a document was loaded.
    std::u16string GetXML() const;
    // Deletes every entry and lets go of the document.
    void Clear();

    const std::vector<std::unique_ptr<CDtmDevice>>& GetDevices() const noexcept { return m_devices; }
    const plat::xml::IXMLDOMDocumentPtr& GetDocument() const noexcept { return m_document; }

private:
    plat::xml::IXMLDOMDocumentPtr m_document;
    std::vector<std::unique_ptr<CDtmDevice>> m_devices;
};
