// Creation and registration of the DTM's channels. The slot order is fixed.
#pragma once
#include <string>
#include "atlbase.h"
#include "channelcollection.h"

class IChannelAdministration {
public:
    virtual ~IChannelAdministration() = default;
    // Adds the channel to the DTM's channel collection under the key.
    virtual void AddChannel(const std::u16string& key, IFdtChannel* channel) = 0;
    // A new reference to the DTM's channel collection, or none.
    virtual CComPtr<IChannelCollection> GetChannelCollection() = 0;
    virtual void ClearChannels() = 0;
};
