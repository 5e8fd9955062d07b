// A DTM's channels as the parameter document sees them: channels that report a path and, when they
// offer the channel configuration, flags and supported protocols; and a collection that hands them
// out by 1-based position.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "atlcom.h"
#include "channelcollection.h"

namespace testsupport {

class ChannelDouble : public CComObjectRootEx<CComSingleThreadModel>,
                      public IDispatchImpl<IFdtChannel>,
                      public IDispatchImpl<IChannelConfiguration> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IFdtChannel>, plat::ComEntryAs<IDispatch, IFdtChannel>,
                                plat::ComEntryHook<IChannelConfiguration>>;

    HRESULT QueryInterfaceHook(REFIID, void** ppv)
    {
        if (!configurable)
            return E_NOINTERFACE;
        *ppv = static_cast<IChannelConfiguration*>(this);
        InternalAddRef();
        return S_OK;
    }

    HRESULT GetChannelPath(BSTR* channelPath) override
    {
        *channelPath = SysAllocString(path.c_str());
        return S_OK;
    }
    HRESULT GetChannelParameters(BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT SetChannelParameters(BSTR, BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }

    HRESULT GetFlags(ULONG* value) override
    {
        if (FAILED(flagsResult))
            return flagsResult;
        *value = flags;
        return S_OK;
    }
    // As the channel does: no bus category, no text (and an error answer).
    HRESULT GetSupportedProtocolsXML(BSTR* xml) override
    {
        if (protocols.empty())
            return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 528);
        *xml = SysAllocString(protocols.c_str());
        return S_OK;
    }
    HRESULT SetParameterXML(BSTR) override { return E_NOTIMPL; }
    HRESULT GetParameterXML(BSTR*) override { return E_NOTIMPL; }
    HRESULT IsChannelProtected(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetChannelId(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetChannelId(BSTR) override { return E_NOTIMPL; }
    HRESULT GetChannelTag(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetChannelTag(BSTR) override { return E_NOTIMPL; }
    HRESULT AddSupportedProtocol(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT SetChannelAddressing(BSTR, BSTR, LONG, LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT GetChannelAddressing(BSTR, BSTR*) override { return E_NOTIMPL; }

    std::u16string path;
    bool configurable = true;
    ULONG flags = 1;
    HRESULT flagsResult = S_OK;
    std::u16string protocols;
};

class ChannelCollectionDouble : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IChannelCollection> {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IChannelCollection>, plat::ComEntryAs<IDispatch, IChannelCollection>>;

    HRESULT Item(VARIANT index, IFdtChannel** channel) override
    {
        *channel = nullptr;
        indexTypes.push_back(index.vt);
        if (index.vt != VT_I4 || index.lVal < 1 || index.lVal > static_cast<LONG>(channels.size()) ||
            !channels[index.lVal - 1])
            return E_INVALIDARG;
        *channel = channels[index.lVal - 1];
        (*channel)->AddRef();
        return S_OK;
    }
    HRESULT get_Count(LONG* value) override
    {
        *value = count >= 0 ? count : static_cast<LONG>(channels.size());
        return S_OK;
    }

    // A null entry is a position at which the collection gives nothing.
    std::vector<IFdtChannelPtr> channels;
    // The count reported; negative: the number of entries.
    LONG count = -1;
    std::vector<VARTYPE> indexTypes;
};

template <class T>
CComObject<T>* MakeComObject()
{
    CComObject<T>* object = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
    return object;
}

} // namespace testsupport
