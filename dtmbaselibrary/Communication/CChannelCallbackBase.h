// The device-specific DTM's say in its channel's decisions: it may answer and veto channel
// parameter requests and decide which children may be placed below the channel. The defaults are
// neutral, so a DTM overrides only what it needs. All calls come on the frame's thread; the proxy
// and the device list are valid only during the call.
#pragma once
#include <string>

class CDTMProxy;
class CDtmDeviceList;

class CChannelCallbackBase {
public:
    virtual ~CChannelCallbackBase() = default;
    // A non-empty text is the channel-parameter document for the protocol; "UNSUPPORTED" (any
    // case) makes the channel answer an empty text; empty lets the channel answer its own.
    virtual std::u16string Callback_GetChannelParameters(const std::u16string& channelId,
                                                         const std::u16string& protocolId);
    // False refuses the document (569).
    virtual bool Callback_SetChannelParameters(const std::u16string& channelId, const std::u16string& protocolId,
                                               const std::u16string& document);
    virtual void Callback_OnChildChanged(const std::u16string& channelId, CDTMProxy& child, bool added);
    // Whether the child may be added (`adding`) or removed.
    virtual bool Callback_ValidateChild(const std::u16string& channelId, CDTMProxy& child, bool adding);
    // May assign addresses in the list; its document form is then the channel's answer.
    virtual void Callback_SetChildrenAddresses(const std::u16string& channelId, CDtmDeviceList& children);
};
