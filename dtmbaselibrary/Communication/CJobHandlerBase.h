// The engine between the FDT channel and the device. Each request becomes a job made by the device
// part's factory; one worker thread, the job thread, runs the jobs one after another, and a second
// one, the result thread, delivers their results to the requesters, so that neither a device
// access nor a slow requester holds up the frame's thread or each other. The handler owns the open
// connections and the paths that take them out of service: abort, close and clear.
//
// Requests, StartQueues, Clear, construction and destruction belong to the frame's thread; jobs
// reach the handler through IJobEnvironment from the job and result threads; EnqueueJob may come
// from any thread. The handler has no lock of its own: the queues and the connection list guard
// themselves, and no lock is held while a job runs.
#pragma once
#include <string>
#include "Communication/CCommonJobBase.h"
#include "Communication/IJobEnvironment.h"
#include "Communication/IJobHandlerBase.h"
#include "Threading/CWorkerQueue.h"
#include "comdef.h"
#include "fdtchannel.h"
#include "xmldom.h"

class CConnectionList;
class IConnection;

class CJobHandlerBase : public IJobHandlerBase, public IJobEnvironment {
public:
    // `status` (not owned) is the owning DTM. With `apartmentThreads` the two worker threads run
    // in single-threaded apartments of their own, else in the multithreaded one. No thread runs
    // before StartQueues.
    CJobHandlerBase(IDTMStatus* status, bool apartmentThreads);
    // Queues still running are cleared first (without OnStop: the device part is gone by then),
    // so that no worker outlives the handler and no connection outlives its list.
    ~CJobHandlerBase() override;
    CJobHandlerBase(const CJobHandlerBase&) = delete;
    CJobHandlerBase& operator=(const CJobHandlerBase&) = delete;

    // Starts the job thread, then the result thread; std::runtime_error "CWorkerQueue: Thread
    // creation failed!" when one cannot be made (the one started before keeps running).
    void StartQueues();
    // Stops the handler: queued transactions and disconnects are dropped, queued connects and
    // scans still run and deliver, the open connections are dropped on the result thread (the
    // device part then hears once that connections were removed), and both threads end. Pumps the
    // calling thread's window messages while it waits. Exceptions reach the caller.
    void Clear();
    // Pauses (false) or resumes (true) the job queue, then the result queue.
    void SetQueuesRunning(bool running);
    // Drops every open connection on the result thread, without telling anybody; answers how many.
    ULONG ReleaseAllConnections();

    // IJobHandlerBase
    void OnConnectionClosed(bool sendAbort) override;
    HRESULT ConnectRequest(IFdtCommunicationEvents* callback, BSTR invokeId, BSTR protocolId, BSTR connectDocument,
                           VARIANT_BOOL* answer, LONG channelNumber) override;
    HRESULT DisconnectRequest(BSTR invokeId, BSTR disconnectDocument, VARIANT_BOOL* answer,
                              LONG channelNumber) override;
    HRESULT TransactionRequest(BSTR invokeId, BSTR requestDocument, VARIANT_BOOL* answer, LONG channelNumber) override;
    HRESULT ScanRequest(BSTR invokeId, VARIANT_BOOL* answer, LONG channelNumber) override;
    HRESULT ScanRequest(BSTR invokeId, BSTR scanRequest, VARIANT_BOOL* answer, LONG channelNumber) override;
    HRESULT CancelAction(BSTR invokeId, VARIANT_BOOL* answer, LONG channelNumber) override;
    HRESULT AbortRequest(BSTR abortDocument, LONG channelNumber) override;
    HRESULT _SequenceBegin(BSTR sequence, VARIANT_BOOL* answer, LONG channelNumber) override;
    HRESULT _SequenceEnd(BSTR sequence, VARIANT_BOOL* answer, LONG channelNumber) override;
    HRESULT _SequenceStart(BSTR sequence, VARIANT_BOOL* answer, LONG channelNumber) override;

