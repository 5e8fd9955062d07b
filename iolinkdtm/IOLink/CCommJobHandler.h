// The IO-Link DTM's job handler: the generic handler with the IO-Link jobs. Its factories make
// and initialise the connect, disconnect, transaction and scan jobs on the requester's thread
// (an invalid request throws and nothing is queued); it queues the event jobs that the driver's
// event thread asks for, and takes the DTM back to CommunicationSet when its last connection
// leaves. It lives as long as the DTM that owns it.
#pragma once
#include "Communication/CJobHandlerBase.h"
#include "IOLink/IEventJobQueue.h"

class CSimpleIOLinkDriver;
class ICommJobOwner;

class CCommJobHandler : public CJobHandlerBase, public IEventJobQueue {
public:
    // Both worker threads run in apartments of their own.
    CCommJobHandler(IDTMStatus* status, ICommJobOwner& owner, CSimpleIOLinkDriver& driver);
    ~CCommJobHandler() override;

    CCommonJobBase* CreateConnectJob(IFdtCommunicationEventsPtr callback, _bstr_t invokeId,
                                     const _bstr_t& connectDocument, const _bstr_t& protocolId,
                                     LONG channelNumber) override;
    CCommonJobBase* CreateDisconnectJob(const _bstr_t& invokeId, const _bstr_t& disconnectDocument,
                                        LONG channelNumber) override;
    CCommonJobBase* CreateTransactionJob(const _bstr_t& invokeId, const _bstr_t& requestDocument,
                                         LONG channelNumber) override;
    CCommonJobBase* CreateScanJob(const _bstr_t& invokeId, const _bstr_t& scanRequest, LONG channelNumber) override;
    void OnConnectionRemoved() override;

    // IEventJobQueue
    void QueueEventJob(IJobEnvironment* environment, CSimpleIOLinkDriver& driver, const std::u16string& invokeId,
                       const std::u16string& communicationReference) override;

private:
    IDTMStatus* m_status;
    ICommJobOwner& m_owner;
    CSimpleIOLinkDriver& m_driver;
};
