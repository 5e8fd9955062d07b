/*
 * Turns incoming communication requests into jobs and moves them through two queues, each with its
 * own thread. A request builds a job through a Create hook and puts it into the job queue; RunJob
 * executes it, the job queues itself as a result, and RunResult delivers the answer. Both sides
 * share the connection list, which this handler owns. Closing or aborting pauses both queues,
 * takes connections out of the list, removes their jobs and leaves the final release to a destroy
 * job on the result queue. StartQueues must run before requests can be worked on.
 */
#include "Communication/CJobHandlerBase.h"
#include "Communication/CConnectionList.h"
#include "Communication/CJobDestroyConnection.h"
#include "Communication/CJobScanBase.h"
#include "Communication/CountedPtr.h"
#include "Communication/IConnection.h"
#include "Communication/JobSupport.h"
#include "Communication/PredicateConnectionClosed.h"
#include "DTMCore/IDTMStatus.h"
#include "Exceptions/CBaseException.h"
#include "Exceptions/HandlerLadder.h"
#include "Logging/CLogger.h"
#include "Xml/CXMLLoader.h"
#include "Xml/CXMLUtilities.h"

namespace {

constexpr const char* kSource = "JobHandlerBase";

std::u16string Origin(std::u16string_view method, int line) { return FormatSourceLocation(method, kSource, line); }

std::u16string Text(BSTR text) { return _bstr_t(text, true).str(); }

} // namespace

// Both queues get the same COM threading mode, but no thread runs until StartQueues is called.
CJobHandlerBase::CJobHandlerBase(IDTMStatus* status, bool apartmentThreads)
    : m_status(status),
      m_jobs(false, apartmentThreads ? JobQueue::ComApartment : JobQueue::ComMultithreaded),
      m_results(false, apartmentThreads ? JobQueue::ComApartment : JobQueue::ComMultithreaded),
      m_connections(new CConnectionList())
{
}

CJobHandlerBase::~CJobHandlerBase()
{
    // The queues stop before the list is deleted, because running jobs and the release of the
    // remaining connections still use it.
    StopQueuesBeforeDestruction();
    delete m_connections;
}

void CJobHandlerBase::StopQueuesBeforeDestruction()
{
    // Makes a repeated call harmless: StopQueues clears the flag as its last step, so a second
    // call returns here. If StopQueues throws, the flag stays set and a later call tries again.
    if (!m_started) return;
    try {
        StopQueues();
    } catch (...) {
        LogCaughtException(GetTag(), Origin(u"", __LINE__));
    }
}

void CJobHandlerBase::StartQueues()
{
    // Set before the threads start, so that a failure to start the second one still lets the first
    // be stopped on destruction.
    m_started = true;
    m_jobs.StartThread(this, &CJobHandlerBase::RunJob);
    m_results.StartThread(this, &CJobHandlerBase::RunResult);
}

void CJobHandlerBase::Clear()
{
    // The hook runs after both queues have stopped, and is not reached if stopping them throws.
    StopQueues();
    OnStop();
}

void CJobHandlerBase::StopQueues()
{
    m_jobs.SetRunning(false);
    RemoveConnectionJobs(u"");
    // Queued connects and scans still run here; their results go to the result queue.
    m_jobs.Stop(true);
    // The device part must learn that its connections are gone, or the DTM would stay in a
    // communication state with nothing left to leave it by.
    if (ReleaseAllConnections() > 0)
        NotifyConnectionRemoved(u"");
    // Stopped last, because the final jobs still queue their results and ReleaseAllConnections has
    // just queued the destroy jobs that belong on this thread.
    m_results.Stop(true);
    m_started = false;
}

void CJobHandlerBase::SetQueuesRunning(bool running)
{
    if (running) {
        m_jobs.Resume();
        m_results.Resume();
    } else {
        m_jobs.Pause();
        m_results.Pause();
    }
}

