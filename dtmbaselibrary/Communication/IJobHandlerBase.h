// The channel's view of the job handler: every communication and scan request of the device DTMs
// and of the frame goes through it. Each request is answered at once; the work and its response
// follow on the handler's own threads.
#pragma once
#include "oaidl.h"
#include "wintypes.h"

struct IFdtCommunicationEvents;

class IJobHandlerBase {
public:
    virtual ~IJobHandlerBase() = default;

    // Takes every connection out of service; with `sendAbort` the requesters are told.
    virtual void OnConnectionClosed(bool sendAbort) = 0;
    // The job requests answer E_POINTER for a null `answer`; otherwise S_OK, and in `answer`
    // whether a job was queued, which is a promise of exactly one response.
    virtual HRESULT ConnectRequest(IFdtCommunicationEvents* callback, BSTR invokeId, BSTR protocolId,
                                   BSTR connectDocument, VARIANT_BOOL* answer, LONG channelNumber) = 0;
    virtual HRESULT DisconnectRequest(BSTR invokeId, BSTR disconnectDocument, VARIANT_BOOL* answer,
                                      LONG channelNumber) = 0;
    virtual HRESULT TransactionRequest(BSTR invokeId, BSTR requestDocument, VARIANT_BOOL* answer,
                                       LONG channelNumber) = 0;
    // The sub-topology scan: no request document.
    virtual HRESULT ScanRequest(BSTR invokeId, VARIANT_BOOL* answer, LONG channelNumber) = 0;
    virtual HRESULT ScanRequest(BSTR invokeId, BSTR scanRequest, VARIANT_BOOL* answer, LONG channelNumber) = 0;
    // Aborts the running scan with exactly this invoke id.
    virtual HRESULT CancelAction(BSTR invokeId, VARIANT_BOOL* answer, LONG channelNumber) = 0;
    virtual HRESULT AbortRequest(BSTR abortDocument, LONG channelNumber) = 0;
    virtual HRESULT _SequenceBegin(BSTR sequence, VARIANT_BOOL* answer, LONG channelNumber) = 0;
    virtual HRESULT _SequenceEnd(BSTR sequence, VARIANT_BOOL* answer, LONG channelNumber) = 0;
    virtual HRESULT _SequenceStart(BSTR sequence, VARIANT_BOOL* answer, LONG channelNumber) = 0;
};
