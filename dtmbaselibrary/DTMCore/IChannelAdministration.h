// Creation and registration of the DTM's channels. The slot order is fixed.
#pragma once
#include <string>
#include "atlbase.h"
#include "channelcollection.h"

class CChannelCallbackBase;
class IChannelOwner;
class IJobHandlerBase;

class IChannelAdministration {
public:
    virtual ~IChannelAdministration() = default;
    // Adds the channel to the DTM's channel collection under the key.
    virtual void AddChannel(const std::u16string& key, IFdtChannel* channel) = 0;
    // A new channel initialised with the five values, not yet in the collection; none when it
    // cannot be created. The owner, the job handler and the callback are borrowed.
    virtual CComPtr<IFdtChannel> CreateChannel(LONG flags, IChannelOwner* owner, IJobHandlerBase* jobHandler,
                                               CChannelCallbackBase* callback, LONG channelNumber) = 0;
    // A new reference to the DTM's channel collection, or none.
    virtual CComPtr<IChannelCollection> GetChannelCollection() = 0;
    virtual void ClearChannels() = 0;
};