ULONG CJobHandlerBase::ReleaseAllConnections()
{
    ULONG released = 0;
    for (;;) {
        // Each pass takes one connection out together with the list's reference, which the smart
        // pointer gives back at the end of the pass. The destroy job holds its own reference by
        // then.
        CountedPtr<IConnection> connection(m_connections->RemoveConnection(u""));
        if (!connection)
            return released;
        DestroyConnection(connection.Get());
        ++released;
    }
}

// ---- requests --------------------------------------------------------------------------------

template <class Factory>
HRESULT CJobHandlerBase::RequestJob(VARIANT_BOOL* answer, int line, Factory&& factory)
{
    try {
        // The factory runs inside the try block, so an unusable document or a failed device hook
        // is logged and never crosses the COM boundary as an exception. The pointer holds the
        // creator's reference; the queue adds its own in Push.
        CountedPtr<CCommonJobBase> job(factory());
        if (!job)
            return S_OK;
        if (EnqueueJob(job.Get()))
            *answer = VARIANT_TRUE;
        else
            // A refused job would never answer; the requester must not wait for it.
            CLogger::Instance().Log(LogLevels::Warning, GetTag(), Origin(u"", line),
                                    u"The job queue does not accept jobs: request refused", u"");
    } catch (...) {
        LogCaughtException(GetTag(), Origin(u"", line));
    }
    // Refusals and failures also end with S_OK; the requester learns of them through the answer,
    // which then keeps the VARIANT_FALSE set by the caller.
    return S_OK;
}

HRESULT CJobHandlerBase::ConnectRequest(IFdtCommunicationEvents* callback, BSTR invokeId, BSTR protocolId,
                                        BSTR connectDocument, VARIANT_BOOL* answer, LONG channelNumber)
{
    if (answer == nullptr)
        return E_POINTER;
    *answer = VARIANT_FALSE;
    if (callback == nullptr)
        return S_OK;
    // Holds a reference to the callback while the job is being created.
    const IFdtCommunicationEventsPtr held(callback);
    return RequestJob(answer, __LINE__, [&] {
        // The strings are copied, since the job runs on another thread after the caller may have
        // freed its own. Mind the order: the connect document comes before the protocol id here,
        // the reverse of the request's parameters.
        return CreateConnectJob(held, _bstr_t(invokeId, true), _bstr_t(connectDocument, true),
                                _bstr_t(protocolId, true), channelNumber);
    });
}

HRESULT CJobHandlerBase::DisconnectRequest(BSTR invokeId, BSTR disconnectDocument, VARIANT_BOOL* answer,
                                           LONG channelNumber)
{
    if (answer == nullptr)
        return E_POINTER;
    *answer = VARIANT_FALSE;
    return RequestJob(answer, __LINE__, [&] {
        return CreateDisconnectJob(_bstr_t(invokeId, true), _bstr_t(disconnectDocument, true), channelNumber);
    });
}

HRESULT CJobHandlerBase::TransactionRequest(BSTR invokeId, BSTR requestDocument, VARIANT_BOOL* answer,
                                            LONG channelNumber)
{
    if (answer == nullptr)
        return E_POINTER;
    *answer = VARIANT_FALSE;
    return RequestJob(answer, __LINE__, [&] {
        return CreateTransactionJob(_bstr_t(invokeId, true), _bstr_t(requestDocument, true), channelNumber);
    });
}

HRESULT CJobHandlerBase::ScanRequest(BSTR invokeId, VARIANT_BOOL* answer, LONG channelNumber)
{
    if (answer == nullptr)
        return E_POINTER;
    *answer = VARIANT_FALSE;
    // This overload has no scan document and passes an empty one to the same hook.
    return RequestJob(answer, __LINE__,
                      [&] { return CreateScanJob(_bstr_t(invokeId, true), _bstr_t(), channelNumber); });
}

HRESULT CJobHandlerBase::ScanRequest(BSTR invokeId, BSTR scanRequest, VARIANT_BOOL* answer, LONG channelNumber)
{
    if (answer == nullptr)
        return E_POINTER;
    *answer = VARIANT_FALSE;
    return RequestJob(answer, __LINE__, [&] {
        return CreateScanJob(_bstr_t(invokeId, true), _bstr_t(scanRequest, true), channelNumber);
    });
}

