// The satellite's channel collection and the private channel configuration interface.
#pragma once
#include "fdtchannel.h"

inline constexpr CLSID CLSID_ChannelCollection = plat::MakeGuid("1F876E6A-6836-4A46-A725-71C7CC9E8772");

// The collection as the frame and the DTM read it.
struct IChannelCollection : IDispatch {
    static constexpr IID iid = plat::MakeGuid("E4F31A10-45BF-11D4-BBB3-0060080993FF");
    // index: a 1-based position (any integer variant) or a channel name (text). Answers
    // E_INVALIDARG with a null channel when nothing is found there.
    virtual HRESULT Item(VARIANT index, IFdtChannel** channel) = 0;
    virtual HRESULT get_Count(LONG* count) = 0;

protected:
    ~IChannelCollection() = default;
};
using IChannelCollectionPtr = _com_ptr_t<IChannelCollection>;

// How the DTM fills the collection.
struct IChannelCollectionExtension : IDispatch {
    static constexpr IID iid = plat::MakeGuid("230EF792-64B5-4769-8777-704D4C9E8265");
    // Adds the channel under the key, replacing a channel already held under the same key.
    virtual HRESULT Add(BSTR key, IFdtChannel* channel) = 0;
    virtual HRESULT Clear() = 0;

protected:
    ~IChannelCollectionExtension() = default;
};
using IChannelCollectionExtensionPtr = _com_ptr_t<IChannelCollectionExtension>;

struct IChannelConfiguration : IDispatch {
    static constexpr IID iid = plat::MakeGuid("1FDCA682-BC31-4637-8A27-A7A143D008E4");
    virtual HRESULT SetParameterXML(BSTR xml) = 0;
    virtual HRESULT GetParameterXML(BSTR* xml) = 0;
    virtual HRESULT IsChannelProtected(VARIANT_BOOL* isProtected) = 0;
    virtual HRESULT GetFlags(ULONG* flags) = 0;
    virtual HRESULT GetChannelId(BSTR* id) = 0;
    virtual HRESULT SetChannelId(BSTR id) = 0;
    virtual HRESULT GetChannelTag(BSTR* tag) = 0;
    virtual HRESULT SetChannelTag(BSTR tag) = 0;
    virtual HRESULT GetSupportedProtocolsXML(BSTR* xml) = 0;
    virtual HRESULT AddSupportedProtocol(BSTR protocolId, BSTR protocolName) = 0;
    // Never called by the system; the channel answers E_NOTIMPL.
    virtual HRESULT SetChannelAddressing(BSTR addressId, BSTR protocolId, LONG address, LONG subAddress,
                                         BSTR description) = 0;
    virtual HRESULT GetChannelAddressing(BSTR addressId, BSTR* addressing) = 0;

protected:
    ~IChannelConfiguration() = default;
};
using IChannelConfigurationPtr = _com_ptr_t<IChannelConfiguration>;
