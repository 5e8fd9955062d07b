// The FDT channel-side interfaces (dual interfaces: their own methods follow the four of IDispatch).
#pragma once
#include "comdef.h"

// Declares the contracts between a channel and its callers: channel parameters, the sub-topology
// below a channel, communication with its callbacks, function block data and scanning. Each
// interface derives straight from IDispatch, so one is reached from another by QueryInterface on
// its iid, which _com_ptr_t does on conversion, giving null on E_NOINTERFACE. Requests go out
// through IFdtCommunication and answers come back through IFdtCommunicationEvents. Declaration
// order fixes the vtable slots, so inserting or reordering methods breaks binaries built against
// the old order.
struct IFdtChannel : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D1488-387B-11D4-86E1-00E0987270B9");
    // Slot 7 counting from zero, after three methods of IUnknown and four of IDispatch; the next
    // two take 8 and 9.
    virtual HRESULT GetChannelPath(BSTR* channelPath) = 0;
    virtual HRESULT GetChannelParameters(BSTR parameterPath, BSTR protocolId, BSTR* result) = 0;
    virtual HRESULT SetChannelParameters(BSTR parameterPath, BSTR protocolId, BSTR xmlDocument,
                                         VARIANT_BOOL* result) = 0;

protected:
    // Protected, so deleting through the interface pointer does not compile and lifetime stays
    // with Release; non-virtual, so it adds no vtable slot.
    ~IFdtChannel() = default;
};
using IFdtChannelPtr = _com_ptr_t<IFdtChannel>;

struct IFdtChannelSubTopology : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D1484-387B-11D4-86E1-00E0987270B9");
    // The HRESULT reports the call itself, while result carries the yes or no; VARIANT_TRUE is -1,
    // so compare with VARIANT_FALSE rather than with 1.
    virtual HRESULT ScanRequest(BSTR invokeId, VARIANT_BOOL* result) = 0;
    virtual HRESULT ValidateAddChild(BSTR childSystemTag, VARIANT_BOOL* result) = 0;
    virtual HRESULT ValidateRemoveChild(BSTR childSystemTag, VARIANT_BOOL* result) = 0;
    virtual HRESULT OnAddChild(BSTR childSystemTag) = 0;
    virtual HRESULT OnRemoveChild(BSTR childSystemTag) = 0;

protected:
    ~IFdtChannelSubTopology() = default;
};
using IFdtChannelSubTopologyPtr = _com_ptr_t<IFdtChannelSubTopology>;

// Not derived from IFdtChannelSubTopology: a static cast between the two is no substitute for a
// query.
struct IFdtChannelSubTopology2 : IDispatch {
    static constexpr IID iid = plat::MakeGuid("6359FBF1-D373-4202-90E8-E696C37739D4");
    virtual HRESULT SetChildrenAddresses(BSTR childrenAddresses, BSTR* result) = 0;

protected:
    ~IFdtChannelSubTopology2() = default;
};
using IFdtChannelSubTopology2Ptr = _com_ptr_t<IFdtChannelSubTopology2>;

// ConnectRequest names this type before its definition; a pointer parameter needs no more than the
// declaration.
struct IFdtCommunicationEvents;

struct IFdtCommunication : IDispatch {
    static constexpr IID iid = plat::MakeGuid("039ECFC4-9CA8-44E6-944D-B37F288A34D8");
    virtual HRESULT Abort(BSTR communicationReference) = 0;
    // The one request that takes a callback; the invokeId passed here pairs it with
    // OnConnectResponse.
    virtual HRESULT ConnectRequest(IFdtCommunicationEvents* callback, BSTR invokeId, BSTR protocolId,
                                   BSTR xmlDocument, VARIANT_BOOL* result) = 0;
    virtual HRESULT DisconnectRequest(BSTR invokeId, BSTR xmlDocument, VARIANT_BOOL* result) = 0;
    virtual HRESULT TransactionRequest(BSTR invokeId, BSTR xmlDocument, VARIANT_BOOL* result) = 0;
    virtual HRESULT GetSupportedProtocols(BSTR* result) = 0;
    virtual HRESULT SequenceBegin(BSTR xmlDocument, VARIANT_BOOL* result) = 0;
    virtual HRESULT SequenceStart(BSTR xmlDocument, VARIANT_BOOL* result) = 0;
    virtual HRESULT SequenceEnd(BSTR xmlDocument, VARIANT_BOOL* result) = 0;

protected:
    ~IFdtCommunication() = default;
};
using IFdtCommunicationPtr = _com_ptr_t<IFdtCommunication>;

struct IFdtCommunicationEvents : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D1485-387B-11D4-86E1-00E0987270B9");
    virtual HRESULT OnConnectResponse(BSTR invokeId, BSTR response) = 0;
    virtual HRESULT OnDisconnectResponse(BSTR invokeId, BSTR response) = 0;
    virtual HRESULT OnTransactionResponse(BSTR invokeId, BSTR response) = 0;
    // Carries the communication reference, as Abort does, instead of an invokeId, since no single
    // request is being answered.
    virtual HRESULT OnAbort(BSTR communicationReference) = 0;

protected:
    ~IFdtCommunicationEvents() = default;
};
using IFdtCommunicationEventsPtr = _com_ptr_t<IFdtCommunicationEvents>;

struct IFdtCommunicationEvents2 : IDispatch {
    static constexpr IID iid = plat::MakeGuid("7A0AEF6A-A9E7-4673-8F45-01B8AC28F55D");
    virtual HRESULT OnConnectResponse2(BSTR invokeId, BSTR fdtVersion, BSTR response) = 0;

protected:
    ~IFdtCommunicationEvents2() = default;
};
using IFdtCommunicationEvents2Ptr = _com_ptr_t<IFdtCommunicationEvents2>;

struct IFdtFunctionBlockData : IDispatch {
    static constexpr IID iid = plat::MakeGuid("036D1475-387B-11D4-86E1-00E0987270B9");
    virtual HRESULT SetFunctionBlockData(BSTR xmlDocument, VARIANT_BOOL* result) = 0;
    // Here xmlDocument is input too; the answer comes back in result as a BSTR the caller frees.
    virtual HRESULT GetFunctionBlockData(BSTR xmlDocument, BSTR* result) = 0;

protected:
    ~IFdtFunctionBlockData() = default;
};
using IFdtFunctionBlockDataPtr = _com_ptr_t<IFdtFunctionBlockData>;

struct IFdtChannelScan : IDispatch {
    static constexpr IID iid = plat::MakeGuid("64A4310D-F9EE-411D-B4F9-51D3360DF359");
    // Differs from IFdtChannelSubTopology::ScanRequest by the extra xmlDocument, so a class
    // implementing both interfaces must override both overloads.
    virtual HRESULT ScanRequest(BSTR invokeId, BSTR xmlDocument, VARIANT_BOOL* result) = 0;
    virtual HRESULT CancelAction(BSTR invokeId, VARIANT_BOOL* result) = 0;

protected:
    ~IFdtChannelScan() = default;
};
using IFdtChannelScanPtr = _com_ptr_t<IFdtChannelScan>;