    // IJobEnvironment
    IConnectionList* GetConnections() override;
    IDTMStatus* GetDTMStatus() override;
    // Queues the job on the result queue; a refused job's reference is given back at once.
    void EnqueueResult(CCommonJobBase* job) override;
    std::u16string GetTag() override;
    void CloseConnection(const std::u16string& communicationReference) override;

    // The device part's factories answer a job with one reference, owned by the caller, or null;
    // they throw when the request is invalid. The bases make nothing.
    virtual CCommonJobBase* CreateConnectJob(IFdtCommunicationEventsPtr callback, _bstr_t invokeId,
                                             const _bstr_t& connectDocument, const _bstr_t& protocolId,
                                             LONG channelNumber);
    virtual CCommonJobBase* CreateDisconnectJob(const _bstr_t& invokeId, const _bstr_t& disconnectDocument,
                                                LONG channelNumber);
    virtual CCommonJobBase* CreateTransactionJob(const _bstr_t& invokeId, const _bstr_t& requestDocument,
                                                 LONG channelNumber);
    virtual CCommonJobBase* CreateScanJob(const _bstr_t& invokeId, const _bstr_t& scanRequest, LONG channelNumber);
    // Sequence requests are refused unless the device part answers true.
    virtual bool OnSequenceBegin(const _bstr_t& sequence, LONG channelNumber);
    virtual bool OnSequenceEnd(const _bstr_t& sequence, LONG channelNumber);
    virtual bool OnSequenceStart(const _bstr_t& sequence, LONG channelNumber);
    // Takes the connection that the abort document names out of service, without telling its
    // requester; true when there was one.
    virtual bool AbortConnection(const _bstr_t& abortDocument, LONG channelNumber);
    // Tells the connection's requester (on the calling thread) that the connection was aborted;
    // a refusal is logged.
    virtual void SendOnAbort(IConnection* connection);
    // The device part's reaction to a connection leaving; the base does nothing.
    virtual void OnConnectionRemoved();
    virtual void NotifyConnectionRemoved(const std::u16string& connectionId);
    // Drops the connection's queued jobs, then the connection itself on the result thread after
    // every result queued before.
    virtual void DestroyConnection(IConnection* connection);
    // Takes a reference and queues the job; false when the job queue refuses it (not started or
    // stopping), its reference then given back at once.
    virtual bool EnqueueJob(CCommonJobBase* job);
    virtual void RunJob(CCommonJobBase* job);
    virtual void RunResult(CCommonJobBase* job);
    virtual void OnStop();
    // Takes the queued transactions and disconnects of the connection (of every connection for
    // an empty reference) out of both queues.
    virtual void RemoveConnectionJobs(const std::u16string& communicationReference);
    virtual void OnBeforeConnectionClosed();

protected:
    // Stops queues still running, without OnStop. The worker threads call virtual members, so a
    // derived handler calls this first in its own destructor: by the time the base destructor
    // runs, the derived part a running job would call into is gone.
    void StopQueuesBeforeDestruction();

private:
    using JobQueue = Threading::CWorkerQueue<CJobHandlerBase, CCommonJobBase>;

    // A job request: the factory's job is queued, and the answer tells whether it was.
    template <class Factory>
    HRESULT RequestJob(VARIANT_BOOL* answer, int line, Factory&& factory);
    HRESULT RequestSequence(VARIANT_BOOL* answer, std::u16string_view method, int line,
                            bool (CJobHandlerBase::*hook)(const _bstr_t&, LONG), BSTR sequence, LONG channelNumber);
    void RunAndRelease(CCommonJobBase* job, void (IJob::*operation)());
    // Pushes with a reference of the queue's own; gives it back when the queue refuses.
    static bool Push(JobQueue& queue, CCommonJobBase* job);
    // Clear without OnStop.
    void StopQueues();
    // The value of the abort document's communication reference attribute.
    std::u16string ExtractCommunicationReference(const plat::xml::IXMLDOMDocumentPtr& document);

    IDTMStatus* m_status;
    JobQueue m_jobs;
    JobQueue m_results;
    CConnectionList* m_connections;
    bool m_started = false;
};
