// What the DTM's implementation object asks of the DTM class that owns it while it initialises:
// the collection that will hold the DTM's channels. The slot order is fixed.
#pragma once
#include "atlbase.h"
#include "channelcollection.h"

class IDTMBaseCustomization {
public:
    virtual ~IDTMBaseCustomization() = default;
    // A counted reference to a new, empty channel collection; throws when none can be made.
    virtual CComPtr<IChannelCollection> OnCreateChannelCollection() = 0;
};
