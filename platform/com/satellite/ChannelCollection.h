// The channel collection: channels in the order they were added, each under a key.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "atlcom.h"
#include "channelcollection.h"

// Both dual interfaces bring their own IDispatch base, so the map has to name one: a query for
// IDispatch answers the one of IChannelCollection.
class CChannelCollection : public CComObjectRootEx<CComMultiThreadModel>,
                           public CComCoClass<CChannelCollection, &CLSID_ChannelCollection>,
                           public IDispatchImpl<IChannelCollection>,
                           public IDispatchImpl<IChannelCollectionExtension> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IChannelCollection>,
                                plat::ComEntryAs<IDispatch, IChannelCollection>,
                                plat::ComEntry<IChannelCollectionExtension>>;

    HRESULT Item(VARIANT index, IFdtChannel** channel) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT Add(BSTR key, IFdtChannel* channel) override;
    HRESULT Clear() override;

    void FinalRelease();

private:
    // A vector and not a map, because the order of adding defines the positions Item accepts.
    // Guarded by m_critsec; Add keeps the keys unique, compared with case.
    std::vector<std::pair<std::u16string, IFdtChannelPtr>> m_channels;
};