HRESULT CJobHandlerBase::CancelAction(BSTR invokeId, VARIANT_BOOL* answer, LONG)
{
    if (answer == nullptr)
        return E_POINTER;
    *answer = VARIANT_FALSE;
    try {
        // The cancel is not queued as a job, so it does not wait behind the jobs ahead of it. The
        // scan is found by its invoke id alone; the channel number is ignored.
        if (CJobScanBase::CancelRunningScan(Text(invokeId)))
            *answer = VARIANT_TRUE;
    } catch (...) {
        LogCaughtException(GetTag(), Origin(u"", __LINE__));
    }
    return S_OK;
}

HRESULT CJobHandlerBase::RequestSequence(VARIANT_BOOL* answer, std::u16string_view method, int line,
                                         bool (CJobHandlerBase::*hook)(const _bstr_t&, LONG), BSTR sequence,
                                         LONG channelNumber)
{
    if (answer == nullptr)
        return E_POINTER;
    *answer = VARIANT_FALSE;
    try {
        // The hook runs at once on the caller's thread, not through a queue. A false return and an
        // exception look the same to the requester: S_OK with VARIANT_FALSE.
        if ((this->*hook)(_bstr_t(sequence, true), channelNumber))
            *answer = VARIANT_TRUE;
    } catch (...) {
        LogCaughtException(GetTag(), Origin(method, line));
    }
    return S_OK;
}

HRESULT CJobHandlerBase::_SequenceBegin(BSTR sequence, VARIANT_BOOL* answer, LONG channelNumber)
{
    return RequestSequence(answer, u"CJobHandlerBase::_SequenceBegin", __LINE__, &CJobHandlerBase::OnSequenceBegin,
                           sequence, channelNumber);
}

HRESULT CJobHandlerBase::_SequenceEnd(BSTR sequence, VARIANT_BOOL* answer, LONG channelNumber)
{
    return RequestSequence(answer, u"CJobHandlerBase::_SequenceEnd", __LINE__, &CJobHandlerBase::OnSequenceEnd,
                           sequence, channelNumber);
}

HRESULT CJobHandlerBase::_SequenceStart(BSTR sequence, VARIANT_BOOL* answer, LONG channelNumber)
{
    return RequestSequence(answer, u"CJobHandlerBase::_SequenceStart", __LINE__, &CJobHandlerBase::OnSequenceStart,
                           sequence, channelNumber);
}

// ---- abort and close --------------------------------------------------------------------------

HRESULT CJobHandlerBase::AbortRequest(BSTR abortDocument, LONG channelNumber)
{
    SetQueuesRunning(false);
    try {
        OnBeforeConnectionClosed();
        AbortConnection(_bstr_t(abortDocument, true), channelNumber);
    } catch (...) {
        LogCaughtException(GetTag(), Origin(u"", __LINE__));
    }
    // Outside the try block, so the queues resume even when the hook or the abort failed;
    // otherwise no further job would run.
    SetQueuesRunning(true);
    return S_OK;
}

bool CJobHandlerBase::AbortConnection(const _bstr_t& abortDocument, LONG)
{
    bool aborted = false;
    CountedPtr<IConnection> connection;
    try {
        const plat::xml::IXMLDOMDocumentPtr document = CXMLLoader::Instance().LoadFromString(abortDocument.str(), false);
        const std::u16string reference = document ? ExtractCommunicationReference(document) : std::u16string();
        // The check matters because RemoveConnection treats an empty id as a request for the first
        // entry, so a document without a reference would abort an unrelated connection.
        if (!reference.empty())
            connection = CountedPtr<IConnection>(m_connections->RemoveConnection(reference));
        if (connection) {
            // The device part is told before the connection is handed to the destroy job. No
            // OnAbort is sent, as the abort came in as a request.
            NotifyConnectionRemoved(connection->GetId());
            DestroyConnection(connection.Get());
            aborted = true;
        }
    } catch (...) {
        LogCaughtException(GetTag(), Origin(u"", __LINE__));
    }
    return aborted;
}

