// One child device of a DTM device list: its "Device" element, which the device part may
// change in place before the list is answered.
#pragma once
#include "xmldom.h"

class CDtmDevice {
public:
    // A null element: error 551.
    explicit CDtmDevice(plat::xml::IXMLDOMNodePtr node);
    virtual ~CDtmDevice() = default;
    CDtmDevice(const CDtmDevice&) = delete;
    CDtmDevice& operator=(const CDtmDevice&) = delete;

    const plat::xml::IXMLDOMNodePtr& GetNode() const noexcept { return m_node; }

private:
    plat::xml::IXMLDOMNodePtr m_node;
};