std::u16string CJobHandlerBase::ExtractCommunicationReference(const plat::xml::IXMLDOMDocumentPtr& document)
{
    // Without a prefix the XPath matches only an attribute that has no namespace, so the prefixed
    // form needs a second lookup. The result is empty if neither exists.
    std::u16string reference = CXMLUtilities::GetNodeValue(document, u"//@communicationReference", false);
    if (reference.empty())
        reference = CXMLUtilities::GetNodeValue(document, u"//@fftypes:communicationReference", false);
    return reference;
}

void CJobHandlerBase::OnConnectionClosed(bool sendAbort)
{
    SetQueuesRunning(false);
    try {
        CConnectionList closing;
        // The connections leave the shared list first, so from here on a lookup by reference no
        // longer finds them. If a later step throws out of the loop, the destructor of the local
        // list releases the ones still in it.
        m_connections->MoveAllTo(closing);
        OnBeforeConnectionClosed();
        RemoveConnectionJobs(u"");
        for (;;) {
            CountedPtr<IConnection> connection(closing.RemoveConnection(u""));
            if (!connection)
                break;
            // One connection that fails does not keep the others open.
            try {
                // Without sendAbort the requester gets no OnAbort and the device part gets no
                // removal notice either; the connection is just destroyed.
                if (sendAbort) {
                    SendOnAbort(connection.Get());
                    NotifyConnectionRemoved(connection->GetId());
                }
                DestroyConnection(connection.Get());
            } catch (...) {
                LogCaughtException(GetTag(), Origin(u"", __LINE__));
            }
        }
    } catch (...) {
        LogCaughtException(GetTag(), Origin(u"", __LINE__));
    }
    SetQueuesRunning(true);
}

void CJobHandlerBase::CloseConnection(const std::u16string& communicationReference)
{
    SetQueuesRunning(false);
    CountedPtr<IConnection> connection;
    try {
        OnBeforeConnectionClosed();
        // Waiting jobs of this connection go before it leaves the list, so they are not run
        // against a reference that no longer exists.
        RemoveConnectionJobs(communicationReference);
        connection = CountedPtr<IConnection>(m_connections->RemoveConnection(communicationReference));
        if (connection) {
            SendOnAbort(connection.Get());
            NotifyConnectionRemoved(connection->GetId());
            DestroyConnection(connection.Get());
        }
    } catch (...) {
        LogCaughtException(GetTag(), Origin(u"", __LINE__));
    }
    // This thread's reference is given back while the queues are still paused, so that the destroy
    // job's reference can be the last one and the final release falls to the result thread.
    connection.Reset();
    SetQueuesRunning(true);
}

void CJobHandlerBase::SendOnAbort(IConnection* connection)
{
    if (connection == nullptr)
        return;
    const IFdtCommunicationEventsPtr peer = JobSupport::PeerOf(*connection);
    if (!peer)
        return;
    _bstr_t id(connection->GetId());
    // A failing requester is logged but does not throw, so the caller goes on to notify the device
    // part and destroy the connection.
    const HRESULT hr = peer->OnAbort(id.GetBSTR());
    if (FAILED(hr))
        LogBaseException(CBaseException(Origin(u"CJobHandlerBase::SendOnAbort", __LINE__), _com_error(hr)), GetTag());
}

void CJobHandlerBase::OnConnectionRemoved() {}

// Drops the id and forwards to the hook without parameters, for device parts that need not know
// which connection went.
void CJobHandlerBase::NotifyConnectionRemoved(const std::u16string&) { OnConnectionRemoved(); }

void CJobHandlerBase::DestroyConnection(IConnection* connection)
{
    if (connection == nullptr)
        return;
    // Pending jobs and undelivered results go first, then the destroy job is queued, so it does
    // not have to wait behind answers for a connection that is being dropped.
    RemoveConnectionJobs(connection->GetId());
    // A result queue that no longer runs refuses the job, whose release then drops the
    // connection on this thread.
    CountedPtr<CJobDestroyConnection> job(new CJobDestroyConnection(this));
    // The job takes its own reference, so the caller keeps its own and must still release it.
    job->AddConnection(connection);
    EnqueueResult(job.Get());
}

void CJobHandlerBase::RemoveConnectionJobs(const std::u16string& communicationReference)
{
    PredicateConnectionClosed predicate(communicationReference, GetTag());
    // One predicate serves both queues, as a job may be waiting for execution in the first or for
    // delivery in the second.
    m_jobs.RemoveIf(predicate);
    m_results.RemoveIf(predicate);
}

void CJobHandlerBase::OnBeforeConnectionClosed() {}

void CJobHandlerBase::OnStop() {}

// ---- the queues -------------------------------------------------------------------------------

bool CJobHandlerBase::Push(JobQueue& queue, CCommonJobBase* job)
{
    if (job == nullptr)
        return false;
    // The queue's reference is added before the push, because the worker may run and release the
    // job before Push returns. A refused job gets it taken back below.
    job->AddRef();
    if (queue.Push(job))
        return true;
    job->Release();
    return false;
}

bool CJobHandlerBase::EnqueueJob(CCommonJobBase* job) { return Push(m_jobs, job); }

// A refusal is not reported to the caller. The queue then holds no reference, and the job ends
// when its other owners release it.
void CJobHandlerBase::EnqueueResult(CCommonJobBase* job) { Push(m_results, job); }

// The two runners differ only in the step they call: Execute on the job thread, DeliverResult on
// the result thread.
void CJobHandlerBase::RunJob(CCommonJobBase* job) { RunAndRelease(job, &IJob::Execute); }

void CJobHandlerBase::RunResult(CCommonJobBase* job) { RunAndRelease(job, &IJob::DeliverResult); }

void CJobHandlerBase::RunAndRelease(CCommonJobBase* job, void (IJob::*operation)())
{
    // The queue's reference is given back whatever the job did, and the thread goes on.
    try {
        (job->*operation)();
    } catch (...) {
        LogCaughtException(GetTag(), Origin(u"", __LINE__));
    }
    // A separate try block, because this may be the last reference and the job's destructor runs
    // inside the call.
    try {
        job->Release();
    } catch (...) {
        LogCaughtException(GetTag(), Origin(u"", __LINE__));
    }
}

// ---- the device part's points and the jobs' environment --------------------------------------

CCommonJobBase* CJobHandlerBase::CreateConnectJob(IFdtCommunicationEventsPtr, _bstr_t, const _bstr_t&, const _bstr_t&,
                                                  LONG)
{
    // Null means the request is not supported: RequestJob returns S_OK and the answer stays
    // VARIANT_FALSE. The other Create hooks follow the same rule.
    return nullptr;
}

CCommonJobBase* CJobHandlerBase::CreateDisconnectJob(const _bstr_t&, const _bstr_t&, LONG) { return nullptr; }

CCommonJobBase* CJobHandlerBase::CreateTransactionJob(const _bstr_t&, const _bstr_t&, LONG) { return nullptr; }

CCommonJobBase* CJobHandlerBase::CreateScanJob(const _bstr_t&, const _bstr_t&, LONG) { return nullptr; }

// The sequence hooks decline by default, so the requester is told VARIANT_FALSE until a device
// part overrides them.
bool CJobHandlerBase::OnSequenceBegin(const _bstr_t&, LONG) { return false; }

bool CJobHandlerBase::OnSequenceEnd(const _bstr_t&, LONG) { return false; }

bool CJobHandlerBase::OnSequenceStart(const _bstr_t&, LONG) { return false; }

// The handler keeps ownership of the list; callers must not delete it or use it after the handler
// is gone.
IConnectionList* CJobHandlerBase::GetConnections() { return m_connections; }

IDTMStatus* CJobHandlerBase::GetDTMStatus() { return m_status; }

// Works without a status object by returning an empty tag, since the catch blocks above call it
// while logging.
std::u16string CJobHandlerBase::GetTag() { return m_status != nullptr ? m_status->GetTag() : std::u16string(); }
